#pragma once

#include <atomic>
#include <cstdint>

#include "download/Speed.h"

namespace ldtest {

// The engine's time for tests: it moves only when the test moves it or when someone sleeps on
// it, so timing rules are checked without a test ever sleeping.
class CFakeClock : public ld::IMonoClock {
public:
    explicit CFakeClock(int64_t startUs = 5'000'000'000) : m_now(startUs) {}
    int64_t NowUs() override { return m_now.load(); }
    void SleepUs(int64_t us) override { m_now += us > 0 ? us : 0; }
    void AdvanceMs(int64_t ms) { m_now += ms * 1000; }

private:
    std::atomic<int64_t> m_now;
};

} // namespace ldtest
