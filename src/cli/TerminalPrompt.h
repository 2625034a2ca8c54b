#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/Prompt.h"

namespace ld::cli {

// How the command line answers the engine's questions: on the terminal, or at once with the
// answer given by --yes / --no.
enum class EPromptMode { kAsk, kYes, kNo };

// The engine's Yes/No questions and notices on the terminal, for the task verbs.
//
// Questions come from worker threads (a task's initialisation thread asks about the disk), so
// AskYesNo blocks its caller; one question is asked at a time. While a question waits for a line
// the caller's cancel flag and the verb's stop flag (Ctrl-C) are looked at every 50 ms, and
// either withdraws the question with the answer No. Without a terminal and without --yes / --no
// the answer is No, as a closed message box would give.
class CTerminalPrompt : public IPrompt {
public:
    // `stop` (optional, not owned) is the verb's interrupt flag.
    explicit CTerminalPrompt(EPromptMode mode, const std::atomic<bool>* stop = nullptr);

    bool AskYesNo(const std::string& text, const std::string& caption, const std::atomic<bool>* cancel) override;
    void ShowNotice(const std::string& text, const std::string& caption) override;

    // True while a question waits for the user, so that a progress display does not draw over it.
    bool IsAsking() const { return m_asking.load(); }

private:
    enum class ELineResult { kLine, kCancelled, kClosed };

    bool Withdrawn(const std::atomic<bool>* cancel) const;
    ELineResult ReadLine(int fd, const std::atomic<bool>* cancel, std::string& line);
    bool AskOn(int inFd, int outFd, const std::string& question, const std::atomic<bool>* cancel);

    const EPromptMode m_mode;
    const std::atomic<bool>* m_stop;
    std::atomic<bool> m_asking{false};
    std::mutex m_askLock; // held for the whole of one question
};

// The text of a question or notice for a terminal: "\r\n" line breaks become "\n" and trailing
// breaks are dropped; with a caption, "caption: " goes first.
std::string TerminalText(const std::string& text, const std::string& caption);

// Reads a typed answer: true/false for yes/no ("y", "yes", "是" / "n", "no", "否", or an empty
// line for the default No, in any letter case); false from the function when the line is neither.
bool ParseYesNo(const std::string& line, bool* yes);

} // namespace ld::cli
