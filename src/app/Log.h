#pragma once

#include <string>
#include <string_view>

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

// Deletes every entry of the log folder created in another month than the current one.
void CleanOldLogs();

// Stops the queued log writer (waiting at most 200 ms for its thread). Called at exit.
void ShutdownLog();

}  // namespace ld
