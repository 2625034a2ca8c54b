#pragma once

#include <string>

namespace ld {

// The crash handler: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT it writes a crash record to
// "<log folder><seconds since 1970 as signed 32-bit decimal>.dmp" (signal, fault address,
// backtrace, memory map), runs the reporter program as `reporter --crash-report <record>` and
// waits for it at most kCrashReporterWaitSeconds, and then lets the signal end the process as
// it would have without the handler.
//
// Everything the handler needs is prepared here, so the handler itself allocates nothing and
// calls only async-signal-safe functions. The alternate signal stack (so that a stack overflow
// can still be reported) belongs to the installing thread; faults on other threads run the
// handler on their own stacks.

inline constexpr int kCrashReporterWaitSeconds = 10;

// Where crash records go when the client data folder's Log/ cannot be used.
inline constexpr const char* kCrashFallbackFolder = "/tmp/LDSoft/Log/";

// `logFolder` when it exists (or can be made) and is writable, otherwise kCrashFallbackFolder
// (made if missing). The result ends with "/".
std::string ChooseCrashFolder(const std::string& logFolder);

// Installs the handler. `reporterPath` is the program to start after a crash (empty: none);
// `logFolder` defaults to the client data folder's Log/. Calling it again replaces the
// prepared paths. False when the handlers could not be installed.
bool InstallCrashHandler(const std::string& reporterPath, const std::string& logFolder = "");

} // namespace ld
