/*
 * Implements the skinned owner-drawn buttons: a base that tracks hover, press and mouse capture
 * and turns a press released over it into a click; image buttons that draw one frame of a strip
 * chosen by state; and check boxes and radio buttons that draw a glyph from a shared strip beside
 * their text. The base WindowProc routes mouse and key messages to setters that repaint only on a
 * real change. Painting starts from the parent's background and then calls the subclass's
 * PaintButton. Radio buttons keep a process-wide list of themselves so that a click can uncheck
 * the rest of their group.
 */
#include "ui/skin/SkinButtons.h"

#include <algorithm>
#include <vector>

#include "platform/ui/MessageQueue.h"
#include "ui/skin/GraphicControl.h"
#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

// The button font: "宋体", 12 px, made once by the first text button that paints.
const CFont& ButtonFont() {
    static const CFont font("宋体", 12);
    return font;
}

constexpr uint32_t kCaptionFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;

} // namespace

// CSkinButton

CSkinButton::~CSkinButton() {
    // A button destroyed in the middle of a press would otherwise leave the capture on a window
    // that no longer exists.
    if (HasCapture()) ReleaseCapture();
}

// Id and style are stored before the window exists. Visibility comes from WS_VISIBLE at creation,
// while WS_DISABLED is applied afterwards through Enable.
bool CSkinButton::CreateButton(CWindow& parent, std::string_view text, const CRect& rect, int id, uint32_t style) {
    m_id = id;
    m_style = style;
    SetTitle(text);
    if (!CreateChild(parent, rect, (style & WS_VISIBLE) != 0)) return false;
    if (style & WS_DISABLED) Enable(false);
    return true;
}

// Unchanged text returns early so it causes no repaint. No erase is needed because EraseBackground
// paints nothing.
void CSkinButton::SetText(std::string_view text) {
    if (Title() == text) return;
    SetTitle(text);
    Invalidate(false);
}

void CSkinButton::SetHovered(bool hovered) {
    if (m_hovered == hovered) return;
    m_hovered = hovered;
    Invalidate(false);
}

void CSkinButton::SetPressed(bool pressed) {
    if (m_pressed == pressed) return;
    m_pressed = pressed;
    Invalidate(false);
}

void CSkinButton::Click() {
    // The handle is taken before RaiseClick because a click handler may destroy the button. A
    // never-created button has handle 0 and skips the IsWindow check.
    const HWND self = Handle();
    RaiseClick();
    // The owner may have destroyed the button from its click handler.
    if (self != 0 && !IsWindow(self)) return;
    // OnClicked runs before the parent's WM_COMMAND, so a radio button is already checked when the
    // parent reads its state.
    OnClicked();
    if (CWindow* parent = Parent()) parent->WindowProc(WM_COMMAND, MakeWParam(m_id, BN_CLICKED), self);
}

void CSkinButton::OnMouseMove() {
    if (m_hovered) return;
    // The m_hovered guard above means leave tracking is requested once per entry, not on every
    // move, and WM_MOUSELEAVE later clears the hover.
    TrackMouseEvent(TME_LEAVE);
    SetHovered(true);
}

void CSkinButton::OnButtonUp(CPoint point) {
    // The tracking flag is read and cleared first, so a second button-up or a later capture change
    // cannot click again.
    const bool tracking = m_tracking;
    m_tracking = false;
    SetPressed(false);
    if (HasCapture()) ReleaseCapture();
    // Only a press that began on the button clicks it, and only when released over it.
    if (tracking && GetClientRect().Contains(point)) Click();
}

// Space always clicks, and Enter clicks only when ClicksOnEnter allows it. Otherwise Enter and
// Escape go to the top-level window as WM_KEYDOWN with lParam 1, and both are reported handled.
// Any other key falls through to DefWindowProc.
bool CSkinButton::OnKeyDown(uint32_t key) {
    if (key == VK_SPACE || (key == VK_RETURN && ClicksOnEnter())) {
        Click();
        return true;
    }
    if (key == VK_RETURN || key == VK_ESCAPE) {
        // The dialog decides what Enter and Escape mean.
        CWindow* top = TopLevel();
        if (top != this) top->WindowProc(WM_KEYDOWN, key, 1);
        return true;
    }
    return false;
}

LRESULT CSkinButton::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOUSEMOVE:
        OnMouseMove();
        return 0;
    case WM_LBUTTONDOWN:
    // A double click counts as a fresh press, so rapid clicks each produce a click. The capture
    // makes sure the button-up arrives even outside the button.
    case WM_LBUTTONDBLCLK:
        m_tracking = true;
        SetPressed(true);
        SetCapture();
        SetFocus();
        return 0;
    case WM_LBUTTONUP:
        OnButtonUp({GetXLParam(lParam), GetYLParam(lParam)});
        return 0;
    case WM_CAPTURECHANGED:
        // Capture lost while still tracking, for example to another window, cancels the press
        // without clicking. OnButtonUp clears m_tracking before releasing capture, so its own
        // release is not caught here.
        if (m_tracking && !HasCapture()) {
            m_tracking = false;
            SetPressed(false);
        }
        return 0;
    case WM_MOUSELEAVE:
        SetHovered(false);
        return 0;
    case WM_ENABLE:
        // Disabling resets the three states directly, without the setters' repaints; the single
        // Invalidate below covers both enabling and disabling.
        if (!wParam) {
            m_tracking = false;
            m_pressed = false;
            m_hovered = false;
        }
        Invalidate(false);
        return 0;
    case WM_MOVE:
        Invalidate(false); // the background under the button changed
        return 0;
    case WM_PAINT: {
        CPaintDC dc(*this);
        if (dc.IsValid()) {
            RequestParentBackground(dc.Dc());
            PaintButton(dc.Dc(), GetClientRect());
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (OnKeyDown(static_cast<uint32_t>(wParam))) return 0;
        break;
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

bool CSkinButton::EraseBackground(CDC& dc) {
    // The paint starts from the parent's background under the button; an erase would only be
    // painted over.
    (void)dc;
    return true;
}

// CImgButton

bool CImgButton::CreateImageButton(int skinId, CWindow& parent, int x, int y, int frames, int id, int rows) {
    m_image = LoadSkinImage(skinId);
    // Frames and rows are at least 1, which keeps the divisions below and in PaintButton safe. The
    // button is one cell: a 200x60 image with 4 frames and 2 rows gives 50x30.
    m_frames = std::max(frames, 1);
    m_rows = std::max(rows, 1);
    m_drawsText = false;
    const int width = m_image ? m_image->Width() / m_frames : 0;
    const int height = m_image ? m_image->Height() / m_rows : 0;
    const bool created = CreateButton(parent, "SKIN BTN", MakeRect(x, y, width, height), id,
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW);
    // An image that fails to load still creates a 0x0 window but reports false.
    return created && m_image != nullptr;
}

bool CImgButton::CreateTextButton(CWindow& parent, std::string_view caption, int left, int top, int id,
                                  uint32_t style) {
    m_image.reset();
    // Text buttons use the shared face image, split into 4 frames in one row, at the fixed
    // text-button size.
    m_frames = 4;
    m_rows = 1;
    m_drawsText = true;
    return CreateButton(parent, caption, MakeRect(left, top, kTextButtonWidth, kTextButtonHeight), id,
                        style | WS_CHILD | BS_OWNERDRAW);
}

void CImgButton::SetTextColour(COLORREF colour) {
    m_textColour = colour;
    Invalidate(false);
}

void CImgButton::SetRow(int row) {
    // For example, with 1 row any requested row becomes 0.
    m_row = std::clamp(row, 0, m_rows - 1);
    Invalidate(false);
}

void CImgButton::SetSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    Invalidate(false);
}

int CImgButton::FaceState(bool disabled, bool pressed, bool selected, bool hovered, int frames) {
    // The order of priority is disabled (3), then pressed or selected (2), then hovered (1), then
    // normal (0). The result is capped at the last frame, so with 2 frames a disabled button shows
    // frame 1.
    const int state = disabled ? 3 : (pressed || selected) ? 2 : hovered ? 1 : 0;
    return std::min(state, std::max(frames, 1) - 1);
}

int CImgButton::CurrentState() const {
    return FaceState(!IsEnabled(), IsPressed(), m_selected, IsHovered(), m_frames);
}

const CSkinImage* CImgButton::Face() const {
    if (m_image) return m_image.get();
    return m_drawsText ? CSkinShared::Image(kTextButtonFaceId) : nullptr;
}

void CImgButton::PaintButton(CDC& dc, const CRect& client) {
    if (const CSkinImage* face = Face()) {
        const int frameWidth = face->Width() / m_frames;
        const int frameHeight = face->Height() / m_rows;
        // The source is one whole frame, so a button sized unlike its frames still shows only its own.
        const SkinRect src{frameWidth * CurrentState(), m_row * face->Height() / m_rows, frameWidth, frameHeight};
        face->DrawPart(dc.Cr(), {client.left, client.top, client.Width(), client.Height()}, src);
    }
    if (!m_drawsText || Text().empty()) return;
    if (!IsEnabled()) {
        // The highlight is drawn offset by one pixel and the shadow is drawn on top of it at the
        // true place, which gives the disabled caption an embossed look.
        dc.DrawText(Text(), client.Offset(1, 1), ButtonFont(), kBtnHighlightColour, kCaptionFormat);
        dc.DrawText(Text(), client, ButtonFont(), kBtnShadowColour, kCaptionFormat);
    } else {
        dc.DrawText(Text(), client, ButtonFont(), m_textColour, kCaptionFormat);
    }
}

LRESULT CImgButton::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // The hand cursor is set on every move, before the base hover handling.
    if (message == WM_MOUSEMOVE && m_handCursor) SetCursor(ECursor::kHand);
    return CSkinButton::WindowProc(message, wParam, lParam);
}

// CCheckButtonBase

void CCheckButtonBase::SetCheck(bool checked) {
    if (m_checked == checked) return;
    m_checked = checked;
    Invalidate(false);
}

int CCheckButtonBase::GlyphX(int size, bool checked, bool disabled) {
    // The strip is laid out as unchecked, checked, disabled unchecked, then disabled checked. With
    // size 16, a checked and disabled glyph starts at 16 + 32 = 48.
    return size * (checked ? 1 : 0) + 2 * size * (disabled ? 1 : 0);
}

void CCheckButtonBase::PaintButton(CDC& dc, const CRect& client) {
    const int size = m_glyphSize;
    if (const CSkinImage* strip = CSkinShared::Image(m_stripId)) {
        const SkinRect src{GlyphX(size, m_checked, !IsEnabled()), 0, size, size};
        // The glyph is centred vertically, while the text always starts 20 pixels from the left,
        // whatever the glyph size.
        strip->DrawPart(dc.Cr(), {client.left, client.top + (client.Height() - size) / 2, size, size}, src);
    }
    if (Text().empty()) return;
    const CRect textRect{client.left + 20, client.top, client.right, client.bottom};
    dc.DrawText(Text(), textRect, DefaultUiFont(), PaintTextColour(), DT_LEFT | DT_SINGLELINE | DT_VCENTER);
}

LRESULT CCheckButtonBase::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case BM_GETCHECK:
        return m_checked ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
        // Only BST_CHECKED checks the button; any other wParam unchecks it.
        SetCheck(wParam == BST_CHECKED);
        return 0;
    default:
        return CSkinButton::WindowProc(message, wParam, lParam);
    }
}

// CCheckBox

bool CCheckBox::Create(CWindow& parent, std::string_view caption, const CRect& rect, int id, uint32_t style,
                       COLORREF textColour) {
    m_textColour = textColour;
    return CreateButton(parent, caption, rect, id, style | WS_CHILD | BS_AUTOCHECKBOX);
}

void CCheckBox::SetTextColour(COLORREF colour) {
    m_textColour = colour;
    Invalidate(false);
}

// CRadioButton

namespace {

// The live radio buttons, so that a click can uncheck the others of its group (UI thread only).
std::vector<CRadioButton*>& RadioButtons() {
    static std::vector<CRadioButton*> buttons;
    return buttons;
}

} // namespace

CRadioButton::CRadioButton() : CCheckButtonBase(kRadioStripId, kGlyphSize) {
    // Registration happens in the constructor, so buttons that were never created are in the list
    // too; the destructor removes them again.
    RadioButtons().push_back(this);
}

CRadioButton::~CRadioButton() {
    auto& buttons = RadioButtons();
    buttons.erase(std::remove(buttons.begin(), buttons.end(), this), buttons.end());
}

bool CRadioButton::Create(CWindow& parent, std::string_view caption, const CRect& rect, int id, uint32_t style) {
    return CreateButton(parent, caption, rect, id, style | WS_CHILD | BS_AUTORADIOBUTTON);
}

void CRadioButton::OnClicked() {
    SetCheck(true);
    for (CRadioButton* other : RadioButtons()) {
        // Only buttons with the same parent and the same m_group are unchecked; radio buttons in
        // other windows are not affected.
        if (other != this && other->Parent() == Parent() && other->m_group == m_group) other->SetCheck(false);
    }
}

} // namespace ld
