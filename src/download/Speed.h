#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/MonoClock.h"

namespace ld {

// A rate meter: bytes are counted as they arrive, a sample turns the bytes since the previous
// sample into a rate, and the average of the last samples is the smoothed rate shown to the
// user. With 10 samples taken every 500 milliseconds the average covers the last 5 seconds.
//
// Not thread-safe except `Add`, which any thread may call at any time (the byte total is atomic
// because `Add` runs for every received piece on the segment threads). `CLockSpeed` makes the
// rest safe too.
class CSpeed {
public:
    // `sampleCount` slots, all 0; the first sample measures from the moment of construction.
    // `clock` defaults to the system clock and must outlive the meter.
    explicit CSpeed(uint8_t sampleCount, IMonoClock* clock = nullptr);
    virtual ~CSpeed();
    CSpeed(const CSpeed&) = delete;
    CSpeed& operator=(const CSpeed&) = delete;

    // Counts `bytes` more received bytes. Lock-free; any thread.
    virtual void Add(int64_t bytes);
    // Stores the rate since the previous sample in the next slot. Does nothing when no
    // millisecond has passed since the previous sample or the meter has no slots.
    virtual void Sample();
    // The integer mean of all slots (unfilled slots count as 0), in bytes per second.
    virtual int64_t Average();
    // The rate of this run: the integer mean of the slots sampled since construction or the last
    // Clear (at most all of them), in bytes per second; 0 before the first sample. Unlike
    // Average it is not pulled down by the empty slots of a run that has just begun, nor by the
    // time before it.
    virtual int64_t RunAverage();
    // Sets every slot to 0 (a paused, failed or finished task shows no speed) and starts a new
    // run: the next sample measures from now.
    virtual void Clear();

    // Bytes counted since construction.
    int64_t Total() const { return m_total.load(std::memory_order_relaxed); }
    uint8_t SampleCount() const { return m_count; }

protected:
    uint8_t m_count;      // number of slots; 0 means the meter keeps no samples
    uint8_t m_index = 0;  // slot the next sample goes to
    uint8_t m_filled = 0; // slots sampled since the run began, at most m_count
    std::unique_ptr<int32_t[]> m_samples;
    std::atomic<int64_t> m_total{0}; // every byte passed to Add
    int64_t m_lastTotal = 0;         // m_total at the last sample
    int64_t m_lastTick;              // millisecond tick of the last sample
    IMonoClock& m_clock;
};

} // namespace ld
