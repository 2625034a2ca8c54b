// Windowless controls: CGraphicControl and the simple members of its family (image, label,
// line). A graphic control is a rectangle in its parent window's client coordinates that paints
// itself into the parent's DC and reacts to the mouse messages its container routes to it.
//
// Ownership: a control whose parent is a CWinControl is registered in the container's children
// by Create and from then on belongs to the container, which deletes it (so such controls are
// always made with new). Deleting a registered control yourself, or RemoveChild, takes it out of
// the list first. With any other parent window the owner keeps and paints the control.
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Surface.h"
#include "platform/ui/UiTypes.h"
#include "platform/ui/Window.h"
#include "ui/skin/ControlEvent.h"
#include "ui/skin/SkinImage.h"

namespace ld {

class CWinControl;

// The default UI font ("宋体", 12 px), shared by every control that has no font of its own.
// Created on first use and kept for the life of the process.
const CFont& DefaultUiFont();

class CGraphicControl : public CControlEvent {
public:
    CGraphicControl() = default;
    // Takes the control out of its container's children, and gives the parent its own cursor back
    // when the control still showed its hover cursor.
    ~CGraphicControl() override;

    // Mouse input routed by the container: the button, wheel, hover and leave messages go to the
    // matching operation with (wParam, x, y); anything else is ignored.
    virtual void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
    virtual void OnMouseHover(uint32_t keys, int x, int y);
    virtual void OnMouseLeave(uint32_t keys, int x, int y);
    virtual void OnLButtonDown(uint32_t keys, int x, int y);
    virtual void OnLButtonUp(uint32_t keys, int x, int y);
    virtual void OnLButtonDblClk(uint32_t keys, int x, int y);
    virtual void OnRButtonDown(uint32_t keys, int x, int y);
    virtual void OnRButtonUp(uint32_t keys, int x, int y);
    virtual void OnRButtonDblClk(uint32_t keys, int x, int y);
    virtual void OnMouseWheel(uint32_t keys, int x, int y);
    virtual void OnClicked();
    // Paints the control at its rectangle, in the parent's client coordinates. The base paints nothing.
    virtual void Paint(CDC& dc);
    // Stores parent and rectangle and, when the parent is a CWinControl, registers the control in
    // its children (see Ownership above) and invalidates the whole parent. False for a null
    // parent or an empty rectangle; a control with an empty rectangle stays registered.
    virtual bool Create(CWindow* parent, const CRect& rect);

    CWindow* Parent() const { return m_parent; }
    const CRect& Rect() const { return m_rect; }
    // Moves the control and repaints both its old and its new place.
    void SetRect(const CRect& rect);

    bool IsVisible() const { return m_visible; }
    // Hiding or showing repaints the control's rectangle; a hidden control is neither painted nor hit.
    void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    bool IsHovered() const { return m_hovered; }
    // The parent's cursor while the pointer is over the control; none by default.
    void SetHoverCursor(std::optional<ECursor> cursor) { m_hoverCursor = cursor; }
    std::optional<ECursor> HoverCursor() const { return m_hoverCursor; }

    // Repaints the control's rectangle on the parent.
    void Invalidate(bool erase = true);

    // The container forgets the control without deleting it (used by the destructor).
    void ForgetContainer() { m_container = nullptr; }

private:
    bool m_visible = true;
    std::optional<ECursor> m_hoverCursor;
    ECursor m_savedCursor = ECursor::kArrow;
    CWindow* m_parent = nullptr;
    CWinControl* m_container = nullptr; // the parent when it is a CWinControl holding the control
    CRect m_rect;
    bool m_hovered = false;
};

// A picture stretched into the control's rectangle.
class CImageControl : public CGraphicControl {
public:
    using CGraphicControl::Create;
    // The picture from a file, stretched to `rect`.
    bool Create(CWindow* parent, const CRect& rect, const std::string& imagePath);
    // The skin image or the file at its natural size at (x, y); 50x25 when it cannot be loaded.
    bool Create(CWindow* parent, int x, int y, int skinId);
    bool Create(CWindow* parent, int x, int y, const std::string& imagePath);

    // Replaces the picture (none when the file does not load) and repaints the control.
    void SetImage(const std::string& imagePath);
    void SetImage(std::unique_ptr<CSkinImage> image);
    const CSkinImage* Image() const { return m_image.get(); }

    void Paint(CDC& dc) override;

    static constexpr int kDefaultWidth = 50;
    static constexpr int kDefaultHeight = 25;

private:
    bool CreateNatural(CWindow* parent, int x, int y);

    std::unique_ptr<CSkinImage> m_image;
};

// One line of text in the control's rectangle, vertically centred.
class CLabelControl : public CGraphicControl {
public:
    enum EAlign { kAlignLeft = 0, kAlignRight = 1, kAlignCentre = 2 };

    using CGraphicControl::Create;
    // `colour` 0 draws in the DC's default text colour (black).
    bool Create(CWindow* parent, const CRect& rect, std::string_view text, int alignment = kAlignLeft,
                COLORREF colour = 0);

    // Replaces the text and repaints when it differs.
    void SetText(std::string_view text);
    const std::string& Text() const { return m_text; }
    void SetAlignment(int alignment) { m_alignment = alignment; }
    int Alignment() const { return m_alignment; }
    void SetTextColour(COLORREF colour) { m_colour = colour; }
    COLORREF TextColour() const { return m_colour; }
    // The label's own font; none means the default UI font.
    void SetFont(std::unique_ptr<CFont> font) { m_font = std::move(font); }
    const CFont& Font() const { return m_font ? *m_font : DefaultUiFont(); }

    void Paint(CDC& dc) override;
    // The DrawText format of an alignment: left, right or centre, always on one line, centred vertically.
    static uint32_t TextFormat(int alignment);

private:
    std::string m_text;
    int m_alignment = kAlignLeft;
    COLORREF m_colour = 0;
    std::unique_ptr<CFont> m_font;
};

// A two-tone separator: a dark line along the top edge and a white line right below it.
class CLineControl : public CGraphicControl {
public:
    static constexpr COLORREF kDarkColour = RGB(7, 34, 51);
    static constexpr COLORREF kLightColour = RGB(255, 255, 255);

    void Paint(CDC& dc) override;
};

} // namespace ld
