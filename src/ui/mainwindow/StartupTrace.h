// Start-up milestones for the start-up benchmark: with LDSOFT_STARTUP_TRACE naming a file, each
// milestone is appended once as "<name> <milliseconds>" counted from LDSOFT_STARTUP_T0 (the
// launcher's CLOCK_MONOTONIC in nanoseconds) or else from the first call. Without the variable
// nothing is written and each call costs one flag test.
#pragma once

namespace ld {

void StartupTraceBegin();
void StartupTrace(const char* milestone);
// LDSOFT_STARTUP_EXIT=1: the benchmark wants the client to end shortly after the portal loaded.
bool StartupExitRequested();

} // namespace ld
