/*
 * Implements the skinned popup menu. AppendMenu measures each entry's text once and keeps its
 * size. MenuSize, ItemRect and ItemAt derive every entry's rectangle from those stored sizes by
 * stacking the entries top to bottom inside the border. TrackPopupMenu places the menu in the
 * owner's work area, creates a CMenuWindow and blocks in its Run, which spins a nested GLib main
 * loop until End quits it. The window turns mouse and keyboard messages into a hot index and a
 * chosen id, and paints through PaintMenu. s_menuOpen and m_window are set only around Run, so
 * EndMenu can close the open menu from outside.
 */
#include "ui/skin/SkinMenu.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ld {
namespace {

// One menu is open at a time in the process, as with the system's menus; UI thread only.
bool s_menuOpen = false;

// Made on the first call over a 1x1 image, so AppendMenu can measure entries before any menu
// window exists; the surface and context then live for the rest of the process.
CDC& MeasureDc() {
    static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    static CDC dc(cairo_create(surface));
    return dc;
}

} // namespace

// The popup window of an open menu: it holds the mouse capture (so a click anywhere else closes
// the menu) and the keyboard while it is open.
class CSkinMenu::CMenuWindow : public CWindow {
public:
    explicit CMenuWindow(CSkinMenu& menu) : m_menu(menu) {}
    ~CMenuWindow() override { Destroy(); }

    uint32_t Run();
    // Ignored before Run has made the loop and after the first end, so only the first choice or
    // dismissal becomes the result.
    void End(uint32_t command) {
        if (!m_loop || m_ended) return;
        m_ended = true;
        m_result = command;
        g_main_loop_quit(m_loop);
    }
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    // Repaints only when the hot entry really changes, not on every mouse move within one entry.
    void SetHot(int index) {
        if (index == m_hot) return;
        m_hot = index;
        Invalidate(false);
    }
    // With nothing hot (-1), Enter, Space or a release over the border does nothing and the menu
    // stays open.
    void Choose() {
        if (m_hot >= 0) End(m_menu.ItemId(m_hot));
    }
    void TakeInput();

    CSkinMenu& m_menu;
    GMainLoop* m_loop = nullptr;
    bool m_ended = false;
    bool m_keyboardGrab = false;
    uint32_t m_result = 0;
    // -1 means no entry is highlighted; mouse moves and navigation keys set it.
    int m_hot = -1;
};

void CSkinMenu::CMenuWindow::TakeInput() {
    // The grabs need the window on the screen; it is mapped within a frame or two.
    GdkWindow* window = Widget() ? gtk_widget_get_window(Widget()) : nullptr;
    // Pumps the UI context's pending events for at most one second, sleeping 1 ms when nothing is
    // pending instead of spinning.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (window && !gdk_window_is_viewable(window) && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(CMessageQueue::Instance().Context(), FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Focus and mouse capture are taken even if the window never became viewable; only the
    // keyboard grab depends on it.
    SetFocus();
    SetCapture();
    if (window && gdk_window_is_viewable(window)) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        // Remembers whether the grab succeeded, so Run ungrabs only a grab it holds.
        m_keyboardGrab = gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr,
                                       nullptr) == GDK_GRAB_SUCCESS;
    }
}

// The toplevel is marked as a popup menu, kept above other windows and out of the taskbar and
// pager before it is shown. The loop is created before TakeInput because End needs m_loop; if the
// menu ends while TakeInput pumps events, m_ended is already set and the loop is never entered.
uint32_t CSkinMenu::CMenuWindow::Run() {
    GtkWidget* top = gtk_widget_get_toplevel(Widget());
    if (GTK_IS_WINDOW(top)) {
        gtk_window_set_type_hint(GTK_WINDOW(top), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(top), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(top), TRUE);
        gtk_window_set_keep_above(GTK_WINDOW(top), TRUE);
    }
    m_loop = g_main_loop_new(CMessageQueue::Instance().Context(), FALSE);
    Show();
    BringToTop();
    TakeInput();
    if (!m_ended) g_main_loop_run(m_loop);
    g_main_loop_unref(m_loop);
    // With m_loop cleared, any End arriving while capture is released and the window hidden below
    // is ignored.
    m_loop = nullptr;
    if (m_keyboardGrab) {
        if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
    }
    if (HasCapture()) ReleaseCapture();
    Hide();
    return m_result;
}

LRESULT CSkinMenu::CMenuWindow::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    const CPoint point{GetXLParam(lParam), GetYLParam(lParam)};
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(*this);
        if (dc.IsValid()) m_menu.PaintMenu(dc.Dc(), m_hot);
        return 0;
    }
    case WM_MOUSEMOVE:
        SetHot(m_menu.ItemAt(point));
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
        // A press anywhere but on the menu dismisses it.
        if (!GetClientRect().Contains(point)) End(0);
        return 0;
    case WM_LBUTTONUP:
        // The entry under the release point is chosen, so press, drag and release picks the entry
        // released over; a release on the border finds no entry (-1) and chooses nothing.
        if (GetClientRect().Contains(point)) {
            SetHot(m_menu.ItemAt(point));
            Choose();
        }
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) {
            End(0);
        } else if (wParam == VK_RETURN || wParam == VK_SPACE) {
            Choose();
        } else {
            // Every other key goes to NextHotItem, which leaves the hot entry unchanged for keys
            // it does not handle.
            SetHot(NextHotItem(m_hot, m_menu.ItemCount(), static_cast<uint32_t>(wParam)));
        }
        return 0;
    case WM_CAPTURECHANGED:
        // Someone else took the mouse: the menu cannot see the click that would close it.
        if (m_loop && !m_ended) End(0);
        return 0;
    case WM_CLOSE:
        End(0);
        return 0;
    default:
        return DefWindowProc(message, wParam, lParam);
    }
}

bool CSkinMenu::Create() {
    m_items.clear();
    return true;
}

bool CSkinMenu::AppendMenu(uint32_t, uint32_t id, std::string_view text) {
    if (text.empty()) return false;
    // The flags are ignored; the size is measured once here and reused by every layout call.
    m_items.push_back({id, std::string(text), MeasureItem(text)});
    return true;
}

uint32_t CSkinMenu::ItemId(int index) const {
    // An index out of range gives 0, the same value as a dismissal.
    return index >= 0 && index < ItemCount() ? m_items[index].id : 0;
}

// One font, made on first use, serves both measuring and drawing, so measured sizes match the
// drawn text.
const CFont& CSkinMenu::MenuFont() {
    static const CFont font("宋体", 12);
    return font;
}

CSize CSkinMenu::MeasureItem(std::string_view text) {
    const CSize extent = MeasureDc().MeasureText(text, MenuFont());
    // Text measuring 60x12 gives 76x20: DrawItem insets the text 16 px from the left and 4 px from
    // the top.
    return {extent.cx + 16, extent.cy + 8};
}

void CSkinMenu::DrawItem(CDC& dc, const CRect& rect, std::string_view text, bool selected) {
    dc.FillRect(rect, kBackground);
    // The highlight is inset 2 px on each side, so a strip of background stays between adjacent
    // highlighted rows and the edge.
    if (selected) dc.FillRect(rect.Inflate(-2, -2), kHighlight);
    dc.DrawText(text, {rect.left + 16, rect.top + 4, rect.right, rect.bottom}, MenuFont(),
                selected ? kSelectedText : kText, DT_LEFT);
}

CSize CSkinMenu::MenuSize() const {
    int width = 0, height = 0;
    for (const CItem& item : m_items) {
        width = std::max(width, item.size.cx);
        height += item.size.cy;
    }
    // Entries of 76x20 and 100x20 give a width of 100 + 12 + 2*3 = 118 and a height of 40 + 2*3 =
    // 46.
    return {width + kRightMargin + 2 * kBorder, height + 2 * kBorder};
}

CRect CSkinMenu::ItemRect(int index) const {
    if (index < 0 || index >= ItemCount()) return {};
    // Every entry spans the full inner width, not its own measured width.
    const int right = MenuSize().cx - kBorder;
    int top = kBorder;
    // The top is the sum of the heights of the earlier entries: with heights 20 and 20, entry 2
    // starts at 3 + 40 = 43.
    for (int i = 0; i < index; ++i)
        top += m_items[i].size.cy;
    return {kBorder, top, right, top + m_items[index].size.cy};
}

int CSkinMenu::ItemAt(CPoint point) const {
    for (int i = 0; i < ItemCount(); ++i) {
        if (ItemRect(i).Contains(point)) return i;
    }
    return -1;
}

void CSkinMenu::PaintMenu(CDC& dc, int selected) const {
    const CSize size = MenuSize();
    dc.FillRect({0, 0, size.cx, size.cy}, kBackground);
    dc.FrameRect({0, 0, size.cx, size.cy}, kFrame);
    for (int i = 0; i < ItemCount(); ++i)
        DrawItem(dc, ItemRect(i), m_items[i].text, i == selected);
}

CRect CSkinMenu::PlaceMenu(CPoint point, CSize size, uint32_t flags, const CRect& workArea) {
    int x = point.x, y = point.y;
    // The flags say which corner or midpoint of the menu sits on the point: with TPM_RIGHTALIGN
    // the menu's right edge is at x.
    if (flags & TPM_RIGHTALIGN)
        x -= size.cx;
    else if (flags & TPM_CENTERALIGN)
        x -= size.cx / 2;
    if (flags & TPM_BOTTOMALIGN)
        y -= size.cy;
    else if (flags & TPM_VCENTERALIGN)
        y -= size.cy / 2;
    // An empty work area turns off all clamping.
    if (!workArea.IsEmpty()) {
        // Flipping to the other side of the point: point x 1900, width 118 and work area right
        // 1920 give 2018 > 1920, so x = 1900 - 118 = 1782. A point beyond the edge is first pulled
        // back to the edge.
        if (x + size.cx > workArea.right) x = std::min(point.x, workArea.right) - size.cx;
        if (y + size.cy > workArea.bottom) y = std::min(point.y, workArea.bottom) - size.cy;
        // Left and top are clamped last, so a menu larger than the work area keeps its top-left
        // corner on screen.
        x = std::max(x, workArea.left);
        y = std::max(y, workArea.top);
    }
    return MakeRect(x, y, size.cx, size.cy);
}

int CSkinMenu::NextHotItem(int hot, int count, uint32_t key) {
    if (count <= 0) return -1;
    switch (key) {
    case VK_DOWN:
        // Navigation wraps. With 3 entries, Down moves from 2 to 0 and from none to 0, and Up
        // moves from 0 or none to 2.
        return hot < 0 ? 0 : (hot + 1) % count;
    case VK_UP:
        return hot <= 0 ? count - 1 : hot - 1;
    case VK_HOME:
        return 0;
    case VK_END:
        return count - 1;
    default:
        return hot;
    }
}

uint32_t CSkinMenu::TrackPopupMenu(uint32_t flags, int x, int y, CWindow* owner) {
    // Refuses at once, returning 0, for an empty menu, while another menu is open, or off the UI
    // thread.
    if (m_items.empty() || s_menuOpen || !CMessageQueue::Instance().IsUiThread()) return 0;
    // The window lives in this stack frame; m_window points at it only while Run is running.
    CMenuWindow window(*this);
    const CRect rect = PlaceMenu({x, y}, MenuSize(), flags, GetWorkArea(owner));
    if (!window.CreateTopLevel(kWindowTitle, rect, owner)) return 0;
    // Set only after the window was created, so a failed creation leaves no menu marked as open.
    s_menuOpen = true;
    m_tracking = true;
    m_window = &window;
    const uint32_t command = window.Run();
    m_window = nullptr;
    m_tracking = false;
    s_menuOpen = false;
    window.Destroy();
    if (flags & TPM_RETURNCMD) return command;
    // A command is delivered only when one was chosen, there is an owner and TPM_NONOTIFY is not
    // set; the return value is then 1.
    if (command != 0 && owner && !(flags & TPM_NONOTIFY)) owner->Post(WM_COMMAND, command, 0);
    return command != 0 ? 1 : 0;
}

void CSkinMenu::EndMenu() {
    // Does nothing when no menu is being tracked.
    if (m_window) m_window->End(0);
}

} // namespace ld
