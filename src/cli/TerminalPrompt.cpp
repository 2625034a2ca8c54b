#include "cli/TerminalPrompt.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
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

// Set by the signal handlers that ReadPasswordFromTerminal installs while it waits.
volatile sig_atomic_t g_secretSignal = 0;

void OnSecretSignal(int sig) {
    g_secretSignal = sig;
}

constexpr int kSecretSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Replaces the handlers of kSecretSignals for one password question and puts the old ones back,
// so that a signal ends the wait through the code that restores the echo instead of ending the
// process with the echo still off.
class CSecretSignals {
public:
    CSecretSignals() {
        g_secretSignal = 0;
        struct sigaction action {};
        action.sa_handler = OnSecretSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the poll returns at once
        for (size_t i = 0; i < std::size(kSecretSignals); ++i)
            sigaction(kSecretSignals[i], &action, &m_old[i]);
    }
    ~CSecretSignals() {
        for (size_t i = 0; i < std::size(kSecretSignals); ++i)
            sigaction(kSecretSignals[i], &m_old[i], nullptr);
    }
    CSecretSignals(const CSecretSignals&) = delete;
    CSecretSignals& operator=(const CSecretSignals&) = delete;

private:
    struct sigaction m_old[std::size(kSecretSignals)]{};
};

// Reads up to a line break from `fd`. `interruptible` makes a caught signal end the wait.
ESecretResult ReadSecretFrom(int fd, bool interruptible, std::string* line) {
    line->clear();
    bool any = false;
    for (;;) {
        if (interruptible && g_secretSignal != 0) return ESecretResult::kInterrupted;
        pollfd pfd{fd, POLLIN, 0};
        // The timeout covers a signal that arrives between the check above and the poll.
        const int rc = poll(&pfd, 1, interruptible ? kPollMs : -1);
        if (rc < 0 && errno != EINTR) return ESecretResult::kClosed;
        if (rc <= 0) continue;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (line->size() >= kMaxSecret) return ESecretResult::kTooLong;
        *line += c;
    }
    if (!any) return ESecretResult::kClosed;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return ESecretResult::kRead;
}

} // namespace

ESecretResult ReadSecretLine(int fd, std::string* line) {
    return ReadSecretFrom(fd, false, line);
}

ESecretResult ReadPasswordFromTerminal(const std::string& prompt, std::string* password) {
    CUniqueFd terminal(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    const int in = terminal.Get() >= 0 ? terminal.Get() : STDIN_FILENO;
    const int out = terminal.Get() >= 0 ? terminal.Get() : STDERR_FILENO;
    termios saved{};
    if (!isatty(in) || tcgetattr(in, &saved) != 0) return ESecretResult::kNoTerminal;
    CSecretSignals signals;
    termios quiet = saved;
    // The line break the user types still shows, so the next output starts on a line of its own.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH drops what was typed ahead while the echo was still on.
    if (tcsetattr(in, TCSAFLUSH, &quiet) != 0) return ESecretResult::kNoTerminal;
    WriteText(out, prompt);
    const ESecretResult result = ReadSecretFrom(in, true, password);
    tcsetattr(in, TCSAFLUSH, &saved);
    if (result != ESecretResult::kRead) WriteText(out, "\n");
    return result;
}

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
