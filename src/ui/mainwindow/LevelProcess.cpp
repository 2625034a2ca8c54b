/*
 * Draws the level bar and runs its hover popup. PaintTo lays the bar out with the static BarRect
 * and ProgressRect, so painting and any other caller share one geometry. SetLevel, SetSignedIn and
 * OnLevelMessage update the state; SetLevel repaints only on a changed level, and both setters
 * re-text a popup that is up. The popup, a CLevelTipWnd, is made on the first mouse move, hidden
 * on mouse leave and kept for reuse until WM_DESTROY or the destructor lets it go.
 */
#include "ui/mainwindow/LevelProcess.h"

#include <algorithm>
#include <cstdio>

#include "account/StatService.h"
#include "ui/skin/SkinImage.h"
#include "ui/skin/SkinResources.h"

namespace ld {

// The small popup under the bar with the experience and the rank.
class CLevelTipWnd : public CWindow {
public:
    static constexpr int kHeight = 20;
    static constexpr COLORREF kBackground = RGB(255, 255, 225);
    static constexpr COLORREF kBorder = RGB(118, 118, 118);
    static constexpr COLORREF kText = RGB(0, 0, 0);

    // Keeps the text, sizes the popup to it and shows it at the screen point. The width is the
    // measured text plus 12, which gives the 6-pixel left inset that WM_PAINT draws from. The
    // window is created on the first call only; later calls just move and resize it. When creation
    // fails nothing is shown, but the text is still kept.
    void Popup(const std::string& text, CPoint screenTopLeft) {
        m_text = text;
        static const CFont font;
        const int width = TextWidth(text, font) + 12;
        const CRect rect = MakeRect(screenTopLeft.x, screenTopLeft.y, width, kHeight);
        if (!IsCreated()) {
            if (!CreateTopLevel("LevelTip", rect)) return;
            // Marked as a tooltip that takes no keyboard focus and stays off the taskbar, so
            // popping it up does not pull focus from the main window.
            if (GtkWidget* toplevel = gtk_widget_get_toplevel(Widget()); GTK_IS_WINDOW(toplevel)) {
                gtk_window_set_type_hint(GTK_WINDOW(toplevel), GDK_WINDOW_TYPE_HINT_TOOLTIP);
                gtk_window_set_accept_focus(GTK_WINDOW(toplevel), FALSE);
                gtk_window_set_skip_taskbar_hint(GTK_WINDOW(toplevel), TRUE);
            }
            SetTopmost(true);
        } else {
            MoveWindow(rect);
        }
        Show(true);
        Invalidate(false);
    }
    const std::string& Text() const { return m_text; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_PAINT) {
            CPaintDC dc(*this);
            if (!dc.IsValid()) return 0;
            static const CFont font;
            const CRect all = GetClientRect();
            dc->FillRect(all, kBackground);
            dc->FrameRect(all, kBorder);
            dc->DrawText(m_text, {6, 0, all.right - 4, all.bottom}, font, kText, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
            return 0;
        }
        return CWindow::WindowProc(message, wParam, lParam);
    }

private:
    // Measures on a 1 x 1 scratch surface, so the width is known before the popup window exists.
    static int TextWidth(const std::string& text, const CFont& font) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        CDC dc;
        dc.Attach(cairo_create(surface), true);
        const int width = dc.MeasureText(text, font).cx;
        dc.Attach(nullptr);
        cairo_surface_destroy(surface);
        return width;
    }

    std::string m_text;
};

CLevelProcess::CLevelProcess() = default;

CLevelProcess::~CLevelProcess() {
    m_hover.reset();
    Destroy();
}

bool CLevelProcess::Create(CWindow& parent, const CRect& rect) {
    if (!CreateChild(parent, rect)) return false;
    // The background shows through around the badge and the bar.
    return true;
}

// An equal record changes nothing, not even the popup. A changed one repaints without erasing and
// re-texts and re-places a shown popup.
void CLevelProcess::SetLevel(const CUserLevel& level) {
    if (level == m_level) return;
    m_level = level;
    if (IsCreated()) Invalidate(false);
    if (IsHoverShown()) ShowHover(true);
}

// Only the popup's text depends on this, so the bar is not repainted.
void CLevelProcess::SetSignedIn(bool signedIn) {
    m_signedIn = signedIn;
    if (IsHoverShown()) ShowHover(true);
}

bool CLevelProcess::OnLevelMessage(const CAppMessage& message) {
    CUserLevel level;
    if (!LevelFromMessage(message, &level)) return false;
    SetLevel(level);
    return true;
}

std::string CLevelProcess::HoverText() const {
    if (!m_signedIn) return "亲，您还没有登录 ";
    char text[96];
    std::snprintf(text, sizeof text, "当前经验:%d 玩家排名:%d", m_level.experience, m_level.rank);
    return text;
}

// The popup object exists only after the first hover, and it can exist without a window when
// creation failed, so all three are checked.
bool CLevelProcess::IsHoverShown() const {
    return m_hover && m_hover->IsCreated() && m_hover->IsVisible();
}

const CWindow* CLevelProcess::HoverWindow() const {
    return m_hover.get();
}

// The bar starts right of the badge and its gap (x 34) and is centred vertically. For the default
// 160 x 16 control, top = (16 - 12) / 2 = 2, which gives {34, 2, 160, 14}.
CRect CLevelProcess::BarRect(int width, int height) {
    const int left = kBadgeWidth + kBadgeGap;
    const int top = std::max(0, (height - kBarHeight) / 2);
    return {left, top, std::max(left, width), top + kBarHeight};
}

// The fill runs between the caps, 3 pixels inside the bar's top and bottom. Percent is clamped to
// 0..99, so the fill stops short of the right cap. For 160 x 16 at 50%, the bar is 126 wide and
// fill = 50 * (126 - 14) / 100 = 56, which gives {41, 5, 97, 11}. At 100% the fill is 99 * 112 /
// 100 = 110.
CRect CLevelProcess::ProgressRect(int width, int height, int percent) {
    const CRect bar = BarRect(width, height);
    const int barWidth = bar.right - bar.left;
    const int fill = std::max(0, std::clamp(percent, 0, 99) * (barWidth - 2 * kCapWidth) / 100);
    return {bar.left + kCapWidth, bar.top + 3, bar.left + kCapWidth + fill, bar.bottom - 3};
}

void CLevelProcess::PaintTo(CDC& dc, int width, int height) const {
    const CRect bar = BarRect(width, height);
    if (const CSkinImage* background = CSkinShared::Image(kBackgroundSkinId)) {
        // Left cap, the middle column stretched over the rest, right cap.
        const int imageWidth = background->Width();
        const int barWidth = bar.right - bar.left;
        const int middle = std::max(0, barWidth - 2 * kCapWidth);
        background->DrawPart(dc.Cr(), {bar.left, bar.top, kCapWidth, kBarHeight}, {0, 0, kCapWidth, kBarHeight});
        background->DrawPart(dc.Cr(), {bar.left + kCapWidth, bar.top, middle, kBarHeight},
                             {kCapWidth, 0, imageWidth - 2 * kCapWidth, kBarHeight});
        background->DrawPart(dc.Cr(), {bar.right - kCapWidth, bar.top, kCapWidth, kBarHeight},
                             {imageWidth - kCapWidth, 0, kCapWidth, kBarHeight});
    }
    const CRect fill = ProgressRect(width, height, m_level.percent);
    // Percent 0, or a bar too narrow for its caps, leaves an empty fill, which is skipped.
    // Otherwise the fill's top row gets the lighter edge colour.
    if (fill.right > fill.left) {
        dc.FillRect(fill, kFillColour);
        dc.FillRect({fill.left, fill.top, fill.right, fill.top + 1}, kFillEdgeColour);
    }
    // The badge of the level shown; nobody signed in (level 0) has none.
    const int shown = std::min(m_level.shownLevel, kBadgeFrames);
    // Levels above 31 show the last badge: level 40 gives frame 30.
    if (shown >= 1) {
        if (const CSkinImage* badges = CSkinShared::Image(kBadgeSkinId))
            badges->DrawFrame(dc.Cr(), 0, std::max(0, (height - kBadgeHeight) / 2), shown - 1, kBadgeFrames);
    }
}

// Hiding keeps the popup object for the next hover. Showing re-texts it and places it 4 pixels
// below the control, aligned with the bar's left end.
void CLevelProcess::ShowHover(bool show) {
    if (!show) {
        if (m_hover && m_hover->IsCreated()) m_hover->Hide();
        return;
    }
    if (!m_hover) m_hover = std::make_unique<CLevelTipWnd>();
    const CRect placed = GetWindowRect();
    m_hover->Popup(HoverText(), {placed.left + kBadgeWidth + kBadgeGap, placed.bottom + 4});
}

LRESULT CLevelProcess::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(*this);
        if (!dc.IsValid()) return 0;
        const CRect client = GetClientRect();
        RequestParentBackground(dc.Dc());
        PaintTo(dc.Dc(), client.right, client.bottom);
        return 0;
    }
    // The popup is placed once per hover rather than on every move. Leave tracking is requested so
    // that WM_MOUSELEAVE arrives to hide it.
    case WM_MOUSEMOVE:
        if (!IsHoverShown()) ShowHover(true);
        if (!IsTrackingLeave()) TrackMouseEvent(TME_LEAVE);
        return 0;
    case WM_MOUSELEAVE:
        ShowHover(false);
        return 0;
    case WM_DESTROY:
        m_hover.reset();
        break;
    default:
        break;
    }
    return CWindow::WindowProc(message, wParam, lParam);
}

} // namespace ld
