/*
 * Windowless controls that paint into a parent window and get their mouse messages through
 * OnMessage, which unpacks the message and dispatches it to one virtual handler per message. Each
 * handler updates hover state or decides on a click, then raises the matching event through the
 * CControlEvent base. Create stores the parent and the rect, and registers the control with the
 * parent when the parent is a CWinControl. The destructor undoes that registration and any hover
 * cursor still set. Every change repaints only the control's own rect in the parent. The image,
 * label and line controls supply the drawing through Paint.
 */
#include "ui/skin/GraphicControl.h"

#include "ui/skin/SkinResources.h"
#include "ui/skin/WinControl.h"

namespace ld {

// A function-local static, built on first use and shared by every caller until the program exits.
const CFont& DefaultUiFont() {
    static const CFont font("宋体", 12);
    return font;
}

CGraphicControl::~CGraphicControl() {
    // A control destroyed while hovered would otherwise leave its hover cursor on the parent, so
    // the saved cursor is put back first. It is then detached from the container it joined in
    // Create.
    if (m_hovered && m_hoverCursor && m_parent) m_parent->SetCursor(m_savedCursor);
    if (m_container) m_container->DetachChild(this);
}

void CGraphicControl::OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Messages not listed below are ignored; x and y are taken from lParam for every message.
    const auto keys = static_cast<uint32_t>(wParam);
    const int x = GetXLParam(lParam);
    const int y = GetYLParam(lParam);
    switch (message) {
    case WM_LBUTTONDOWN:
        OnLButtonDown(keys, x, y);
        break;
    case WM_LBUTTONUP:
        OnLButtonUp(keys, x, y);
        break;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(keys, x, y);
        break;
    case WM_RBUTTONDOWN:
        OnRButtonDown(keys, x, y);
        break;
    case WM_RBUTTONUP:
        OnRButtonUp(keys, x, y);
        break;
    case WM_RBUTTONDBLCLK:
        OnRButtonDblClk(keys, x, y);
        break;
    case WM_MOUSEWHEEL:
        OnMouseWheel(keys, x, y);
        break;
    case WM_MOUSEHOVER:
        OnMouseHover(keys, x, y);
        break;
    case WM_MOUSELEAVE:
        OnMouseLeave(keys, x, y);
        break;
    default:
        break;
    }
}

void CGraphicControl::OnMouseHover(uint32_t keys, int x, int y) {
    m_hovered = true;
    Invalidate();
    // The parent's current cursor is saved before it is replaced, so that OnMouseLeave and the
    // destructor can restore it.
    if (m_hoverCursor && m_parent) {
        m_savedCursor = m_parent->Cursor();
        m_parent->SetCursor(*m_hoverCursor);
    }
    RaiseMouseEnter(keys, x, y);
}

void CGraphicControl::OnMouseLeave(uint32_t keys, int x, int y) {
    const bool wasHovered = m_hovered;
    m_hovered = false;
    Invalidate();
    // The cursor is restored only after a real hover. A leave with no prior hover would otherwise
    // set m_savedCursor, which no hover has filled.
    if (wasHovered && m_hoverCursor && m_parent) m_parent->SetCursor(m_savedCursor);
    RaiseMouseLeave(keys, x, y);
}

void CGraphicControl::OnLButtonDown(uint32_t keys, int x, int y) {
    RaiseLButtonDown(keys, x, y);
}

void CGraphicControl::OnLButtonUp(uint32_t keys, int x, int y) {
    // Decided before the sink runs: it may move the control.
    const bool inside = m_rect.Contains(x, y);
    RaiseLButtonUp(keys, x, y);
    // Only the release point counts. With a rect of (0,0)-(10,10), a release at (5,5) raises
    // LButtonUp and then Click, while a release at (15,5) raises only LButtonUp.
    if (inside) OnClicked();
}

// A left double click raises only DblClick, and its coordinates are dropped.
void CGraphicControl::OnLButtonDblClk(uint32_t, int, int) {
    RaiseDblClick();
}
void CGraphicControl::OnRButtonDown(uint32_t keys, int x, int y) {
    RaiseRButtonDown(keys, x, y);
}
void CGraphicControl::OnRButtonUp(uint32_t keys, int x, int y) {
    RaiseRButtonUp(keys, x, y);
}
void CGraphicControl::OnRButtonDblClk(uint32_t keys, int x, int y) {
    RaiseRButtonDblClk(keys, x, y);
}
void CGraphicControl::OnMouseWheel(uint32_t keys, int x, int y) {
    RaiseMouseWheel(keys, x, y);
}
void CGraphicControl::OnClicked() {
    RaiseClick();
}
void CGraphicControl::Paint(CDC&) {}

bool CGraphicControl::Create(CWindow* parent, const CRect& rect) {
    if (!parent) return false;
    m_parent = parent;
    m_rect = rect;
    // Only a CWinControl parent takes the control as a child. Calling Create again with the same
    // container adds nothing; a different container first detaches the control from the old one.
    if (auto* container = dynamic_cast<CWinControl*>(parent); container && m_container != container) {
        if (m_container) m_container->DetachChild(this);
        m_container = container;
        container->AddChild(this);
        container->Invalidate();
    }
    // An empty rect returns false, although the parent, the rect and the container link are
    // already set.
    return !rect.IsEmpty();
}

void CGraphicControl::SetRect(const CRect& rect) {
    if (rect == m_rect) return;
    // Both the old and the new rect are invalidated, so the area the control leaves and the area
    // it enters are both repainted.
    Invalidate();
    m_rect = rect;
    Invalidate();
}

void CGraphicControl::SetVisible(bool visible) {
    if (visible == m_visible) return;
    m_visible = visible;
    Invalidate();
}

void CGraphicControl::Invalidate(bool erase) {
    // Before Create there is no parent, and nothing is invalidated.
    if (m_parent) m_parent->InvalidateRect(&m_rect, erase);
}

// CImageControl

bool CImageControl::Create(CWindow* parent, const CRect& rect, const std::string& imagePath) {
    m_image = CSkinImage::LoadFile(imagePath);
    return CGraphicControl::Create(parent, rect);
}

bool CImageControl::Create(CWindow* parent, int x, int y, int skinId) {
    m_image = LoadSkinImage(skinId);
    return CreateNatural(parent, x, y);
}

bool CImageControl::Create(CWindow* parent, int x, int y, const std::string& imagePath) {
    m_image = CSkinImage::LoadFile(imagePath);
    return CreateNatural(parent, x, y);
}

bool CImageControl::CreateNatural(CWindow* parent, int x, int y) {
    // The natural size is the image's size, or kDefaultWidth by kDefaultHeight when no image is
    // loaded. For example, a 40x20 image at (5,7) gives a rect 40 wide and 20 high with its
    // top-left corner at (5,7).
    const int width = m_image ? m_image->Width() : kDefaultWidth;
    const int height = m_image ? m_image->Height() : kDefaultHeight;
    return CGraphicControl::Create(parent, MakeRect(x, y, width, height));
}

void CImageControl::SetImage(const std::string& imagePath) {
    SetImage(CSkinImage::LoadFile(imagePath));
}

void CImageControl::SetImage(std::unique_ptr<CSkinImage> image) {
    m_image = std::move(image);
    Invalidate();
}

void CImageControl::Paint(CDC& dc) {
    if (!m_image || !IsVisible() || Rect().IsEmpty()) return;
    const CRect& r = Rect();
    // The image is stretched to fill the whole rect, whatever its own size.
    m_image->DrawStretched(dc.Cr(), {r.left, r.top, r.Width(), r.Height()});
}

// CLabelControl

bool CLabelControl::Create(CWindow* parent, const CRect& rect, std::string_view text, int alignment, COLORREF colour) {
    m_text = text;
    m_alignment = alignment;
    m_colour = colour;
    return CGraphicControl::Create(parent, rect);
}

void CLabelControl::SetText(std::string_view text) {
    if (text == m_text) return;
    m_text = text;
    Invalidate();
}

// Any alignment other than right or centre falls back to left. For example, kAlignCentre gives
// DT_CENTER | DT_SINGLELINE | DT_VCENTER.
uint32_t CLabelControl::TextFormat(int alignment) {
    uint32_t horizontal = DT_LEFT;
    if (alignment == kAlignRight)
        horizontal = DT_RIGHT;
    else if (alignment == kAlignCentre)
        horizontal = DT_CENTER;
    return horizontal | DT_SINGLELINE | DT_VCENTER;
}

void CLabelControl::Paint(CDC& dc) {
    if (!IsVisible() || m_text.empty()) return;
    dc.DrawText(m_text, Rect(), Font(), m_colour, TextFormat(m_alignment));
}

// CLineControl

void CLineControl::Paint(CDC& dc) {
    if (!IsVisible()) return;
    const CRect& r = Rect();
    // Two one-pixel lines give an etched separator: the dark one on the rect's top row and the
    // light one just below it. The rect's height is not used.
    dc.Line(r.left, r.top, r.right, r.top, kDarkColour);
    dc.Line(r.left, r.top + 1, r.right, r.top + 1, kLightColour);
}

} // namespace ld
