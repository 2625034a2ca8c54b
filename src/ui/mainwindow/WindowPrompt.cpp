#include "ui/mainwindow/WindowPrompt.h"

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "platform/ui/MessageQueue.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

// One question or notice, shared by the thread that asks and the UI thread that shows it.
struct CWindowPrompt::CQuestion {
    std::string key; // empty unless asked once per key
    std::string text;
    std::string caption;
    bool notice = false;
    const std::atomic<bool>* cancel = nullptr;
    CSkinMsgBox* box = nullptr; // UI thread only: the box while it is open

    std::mutex lock;
    std::condition_variable answered;
    bool done = false; // guarded by lock
    bool yes = false;  // guarded by lock

    bool Cancelled() const { return cancel && cancel->load(); }
    // The first answer counts; a question withdrawn and answered in the same moment stays No.
    void Answer(bool answer) {
        std::lock_guard guard(lock);
        if (done) return;
        done = true;
        yes = answer;
        answered.notify_all();
    }
    bool Wait() {
        std::unique_lock guard(lock);
        answered.wait(guard, [this] { return done; });
        return yes;
    }
};

// The hidden receiver the workers post to: it has a handle like a window and no window.
class CWindowPrompt::CReceiver : public IMessageReceiver {
public:
    explicit CReceiver(CWindowPrompt& prompt) : m_prompt(prompt) {}
    LRESULT ReceiveMessage(const CAppMessage& message) override {
        if (message.message != kMsgRunOnUi) return 0;
        m_prompt.PresentAskedAgain();
        m_prompt.ShowWaiting();
        return 0;
    }

private:
    CWindowPrompt& m_prompt;
};

CWindowPrompt::CWindowPrompt() : m_receiver(std::make_unique<CReceiver>(*this)) {
    m_hwnd = CMessageQueue::Instance().Register(m_receiver.get());
}

CWindowPrompt::~CWindowPrompt() {
    Shutdown();
    if (m_pollSource) g_source_remove(m_pollSource);
    CMessageQueue::Instance().Unregister(m_hwnd);
}

bool CWindowPrompt::AskYesNo(const std::string& text, const std::string& caption, const std::atomic<bool>* cancel) {
    return Ask("", text, caption, cancel);
}

EOnceAnswer CWindowPrompt::AskYesNoOnce(const std::string& key, const std::string& text, const std::string& caption,
                                        const std::atomic<bool>* cancel) {
    if (!m_keys.Claim(key)) {
        {
            std::lock_guard guard(m_lock);
            if (m_shutDown) return EOnceAnswer::kNo;
            m_askedAgain.push_back(key);
        }
        // Also from the UI thread: the box is open further down its stack, and its loop takes
        // the message.
        CMessageQueue::Instance().Post(m_hwnd, CAppMessage{kMsgRunOnUi});
        return EOnceAnswer::kAlreadyAsking;
    }
    CPromptKeys::CClaim claim(m_keys, key);
    return Ask(key, text, caption, cancel) ? EOnceAnswer::kYes : EOnceAnswer::kNo;
}

bool CWindowPrompt::Ask(const std::string& key, const std::string& text, const std::string& caption,
                        const std::atomic<bool>* cancel) {
    auto question = std::make_shared<CQuestion>();
    question->key = key;
    question->text = text;
    question->caption = caption;
    question->cancel = cancel;
    if (CMessageQueue::Instance().IsUiThread()) {
        {
            std::lock_guard guard(m_lock);
            if (m_shutDown) return false;
        }
        return RunBox(question);
    }
    {
        std::lock_guard guard(m_lock);
        if (m_shutDown) return false;
        m_waiting.push_back(question);
    }
    if (!CMessageQueue::Instance().Post(m_hwnd, CAppMessage{kMsgRunOnUi})) {
        // The UI thread is gone: nobody will ever answer.
        std::lock_guard guard(m_lock);
        std::erase(m_waiting, question);
        question->Answer(false);
    }
    return question->Wait();
}

void CWindowPrompt::ShowNotice(const std::string& text, const std::string& caption) {
    auto notice = std::make_shared<CQuestion>();
    notice->text = text;
    notice->caption = caption;
    notice->notice = true;
    {
        std::lock_guard guard(m_lock);
        if (m_shutDown) return;
        m_waiting.push_back(notice);
    }
    // Posted also from the UI thread, so the caller goes on before the box opens.
    CMessageQueue::Instance().Post(m_hwnd, CAppMessage{kMsgRunOnUi});
}

void CWindowPrompt::Shutdown() {
    std::deque<std::shared_ptr<CQuestion>> waiting;
    {
        std::lock_guard guard(m_lock);
        m_shutDown = true;
        waiting.swap(m_waiting);
    }
    for (const auto& question : waiting)
        question->Answer(false);
    if (m_openQuestion) m_openQuestion->Answer(false);
    if (m_openBox) m_openBox->EndDialog(IDCANCEL);
}

void CWindowPrompt::PresentAskedAgain() {
    std::vector<std::string> keys;
    {
        std::lock_guard guard(m_lock);
        keys.swap(m_askedAgain);
        // A question not shown yet goes to the head of the queue.
        for (const std::string& key : keys) {
            auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                                   [&key](const std::shared_ptr<CQuestion>& question) { return question->key == key; });
            if (it == m_waiting.end()) continue;
            std::shared_ptr<CQuestion> question = *it;
            m_waiting.erase(it);
            m_waiting.push_front(question);
        }
    }
    for (const std::string& key : keys) {
        for (const auto& question : m_shown)
            if (question->key == key && question->box && !question->box->IsEnded()) question->box->BringToTop();
    }
}

void CWindowPrompt::ShowWaiting() {
    // A box is open further down this thread's stack; its loop returns here and takes the next.
    if (m_showing) return;
    m_showing = true;
    for (;;) {
        std::shared_ptr<CQuestion> next;
        {
            std::lock_guard guard(m_lock);
            if (m_waiting.empty()) break;
            next = m_waiting.front();
            m_waiting.pop_front();
        }
        if (next->Cancelled()) {
            next->Answer(false);
            continue;
        }
        RunBox(next);
    }
    m_showing = false;
}

bool CWindowPrompt::RunBox(const std::shared_ptr<CQuestion>& question) {
    CSkinMsgBox box(DialogMainWindow());
    box.SetText(question->text);
    box.SetCaption(question->caption);
    box.SetTwoButtons(!question->notice);
    box.SetIcon(question->notice ? CSkinMsgBox::kIconGreeting : CSkinMsgBox::kIconQuestion);

    // A question asked on the UI thread while another box is open goes on top of it.
    CSkinMsgBox* const outerBox = m_openBox;
    const std::shared_ptr<CQuestion> outerQuestion = m_openQuestion;
    m_openBox = &box;
    m_openQuestion = question;
    question->box = &box;
    m_shown.push_back(question);
    if (!m_pollSource) m_pollSource = g_timeout_add(kCancelPollMs, &CWindowPrompt::OnPoll, this);
    // Withdrawn before it opened: the poll has nothing to end yet, so look here too.
    const int result = question->Cancelled() ? IDCANCEL : box.DoModal();
    m_openBox = outerBox;
    m_openQuestion = outerQuestion;
    question->box = nullptr;
    std::erase(m_shown, question);
    if (!m_openBox && m_pollSource) {
        g_source_remove(m_pollSource);
        m_pollSource = 0;
    }
    question->Answer(result == IDOK && !question->Cancelled());
    std::lock_guard guard(question->lock);
    return question->yes;
}

gboolean CWindowPrompt::OnPoll(gpointer self) {
    static_cast<CWindowPrompt*>(self)->Poll();
    return G_SOURCE_CONTINUE;
}

void CWindowPrompt::Poll() {
    // Questions waiting behind the open box are withdrawn at once, not when their turn comes.
    std::vector<std::shared_ptr<CQuestion>> withdrawn;
    bool shutDown = false;
    {
        std::lock_guard guard(m_lock);
        shutDown = m_shutDown;
        for (auto it = m_waiting.begin(); it != m_waiting.end();) {
            if ((*it)->Cancelled()) {
                withdrawn.push_back(*it);
                it = m_waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& question : withdrawn)
        question->Answer(false);
    // After a shutdown a box that was under the one Shutdown ended is withdrawn as well.
    if (m_openBox && m_openQuestion && (shutDown || m_openQuestion->Cancelled()) && !m_openBox->IsEnded()) {
        m_openQuestion->Answer(false);
        m_openBox->EndDialog(IDCANCEL);
    }
}

} // namespace ld
