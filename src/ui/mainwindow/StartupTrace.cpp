/*
 * Start-up tracing keeps its switch, output path, zero time and already-written names in one
 * function-local state. StartupTraceBegin fills that state from the environment, so it must run
 * before StartupTrace, which returns at once until then.
 */
#include "ui/mainwindow/StartupTrace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace ld {

namespace {

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct TraceState {
    bool on = false;
    std::string path;
    int64_t t0 = 0;
    std::set<std::string> written;
};

TraceState& State() {
    static TraceState state;
    return state;
}

} // namespace

void StartupTraceBegin() {
    TraceState& state = State();
    const char* path = std::getenv("LDSOFT_STARTUP_TRACE");
    if (!path || !*path) return;
    state.on = true;
    state.path = path;
    const char* t0 = std::getenv("LDSOFT_STARTUP_T0");
    state.t0 = t0 && *t0 ? std::strtoll(t0, nullptr, 10) : MonotonicNs();
}

void StartupTrace(const char* milestone) {
    TraceState& state = State();
    // insert fails for a name written before, so each milestone is appended at most once per
    // process.
    if (!state.on || !state.written.insert(milestone).second) return;
    if (FILE* file = std::fopen(state.path.c_str(), "a")) {
        // Milliseconds since t0, truncated: t0 2,500,000,000 ns and now 3,250,900,000 ns write
        // 750.
        std::fprintf(file, "%s %lld\n", milestone, static_cast<long long>((MonotonicNs() - state.t0) / 1000000));
        std::fclose(file);
    }
}

bool StartupExitRequested() {
    const char* value = std::getenv("LDSOFT_STARTUP_EXIT");
    return value && std::strcmp(value, "1") == 0;
}

} // namespace ld
