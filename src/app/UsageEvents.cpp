#include "app/UsageEvents.h"

#include <mutex>

namespace ld {

namespace {

std::mutex g_sinkLock;
UsageEventSink g_sink; // guarded by g_sinkLock

} // namespace

void SetUsageEventSink(UsageEventSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

void ReportUsageEvent(int code, int id) {
    UsageEventSink sink;
    {
        std::lock_guard lock(g_sinkLock);
        sink = g_sink;
    }
    // The sink runs outside the lock so that it may report further events or replace itself.
    if (sink) sink(code, id);
}

} // namespace ld
