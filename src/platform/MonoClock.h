#pragma once

#include <cstdint>

namespace ld {

// Monotonic time and sleeping for the engine's timing code (rate meters, the speed
// limiter, the segment scheduler's error delays). Tests swap in a fake so that no test sleeps.
class IMonoClock {
public:
    virtual ~IMonoClock() = default;
    // Microseconds on a monotonic clock with an arbitrary origin.
    virtual int64_t NowUs() = 0;
    // Sleeps for at least `us` microseconds (nothing for 0 or less).
    virtual void SleepUs(int64_t us) = 0;

    // The millisecond tick the engine's records and rules are written in.
    int64_t TickMs() { return NowUs() / 1000; }
    // True for the system's clock; a test's clock is moved by the test, without waking anyone.
    virtual bool FollowsRealTime() const { return false; }
};

// How long a thread that waits `leftMs` more on `clock` (and is woken for a stop or new work)
// may sleep before it looks at the clock again: all of it on the real clock, at most `stepMs` on
// a test's clock. Never less than 0.
int64_t WaitStepMs(const IMonoClock& clock, int64_t leftMs, int64_t stepMs);

// The process-wide real clock (CLOCK_MONOTONIC, absolute-deadline sleeps so that a sleep is as
// long as asked and no longer than the scheduler makes it). Thread-safe; never destroyed.
IMonoClock& SystemMonoClock();

} // namespace ld
