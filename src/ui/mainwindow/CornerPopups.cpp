/*
 * Piles corner popups upward from the bottom-right of the work area, and keeps marked popups
 * raised. CCornerStack holds its entries bottom first: Place and Remove edit that list and call
 * Arrange, which feeds sizes and margins to the pure Layout and moves only the windows whose
 * rectangle changed. KeepAboveOthers tags a top-level GTK window with kKeepAboveKey and connects
 * OnVisibility. That handler raises the window when it is obscured, unless the window manager
 * honours _NET_WM_STATE_ABOVE or a menu, tooltip or other tagged popup overlaps it.
 */
#include "ui/mainwindow/CornerPopups.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace ld {

namespace {

// Object-data key on a tagged top-level: it makes KeepAboveOthers hook each window once, and it
// lets YieldsTo recognise peer popups.
constexpr const char* kKeepAboveKey = "ld-keep-above";

GtkWidget* TopLevelOf(CWindow& window) {
    GtkWidget* top = window.Widget() ? gtk_widget_get_toplevel(window.Widget()) : nullptr;
    return top && GTK_IS_WINDOW(top) ? top : nullptr;
}

// A window manager that knows "keep above" stacks the popup itself.
bool ManagerKeepsAbove(GtkWidget* top) {
    GdkScreen* screen = gtk_widget_get_screen(top);
    // A screen that is not X11 counts as keeping windows above, so no manual raising happens
    // there.
    if (!GDK_IS_X11_SCREEN(screen)) return true;
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"));
}

GdkRectangle FrameOf(GtkWidget* top) {
    GdkRectangle r{};
    // An unrealised window has no GdkWindow and gives an all-zero rectangle, which intersects
    // nothing.
    if (GdkWindow* gdk = gtk_widget_get_window(top)) gdk_window_get_frame_extents(gdk, &r);
    return r;
}

// Whether one of our own windows that may lie over the popup does: menus and tooltips for their
// short life, and other popups of this kind (two of them never fight over the top).
bool YieldsTo(GtkWidget* popup) {
    const GdkRectangle mine = FrameOf(popup);
    GList* tops = gtk_window_list_toplevels();
    bool yields = false;
    // Stops at the first qualifying window that overlaps; the popup itself and unmapped windows
    // are skipped.
    for (GList* it = tops; it && !yields; it = it->next) {
        GtkWidget* other = GTK_WIDGET(it->data);
        if (other == popup || !gtk_widget_get_mapped(other)) continue;
        const GdkWindowTypeHint hint = gtk_window_get_type_hint(GTK_WINDOW(other));
        const bool transient = hint == GDK_WINDOW_TYPE_HINT_POPUP_MENU || hint == GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU ||
                               hint == GDK_WINDOW_TYPE_HINT_TOOLTIP || hint == GDK_WINDOW_TYPE_HINT_COMBO ||
                               hint == GDK_WINDOW_TYPE_HINT_MENU ||
                               gtk_window_get_window_type(GTK_WINDOW(other)) == GTK_WINDOW_POPUP;
        const bool peer = g_object_get_data(G_OBJECT(other), kKeepAboveKey) != nullptr;
        const GdkRectangle theirs = FrameOf(other);
        yields = (transient || peer) && gdk_rectangle_intersect(&mine, &theirs, nullptr);
    }
    // Only the list is freed: gtk_window_list_toplevels does not reference the widgets in it.
    g_list_free(tops);
    return yields;
}

gboolean OnVisibility(GtkWidget* top, GdkEventVisibility* event, gpointer) {
    // Nothing is done when the window is fully visible, when the manager stacks it, or when a
    // transient or peer window covers it; returning FALSE lets other handlers see the event too.
    if (event->state == GDK_VISIBILITY_UNOBSCURED || ManagerKeepsAbove(top) || YieldsTo(top)) return FALSE;
    if (GdkWindow* gdk = gtk_widget_get_window(top)) gdk_window_raise(gdk);
    return FALSE;
}

} // namespace

CCornerStack& CCornerStack::Shared() {
    static CCornerStack stack;
    return stack;
}

std::vector<CRect> CCornerStack::Layout(const CRect& work, const std::vector<CSize>& sizes,
                                        const std::vector<int>& margins) {
    std::vector<CRect> rects;
    // Example: work right 1900 and bottom 1000, sizes 200x100 then 200x50, margins 10 then 5. The
    // first popup is {1690,890,1890,990} and bottom drops to 890; the second is
    // {1695,835,1895,885}.
    int bottom = work.bottom;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // A missing margin counts as 0, so margins may be shorter than sizes.
        const int margin = i < margins.size() ? margins[i] : 0;
        const int right = work.right - margin;
        bottom -= margin;
        rects.push_back({right - sizes[i].cx, bottom - sizes[i].cy, right, bottom});
        bottom -= sizes[i].cy;
    }
    return rects;
}

void CCornerStack::Place(CWindow& window, CSize size, int margin) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.window == &window; });
    // A new window goes to the end, the top of the pile; a known one keeps its place and only its
    // size and margin change.
    if (it == m_entries.end()) {
        m_entries.push_back({&window, size, margin});
    } else {
        it->size = size;
        it->margin = margin;
    }
    Arrange();
}

void CCornerStack::Remove(CWindow& window) {
    const size_t before = m_entries.size();
    std::erase_if(m_entries, [&](const Entry& e) { return e.window == &window; });
    if (m_entries.size() != before) Arrange();
}

bool CCornerStack::Contains(const CWindow& window) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.window == &window; });
}

void CCornerStack::Arrange() {
    if (m_entries.empty()) return;
    std::vector<CSize> sizes;
    std::vector<int> margins;
    for (const Entry& e : m_entries) {
        sizes.push_back(e.size);
        margins.push_back(e.margin);
    }
    // The work area comes from the bottom entry's window, and every popup is laid out on it.
    const std::vector<CRect> rects = Layout(GetWorkArea(m_entries.front().window), sizes, margins);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].window->GetWindowRect() != rects[i]) m_entries[i].window->MoveWindow(rects[i]);
    }
}

void KeepAboveOthers(CWindow& window) {
    window.SetTopmost(true);
    GtkWidget* top = TopLevelOf(window);
    // Nothing is hooked without a top-level GtkWindow, and a window that is already tagged is not
    // connected twice.
    if (!top || g_object_get_data(G_OBJECT(top), kKeepAboveKey)) return;
    g_object_set_data(G_OBJECT(top), kKeepAboveKey, GINT_TO_POINTER(1));
    // Visibility-notify events are delivered only with this mask.
    gtk_widget_add_events(top, GDK_VISIBILITY_NOTIFY_MASK);
    if (GdkWindow* gdk = gtk_widget_get_window(top))
        gdk_window_set_events(gdk, static_cast<GdkEventMask>(gdk_window_get_events(gdk) | GDK_VISIBILITY_NOTIFY_MASK));
    g_signal_connect(top, "visibility-notify-event", G_CALLBACK(&OnVisibility), nullptr);
}

void RaiseAboveOthers(CWindow& window) {
    GtkWidget* top = TopLevelOf(window);
    // Raises without tagging or setting keep-above; a window that is not a realised top-level is
    // left alone.
    if (GdkWindow* gdk = top ? gtk_widget_get_window(top) : nullptr) gdk_window_raise(gdk);
}

} // namespace ld
