#pragma once

// The UI thread's message queue on the GLib main loop, and the registry of window handles.
//
// Any thread may post a message to a window handle; the UI thread delivers queued messages in
// the order they were posted (so every window sees its messages in posting order). A message
// whose window is gone by the time it is delivered is dropped. SendMessage from the UI thread
// calls the receiver directly; from another thread it queues the message and blocks until the
// UI thread has handled it, and returns 0 without blocking once the queue has been shut down
// (the UI thread is gone) or when the window does not exist.
//
// Receivers are IMessageReceiver objects, usually CWindow; they register and unregister on the
// UI thread. The queue is a process-wide singleton attached to one GLib main context.

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/MessageTarget.h"
#include "platform/ui/UiTypes.h"

namespace ld {

// What the queue delivers to. Called on the UI thread only.
class IMessageReceiver {
public:
    virtual ~IMessageReceiver() = default;
    // Handles one message; the text of a posted CAppMessage is valid for the call.
    virtual LRESULT ReceiveMessage(const CAppMessage& message) = 0;
};

class CMessageQueue {
public:
    static CMessageQueue& Instance();

    // Attaches the queue to `context` (null: the default context) and makes the calling thread
    // the UI thread. Messages posted before are delivered once the context runs. Reattaching
    // after Shutdown starts a fresh session (tests do this).
    bool Attach(GMainContext* context = nullptr);
    // Detaches from the main loop, drops every queued message, completes every waiting
    // SendMessage with 0, and makes later sends return 0 at once. Called by the UI thread at exit.
    void Shutdown();
    bool IsAttached() const;
    bool IsUiThread() const;
    GMainContext* Context() const { return m_context; }

    // Registry (UI thread): a new handle for the receiver, and its removal.
    HWND Register(IMessageReceiver* receiver);
    void Unregister(HWND hwnd);
    // Any thread: whether the handle names a live window.
    bool IsWindow(HWND hwnd) const;
    // UI thread: the receiver of a handle, or null.
    IMessageReceiver* Find(HWND hwnd) const;

    // Any thread. False (and the message dropped) when the window does not exist or the queue
    // has been shut down.
    bool Post(HWND hwnd, CAppMessage message);
    // Any thread; see the comment at the top of this file. 0 when the message was not handled.
    LRESULT Send(HWND hwnd, CAppMessage message);

    // Delivers up to `limit` queued messages now (UI thread); the main loop does this itself.
    // Returns how many were delivered or dropped.
    size_t DispatchPending(size_t limit = SIZE_MAX);
    size_t PendingCount() const;

private:
    struct CSendState;
    struct CEntry {
        HWND hwnd = 0;
        CAppMessage message;
        std::shared_ptr<CSendState> send; // set for a cross-thread SendMessage
    };

    CMessageQueue() = default;
    bool PopFront(CEntry& entry);
    static gboolean SourcePrepare(GSource* source, gint* timeout);
    static gboolean SourceCheck(GSource* source);
    static gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer);

    // Lock order: m_lock is a leaf; no receiver runs while it is held.
    mutable std::mutex m_lock;
    std::deque<CEntry> m_queue;                              // guarded by m_lock
    std::unordered_map<HWND, IMessageReceiver*> m_receivers; // guarded by m_lock
    HWND m_nextHandle = 1;                                   // guarded by m_lock
    bool m_shutDown = false;                                 // guarded by m_lock
    bool m_attached = false;                                 // guarded by m_lock
    std::thread::id m_uiThread;                              // guarded by m_lock
    GSource* m_source = nullptr;                             // UI thread only
    GMainContext* m_context = nullptr;
};

// Free functions in the classic shape; all go through CMessageQueue::Instance().
bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);
LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);
bool IsWindow(HWND hwnd);

// Lets the engine's message targets (ld::SetMessageTarget) post to a window: every CAppMessage,
// text included, is posted to the window's queue.
class CWindowMessageTarget : public IMessageTarget {
public:
    explicit CWindowMessageTarget(HWND hwnd) : m_hwnd(hwnd) {}
    void Post(CAppMessage message) override;

private:
    HWND m_hwnd;
};

} // namespace ld
