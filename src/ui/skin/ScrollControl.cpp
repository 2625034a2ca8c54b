#include "ui/skin/ScrollControl.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace ld {

namespace {

// Clamps to at least `low`, then to at most `high`; with high < low the upper bound wins, which
// keeps a thumb that does not fit inside the window's bottom edge.
int ClampLowThenHigh(int value, int low, int high) {
    return std::min(std::max(value, low), high);
}

} // namespace

void CScrollControl::SetContentHeight(int height) {
    m_contentHeight = height;
    m_maximum = height - m_viewHeight;
    if (m_maximum < 0) {
        m_maximum = 0;
        m_pos = 0;
        m_scrollable = false;
        Hide();
    } else {
        m_scrollable = true;
        Show();
    }
    UpdateThumb();
    Invalidate();
}

void CScrollControl::SetBackColour(COLORREF colour) {
    m_backColour = colour;
    Invalidate();
}

void CScrollControl::ScrollTo(int pos) {
    m_pos = std::clamp(pos, 0, m_maximum);
    UpdateThumb();
    Invalidate();
    NotifyParent();
}

void CScrollControl::NotifyParent() {
    if (Parent()) Parent()->Post(WM_VSCROLL, 0, 0);
}

void CScrollControl::OnResize(int type, int cx, int cy) {
    CWinControl::OnResize(type, cx, cy);
    if (type == SIZE_MINIMIZED) return;
    m_viewHeight = cy;
    LayoutRects(cy);
    UpdateThumb();
    Invalidate();
}

void CScrollControl::LayoutRects(int viewHeight) {
    m_upRect = {0, 0, kWidth, kArrowHeight};
    m_downRect = {0, viewHeight - kArrowHeight, kWidth, viewHeight};
    m_thumbRect.left = 0;
    m_thumbRect.right = kWidth;
}

void CScrollControl::UpdateThumb() {
    const int64_t view = m_viewHeight;
    // A content of no height leaves nothing to divide by; the bar is hidden then anyway.
    const int64_t arrows = int64_t{2} * kArrowHeight;
    const int64_t length = m_contentHeight > 0 ? view * (view - arrows) / m_contentHeight : view - arrows;
    m_thumbLength = static_cast<int>(std::max<int64_t>(length, 0));
    m_pos = std::min(m_pos, m_maximum);
    int top = kArrowHeight;
    if (m_maximum != 0) {
        top = static_cast<int>((view - m_thumbLength - arrows) * m_pos / m_maximum + kArrowHeight);
    }
    top = ClampLowThenHigh(top, kArrowHeight, m_viewHeight - m_thumbLength - kArrowHeight);
    m_thumbRect.top = top;
    m_thumbRect.bottom = top + m_thumbLength;
}

void CScrollControl::StepBy(int delta) {
    m_pos = std::clamp(m_pos + delta, 0, m_maximum);
    NotifyParent();
    UpdateThumb();
    Invalidate();
}

void CScrollControl::OnButtonDown(int x, int y) {
    if (m_upRect.Contains(x, y)) {
        StepBy(-kLineStep);
    } else if (m_downRect.Contains(x, y)) {
        StepBy(kLineStep);
    } else if (m_thumbRect.Contains(x, y)) {
        SetCapture();
        m_dragging = true;
        m_dragOffset = y - m_thumbRect.top;
    } else {
        Invalidate();
    }
}

void CScrollControl::OnDragMove(int y) {
    if (!m_dragging) return;
    const int top = ClampLowThenHigh(y - m_dragOffset, kArrowHeight, ClientHeight() - m_thumbLength - kArrowHeight);
    m_thumbRect.top = top;
    m_thumbRect.bottom = top + m_thumbLength;
    Invalidate();
    // A thumb that fills the whole track has no travel to turn into a position.
    const int64_t travel = m_viewHeight - m_thumbLength - 2 * kArrowHeight;
    if (travel <= 0) return;
    const int pos = std::clamp(static_cast<int>(m_maximum * int64_t{top - kArrowHeight} / travel), 0, m_maximum);
    // Small jitters of the hand do not scroll, but both ends are always reached exactly.
    if (std::abs(pos - m_pos) > kDragSlack || pos == 0 || pos >= m_maximum) {
        m_pos = pos;
        NotifyParent();
    }
}

void CScrollControl::OnButtonUp() {
    if (!m_dragging) return;
    m_dragging = false;
    if (HasCapture()) ReleaseCapture();
}

void CScrollControl::OnWheel(int delta) {
    m_pos = std::clamp(m_pos - (delta / 120) * kLineStep, 0, m_maximum);
    NotifyParent();
    UpdateThumb();
    Invalidate();
}

LRESULT CScrollControl::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: // a quick second click on an arrow scrolls again
        OnButtonDown(GetXLParam(lParam), GetYLParam(lParam));
        return 0;
    case WM_MOUSEMOVE:
        if (IsCreated() && !HasFocus()) SetFocus();
        OnDragMove(GetYLParam(lParam));
        return 0;
    case WM_LBUTTONUP:
        OnButtonUp();
        return 0;
    case WM_CAPTURECHANGED:
        m_dragging = false;
        return CWinControl::WindowProc(message, wParam, lParam);
    case WM_MOUSEWHEEL:
        OnWheel(GetWheelDelta(wParam));
        return 0;
    case WM_PAINT: {
        CPaintDC paint(*this);
        if (paint.IsValid()) PaintTo(paint.Dc());
        return 0;
    }
    default:
        return CWinControl::WindowProc(message, wParam, lParam);
    }
}

bool CScrollControl::EraseBackground(CDC& dc) {
    // The paint covers the whole bar, so there is nothing to erase.
    (void)dc;
    return true;
}

void CScrollControl::PaintTo(CDC& dc) {
    dc.FillRect({0, 0, ClientWidth(), ClientHeight()}, m_backColour);
    cairo_t* cr = dc.Cr();
    if (const CSkinDib* up = m_skin.Up()) SkinBlit(cr, m_upRect.left, m_upRect.top, *up);
    if (const CSkinDib* down = m_skin.Down()) SkinBlit(cr, m_downRect.left, m_downRect.top, *down);
    if (m_thumbLength > 0) m_skin.PaintThumb(cr, m_thumbRect.left, m_thumbRect.top, m_thumbLength);
}

} // namespace ld
