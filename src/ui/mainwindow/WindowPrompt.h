// The desktop client's answer to the questions and notices of worker threads: skinned message
// boxes shown on the UI thread over the main window.
#pragma once

#include "app/Prompt.h"

namespace ld {

class CWindowPrompt : public IPrompt {
public:
    // Shows the boxes on the UI thread of the calling process; must be created there.
    CWindowPrompt();
    ~CWindowPrompt() override;

    // From any thread. Blocks the calling thread (a worker) until the user answers on the UI
    // thread; on the UI thread itself the box is shown at once. A set `cancel` withdraws the box.
    bool AskYesNo(const std::string& text, const std::string& caption,
                  const std::atomic<bool>* cancel = nullptr) override;
    // From any thread; never waits.
    void ShowNotice(const std::string& text, const std::string& caption) override;

    // Questions from now on are answered No at once and open boxes are withdrawn (at exit).
    void Shutdown();
};

} // namespace ld
