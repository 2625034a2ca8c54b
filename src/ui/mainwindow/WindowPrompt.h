// The desktop client's answer to the questions and notices of worker threads: skinned message
// boxes shown on the UI thread over the main window.
//
// Threads: made, shut down and destroyed on the UI thread; AskYesNo and ShowNotice from any
// thread. A worker's question travels to the UI thread as message kMsgRunOnUi to a hidden
// receiver; the boxes are shown one at a time in the order they were asked, so a second question
// never opens a nested box on top of the first. A question asked once per key (AskYesNoOnce)
// that is asked again while its box is open or waiting opens nothing: its box is raised (or moved
// to the head of the queue) by the UI thread, and the second caller returns at once. The prompt
// outlives every thread that asks it (the client joins its workers before it destroys the prompt).
#pragma once

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Prompt.h"
#include "platform/ui/UiTypes.h"

namespace ld {

class CSkinMsgBox;

class CWindowPrompt : public IPrompt {
public:
    // How often an open box looks at the cancel flags of its question and of those waiting.
    static constexpr guint kCancelPollMs = 50;

    // Shows the boxes on the UI thread of the calling process; must be created there.
    CWindowPrompt();
    ~CWindowPrompt() override;
    CWindowPrompt(const CWindowPrompt&) = delete;
    CWindowPrompt& operator=(const CWindowPrompt&) = delete;

    // From any thread. Blocks the calling thread (a worker) until the user answers on the UI
    // thread; on the UI thread itself the box is shown at once. A set `cancel` withdraws the box.
    bool AskYesNo(const std::string& text, const std::string& caption,
                  const std::atomic<bool>* cancel = nullptr) override;
    // From any thread. The first caller for `key` waits as in AskYesNo; a caller that finds the
    // key's question open returns kAlreadyAsking at once, and the open box is presented again.
    EOnceAnswer AskYesNoOnce(const std::string& key, const std::string& text, const std::string& caption,
                             const std::atomic<bool>* cancel = nullptr) override;
    // From any thread; never waits.
    void ShowNotice(const std::string& text, const std::string& caption) override;

    // Questions from now on are answered No at once and open boxes are withdrawn (at exit).
    // UI thread.
    void Shutdown();

private:
    struct CQuestion;
    class CReceiver;

    bool Ask(const std::string& key, const std::string& text, const std::string& caption,
             const std::atomic<bool>* cancel);

    // UI thread.
    void PresentAskedAgain();
    void ShowWaiting();
    bool RunBox(const std::shared_ptr<CQuestion>& question);
    static gboolean OnPoll(gpointer self);
    void Poll();

    std::unique_ptr<CReceiver> m_receiver;
    HWND m_hwnd = 0;

    // Lock order: m_lock before a question's own lock; no box runs while it is held.
    std::mutex m_lock;
    std::deque<std::shared_ptr<CQuestion>> m_waiting; // guarded by m_lock; posted, not shown yet
    bool m_shutDown = false;                          // guarded by m_lock
    std::vector<std::string> m_askedAgain;            // guarded by m_lock; keys to present again
    CPromptKeys m_keys;                               // the keys of AskYesNoOnce's open questions

    // UI thread only.
    bool m_showing = false;                          // ShowWaiting is running its boxes
    CSkinMsgBox* m_openBox = nullptr;                // the box on top
    std::shared_ptr<CQuestion> m_openQuestion;       // what it asks
    std::vector<std::shared_ptr<CQuestion>> m_shown; // every open box's question, outermost first
    guint m_pollSource = 0;
};

} // namespace ld
