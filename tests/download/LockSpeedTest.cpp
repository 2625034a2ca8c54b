#include "download/LockSpeed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ld {
namespace {

// A clock that moves only when someone sleeps on it (or the test moves it). It records every
// sleep, and can oversleep by a fixed amount to imitate a coarse platform timer.
class CFakeClock : public IMonoClock {
public:
    int64_t NowUs() override { return m_now.load(); }
    void SleepUs(int64_t us) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sleepsUs.push_back(us);
        }
        m_now += us + m_oversleepUs;
        if (m_onSleep) m_onSleep();
    }
    std::vector<int64_t> SleepsMs() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<int64_t> ms;
        for (int64_t us : m_sleepsUs)
            ms.push_back(us / 1000);
        m_sleepsUs.clear();
        return ms;
    }

    std::atomic<int64_t> m_now{1'000'000'000};
    int64_t m_oversleepUs = 0;
    std::function<void()> m_onSleep;

private:
    std::mutex m_lock;
    std::vector<int64_t> m_sleepsUs;
};

struct CThrottleCase {
    const char* name;
    uint32_t limit;
    int64_t oversleepUs;
    int pieces;
    std::vector<int64_t> sleepsMs; // every sleep the pieces caused, in order
    int32_t credit;                // credit after the last piece
};

TEST(LockSpeedTest, ThrottleChargesEachPieceAgainstTheCredit) {
    const CThrottleCase cases[] = {
        // 100 KB/s: a piece costs 100 tenths; the first sleeps the minimum 20 ms and leaves 100.
        {"100 KB/s first piece", 100, 0, 1, {20}, 100},
        {"100 KB/s second piece rides on the credit", 100, 0, 2, {20}, 0},
        {"100 KB/s third piece sleeps again", 100, 0, 3, {20, 20}, 100},
        // 10 KB/s: a piece costs 1000 tenths and every piece sleeps 100 ms.
        {"10 KB/s", 10, 0, 3, {100, 100, 100}, 0},
        // 1000 KB/s: a piece costs 10 tenths; one 20 ms sleep pays for 20 pieces.
        {"1000 KB/s", 1000, 0, 20, {20}, 0},
        {"1000 KB/s twenty-first piece sleeps again", 1000, 0, 21, {20, 20}, 190},
        // 30 KB/s: cost 333 tenths is owed in full, so the sleep is 33 ms and the 3 tenths not
        // slept become a small debt that the next piece does not carry.
        {"30 KB/s", 30, 0, 2, {33, 33}, -3},
        // A platform that oversleeps by 5 ms turns the surplus into credit.
        {"oversleep becomes credit", 100, 5000, 1, {20}, 150},
        {"no limit", 0, 0, 1000, {}, 0},
    };
    for (const CThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeClock clock;
        clock.m_oversleepUs = c.oversleepUs;
        CSpeedLimiter limiter(&clock);
        ASSERT_TRUE(limiter.OfferLimit(c.limit));
        std::atomic<bool> stop{false};
        for (int i = 0; i < c.pieces; ++i)
            ASSERT_TRUE(limiter.Throttle(1024, stop));
        EXPECT_EQ(clock.SleepsMs(), c.sleepsMs);
        EXPECT_EQ(limiter.Credit(), c.credit);
    }
}

TEST(LockSpeedTest, ShortLastPiecesCostAsMuchAsFullOnes) {
    CFakeClock clock;
    CSpeedLimiter limiter(&clock);
    limiter.OfferLimit(10);
    std::atomic<bool> stop{false};
    limiter.Throttle(1, stop);
    EXPECT_EQ(clock.SleepsMs(), std::vector<int64_t>{100});
}

TEST(LockSpeedTest, ThroughputOverManyPiecesMatchesTheLimit) {
    for (uint32_t limit : {10u, 100u, 150u, 333u, 1000u}) {
        SCOPED_TRACE(limit);
        CFakeClock clock;
        CSpeedLimiter limiter(&clock);
        limiter.OfferLimit(limit);
        std::atomic<bool> stop{false};
        const int64_t start = clock.NowUs();
        const int pieces = static_cast<int>(limit) * 20; // 20 seconds' worth at the limit
        for (int i = 0; i < pieces; ++i)
            limiter.Throttle(1024, stop);
        const double seconds = static_cast<double>(clock.NowUs() - start) / 1e6;
        const double kbps = pieces / seconds;
        // The cost is an integer number of tenths, so the real rate sits slightly above the limit
        // (333 KB/s costs 30 tenths: 333.3 KB/s); more than 2 % off would be a fault.
        EXPECT_NEAR(kbps, limit, limit * 0.02);
    }
}

TEST(LockSpeedTest, LimitAppliesToTheSumOfAllThreads) {
    CFakeClock clock;
    CSpeedLimiter limiter(&clock);
    limiter.OfferLimit(200);
    std::atomic<bool> stop{false};
    const int64_t start = clock.NowUs();
    std::vector<std::thread> threads;
    threads.reserve(3);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i)
                limiter.Throttle(1024, stop);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds = static_cast<double>(clock.NowUs() - start) / 1e6;
    EXPECT_NEAR(1200 / seconds, 200.0, 4.0);
}

TEST(LockSpeedTest, StoppedThreadIsRefusedWithoutWaiting) {
    CFakeClock clock;
    CSpeedLimiter limiter(&clock);
    limiter.OfferLimit(10);
    std::atomic<bool> stop{true};
    EXPECT_FALSE(limiter.Throttle(1024, stop));
    EXPECT_TRUE(clock.SleepsMs().empty());
}

TEST(LockSpeedTest, StopDuringTheWaitRefusesThePiece) {
    CFakeClock clock;
    CSpeedLimiter limiter(&clock);
    limiter.OfferLimit(10);
    std::atomic<bool> stop{false};
    clock.m_onSleep = [&] { stop = true; };
    EXPECT_FALSE(limiter.Throttle(1024, stop));
    EXPECT_EQ(clock.SleepsMs(), std::vector<int64_t>{100});
}

TEST(LockSpeedTest, ResetCreditDropsTheBurst) {
    CFakeClock clock;
    clock.m_oversleepUs = 1'000'000; // a sleep that lasted a whole second
    CSpeedLimiter limiter(&clock);
    limiter.OfferLimit(100);
    std::atomic<bool> stop{false};
    limiter.Throttle(1024, stop);
    EXPECT_EQ(limiter.Credit(), 10100);
    limiter.ResetCredit();
    EXPECT_EQ(limiter.Credit(), 0);
    clock.m_oversleepUs = 0;
    clock.SleepsMs();
    limiter.Throttle(1024, stop);
    EXPECT_EQ(clock.SleepsMs(), std::vector<int64_t>{20});
}

TEST(LockSpeedTest, OfferLimitAcceptsZeroAndTenToThousand) {
    const struct {
        int64_t offered;
        bool accepted;
        uint32_t limitAfter;
    } cases[] = {
        {0, true, 0},       {5, false, 0},       {9, false, 0},      {10, true, 10},
        {1000, true, 1000}, {1001, false, 1000}, {-20, false, 1000}, {150, true, 150},
    };
    CSpeedLimiter limiter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        EXPECT_EQ(limiter.OfferLimit(c.offered), c.accepted);
        EXPECT_EQ(limiter.Limit(), c.limitAfter);
    }
}

TEST(LockSpeedTest, AllowanceFromSettingsAndAccount) {
    const struct {
        const char* downSpeed;
        const char* maxDownSpeed;
        bool signedIn;
        int64_t accountSpeed;
        int64_t allowance;
    } cases[] = {
        {"True", "200", true, 300, 200}, // own below the account's allowance wins
        {"True", "500", true, 300, 300}, // own above it does not
        {"True", "200", true, 0, 200},   // the user's own cap holds under an unlimited account
        {"False", "200", true, 0, 0},    // without it, that account is unlimited
        {"False", "200", true, 300, 300},
        {"true", "200", true, 300, 200}, // DownSpeed is compared without regard to case
        {"False", "0", false, 0, 150},   // not signed in: 150
        {"True", "0", false, 0, 150},
        {"True", "80", false, 0, 80},
        {"True", "5", false, 0, 5}, // OfferLimit refuses it: the previous limit stays
        {"True", "abc", false, 0, 150},
        {"True", "90kb", false, 0, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.downSpeed) + " " + c.maxDownSpeed);
        EXPECT_EQ(ComputeSpeedAllowance(c.downSpeed, c.maxDownSpeed, c.signedIn, c.accountSpeed), c.allowance);
    }
}

TEST(LockSpeedTest, InitialAllowance) {
    const struct {
        const char* downSpeed;
        const char* maxDownSpeed;
        int64_t allowance;
    } cases[] = {
        {"False", "80", 150}, {"True", "80", 80},
        {"True", "400", 150}, {"true", "80", 150}, // the start-up rule compares exactly
        {"True", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.downSpeed) + " " + c.maxDownSpeed);
        EXPECT_EQ(InitialSpeedAllowance(c.downSpeed, c.maxDownSpeed), c.allowance);
    }
}

} // namespace
} // namespace ld
