/*
 * Asks, from a worker thread, whether a package is kept, while the box itself runs on the UI
 * thread. AskKeepPackage queues OnUi on the default GLib main context and waits on a condition
 * variable until OnUi stores the answer. Both sides share one CQuestion through shared_ptr, and
 * the idle source keeps a heap copy that its destroy callback deletes, so the struct lives until
 * the last side lets go.
 */
#include "ui/mainwindow/PackageQuestion.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/skin/SkinMessageBox.h"
#include "ui/skin/SkinWnd.h"

namespace ld {
namespace {

// How often the waiting worker looks at its cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

// Between the worker and the UI thread; both hold it, so either may go first.
struct CQuestion {
    std::string text;
    std::mutex lock;
    std::condition_variable answered;
    std::optional<EKeepPackage> answer; // guarded by lock
    bool abandoned = false;             // guarded by lock: the worker no longer waits
};

EKeepPackage RunBox(const std::string& text) {
    CCheckButtonMsgBox box(DialogMainWindow());
    box.SetCaption("乐途坊");
    box.SetText(text);
    box.SetTwoButtons(true);
    box.SetIcon(CSkinMsgBox::kIconQuestion);
    const bool keep = box.DoModal() == IDOK;
    // A ticked check box turns the one-time answer into the lasting one: Cancel with the box
    // ticked gives kDeleteAlways.
    if (box.IsChecked()) return keep ? EKeepPackage::kKeepAlways : EKeepPackage::kDeleteAlways;
    return keep ? EKeepPackage::kKeep : EKeepPackage::kDelete;
}

gboolean OnUi(gpointer data) {
    const auto question = *static_cast<std::shared_ptr<CQuestion>*>(data);
    {
        std::lock_guard guard(question->lock);
        // Only a box not yet started is skipped; once RunBox runs, its answer is stored even
        // though nobody may still wait for it.
        if (question->abandoned) return G_SOURCE_REMOVE;
    }
    const EKeepPackage answer = RunBox(question->text);
    {
        std::lock_guard guard(question->lock);
        question->answer = answer;
    }
    question->answered.notify_all();
    return G_SOURCE_REMOVE;
}

} // namespace

EKeepPackage AskKeepPackage(const std::string& text, const std::atomic<bool>& cancel) {
    auto question = std::make_shared<CQuestion>();
    question->text = text;
    g_idle_add_full(G_PRIORITY_DEFAULT, &OnUi, new std::shared_ptr<CQuestion>(question),
                    [](gpointer data) { delete static_cast<std::shared_ptr<CQuestion>*>(data); });
    std::unique_lock guard(question->lock);
    while (!question->answer) {
        if (cancel.load()) {
            question->abandoned = true;
            return EKeepPackage::kKeep;
        }
        // The timeout lets a set cancel flag be seen within about 50 ms, since nothing notifies on
        // cancel; the loop also absorbs spurious wakeups.
        question->answered.wait_for(guard, kCancelPoll);
    }
    return *question->answer;
}

} // namespace ld
