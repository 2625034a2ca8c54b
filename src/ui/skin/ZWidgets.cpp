/*
 * Paints and drives the skinned z-widgets: image and text buttons, a vertical scroll bar, and two
 * progress bars that share one drawing routine. Mouse messages arrive through OnMessage and change
 * hover, press, check or scroll state. Each change requests a repaint through Invalidate or
 * InvalidateHost, and Paint then draws from that state alone. Clicks and scroll moves go out
 * through the owner's callback pointer, which may be null. Skin images come from CSkinShared by
 * numeric id, and Create preloads them so painting only looks them up.
 */
#include "ui/skin/ZWidgets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ld {
namespace {

// Ids of the shared skin images passed to CSkinShared: check glyphs, progress track and button
// face.
constexpr int kCheckSkin = 137;
constexpr int kProgressSkin = 149;
constexpr int kFaceSkin = 156;
// Side of one square check glyph; the unchecked glyph is the strip's first cell and the checked
// one the next, at source x 13.
constexpr int kCheckGlyph = 13;

// Text is measured outside painting (buttons size themselves to it); one small DC serves.
CDC& MeasureDc() {
    // Both statics are built on the first call and kept for the life of the process; a 1×1 surface
    // is enough because nothing is drawn to it.
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static CDC dc(cairo_create(surface));
    return dc;
}

} // namespace

// ---- zImgButton ----

void zImgButton::SetImage(std::unique_ptr<CSkinDib> image, int columns, int rows) {
    m_image = std::move(image);
    // Keeping both counts at least one keeps Paint's divisions away from zero.
    m_columns = std::max(columns, 1);
    m_rows = std::max(rows, 1);
    InvalidateHost();
}

void zImgButton::SetRowIndex(int row) {
    if (row == m_rowIndex) return;
    m_rowIndex = row;
    Invalidate();
}

int zImgButton::CurrentColumn() const {
    // The third column is used for pressed only when the strip has one; with one or two columns a
    // pressed button shows column 0, the normal frame.
    if (m_pressed) return m_columns < 3 ? 0 : 2;
    return m_hovered ? 1 : 0;
}

void zImgButton::SetState(bool hovered, bool pressed) {
    m_hovered = hovered;
    m_pressed = pressed;
    Invalidate();
}

void zImgButton::Paint(CDC& dc) {
    if (!m_visible || !m_image) return;
    // Frames are the image divided evenly by integer division: a 90×40 image cut 3×2 gives 30×20
    // frames, and row 1 in the hover state starts at source (30, 20). The blit copies
    // Width()×Height() from that origin, so the widget is expected to be one frame large.
    const int frameWidth = m_image->Width() / m_columns, frameHeight = m_image->Height() / m_rows;
    SkinBlit(dc.Cr(), 0, 0, Width(), Height(), *m_image, CurrentColumn() * frameWidth, m_rowIndex * frameHeight,
             Width(), Height());
}

void zImgButton::OnMessage(uint32_t message, WPARAM, LPARAM) {
    switch (message) {
    case WM_MOUSEMOVE:
        // Only the first move after entering changes state; later moves return here, so the host
        // is not repainted on every move.
        if (m_hovered) return;
        m_hovered = true;
        InvalidateHost();
        if (m_handCursor && m_host) m_host->SetHostCursor(ECursor::kHand);
        return;
    case WM_LBUTTONDOWN:
        m_pressed = true;
        Invalidate();
        return;
    case WM_LBUTTONUP:
        m_pressed = false;
        Invalidate();
        // Last: the owner may tear the button down in its handler.
        if (m_callback) m_callback->OnButton(m_id);
        return;
    case WM_MOUSELEAVE:
        if (!m_hovered) return;
        m_hovered = false;
        // Leaving also drops a press, so the pressed frame does not remain after the pointer
        // leaves with the button held.
        m_pressed = false;
        InvalidateHost();
        if (m_handCursor && m_host) m_host->SetHostCursor(ECursor::kArrow);
        return;
    default:
        return;
    }
}

// ---- zTextButton ----

const CFont& zTextButton::Font() {
    // Built on the first call and shared by every text button.
    static const CFont font("宋体", 12);
    return font;
}

void zTextButton::Create(int top, IButtonCallback* callback, std::string_view text, int left, uint32_t flags,
                         uint32_t id) {
    m_callback = callback;
    m_text = text;
    m_flags = flags;
    m_id = id;
    // The skinned face gets black text and the plain button white; SetTextColour can change it
    // afterwards.
    m_textColour = (flags & kSkinnedFace) ? RGB(0, 0, 0) : RGB(255, 255, 255);
    // The shared images are loaded now, so the first paint decodes nothing.
    if (flags & kSkinnedFace) CSkinShared::Dib(kFaceSkin, true);
    if (flags & kCheckMark) CSkinShared::Dib(kCheckSkin, true);
    // This rectangle only records left and top; Resize, which needs m_flags and m_text set above,
    // then fixes the size.
    m_rect = MakeRect(left, top, m_width, m_height);
    Resize();
}

void zTextButton::Resize() {
    if (m_flags & kSkinnedFace) {
        m_width = kFaceWidth;
        m_height = kFaceHeight;
    } else {
        const CSize size = MeasureDc().MeasureText(m_text, Font());
        // Plain buttons get 5 pixels of margin on each side of the text, plus 15 for a check mark:
        // a 40×12 text with a check mark gives 55×22.
        m_width = size.cx + 10 + ((m_flags & kCheckMark) ? 15 : 0);
        m_height = size.cy + 10;
    }
    m_rect = MakeRect(m_rect.left, m_rect.top, m_width, m_height);
}

void zTextButton::SetText(std::string_view text) {
    m_text = text;
    Resize();
    InvalidateHost();
}

void zTextButton::SetChecked(bool checked) {
    if (checked == m_checked) return;
    m_checked = checked;
    Invalidate();
}

void zTextButton::SetState(bool hovered, bool pressed) {
    m_hovered = hovered;
    m_pressed = pressed;
    Invalidate();
}

void zTextButton::Paint(CDC& dc) {
    if (!m_visible) return;
    int textX = 5, textY = 5;
    if (m_flags & kSkinnedFace) {
        if (const CSkinDib* face = CSkinShared::Dib(kFaceSkin, true)) {
            // Face columns are normal, hover and pressed, each kFaceWidth wide; pressed wins over
            // hover.
            const int frame = m_pressed ? 2 : (m_hovered ? 1 : 0);
            SkinBlit(dc.Cr(), 0, 0, kFaceWidth, kFaceHeight, *face, frame * kFaceWidth, 0, kFaceWidth, kFaceHeight);
        }
    }
    if (m_flags & kCheckMark) {
        if (const CSkinDib* glyphs = CSkinShared::Dib(kCheckSkin, true)) {
            SkinBlit(dc.Cr(), 5, 5, kCheckGlyph, kCheckGlyph, *glyphs, m_checked ? kCheckGlyph : 0, 0, kCheckGlyph,
                     kCheckGlyph);
        }
        // The text starts past the 13-pixel glyph drawn at x 5, which leaves a two-pixel gap.
        textX = 20;
    }
    if (m_flags & kSkinnedFace) {
        // Centred on x 42 of the face, seven rows down.
        dc.DrawText(m_text, {0, 7, 2 * 42 + 1, m_height}, Font(), m_textColour, DT_CENTER);
    } else {
        dc.DrawText(m_text, {textX, textY, m_width, m_height}, Font(), m_textColour, DT_LEFT);
    }
    // The hover frame outlines the whole button and is drawn last, over the face and the text.
    if ((m_flags & kFrameOnHover) && m_hovered) dc.FrameRect({0, 0, m_width, m_height}, m_frameColour);
}

void zTextButton::OnMessage(uint32_t message, WPARAM, LPARAM) {
    switch (message) {
    case WM_MOUSEMOVE:
        if (m_hovered) return;
        m_hovered = true;
        InvalidateHost();
        if ((m_flags & kHandCursor) && m_host) m_host->SetHostCursor(ECursor::kHand);
        return;
    case WM_LBUTTONDOWN:
        m_pressed = true;
        Invalidate();
        return;
    case WM_LBUTTONUP:
        m_pressed = false;
        // The callback runs before a toggle flips m_checked, so a handler that reads IsChecked
        // sees the value from before the click.
        if (m_callback) m_callback->OnButton(m_id);
        if (m_flags & kToggle) m_checked = !m_checked;
        Invalidate();
        return;
    case WM_MOUSELEAVE:
        if (!m_hovered) return;
        m_hovered = false;
        InvalidateHost();
        if ((m_flags & kHandCursor) && m_host) m_host->SetHostCursor(ECursor::kArrow);
        return;
    default:
        return;
    }
}

// ---- zScrollBar ----

void zScrollBar::OnLayout() {
    const int h = Height();
    // The view height is refreshed from the new layout before Update uses it, and the arrows are
    // pinned to the top and bottom kArrow rows.
    m_viewHeight = h;
    m_up = {0, 0, kWidth, kArrow};
    m_down = {0, h - kArrow, kWidth, h};
    m_thumb.left = 0;
    m_thumb.right = kWidth;
    Update();
    Invalidate();
}

void zScrollBar::SetContentHeight(int height) {
    m_contentHeight = height;
    m_viewHeight = Height();
    // Maximum is the content beyond one view and never negative: content 1000 in a 300 view gives
    // 700, while content 200 gives 0 and the bar is not scrollable.
    m_maximum = std::max(height - m_viewHeight, 0);
    m_scrollable = height > m_viewHeight && height > 0;
    // When everything fits, the position resets to 0 and Update returns early, leaving the thumb
    // rectangle as it was; Paint does not draw it.
    if (!m_scrollable) m_position = 0;
    Update();
}

void zScrollBar::SetRange(int position, int maximum) {
    // Both values are clamped here, but m_scrollable is not changed; only SetContentHeight sets
    // it.
    m_maximum = std::max(maximum, 0);
    m_position = std::clamp(position, 0, m_maximum);
    Update();
}

void zScrollBar::Update() {
    // Without scrollable content nothing is computed, which also keeps the division by
    // m_contentHeight away from zero.
    if (!m_scrollable || m_contentHeight <= 0) return;
    const int view = m_viewHeight;
    // The thumb is the view's share of the content, scaled to the track between the arrows and
    // multiplied in 64 bits: view 300 and content 1000 give 300×260/1000 = 78.
    m_thumbLength = static_cast<int>(static_cast<int64_t>(view) * (view - 2 * kArrow) / m_contentHeight);
    m_position = std::min(m_position, m_maximum);
    int top = kArrow;
    if (m_maximum != 0) {
        // Top is the position's share of the free track, offset past the up arrow. With length 78,
        // position 350 and maximum 700, top is 182×350/700 + 20 = 111. Position 700 gives 202, so
        // the thumb ends at 280, where the down arrow begins.
        top =
            static_cast<int>(static_cast<int64_t>(view - m_thumbLength - 2 * kArrow) * m_position / m_maximum) + kArrow;
    }
    top = std::max(std::min(top, view - m_thumbLength - kArrow), kArrow);
    m_thumb = {0, top, kWidth, top + m_thumbLength};
}

void zScrollBar::ScrollTo(int position) {
    m_position = std::clamp(position, 0, m_maximum);
    // The callback is told even when the clamped position has not changed, and it runs before
    // Update moves the thumb.
    if (m_callback) m_callback->OnScroll(m_position, m_maximum);
    Update();
}

void zScrollBar::OnLButtonDown(int y) {
    // Hit tests pass x 0 because only the row decides which part was hit.
    if (m_up.Contains(0, y)) {
        // The arrows step by kStep even when nothing scrolls; a maximum of 0 clamps the position
        // to 0.
        ScrollTo(m_position - kStep);
    } else if (m_down.Contains(0, y)) {
        ScrollTo(m_position + kStep);
    } else if (m_scrollable && m_thumb.Contains(0, y)) {
        SetCaptureWidget(this);
        if (m_host) m_host->SetHostCapture(true);
        m_dragging = true;
        // The grip offset keeps the thumb from jumping so that its top edge lands under the
        // pointer.
        m_dragOffset = y - m_thumb.top;
    }
    Invalidate();
}

void zScrollBar::OnDrag(int y) {
    const int view = m_viewHeight, span = view - m_thumbLength - 2 * kArrow;
    // The thumb follows the pointer on every move, clamped between the arrows, even when the
    // reported position stays the same.
    const int top = std::max(std::min(y - m_dragOffset, view - m_thumbLength - kArrow), kArrow);
    m_thumb = {0, top, kWidth, top + m_thumbLength};
    // A thumb that fills the whole track leaves no span to divide by.
    if (span <= 0) return;
    // Maps the thumb's top back to content pixels: span 182, maximum 700 and top 111 give
    // 700×91/182 = 350.
    const int position = static_cast<int>(static_cast<int64_t>(m_maximum) * (top - kArrow) / span);
    // Small movements are left alone so a shaky hand does not jitter the list; the ends always count.
    if (std::abs(position - m_position) > 10 || position == 0 || position >= m_maximum) {
        m_position = position;
        if (m_callback) m_callback->OnScroll(m_position, m_maximum);
    }
    Invalidate();
}

void zScrollBar::EndDrag() {
    // Capture is released only if this bar still holds it; the host's capture is let go
    // regardless.
    if (CaptureWidget() == this) SetCaptureWidget(nullptr);
    if (m_host) m_host->SetHostCapture(false);
    m_dragging = false;
}

void zScrollBar::OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
        OnLButtonDown(GetYLParam(lParam));
        return;
    case WM_MOUSEMOVE:
        if (m_dragging) OnDrag(GetYLParam(lParam));
        return;
    case WM_LBUTTONUP:
        if (m_dragging) EndDrag();
        return;
    case WM_MOUSEWHEEL:
        // Each 120 units of wheel delta is one notch of kStep pixels, and a positive delta scrolls
        // up. A delta of 240 moves the position back 60, and deltas below 120 do nothing.
        ScrollTo(m_position - (GetWheelDelta(wParam) / 120) * kStep);
        Invalidate();
        return;
    default:
        return;
    }
}

void zScrollBar::Paint(CDC& dc) {
    if (!m_visible) return;
    dc.FillRect({0, 0, Width(), Height()}, m_background);
    cairo_t* cr = dc.Cr();
    if (const CSkinDib* up = m_skin.Up()) SkinBlit(cr, m_up.left, m_up.top, *up);
    if (const CSkinDib* down = m_skin.Down()) SkinBlit(cr, m_down.left, m_down.top, *down);
    // The thumb is painted only while the content overflows.
    if (m_scrollable) m_skin.PaintThumb(cr, 0, m_thumb.top, m_thumbLength);
}

// ---- progress bars ----

void PaintSkinProgress(CDC& dc, int x0, int y0, int w, int h, int fill, int percentage, const SProgressStyle& style,
                       const CFont& font) {
    if (const CSkinImage* image = CSkinShared::Image(kProgressSkin)) {
        cairo_t* cr = dc.Cr();
        // The strip is drawn no taller than the image, even in a taller control.
        const int ph = std::min(h, image->Height());
        auto piece = [&](int x, int width, int srcX, int srcWidth) {
            // Pieces of zero or negative width are skipped, so an empty fill or a very narrow bar
            // draws nothing for them.
            if (width > 0) image->DrawPart(cr, {x, y0, width, ph}, {srcX, 0, srcWidth, ph});
        };
        const int right = style.rightEnd;
        // The track is a left end from source 0, a right end from source 20 at w - rightEnd, and a
        // middle filled from the one-pixel column at source 20. With w 200 and rightEnd 55, the
        // right end starts at 145 and the middle is 125 wide.
        piece(x0, 20, 0, 20);
        piece(x0 + w - right, 20, 20, 20);
        piece(x0 + 20, w - right - 20, 20, 1);
        // The fill has a 10-pixel start cap at 6, a body from the column at source 50 starting at
        // 16 and fill pixels long, and an end cap right after it at fill + 16.
        piece(x0 + 6, 10, 40, 10);
        piece(x0 + fill + 16, 10, 50, 10);
        piece(x0 + 16, fill, 50, 1);
        // Two-pixel stripes every 30 pixels of fill, the first 25 pixels in: a 100-pixel fill gets
        // stripes at 25, 55 and 85.
        for (int s = 25; s < fill; s += 30)
            piece(x0 + s + 16, 2, 60, 2);
    }
    // Sixteen bytes hold any int followed by the percent sign.
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", percentage);
    // The offset leaves room for "100%" in the original face; a wider CJK face would be cut at the
    // control's edge, so the text moves left just enough to stay whole.
    const int width = dc.MeasureText(text, font).cx;
    // With textOffset 32, a 30-pixel text keeps the offset of 32, while a 40-pixel text moves the
    // start to w - 41.
    const int x = x0 + w - std::max(style.textOffset, width + 1), y = y0 + 2;
    dc.DrawText(text, {x, y, x + style.textOffset + 40, y + h}, font, RGB(255, 255, 255), DT_LEFT);
}

const CFont& zProgress::Font() {
    // A separate font object from the text buttons' font, built on the first call.
    static const CFont font("宋体", 12);
    return font;
}

void zProgress::Create(const CRect& rect, uint32_t id) {
    m_rect = rect;
    m_id = id;
    m_minimum = 0;
    m_maximum = 100;
    m_position = 0;
    CSkinShared::Image(kProgressSkin); // the first bar loads the shared image
}

void zProgress::SetRange(int64_t minimum, int64_t maximum) {
    m_minimum = minimum;
    // The position is left alone, so it may lie outside the new range until FillLength, Percentage
    // or Paint clamps it.
    m_maximum = maximum;
    Invalidate();
}

void zProgress::SetPos(int64_t position) {
    // Only the top is clamped; a position below the minimum is kept and counts as zero in
    // FillLength and Percentage.
    m_position = std::min(position, m_maximum);
    Invalidate();
}

int zProgress::FillLength(int width) const {
    // An empty or inverted range gives no fill, which also keeps the division below away from
    // zero.
    if (m_maximum <= m_minimum) return 0;
    // Progress is measured from the minimum and clamped into the range, and the width loses
    // fillSpan for the track ends. Range 0..200, position 50 and width 200 give span 133 and a
    // fill of 50×133/200 = 33.
    const int64_t done = std::clamp(std::min(m_position, m_maximum) - m_minimum, int64_t{0}, m_maximum - m_minimum);
    const int span = std::max(width - kZProgressStyle.fillSpan, 0);
    return static_cast<int>(done * span / (m_maximum - m_minimum));
}

int zProgress::Percentage() const {
    if (m_maximum <= m_minimum) return 0;
    const int64_t done = std::clamp(std::min(m_position, m_maximum) - m_minimum, int64_t{0}, m_maximum - m_minimum);
    // The same 50 of 200 gives 25; results round down.
    return static_cast<int>(done * 100 / (m_maximum - m_minimum));
}

void zProgress::Paint(CDC& dc) {
    if (!m_visible) return;
    // The clamp is stored back, so after a SetRange that lowered the maximum, Pos() shows the
    // clamped value once the bar has painted.
    m_position = std::min(m_position, m_maximum);
    PaintSkinProgress(dc, 0, 0, Width(), Height(), FillLength(Width()), Percentage(), kZProgressStyle, Font());
}

bool CDownProgress::Create(CWindow* parent, const CRect& rect) {
    // Preloads the shared progress image, as zProgress::Create does.
    CSkinShared::Image(kProgressSkin);
    return CGraphicControl::Create(parent, rect);
}

void CDownProgress::SetPercentage(int percentage) {
    // Clamping before the cast keeps the value inside uint8_t: 150 becomes 100 and -5 becomes 0.
    m_percentage = static_cast<uint8_t>(std::clamp(percentage, 0, 100));
}

void CDownProgress::Paint(CDC& dc) {
    if (!IsVisible()) return;
    const CRect& r = Rect();
    // The bar draws at its own rectangle's origin. The header's FillLength goes negative for bars
    // narrower than fillSpan, so it is raised to 0: width 50 at 40% gives -12×40/100 = -4, painted
    // as 0.
    PaintSkinProgress(dc, r.left, r.top, r.Width(), r.Height(), std::max(FillLength(), 0), m_percentage,
                      kDownProgressStyle, DefaultUiFont());
}

} // namespace ld
