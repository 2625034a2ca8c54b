#pragma once

#include <cstdarg>
#include <cstdio>

#include "app/Config.h"
#include "app/Log.h"

namespace ld {

// printf-style diagnostic lines of the data store and the chunk checksums. DebugLogF writes only
// when the debug switch is on; ErrorLogF writes a log error line (with errno) under the same
// condition, as every diagnostic line of the client does.
inline void DebugLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void DebugLogF(const char* format, ...) {
    if (!IsDebugOn()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogLine(line);
}

inline void ErrorLogF(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void ErrorLogF(const char* format, ...) {
    if (!IsDebugOn()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogErrorLine(line);
}

}  // namespace ld
