/*
 * Keeps window timers as GLib timeout sources attached to the message queue's context, listed in a
 * map keyed by window handle and timer id. SetTimer replaces any timer under the same key. Each
 * firing looks its key up again and sends WM_TIMER to the window's receiver. A firing stops the
 * source when the window is gone or when the handler has destroyed it.
 */
#include "platform/ui/Timers.h"

#include <glib.h>

#include <map>
#include <utility>

#include "platform/ui/MessageQueue.h"
#include "platform/ui/UiMessages.h"

namespace ld {
namespace {

struct CTimerKey {
    HWND hwnd;
    uint32_t id;
    // Orders by handle first, then id, so all timers of one window sit next to each other;
    // KillAllTimers depends on this when it starts at id 0.
    bool operator<(const CTimerKey& o) const { return std::pair(hwnd, id) < std::pair(o.hwnd, o.id); }
};

// The live timers and their GLib sources; UI thread only, so no lock.
std::map<CTimerKey, GSource*>& Timers() {
    // Allocated once and never freed, so the map stays usable for the whole process.
    static auto* timers = new std::map<CTimerKey, GSource*>();
    return *timers;
}

void Remove(std::map<CTimerKey, GSource*>::iterator it) {
    GSource* source = it->second;
    // The map's entry holds the reference from g_timeout_source_new; destroying detaches the
    // source from its context, and the unref then drops that reference.
    Timers().erase(it);
    g_source_destroy(source);
    g_source_unref(source);
}

gboolean OnTimer(gpointer data) {
    const CTimerKey key = *static_cast<CTimerKey*>(data);
    auto it = Timers().find(key);
    if (it == Timers().end()) return G_SOURCE_REMOVE;
    GSource* self = it->second;
    IMessageReceiver* receiver = CMessageQueue::Instance().Find(key.hwnd);
    if (!receiver) {
        Remove(it);
        return G_SOURCE_REMOVE;
    }
    g_source_ref(self); // the handler may kill or replace this very timer
    receiver->ReceiveMessage(CAppMessage{WM_TIMER, static_cast<WPARAM>(key.id), 0, {}});
    // If the handler killed the timer, or set the same id again, this source was destroyed and
    // must not continue; a replacement is a new source already in the map.
    const bool destroyed = g_source_is_destroyed(self);
    g_source_unref(self);
    return destroyed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

} // namespace

bool SetTimer(HWND hwnd, uint32_t id, uint32_t intervalMs) {
    if (!CMessageQueue::Instance().IsWindow(hwnd)) return false;
    // Clears any timer under this key first, so setting an id again leaves exactly one source for
    // it.
    KillTimer(hwnd, id);
    GSource* source = g_timeout_source_new(intervalMs);
    g_source_set_callback(source, &OnTimer, new CTimerKey{hwnd, id},
                          [](gpointer data) { delete static_cast<CTimerKey*>(data); });
    // Timers keep running in modal loops, as the countdown of a message box needs.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, CMessageQueue::Instance().Context());
    // The map takes over the creation reference; the context holds its own reference from
    // g_source_attach.
    Timers()[CTimerKey{hwnd, id}] = source;
    return true;
}

bool KillTimer(HWND hwnd, uint32_t id) {
    auto it = Timers().find(CTimerKey{hwnd, id});
    if (it == Timers().end()) return false;
    Remove(it);
    return true;
}

void KillAllTimers(HWND hwnd) {
    auto it = Timers().lower_bound(CTimerKey{hwnd, 0});
    while (it != Timers().end() && it->first.hwnd == hwnd)
        Remove(it++);
}

} // namespace ld
