#include "platform/MonoClock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace ld {
namespace {

class CSystemMonoClock final : public IMonoClock {
public:
    bool FollowsRealTime() const override { return true; }

    int64_t NowUs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }

    void SleepUs(int64_t us) override {
        if (us <= 0) return;
        // An absolute deadline keeps the total right when a signal interrupts the sleep.
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        int64_t ns = deadline.tv_nsec + (us % 1000000) * 1000;
        deadline.tv_sec += static_cast<time_t>(us / 1000000 + ns / 1000000000);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
};

} // namespace

IMonoClock& SystemMonoClock() {
    // Deliberately leaked: segment threads may still ask for the time while statics are destroyed.
    static auto* clock = new CSystemMonoClock;
    return *clock;
}

int64_t WaitStepMs(const IMonoClock& clock, int64_t leftMs, int64_t stepMs) {
    if (leftMs <= 0) return 0;
    return clock.FollowsRealTime() ? leftMs : std::min(leftMs, stepMs);
}

} // namespace ld
