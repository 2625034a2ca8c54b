#include "app/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr size_t kDebugPrintMaxChars = 255;

// Serialises appends to the daily log within the process. Each append is also a single
// O_APPEND write, so lines of other processes never land inside ours either.
std::mutex g_appendLock;

std::string FormatLocal(time_t now, const char* pattern) {
    tm local{};
    if (!localtime_r(&now, &local)) return {};
    char buf[64];
    size_t n = strftime(buf, sizeof buf, pattern, &local);
    return std::string(buf, n);
}

// The creation time of a folder entry. Linux reports it through statx where the file system
// records it; elsewhere the last modification time is the closest stand-in.
bool EntryCreationTime(const std::string& path, time_t& out) {
    struct statx stx {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &stx) != 0) return false;
    if (stx.stx_mask & STATX_BTIME) {
        out = static_cast<time_t>(stx.stx_btime.tv_sec);
        return true;
    }
    if (stx.stx_mask & STATX_MTIME) {
        out = static_cast<time_t>(stx.stx_mtime.tv_sec);
        return true;
    }
    return false;
}

} // namespace

namespace logdetail {

std::string DailyLogName(time_t now) {
    return FormatLocal(now, "%Y-%m-%d") + ".log";
}

std::string QueuedLogName(time_t now) {
    return "Log" + FormatLocal(now, "%m_%d") + ".log";
}

void AppendLogLine(const std::string& logDir, std::string_view text, time_t now) {
    std::string path = logDir + DailyLogName(now);
    std::string line = FormatLocal(now, "%H:%M:%S");
    line += ' ';
    line += text;
    line += "\r\n";
    std::string bytes = Utf8ToGbk(line);

    std::lock_guard<std::mutex> lock(g_appendLock);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return; // The line is lost; logging never reports its own failures.
    WriteAll(fd, bytes);
    close(fd);
}

void CleanOldLogsIn(const std::string& logDir, time_t now) {
    tm current{};
    if (!localtime_r(&now, &current)) return;
    DIR* dir = opendir(logDir.c_str());
    if (!dir) return;
    std::vector<std::string> doomed;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        std::string path = logDir + name;
        time_t created = 0;
        tm made{};
        // An entry whose creation time cannot be read or converted is kept.
        if (!EntryCreationTime(path, created) || !localtime_r(&created, &made)) continue;
        if (made.tm_mon != current.tm_mon) doomed.push_back(path);
    }
    closedir(dir);
    // remove() deletes files and empty folders alike; a folder with contents stays.
    for (const std::string& path : doomed)
        std::remove(path.c_str());
}

} // namespace logdetail

// What the writer thread shares with its owner.
struct CLogWriter::State {
    std::string logDir;
    std::function<bool()> enabled;
    std::function<time_t()> clock;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::string> queues[2]; // guarded by lock (the drain queue only while flipping)
    int drainIndex = 0;                // guarded by lock
    bool stop = false;                 // guarded by lock
    bool ended = false;                // guarded by lock
    std::atomic<bool> abandon{false};  // the owner stopped waiting: lines not yet written are dropped
    int counter = 0;                   // writer thread only

    void Run();
    bool DrainOnce(int fd);
};

bool CLogWriter::State::DrainOnce(int fd) {
    std::deque<std::string>* drain = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (abandon.load()) {
            queues[0].clear();
            queues[1].clear();
        }
        if (queues[0].empty() && queues[1].empty()) return false;
        // Flip so that new lines go to the other queue while this one is written unlocked. The
        // queue the flag now names was the filling one; the old drain queue is empty.
        drainIndex = 1 - drainIndex;
        drain = &queues[drainIndex];
    }
    while (!drain->empty() && !abandon.load()) {
        std::string line = std::to_string(counter++) + "   " + drain->front() + "\r\n";
        WriteAll(fd, Utf8ToUtf16le(line));
        drain->pop_front();
    }
    return true;
}

void CLogWriter::State::Run() {
    int fd = -1;
    if (enabled && enabled()) {
        std::string path = logDir + logdetail::QueuedLogName(clock ? clock() : time(nullptr));
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size == 0) WriteAll(fd, "\xFF\xFE");
        for (;;) {
            DrainOnce(fd);
            std::unique_lock<std::mutex> guard(lock);
            if (stop) break;
            wake.wait_for(guard, std::chrono::milliseconds(100), [this] { return stop; });
        }
        // Lines queued while the loop was deciding to stop are still written.
        while (DrainOnce(fd)) {
        }
        close(fd);
    }
    std::lock_guard<std::mutex> guard(lock);
    ended = true;
    wake.notify_all();
}

CLogWriter::CLogWriter(std::string logDir, std::function<bool()> enabled, std::function<time_t()> clock)
    : m_state(std::make_shared<State>()) {
    m_state->logDir = std::move(logDir);
    m_state->enabled = std::move(enabled);
    m_state->clock = std::move(clock);
    m_thread = std::thread([state = m_state] { state->Run(); });
}

CLogWriter::~CLogWriter() {
    Stop();
}

void CLogWriter::Queue(std::string text) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->queues[1 - m_state->drainIndex].push_back(std::move(text));
}

bool CLogWriter::Stop(int waitMs) {
    bool ended;
    {
        std::unique_lock<std::mutex> guard(m_state->lock);
        m_state->stop = true;
        m_state->wake.notify_all();
        ended = m_state->wake.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return m_state->ended; });
    }
    // A writer held up by a slow disk drops the lines it has not written yet and ends after the
    // write under way; it is always joined.
    if (!ended) m_state->abandon.store(true);
    if (m_thread.joinable()) m_thread.join();
    return ended;
}

namespace {

std::mutex g_writerLock;
CLogWriter* g_writer = nullptr; // guarded by g_writerLock; never deleted, so late loggers stay safe

void EnsureWriter() {
    std::lock_guard<std::mutex> guard(g_writerLock);
    if (g_writer) return;
    // The writer's thread reads the configuration. Making the configuration first and stopping
    // the writer at exit (handlers run before the destructors of objects made earlier) keeps the
    // thread from ever reading a destroyed configuration.
    CConfig::Instance();
    g_writer = new CLogWriter(ClientDataDir() + "Log/", [] { return CConfig::Instance().IsLogOn(); });
    std::atexit([] { StopLogWriter(200); });
}

} // namespace

bool StopLogWriter(int waitMs) {
    std::lock_guard<std::mutex> guard(g_writerLock);
    return !g_writer || g_writer->Stop(waitMs);
}

void LogLine(std::string_view text) {
    EnsureWriter();
    logdetail::AppendLogLine(ClientDataDir() + "Log/", text, time(nullptr));
}

void LogErrorLine(std::string_view text) {
    int error = errno; // Before anything below can change it.
    std::string line(text);
    line += "Error(" + std::to_string(error) + "): ";
    LogLine(line);
    errno = error;
}

namespace {

std::string FormatV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        text.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    return text;
}

std::atomic<bool> g_debugChannelOpen{true};

} // namespace

void SetDebugChannelOpen(bool open) {
    g_debugChannelOpen.store(open, std::memory_order_relaxed);
}

void DebugPrint(const char* format, ...) {
    if (!g_debugChannelOpen.load(std::memory_order_relaxed) && !IsDebugOn()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    std::string line(CharPrefix(text, kDebugPrintMaxChars));
    // The debug channel is line-oriented; a message that does not end its own line gets one.
    if (line.empty() || line.back() != '\n') line += '\n';
    WriteAll(STDERR_FILENO, line);
}

void DebugLogF(const char* format, ...) {
    if (!IsDebugOn()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    LogLine(text);
}

void ErrorLogF(const char* format, ...) {
    if (!IsDebugOn()) return;
    int error = errno; // The caller's error, before formatting can touch it.
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    errno = error;
    LogErrorLine(text);
}

void CleanOldLogs() {
    logdetail::CleanOldLogsIn(ClientDataDir() + "Log/", time(nullptr));
}

void ShutdownLog() {
    std::lock_guard<std::mutex> guard(g_writerLock);
    if (g_writer) g_writer->Stop(200);
}

} // namespace ld
