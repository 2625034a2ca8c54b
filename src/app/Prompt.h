#pragma once

#include <atomic>
#include <string>

namespace ld {

// The questions and notices worker threads put to the user. The desktop client answers with a
// skinned message box on its window thread; ldsoft asks on the terminal or takes --yes / --no.
class IPrompt {
public:
    virtual ~IPrompt() = default;

    // Blocks the calling thread until the user answers; true for Yes. When `cancel` is given and
    // becomes true meanwhile (the asking task was paused or deleted), the question is withdrawn
    // and the answer is No.
    virtual bool AskYesNo(const std::string& text, const std::string& caption,
                          const std::atomic<bool>* cancel = nullptr) = 0;

    // Shows an error or a notice with an OK button. Does not wait for the user.
    virtual void ShowNotice(const std::string& text, const std::string& caption) = 0;
};

} // namespace ld
