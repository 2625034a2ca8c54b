/*
 * Implements the process-wide message queue as a custom GLib source. Post and Send append entries
 * under m_lock and wake the attached context; the source's prepare and check report whether
 * anything is queued, and dispatch drains a bounded batch through DispatchPending. Each entry's
 * receiver is looked up only at delivery. A cross-thread Send carries a shared CSendState that the
 * delivering thread completes with the handler's result. Attach must run on the thread that
 * iterates the context, because it records that thread as the UI thread; Shutdown empties the
 * queue and releases every waiting sender with 0.
 */
#include "platform/ui/MessageQueue.h"

namespace ld {

// A cross-thread SendMessage waits on this until the UI thread has handled (or dropped) the
// message, or the queue shuts down.
struct CMessageQueue::CSendState {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false; // guarded by lock
    LRESULT result = 0;    // guarded by lock

    // Called once per entry, either by DispatchPending with the handler's result or by Shutdown
    // with 0. The notify happens under the lock, so the waiter cannot miss the change between its
    // predicate check and its wait.
    void Finish(LRESULT value) {
        std::lock_guard<std::mutex> guard(lock);
        result = value;
        finished = true;
        done.notify_all();
    }
};

namespace {

// GSource must come first so that the GSource* GLib passes to the callbacks can be cast back to
// this struct; g_source_new allocates sizeof(CQueueSource) for it.
struct CQueueSource {
    GSource base;
    CMessageQueue* queue;
};

} // namespace

CMessageQueue& CMessageQueue::Instance() {
    static CMessageQueue* queue = new CMessageQueue(); // lives until exit; worker threads may still post
    return *queue;
}

// A timeout of -1 lets the loop sleep with no deadline; g_main_context_wakeup from Post, Send or
// Attach wakes it instead of polling.
gboolean CMessageQueue::SourcePrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<CQueueSource*>(source)->queue->PendingCount() > 0;
}

gboolean CMessageQueue::SourceCheck(GSource* source) {
    return reinterpret_cast<CQueueSource*>(source)->queue->PendingCount() > 0;
}

gboolean CMessageQueue::SourceDispatch(GSource* source, GSourceFunc, gpointer) {
    CMessageQueue* queue = reinterpret_cast<CQueueSource*>(source)->queue;
    // Only what was queued when this turn began: messages that handlers post are delivered on
    // the next turn, so input, drawing and timers are never starved by a busy sender.
    queue->DispatchPending(queue->PendingCount());
    return G_SOURCE_CONTINUE;
}

bool CMessageQueue::Attach(GMainContext* context) {
    static GSourceFuncs funcs = {&CMessageQueue::SourcePrepare,
                                 &CMessageQueue::SourceCheck,
                                 &CMessageQueue::SourceDispatch,
                                 nullptr,
                                 nullptr,
                                 nullptr};
    // A second Attach keeps the existing source and only reports whether the caller is already the
    // UI thread, so any other thread gets false.
    if (m_source) return IsUiThread();
    m_context = context ? context : g_main_context_default();
    GSource* source = g_source_new(&funcs, sizeof(CQueueSource));
    reinterpret_cast<CQueueSource*>(source)->queue = this;
    // Modal loops run inside message handlers; they must keep delivering messages.
    g_source_set_can_recurse(source, TRUE);
    g_source_attach(source, m_context);
    m_source = source;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_uiThread = std::this_thread::get_id();
        m_attached = true;
        // Clearing m_shutDown is what lets a queue that was shut down accept posts and sends
        // again.
        m_shutDown = false;
    }
    // Messages posted before attaching had no context to wake, so this wake-up makes the next
    // iteration see them.
    g_main_context_wakeup(m_context);
    return true;
}

void CMessageQueue::Shutdown() {
    // The queue is swapped out under the lock and the senders are released after it is dropped, so
    // m_lock stays a leaf while Finish takes each state's own lock.
    std::deque<CEntry> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_shutDown = true;
        m_attached = false;
        dropped.swap(m_queue);
    }
    for (CEntry& entry : dropped) {
        if (entry.send) entry.send->Finish(0);
    }
    if (m_source) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
        m_source = nullptr;
    }
}

bool CMessageQueue::IsAttached() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attached;
}

bool CMessageQueue::IsUiThread() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_attached && m_uiThread == std::this_thread::get_id();
}

HWND CMessageQueue::Register(IMessageReceiver* receiver) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Handles count up from 1, so 0 is never handed to a window.
    HWND hwnd = m_nextHandle++;
    m_receivers[hwnd] = receiver;
    return hwnd;
}

void CMessageQueue::Unregister(HWND hwnd) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_receivers.erase(hwnd);
}

bool CMessageQueue::IsWindow(HWND hwnd) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_receivers.count(hwnd) != 0;
}

IMessageReceiver* CMessageQueue::Find(HWND hwnd) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_receivers.find(hwnd);
    return it == m_receivers.end() ? nullptr : it->second;
}

bool CMessageQueue::Post(HWND hwnd, CAppMessage message) {
    GMainContext* wake = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An unknown handle is refused here; a window unregistered after posting is caught again
        // by the lookup in DispatchPending.
        if (m_shutDown || m_receivers.count(hwnd) == 0) return false;
        m_queue.push_back(CEntry{hwnd, std::move(message), nullptr});
        // Before Attach the entry just waits in the queue, since there is no context to wake yet.
        if (m_attached) wake = m_context;
    }
    if (wake) g_main_context_wakeup(wake);
    return true;
}

LRESULT CMessageQueue::Send(HWND hwnd, CAppMessage message) {
    // On the UI thread the receiver is called at once, ahead of anything already queued, because
    // queueing and waiting would block the only thread that could deliver it.
    if (IsUiThread()) {
        IMessageReceiver* receiver = Find(hwnd);
        return receiver ? receiver->ReceiveMessage(message) : 0;
    }
    auto state = std::make_shared<CSendState>();
    GMainContext* wake = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Without a running UI thread nobody would ever answer: fail instead of hanging.
        if (m_shutDown || !m_attached || m_receivers.count(hwnd) == 0) return 0;
        m_queue.push_back(CEntry{hwnd, std::move(message), state});
        wake = m_context;
    }
    g_main_context_wakeup(wake);
    // Waits on the state's own lock, not m_lock, so the UI thread can keep taking m_lock; the
    // shared_ptr keeps the state alive after the entry has been popped and destroyed.
    std::unique_lock<std::mutex> lock(state->lock);
    state->done.wait(lock, [&] { return state->finished; });
    return state->result;
}

bool CMessageQueue::PopFront(CEntry& entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_queue.empty()) return false;
    entry = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

size_t CMessageQueue::DispatchPending(size_t limit) {
    size_t handled = 0;
    CEntry entry;
    // The limit is checked before PopFront, so a limit of 0 pops nothing; with SIZE_MAX the loop
    // runs until the queue is empty, including messages handlers post meanwhile.
    while (handled < limit && PopFront(entry)) {
        ++handled;
        // Looked up at delivery, not at posting: the window may have been destroyed since.
        IMessageReceiver* receiver = Find(entry.hwnd);
        LRESULT result = receiver ? receiver->ReceiveMessage(entry.message) : 0;
        if (entry.send) entry.send->Finish(result);
        // Releases the message and the send state now, outside m_lock, rather than when PopFront
        // overwrites the entry while holding the lock.
        entry = CEntry{};
    }
    return handled;
}

size_t CMessageQueue::PendingCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.size();
}

bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return CMessageQueue::Instance().Post(hwnd, CAppMessage{message, wParam, lParam, {}});
}

LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
    return CMessageQueue::Instance().Send(hwnd, CAppMessage{message, wParam, lParam, {}});
}

bool IsWindow(HWND hwnd) {
    return CMessageQueue::Instance().IsWindow(hwnd);
}

// The result of Post is ignored, so a message to a window that is gone is dropped without notice.
void CWindowMessageTarget::Post(CAppMessage message) {
    CMessageQueue::Instance().Post(m_hwnd, std::move(message));
}

} // namespace ld
