#include "ui/mainwindow/TrayPopup.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Timers.h"

namespace ld {

namespace {

constexpr int kPad = 6;             // above the first line and below the last
constexpr int kMargin = 8;          // left and right of the text and the bars
constexpr int kLineHeight = 18;     // one line of text
constexpr int kBarHeight = 8;       // a progress bar under its download's text line
constexpr int kDownloadHeight = 30; // text line, bar and the gap to the next download
constexpr int kIconGap = 2;         // between the icon and the popup

const CFont& PopupFont() {
    static const CFont font;
    return font;
}

} // namespace

CTrayPopup::~CTrayPopup() {
    Destroy();
}

int CTrayPopup::HeightFor(std::size_t downloads) {
    return 2 * kPad + kLineHeight + static_cast<int>(downloads) * kDownloadHeight;
}

CRect CTrayPopup::BarRect(std::size_t index) {
    const int top = kPad + kLineHeight + static_cast<int>(index) * kDownloadHeight + kLineHeight + 1;
    return {kMargin, top, kWidth - kMargin, top + kBarHeight};
}

void CTrayPopup::PaintStatus(CDC& dc, const TrayStatus& status) {
    const int height = HeightFor(status.downloads.size());
    const CRect all{0, 0, kWidth, height};
    dc.FillRect(all, kBackground);
    dc.FrameRect(all, kBorder);
    const CFont& font = PopupFont();
    const std::string user = "乐途坊: " + (status.userName.empty() ? std::string("未登录") : status.userName);
    dc.DrawText(user, {kMargin, kPad, kWidth - kMargin, kPad + kLineHeight}, font, kText,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    for (std::size_t i = 0; i < status.downloads.size(); ++i) {
        const TrayStatusLine& line = status.downloads[i];
        const int top = kPad + kLineHeight + static_cast<int>(i) * kDownloadHeight;
        const CRect textRow{kMargin, top, kWidth - kMargin, top + kLineHeight};
        const std::string speed = line.speed + "/s";
        const int speedWidth = dc.MeasureText(speed, font).cx;
        dc.DrawText(speed, textRow, font, kText, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
        // The name gives way to the speed, so a long name never runs under it.
        CRect nameRect = textRow;
        nameRect.right = std::max(nameRect.left, textRow.right - speedWidth - kMargin);
        dc.DrawText(line.name, nameRect, font, kText, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);

        const CRect bar = BarRect(i);
        dc.FrameRect(bar, kBorder);
        const double fraction = std::clamp(line.fraction, 0.0, 1.0);
        const int inner = bar.Width() - 2;
        const int filled = static_cast<int>(std::lround(inner * fraction));
        if (filled > 0) dc.FillRect({bar.left + 1, bar.top + 1, bar.left + 1 + filled, bar.bottom - 1}, kBarFill);
    }
}

CRect CTrayPopup::PlaceNear(const CRect& icon, CSize size, const CRect& workArea) {
    const int iconCentreX = (icon.left + icon.right) / 2;
    const int iconCentreY = (icon.top + icon.bottom) / 2;
    int x = iconCentreX - size.cx / 2;
    int y = iconCentreY > (workArea.top + workArea.bottom) / 2 ? icon.top - kIconGap - size.cy : icon.bottom + kIconGap;
    x = std::clamp(x, workArea.left, std::max(workArea.left, workArea.right - size.cx));
    y = std::clamp(y, workArea.top, std::max(workArea.top, workArea.bottom - size.cy));
    return MakeRect(x, y, size.cx, size.cy);
}

bool CTrayPopup::Create(CWindow* owner, TrayStatusProvider provider) {
    m_provider = std::move(provider);
    if (!CreateTopLevel("TrayPopup", MakeRect(0, 0, kWidth, HeightFor(0)), owner)) return false;
    GtkWidget* toplevel = gtk_widget_get_toplevel(Widget());
    if (GTK_IS_WINDOW(toplevel)) {
        // A status popup is looked at, never typed into: it must not take the focus from the game
        // or the window the user works in, nor show in the task bar.
        gtk_window_set_accept_focus(GTK_WINDOW(toplevel), FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(toplevel), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(toplevel), TRUE);
        gtk_widget_set_opacity(toplevel, kOpacity / 255.0);
    }
    SetTopmost(true);
    SetCursor(ECursor::kArrow);
    return true;
}

void CTrayPopup::ShowNear(const CRect& icon) {
    if (!IsCreated()) return;
    Refresh();
    const CRect work = GetWorkArea(this);
    const CRect placed = PlaceNear(icon, {kWidth, HeightFor(m_status.downloads.size())}, work);
    m_above = placed.top < icon.top;
    MoveWindow(placed);
    ApplyShape();
    Show(true);
    Invalidate(false);
    SetTimer(Handle(), kRepaintTimer, 1000);
}

void CTrayPopup::HidePopup() {
    if (!IsCreated()) return;
    KillTimer(Handle(), kRepaintTimer);
    Hide();
}

void CTrayPopup::Refresh() {
    if (m_provider) m_status = m_provider();
    const int height = HeightFor(m_status.downloads.size());
    if (height != GetClientRect().Height()) {
        // Grows or shrinks from the edge away from the icon, so the popup stays beside it.
        const CRect placement = GetWindowRect();
        if (m_above)
            MoveWindow({placement.left, placement.bottom - height, placement.right, placement.bottom});
        else
            SetSize(kWidth, height);
        ApplyShape();
    }
}

// Rounds the corners through the window's shape: it works with or without a compositing
// manager, where an alpha channel would show black corners without one.
void CTrayPopup::ApplyShape() {
    const int height = GetClientRect().Height();
    if (height == m_shapedHeight) return;
    GtkWidget* toplevel = gtk_widget_get_toplevel(Widget());
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window) return;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, kWidth, height);
    cairo_t* cr = cairo_create(mask);
    const double r = kCornerRadius;
    cairo_new_sub_path(cr);
    cairo_arc(cr, kWidth - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, kWidth - r, height - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, height - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    gdk_window_shape_combine_region(window, region, 0, 0);
    cairo_region_destroy(region);
    cairo_surface_destroy(mask);
    m_shapedHeight = height;
}

LRESULT CTrayPopup::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(*this);
        if (dc.IsValid()) PaintStatus(dc.Dc(), m_status);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kRepaintTimer) {
            Refresh();
            Invalidate(false);
            return 0;
        }
        break;
    default:
        break;
    }
    return CWindow::WindowProc(message, wParam, lParam);
}

} // namespace ld
