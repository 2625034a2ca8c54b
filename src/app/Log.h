#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace ld {

// The diagnostic log: one file per day below the client data folder's Log/, named
// "%Y-%m-%d.log", GBK text, each line "HH:MM:SS message\r\n". Lines are written
// unconditionally; callers test IsDebugOn() first, so a normal installation writes none.
// Any thread may log; lines of different threads never interleave.
void LogLine(std::string_view text);

// As LogLine, with "Error(%d): " and the calling thread's errno appended.
void LogErrorLine(std::string_view text);

// Formats into at most 255 characters and writes the line to the debug channel (stderr).
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether the debug channel is open whatever the Debug switch says. Open by default; a program
// whose stderr is the user's terminal closes it, and DebugPrint then writes only while the
// Debug switch is on.
void SetDebugChannelOpen(bool open);

// printf-style diagnostic lines that test the debug switch themselves: DebugLogF writes a log
// line, ErrorLogF a log error line (with the caller's errno), both only when IsDebugOn().
void DebugLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ErrorLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Deletes every entry of the log folder created in another month than the current one.
void CleanOldLogs();

// Stops the queued log writer (waiting at most 200 ms for its thread). Called at exit.
void ShutdownLog();

// The pieces behind the functions above, over an explicit log folder (ending with "/") and an
// explicit clock, so that tests can point them at a temporary folder and a chosen date.
namespace logdetail {

std::string DailyLogName(time_t now);  // "%Y-%m-%d.log" of the local date
std::string QueuedLogName(time_t now); // "Log%m_%d.log" of the local date

// Appends "HH:MM:SS text\r\n" (GBK) to the daily log of `now` in `logDir`.
void AppendLogLine(const std::string& logDir, std::string_view text, time_t now);

// Deletes every entry of `logDir` (except names starting with ".") whose creation month differs
// from the local month of `now`. The year is not compared.
void CleanOldLogsIn(const std::string& logDir, time_t now);

} // namespace logdetail

// The queued log writer: a background thread that, when `enabled()` says so, writes queued
// lines to logDir + "Log%m_%d.log" as UTF-16LE with a byte-order mark, each "%d   %s\r\n" with a
// running counter. Two queues take turns: one is filled while the thread drains the other. The
// process-wide writer is made on the first logged line; tests make their own.
class CLogWriter {
public:
    CLogWriter(std::string logDir, std::function<bool()> enabled, std::function<time_t()> clock = nullptr);
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    // Queues one line for the writer thread. Any thread.
    void Queue(std::string text);

    // Sets the stop flag, waits up to `waitMs` milliseconds for the queued lines to be written and
    // joins the thread. True when it ended in time; otherwise the lines it has not written by then
    // are dropped, and only the write under way is waited for.
    bool Stop(int waitMs = 200);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread; // owner's thread only; joined by Stop
};

// Stops the process-wide queued-log writer, waiting at most `waitMs` for the lines it holds to be
// written. True when it ended in time (or never started). The client calls it last when it stops.
bool StopLogWriter(int waitMs);

} // namespace ld
