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

// How reading a password ended.
enum class ESecretResult {
    kRead,        // a line was read (it may be empty)
    kNoTerminal,  // nothing to ask on: no controlling terminal and standard input is not one
    kInterrupted, // Ctrl-C (or SIGTERM, SIGHUP) while waiting; the caller exits 130
    kClosed,      // the input ended before a line
    kTooLong,     // longer than kMaxSecret bytes
};

// The longest password either reader takes.
inline constexpr size_t kMaxSecret = 1024;

// Asks for a password on the controlling terminal (standard input and error when there is none
// but standard input is a terminal) with echo off, so that it appears neither on the screen nor in
// the process list. Echo is restored before returning, also after a signal that ends the wait.
// Called on the main thread: it replaces the SIGINT, SIGTERM and SIGHUP handlers meanwhile.
ESecretResult ReadPasswordFromTerminal(const std::string& prompt, std::string* password);

// Reads one line from `fd` (standard input fed by a pipe or file) byte by byte, so that nothing
// after it is taken; the "\n" and a "\r" before it are dropped. kClosed when the input is empty.
ESecretResult ReadSecretLine(int fd, std::string* line);

// The text of a question or notice for a terminal: "\r\n" line breaks become "\n" and trailing
// breaks are dropped; with a caption, "caption: " goes first.
std::string TerminalText(const std::string& text, const std::string& caption);

// Reads a typed answer: true/false for yes/no ("y", "yes", "是" / "n", "no", "否", or an empty
// line for the default No, in any letter case); false from the function when the line is neither.
bool ParseYesNo(const std::string& line, bool* yes);

} // namespace ld::cli
