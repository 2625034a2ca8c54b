/*
 * Checks the byte-rate meters against a fake clock that moves only when a test advances it. Each
 * step counts bytes with Add, advances the clock and calls Sample, which turns the bytes counted
 * since the previous sample, over the time since then, into a bytes-per-second rate stored in a
 * ring of slots. Average is the sum of all slots over the slot count, and RunAverage is the mean
 * of the samples taken since the last Clear, up to a full ring. Total keeps every byte added, even
 * across Clear, and the last test checks the real monotonic clock.
 */
#include "download/Speed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "download/LockSpeed.h"
#include "support/FakeClock.h"

namespace ld {
namespace {

using ldtest::CFakeClock;

// One step of a meter's life: bytes counted, time passed, then a sample.
struct CStep {
    int64_t bytes;
    int64_t elapsedMs;
    int64_t average; // expected Average after the sample
};

struct CMeterCase {
    const char* name;
    uint8_t slots;
    std::vector<CStep> steps;
};

TEST(SpeedTest, SamplesAndAverageFollowTheCountedBytes) {
    // Worked example for "no time passed": 1000 B in 1000 ms fills one of two slots with 1000, so
    // Average is 500. A sample with no elapsed time leaves the slots and the 7777 pending bytes as
    // they were. The next second rates those 7777 bytes, giving slots {1000, 7777} and (1000 +
    // 7777) / 2 = 4388 after truncation.
    const CMeterCase cases[] = {
        {"one slot shows the last rate", 1, {{1000, 500, 2000}, {500, 500, 1000}, {0, 1000, 0}}},
        {"empty slots count as zero", 4, {{4000, 1000, 1000}, {4000, 1000, 2000}}},
        // Rates are integer quotients: 1000 bytes in 3 ms is 333333 bytes per second.
        {"integer division", 1, {{1000, 3, 333333}}},
        {"no time passed leaves the slots alone", 2, {{1000, 1000, 500}, {7777, 0, 500}, {0, 1000, 4388}}},
        {"the ring overwrites the oldest slot",
         2,
         {{2000, 1000, 1000}, {4000, 1000, 3000}, {0, 1000, 2000}, {0, 1000, 0}}},
        {"ten zero samples show zero",
         10,
         {{100000, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 20000},
          {0, 500, 0}}},
    };
    // Each case starts with a fresh clock and meter, so no case sees another case's slots.
    for (const CMeterCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeClock clock;
        CSpeed meter(c.slots, &clock);
        EXPECT_EQ(meter.Average(), 0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            // Bytes are added before the clock moves, so a step's bytes are rated over that step's
            // own elapsed time: 1000 B over 500 ms gives 2000 B/s.
            meter.Add(c.steps[i].bytes);
            clock.AdvanceMs(c.steps[i].elapsedMs);
            meter.Sample();
            // In the ten-slot case the first 200000 B/s sample stays in the ring through nine zero
            // samples, holding Average at 20000. Only the eleventh sample overwrites it and brings
            // Average to 0.
            EXPECT_EQ(meter.Average(), c.steps[i].average);
        }
    }
}

// The rate of a run, for the time left: the samples since the run began, whatever the slots held
// before and however few samples there are yet.
TEST(SpeedTest, RunAverageIsTheRateSinceTheRunBegan) {
    struct CRunStep {
        int64_t pausedMs; // when 0 or more: that long without samples, then Clear (a new run)
        int64_t bytes;
        int64_t elapsedMs;
        int64_t runAverage; // expected after the sample
    };
    const struct {
        const char* name;
        uint8_t slots;
        std::vector<CRunStep> steps;
    } cases[] = {
        {"the first sample is the rate, not a tenth of it", 10, {{-1, 153600, 1000, 153600}}},
        {"the mean of the samples so far", 10, {{-1, 100000, 500, 200000}, {-1, 50000, 500, 150000}}},
        {"a full ring is the plain mean", 2, {{-1, 1000, 1000, 1000}, {-1, 2000, 1000, 1500}, {-1, 4000, 1000, 3000}}},
        {"a restart measures from the restart",
         10,
         {{-1, 1048576, 1000, 1048576}, {-1, 1048576, 1000, 1048576}, {60000, 76800, 500, 153600}}},
        {"a new run knows no rate before its first sample", 10, {{-1, 1048576, 1000, 1048576}, {1000, 0, 0, 0}}},
        {"no slots", 0, {{-1, 1000, 1000, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeClock clock;
        CLockSpeed meter(c.slots, &clock);
        EXPECT_EQ(meter.RunAverage(), 0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const CRunStep& step = c.steps[i];
            // The pause before Clear lies outside every sample. In the restart case 60 s pass, yet
            // 76800 B over the next 500 ms rate at 153600 B/s rather than being spread over the
            // minute.
            if (step.pausedMs >= 0) {
                clock.AdvanceMs(step.pausedMs);
                meter.Clear();
            }
            meter.Add(step.bytes);
            clock.AdvanceMs(step.elapsedMs);
            meter.Sample();
            // Ten slots holding one sample read 153600, not 15360, because unfilled slots do not
            // count toward the run mean. A full two-slot ring gives (2000 + 4000) / 2 = 3000 once
            // its oldest slot is overwritten.
            EXPECT_EQ(meter.RunAverage(), step.runAverage);
        }
    }
}

TEST(SpeedTest, MeterWithoutSlotsIsAlwaysZero) {
    CFakeClock clock;
    CSpeed meter(0, &clock);
    meter.Add(123456);
    clock.AdvanceMs(500);
    // The meter still counts the bytes in Total even though it has no slot to hold a rate.
    meter.Sample(); // must not divide by the slot count
    EXPECT_EQ(meter.Average(), 0);
    EXPECT_EQ(meter.Total(), 123456);
}

// Ten samples of 50000 B per 500 ms fill all ten slots with 100000 B/s before Clear.
TEST(SpeedTest, ClearZeroesTheSlotsButKeepsCounting) {
    CFakeClock clock;
    CLockSpeed meter(10, &clock);
    for (int i = 0; i < 10; ++i) {
        meter.Add(50000);
        clock.AdvanceMs(500);
        meter.Sample();
    }
    EXPECT_EQ(meter.Average(), 100000);
    meter.Clear();
    EXPECT_EQ(meter.Average(), 0);
    EXPECT_EQ(meter.Total(), 500000);
    meter.Add(10000);
    clock.AdvanceMs(1000);
    meter.Sample();
    EXPECT_EQ(meter.Average(), 1000); // 10000 B/s in one of ten slots
}

// 3 << 30 bytes in one second is 3221225472 B/s, which is above INT32_MAX, so Average saturates
// instead of wrapping to a negative value.
TEST(SpeedTest, RatesBeyondThirtyTwoBitsAreCappedNotWrapped) {
    CFakeClock clock;
    CSpeed meter(1, &clock);
    meter.Add(int64_t{3} << 30); // 3 GiB in one second
    clock.AdvanceMs(1000);
    meter.Sample();
    EXPECT_EQ(meter.Average(), INT32_MAX);
}

// One thread advances the fake clock and samples while three threads each add 1024 bytes 100000
// times. The total must be exactly 307200000, so no Add may be lost to a concurrent Sample or
// Average.
TEST(SpeedTest, LockedMeterCountsEveryByteFromManyThreadsWhileSampled) {
    CFakeClock clock;
    CLockSpeed meter(10, &clock);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        // The sampler keeps running until every feeder has joined, so sampling overlaps every Add.
        while (!done.load()) {
            clock.AdvanceMs(1);
            meter.Sample();
            (void)meter.Average();
        }
    });
    std::vector<std::thread> feeders;
    feeders.reserve(3);
    for (int t = 0; t < 3; ++t) {
        feeders.emplace_back([&] {
            for (int i = 0; i < 100000; ++i)
                meter.Add(1024);
        });
    }
    for (std::thread& f : feeders)
        f.join();
    done = true;
    sampler.join();
    EXPECT_EQ(meter.Total(), int64_t{3} * 100000 * 1024);
}

// Uses the real monotonic clock: SleepUs(2000) must not return early, and the upper bound allows
// 200 ms of oversleep.
TEST(SpeedTest, SystemClockSleepsAtLeastTheTimeAsked) {
    IMonoClock& clock = SystemMonoClock();
    const int64_t start = clock.NowUs();
    clock.SleepUs(2000);
    const int64_t slept = clock.NowUs() - start;
    EXPECT_GE(slept, 2000);
    EXPECT_LT(slept, 2000 + 200000); // generous: loaded test machines oversleep
}

} // namespace
} // namespace ld
