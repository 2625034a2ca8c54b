/*
 * Schedules the work once. For a shown window whose toplevel is not mapped yet, it waits for the
 * map event and arms a kLimitMs timeout as a fallback; otherwise it queues the work at idle
 * priority at once. OnMap swaps the timeout for an idle source, OnDue clears the source and calls
 * Run, and Run marks the work done, drops the map handler and calls the work. The destructor
 * removes whatever source or handler is still pending.
 */
#include "ui/mainwindow/AfterFirstPaint.h"

#include <utility>

#include "platform/ui/Window.h"

namespace ld {
namespace {

// Below the redraws (GDK_PRIORITY_REDRAW), just above the default idle priority of the window's
// own work for after its first map.
constexpr int kWorkPriority = G_PRIORITY_DEFAULT_IDLE - 1;

} // namespace

CAfterFirstPaint::CAfterFirstPaint(CWindow& window, std::function<void()> work) : m_work(std::move(work)) {
    m_top = window.Widget() ? gtk_widget_get_toplevel(window.Widget()) : nullptr;
    // A window with no widget, a hidden window or an already mapped toplevel has no map to wait
    // for, so the work goes straight to idle.
    if (m_top && window.IsVisible() && !gtk_widget_get_mapped(m_top)) {
        m_mapHandler = g_signal_connect(m_top, "map-event", G_CALLBACK(&CAfterFirstPaint::OnMap), this);
        m_source = g_timeout_add_full(G_PRIORITY_DEFAULT, kLimitMs, &CAfterFirstPaint::OnDue, this, nullptr);
    } else {
        m_source = g_idle_add_full(kWorkPriority, &CAfterFirstPaint::OnDue, this, nullptr);
    }
}

CAfterFirstPaint::~CAfterFirstPaint() {
    // Removing the pending source and handler keeps them from calling into a destroyed object.
    if (m_source != 0) g_source_remove(m_source);
    if (m_mapHandler != 0) g_signal_handler_disconnect(m_top, m_mapHandler);
}

gboolean CAfterFirstPaint::OnMap(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* me = static_cast<CAfterFirstPaint*>(self);
    // The handler is dropped at once, so a later remap never reschedules the work.
    g_signal_handler_disconnect(widget, me->m_mapHandler);
    me->m_mapHandler = 0;
    // The 700 ms timeout already ran the work.
    if (me->m_ran) return FALSE;
    // The fallback timeout is dropped and the work queued below the redraws, so the newly mapped
    // window paints first.
    if (me->m_source != 0) g_source_remove(me->m_source);
    me->m_source = g_idle_add_full(kWorkPriority, &CAfterFirstPaint::OnDue, me, nullptr);
    return FALSE;
}

gboolean CAfterFirstPaint::OnDue(gpointer self) {
    auto* me = static_cast<CAfterFirstPaint*>(self);
    // Cleared before Run because returning G_SOURCE_REMOVE ends the source, and the destructor
    // must not remove it a second time.
    me->m_source = 0;
    me->Run();
    return G_SOURCE_REMOVE;
}

void CAfterFirstPaint::Run() {
    if (m_ran) return;
    m_ran = true;
    if (m_mapHandler != 0) {
        g_signal_handler_disconnect(m_top, m_mapHandler);
        m_mapHandler = 0;
    }
    if (m_work) m_work();
}

} // namespace ld
