// CWinControl: a window-backed container of graphic controls. It hit-tests the mouse against
// its children, routes button messages to the child under the pointer with hover and leave
// notifications, paints its background (optional outer and inner 1-pixel borders and a
// background brush) and then its children in insertion order, and reports to its own event
// sink like any control.
//
// Routing (WindowProc):
//   - Every mouse message from WM_MOUSEMOVE to WM_MBUTTONDBLCLK first finds the child under the
//     point (the last added visible child whose rectangle holds it). When that differs from the
//     hovered child, the old one gets WM_MOUSELEAVE and then the new one WM_MOUSEHOVER.
//   - WM_MOUSEMOVE arms leave tracking once and raises the container's own OnMouseEnter; moves
//     never reach children.
//   - Button messages go to the child under the pointer, or to the container's own handlers
//     when there is none. A press keeps its target: the container takes the mouse capture and
//     every button message up to the release of the last button goes to the control that was
//     pressed, wherever the pointer is (a release off that control raises no click there, and
//     none on the control under the pointer either).
//   - WM_MOUSEWHEEL is not routed; subclasses that scroll handle it themselves.
//   - WM_MOUSELEAVE tells the hovered child, clears tracking and raises OnMouseLeave.
//
// Every logic operation works on a window that was never created (the tests drive it by
// calling WindowProc directly); only painting on screen, capture and tracking need a window.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ui/Window.h"
#include "ui/skin/ControlEvent.h"

namespace ld {

class CGraphicControl;

class CWinControl : public CWindow, public CControlEvent {
public:
    // The colour of the inner border set by SetInnerBorder.
    static constexpr COLORREF kInnerBorderColour = RGB(11, 41, 69);
    // What a container without a brush paints its background with (the stock DC brush, white).
    static constexpr COLORREF kDcBrushColour = RGB(255, 255, 255);

    CWinControl() = default;
    // Deletes every child control, then the window.
    ~CWinControl() override;

    // A child window of `parent` at `rect` (parent client coordinates) with `caption` as its
    // window text; remembers the client size.
    virtual bool Create(CWindow& parent, const CRect& rect, std::string_view caption = {}, bool visible = true,
                        int id = 0);
    int Id() const { return m_id; }
    // The window class the control would be registered under.
    virtual const char* ClassName() const { return "WinControl"; }

    // Outer border of width 1 in `colour`; inner border of width 1 in kInnerBorderColour;
    // background brush. Each repaints the window.
    void SetBorder(COLORREF colour);
    void SetInnerBorder();
    void SetBackground(COLORREF colour);
    int BorderWidth() const { return m_outerWidth; }
    int InnerBorderWidth() const { return m_innerWidth; }
    // Every window here paints into its persistent back buffer and shows the finished frame in
    // one copy, so a container never flickers; the flag records the owner's wish and is read by
    // subclasses that care.
    void SetDoubleBuffered(bool on) { m_doubleBuffered = on; }
    bool IsDoubleBuffered() const { return m_doubleBuffered; }

    // Children, in insertion order (which is the paint order; the last is on top).
    // AddChild takes ownership and returns the control's index; CGraphicControl::Create calls it.
    int AddChild(CGraphicControl* control);
    // Takes every occurrence of the control out of the list without deleting it.
    void DetachChild(CGraphicControl* control);
    // Takes the control out of the list, deletes it and repaints the window.
    void RemoveChild(CGraphicControl* control);
    const std::vector<CGraphicControl*>& Children() const { return m_children; }
    int ChildCount() const { return static_cast<int>(m_children.size()); }
    CGraphicControl* HoveredChild() const { return m_hoveredChild; }
    // The child that a mouse message at (x, y) goes to: the last added visible child holding the point.
    CGraphicControl* ChildFromPoint(int x, int y) const;
    bool IsTracking() const { return m_tracking; }

    // The last client size the window was told of.
    int ClientWidth() const { return m_clientWidth; }
    int ClientHeight() const { return m_clientHeight; }
    // The client rectangle shrunk by the outer and inner border widths.
    CRect InnerRect() const;

    // Background then children into `dc` (client coordinates); what WM_PAINT does, also usable
    // to paint the control into any surface.
    void PaintTo(CDC& dc);

    // The area a resize from (oldWidth, oldHeight) to (newWidth, newHeight) must repaint so that
    // borders `borderWidth` wide are drawn at their new place: a vertical strip from min width −
    // border to the right edge when the width changed, united with a horizontal strip from min
    // height − border to the bottom when the height changed. Empty when nothing needs repainting.
    static CRect ResizeInvalidRect(int oldWidth, int oldHeight, int newWidth, int newHeight, int borderWidth);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

    // The font of the container: the one its parent gives (a parent container asks its own
    // parent in turn). Null means the default UI font.
    const CFont* GetFont() override;
    // Raises OnEraseBackground (when the event mask asks for it) and reports the background
    // erased: the container's paint covers its whole client area.
    bool EraseBackground(CDC& dc) override;

protected:
    virtual void OnSize(int type, int cx, int cy);
    virtual void OnPaint();
    virtual void OnMouseEnter(uint32_t keys, int x, int y);
    virtual void OnMouseLeave(uint32_t keys, int x, int y);
    virtual void OnLButtonDown(uint32_t keys, int x, int y);
    virtual void OnLButtonUp(uint32_t keys, int x, int y);
    virtual void OnLButtonDblClk(uint32_t keys, int x, int y);
    virtual void OnRButtonDown(uint32_t keys, int x, int y);
    virtual void OnRButtonUp(uint32_t keys, int x, int y);
    virtual void OnRButtonDblClk(uint32_t keys, int x, int y);
    virtual void OnMouseWheel(uint32_t keys, int x, int y);
    virtual void OnClicked();
    virtual void DrawBackground(CDC& dc);
    // Called by OnSize before the new size is stored; repaints the border strips that moved.
    virtual void OnResize(int type, int cx, int cy);

private:
    enum class EPress { kNone, kContainer, kChild, kLost };

    LRESULT RouteMouse(uint32_t message, WPARAM wParam, LPARAM lParam);
    void UpdateHover(WPARAM wParam, LPARAM lParam);
    bool DispatchOwnButton(uint32_t message, WPARAM wParam, LPARAM lParam);
    void BeginPress(CGraphicControl* target);
    void EndPressIfReleased(uint32_t message, WPARAM wParam);
    void PaintChildren(CDC& dc);

    CGraphicControl* m_hoveredChild = nullptr;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
    std::vector<CGraphicControl*> m_children; // owned
    bool m_tracking = false;
    int m_outerWidth = 0;
    COLORREF m_outerColour = 0;
    int m_innerWidth = 0;
    COLORREF m_innerColour = kInnerBorderColour;
    bool m_hasBrush = false;
    COLORREF m_brushColour = 0;
    bool m_doubleBuffered = false;
    int m_id = 0;
    bool m_sized = false; // a client size is known
    EPress m_press = EPress::kNone;
    CGraphicControl* m_pressedChild = nullptr;
};

} // namespace ld
