#include "platform/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/Paths.h"

namespace ld {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = size_t{256} * 1024;
constexpr int kMaxFrames = 128;

// Everything below is filled in by InstallCrashHandler, before the handlers exist, and only
// read by the handler. The handler may not allocate, so paths and argv live in fixed buffers.
char g_folder[PATH_MAX];
size_t g_folderLength = 0;
char g_reporter[PATH_MAX];
char g_program[PATH_MAX];
char g_dumpPath[PATH_MAX + 32];
char g_reportSwitch[] = "--crash-report";
char* g_reporterArgv[] = {g_reporter, g_reportSwitch, g_dumpPath, nullptr};
char g_copyBuffer[4096];
void* g_frames[kMaxFrames];
void* g_altStack = nullptr;

// Set by the first thread that enters the handler; any other thread that faults meanwhile
// waits for that one to end the process.
std::atomic<bool> g_handling{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

// --- async-signal-safe helpers ---------------------------------------------------------------

void Put(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Writes `value` as decimal into `out` (at least 24 bytes) and returns `out`.
char* FormatDecimal(long long value, char* out) {
    char digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* p = out;
    if (value < 0) *p++ = '-';
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
    return out;
}

char* FormatHex(uintptr_t value, char* out) {
    static const char kHex[] = "0123456789abcdef";
    char* p = out;
    *p++ = '0';
    *p++ = 'x';
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4)
        *p++ = kHex[(value >> shift) & 15];
    *p = '\0';
    return out;
}

void PutField(int fd, const char* name, const char* value) {
    Put(fd, name);
    Put(fd, value);
    Put(fd, "\n");
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// g_folder + the current time in seconds (its low 32 bits as a signed number) + ".dmp".
void BuildDumpPath() {
    char number[24];
    auto seconds = static_cast<int32_t>(static_cast<uint32_t>(time(nullptr)));
    FormatDecimal(seconds, number);
    memcpy(g_dumpPath, g_folder, g_folderLength);
    char* p = g_dumpPath + g_folderLength;
    for (const char* s = number; *s; ++s)
        *p++ = *s;
    memcpy(p, ".dmp", 5);
}

void CopyMaps(int fd) {
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    for (;;) {
        ssize_t n = read(maps, g_copyBuffer, sizeof g_copyBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(fd, g_copyBuffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                close(maps);
                return;
            }
            done += w;
        }
    }
    close(maps);
}

void WriteRecord(int sig, const siginfo_t* info) {
    int fd = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char number[40];
    Put(fd, "LDSoft crash record\n");
    PutField(fd, "program: ", g_program);
    PutField(fd, "pid: ", FormatDecimal(getpid(), number));
    PutField(fd, "thread: ", FormatDecimal(syscall(SYS_gettid), number));
    Put(fd, "signal: ");
    Put(fd, SignalName(sig));
    Put(fd, " (");
    Put(fd, FormatDecimal(sig, number));
    Put(fd, ")\n");
    PutField(fd, "code: ", FormatDecimal(info ? info->si_code : 0, number));
    PutField(fd, "address: ", FormatHex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), number));
    Put(fd, "backtrace:\n");
    int frames = backtrace(g_frames, kMaxFrames);
    backtrace_symbols_fd(g_frames, frames, fd);
    Put(fd, "maps:\n");
    CopyMaps(fd);
    close(fd);
}

// Starts the reporter and waits for it, killing it when it takes too long: a hung upload must
// not keep a crashed client on the screen.
void RunReporter() {
    if (g_reporter[0] == '\0') return;
    pid_t pid = _Fork(); // Unlike fork(), runs no atfork handlers that could need locks.
    if (pid < 0) return;
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(g_reporter, g_reporterArgv);
        _exit(127);
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= kCrashReporterWaitSeconds) break;
        timespec step{0, 20L * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void OnCrashSignal(int sig, siginfo_t* info, void*) {
    if (g_handling.exchange(true)) {
        // Another thread is already reporting a crash and will end the process.
        for (;;)
            pause();
    }
    int savedErrno = errno;
    BuildDumpPath();
    WriteRecord(sig, info);
    RunReporter();

    // Hand the signal back to the system: with the default action restored, the signal raised
    // here (pending until the handler returns) or the repeated fault ends the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    errno = savedErrno;
    raise(sig);
}

bool CopyInto(char* buffer, size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

std::string ChooseCrashFolder(const std::string& logFolder) {
    std::string folder = WithTrailingSlash(logFolder);
    if (!folder.empty() && CreateFolder(folder) && access(folder.c_str(), W_OK) == 0) return folder;
    CreateFolder(kCrashFallbackFolder);
    return kCrashFallbackFolder;
}

bool InstallCrashHandler(const std::string& reporterPath, const std::string& logFolder) {
    std::string folder = ChooseCrashFolder(logFolder.empty() ? ClientDataDir() + "Log/" : logFolder);
    // Room for the number and ".dmp" is kept in g_dumpPath beyond PATH_MAX.
    if (!CopyInto(g_folder, sizeof g_folder, folder) || !CopyInto(g_reporter, sizeof g_reporter, reporterPath))
        return false;
    g_folderLength = folder.size();
    CopyInto(g_program, sizeof g_program, ProgramPath());

    // The first backtrace() loads libgcc's unwinder, which must not happen inside the handler.
    backtrace(g_frames, 2);

    if (!g_altStack) {
        g_altStack = malloc(kAltStackSize);
        if (g_altStack) {
            stack_t stack{};
            stack.ss_sp = g_altStack;
            stack.ss_size = kAltStackSize;
            sigaltstack(&stack, nullptr);
        }
    }

    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fault while the record is written must end the process, not re-enter.
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals)
        sigaddset(&action.sa_mask, sig);
    bool ok = true;
    for (int sig : kCrashSignals)
        ok = sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}

} // namespace ld
