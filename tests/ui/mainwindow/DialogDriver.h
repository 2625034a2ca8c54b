// Driving modal dialogs from a test: the dialog runs its own nested main loop, so the test hands
// its steps to a GLib timeout that runs inside that loop, and finds the windows the dialog opens
// (its message boxes) by their handles.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "ui/skin/SkinMessageBox.h"
#include "ui/skin/SkinWnd.h"

namespace ld::test {

// The handle the next window will get: windows made after this call have this or a larger one.
inline HWND NextWindowHandle() {
    struct CNobody : IMessageReceiver {
        LRESULT ReceiveMessage(const CAppMessage&) override { return 0; }
    } nobody;
    const HWND hwnd = CMessageQueue::Instance().Register(&nobody);
    CMessageQueue::Instance().Unregister(hwnd);
    return hwnd;
}

// The live windows of type T made since `from`, oldest first.
template <typename T> std::vector<T*> WindowsSince(HWND from) {
    std::vector<T*> found;
    const HWND end = NextWindowHandle();
    for (HWND hwnd = from; hwnd < end; ++hwnd)
        if (T* window = dynamic_cast<T*>(CWindow::FromHandle(hwnd))) found.push_back(window);
    return found;
}

// The open message box made since `from`, or null.
inline CSkinMsgBox* OpenMessageBox(HWND from) {
    for (CSkinMsgBox* box : WindowsSince<CSkinMsgBox>(from))
        if (box->IsVisible() && !box->IsEnded()) return box;
    return nullptr;
}

// True once every message box made since `from` is gone (its caller has gone on past it).
inline bool NoMessageBoxLeft(HWND from) {
    return WindowsSince<CSkinMsgBox>(from).empty();
}

// Runs steps one after the other on the main loop, whichever nested loop runs it: each step is
// polled every few milliseconds until it returns true. A step posts what would open a nested loop
// (a click that shows a message box) instead of calling it, so the next steps still run. After `limit` every dialog
// made since the driver started is cancelled, so a stuck test fails instead of hanging.
class CDialogDriver {
public:
    using Step = std::function<bool()>;

    explicit CDialogDriver(std::vector<Step> steps, std::chrono::milliseconds limit = std::chrono::seconds(30))
        : m_steps(std::move(steps)), m_from(NextWindowHandle()), m_deadline(std::chrono::steady_clock::now() + limit) {
        m_source = g_timeout_add(5, &CDialogDriver::Tick, this);
    }
    ~CDialogDriver() {
        if (m_source) g_source_remove(m_source);
    }
    CDialogDriver(const CDialogDriver&) = delete;
    CDialogDriver& operator=(const CDialogDriver&) = delete;

    bool Finished() const { return m_next == m_steps.size(); }
    bool TimedOut() const { return m_timedOut; }
    size_t StepsDone() const { return m_next; }
    HWND From() const { return m_from; }

private:
    static gboolean Tick(gpointer self) { return static_cast<CDialogDriver*>(self)->Run(); }

    gboolean Run() {
        if (std::chrono::steady_clock::now() > m_deadline) {
            m_timedOut = true;
            m_source = 0;
            for (CSkinDialog* dialog : WindowsSince<CSkinDialog>(m_from))
                dialog->EndDialog(IDCANCEL);
            return G_SOURCE_REMOVE;
        }
        // A step that opened a nested loop is still inside it; steps should post what opens one.
        if (m_running) return G_SOURCE_CONTINUE;
        m_running = true;
        while (m_next < m_steps.size() && m_steps[m_next]())
            ++m_next;
        m_running = false;
        if (Finished()) {
            m_source = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    HWND m_from;
    std::chrono::steady_clock::time_point m_deadline;
    guint m_source = 0;
    bool m_running = false;
    bool m_timedOut = false;
};

} // namespace ld::test
