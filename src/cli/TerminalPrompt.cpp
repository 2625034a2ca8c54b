#include "cli/TerminalPrompt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/FileUtil.h"

namespace ld::cli {
namespace {

constexpr int kPollMs = 50;
// A line longer than this is not an answer; the rest is read and dropped.
constexpr size_t kMaxAnswer = 256;

void WriteText(int fd, const std::string& text) {
    WriteAll(fd, text);
}

} // namespace

std::string TerminalText(const std::string& text, const std::string& caption) {
    std::string out = caption.empty() ? std::string() : caption + ": ";
    for (char c : text)
        if (c != '\r') out += c;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool ParseYesNo(const std::string& line, bool* yes) {
    size_t begin = line.find_first_not_of(" \t\r\n");
    size_t end = line.find_last_not_of(" \t\r\n");
    std::string word = begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "y" || word == "yes" || word == "是") {
        *yes = true;
        return true;
    }
    if (word.empty() || word == "n" || word == "no" || word == "否") {
        *yes = false;
        return true;
    }
    return false;
}

CTerminalPrompt::CTerminalPrompt(EPromptMode mode, const std::atomic<bool>* stop) : m_mode(mode), m_stop(stop) {}

bool CTerminalPrompt::Withdrawn(const std::atomic<bool>* cancel) const {
    return (cancel && cancel->load()) || (m_stop && m_stop->load());
}

bool CTerminalPrompt::AskYesNo(const std::string& text, const std::string& caption, const std::atomic<bool>* cancel) {
    std::lock_guard guard(m_askLock);
    const std::string question = TerminalText(text, caption);
    if (m_mode != EPromptMode::kAsk) {
        const bool yes = m_mode == EPromptMode::kYes;
        WriteText(STDERR_FILENO, question + " [y/N] " + (yes ? "y (--yes)\n" : "n (--no)\n"));
        return yes;
    }
    if (Withdrawn(cancel)) return false;
    m_asking = true;
    bool yes = false;
    // The terminal is opened for one question and closed after it.
    CUniqueFd terminal(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (terminal.Get() >= 0) {
        yes = AskOn(terminal.Get(), terminal.Get(), question, cancel);
    } else if (isatty(STDIN_FILENO)) {
        yes = AskOn(STDIN_FILENO, STDERR_FILENO, question, cancel);
    } else {
        WriteText(STDERR_FILENO, question + " [y/N] n (no terminal; answer with --yes or --no)\n");
    }
    m_asking = false;
    return yes;
}

bool CTerminalPrompt::AskOn(int inFd, int outFd, const std::string& question, const std::atomic<bool>* cancel) {
    // The progress line may sit on the same terminal without a line break.
    WriteText(outFd, "\n" + question + " [y/N] ");
    for (;;) {
        std::string line;
        switch (ReadLine(inFd, cancel, line)) {
        case ELineResult::kCancelled:
            WriteText(outFd, "\n(the question was withdrawn: No)\n");
            return false;
        case ELineResult::kClosed:
            WriteText(outFd, "\n");
            return false;
        case ELineResult::kLine:
            break;
        }
        bool yes = false;
        if (ParseYesNo(line, &yes)) return yes;
        WriteText(outFd, "please answer y or n [y/N] ");
    }
}

CTerminalPrompt::ELineResult CTerminalPrompt::ReadLine(int fd, const std::atomic<bool>* cancel, std::string& line) {
    // Byte by byte, so that nothing after the line is taken from a descriptor others may read.
    for (;;) {
        if (Withdrawn(cancel)) return ELineResult::kCancelled;
        pollfd pfd{fd, POLLIN, 0};
        int rc = poll(&pfd, 1, kPollMs);
        if (rc < 0 && errno != EINTR) return ELineResult::kClosed;
        if (rc <= 0) continue;
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return ELineResult::kClosed;
        if (c == '\n') return ELineResult::kLine;
        if (line.size() < kMaxAnswer) line += c;
    }
}

void CTerminalPrompt::ShowNotice(const std::string& text, const std::string& caption) {
    WriteText(STDERR_FILENO, "\n" + TerminalText(text, caption) + "\n");
}

} // namespace ld::cli
