#pragma once

#include <string>

namespace ld {

// The Yes/No questions worker threads ask the user. The desktop client answers with a skinned
// message box on its window thread; ldsoft asks on the terminal or takes --yes / --no.
class IPrompt {
public:
    virtual ~IPrompt() = default;
    // Blocks the calling thread until the user answers; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
};

}  // namespace ld
