// CScrollControl: the skinned vertical scroll bar window. The owner tells it the height of the
// content (SetContentHeight) and the bar's own height is the view; the bar keeps the scroll
// position in pixels (0..content − view), lets the user change it with the arrows (30 pixels a
// click), the wheel (30 pixels a notch) and by dragging the thumb, and after every change posts
// WM_VSCROLL (wParam 0, lParam 0) to its parent, which then reads GetPos. A content no taller
// than the view hides the bar.
//
// Geometry in the bar's client coordinates, for a view h pixels high: up arrow (0,0)-(20,20),
// down arrow (0,h-20)-(20,h), thumb 20 wide between them, its length view × (view − 40) ÷
// content. The images 173 (up), 174 (down) and 175 (thumb) are drawn at their natural 16-pixel
// width from the left edge; owners usually make the bar 16 pixels wide.
//
// All the arithmetic works on a bar that was never created (tests drive it through WindowProc).
//
// Thread: the UI thread only.
#pragma once

#include "ui/skin/SkinResources.h"
#include "ui/skin/WinControl.h"

namespace ld {

class CScrollControl : public CWinControl {
public:
    static constexpr int kWidth = 20;
    static constexpr int kArrowHeight = 20;
    static constexpr int kLineStep = 30; // pixels per arrow click and per wheel notch
    static constexpr int kDragSlack = 5; // drag moves of up to this many pixels of position are ignored
    static constexpr int kInitialThumbLength = 150;

    CScrollControl() = default;
    const char* ClassName() const override { return "ScrollControl"; }

    // The content's height; hides the bar (position 0) when the content fits into the view,
    // shows it otherwise, and recomputes the thumb.
    void SetContentHeight(int height);
    int ContentHeight() const { return m_contentHeight; }
    int GetPos() const { return m_pos; }
    int Maximum() const { return m_maximum; }
    int ViewHeight() const { return m_viewHeight; }
    void SetBackColour(COLORREF colour);
    COLORREF BackColour() const { return m_backColour; }

    const CRect& UpArrowRect() const { return m_upRect; }
    const CRect& DownArrowRect() const { return m_downRect; }
    const CRect& ThumbRect() const { return m_thumbRect; }
    int ThumbLength() const { return m_thumbLength; }
    bool IsDragging() const { return m_dragging; }
    // Whether the bar is meant to be shown (it may not be created).
    bool IsScrollable() const { return m_scrollable; }

    // Sets the position (clamped) as if the user had scrolled there, and notifies the parent.
    void ScrollTo(int pos);

    // Background, arrows and thumb into `dc` (bar client coordinates).
    void PaintTo(CDC& dc);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    bool EraseBackground(CDC& dc) override;

protected:
    // Tells the parent that the position changed: posts WM_VSCROLL (0, 0).
    virtual void NotifyParent();
    void OnResize(int type, int cx, int cy) override;

private:
    void LayoutRects(int viewHeight);
    void UpdateThumb();
    void StepBy(int delta);
    void OnButtonDown(int x, int y);
    void OnDragMove(int y);
    void OnButtonUp();
    void OnWheel(int delta);

    int m_pos = 0;
    int m_maximum = 0;
    COLORREF m_backColour = RGB(255, 255, 255);
    CRect m_upRect;
    CRect m_downRect;
    CRect m_thumbRect;
    bool m_dragging = false;
    int m_dragOffset = 0;
    int m_thumbLength = kInitialThumbLength;
    int m_contentHeight = 1;
    int m_viewHeight = 1;
    bool m_scrollable = true;
    CScrollSkin m_skin; // holds the shared arrow and thumb images while the bar exists
};

} // namespace ld
