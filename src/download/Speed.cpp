/*
 * A rate meter: Add accumulates bytes atomically, Sample turns the bytes and milliseconds since
 * the last sample into bytes per second in the next ring slot, and the averages smooth the slots.
 * m_lastTotal and m_lastTick mark where the next sample measures from.
 */
#include "download/Speed.h"

#include <cerrno>
#include <ctime>
#include <limits>

namespace ld {

CSpeed::CSpeed(uint8_t sampleCount, IMonoClock* clock)
    : m_count(sampleCount), m_samples(sampleCount ? new int32_t[sampleCount]() : nullptr),
      m_clock(clock ? *clock : SystemMonoClock()) {
    m_lastTick = m_clock.TickMs();
}

CSpeed::~CSpeed() = default;

void CSpeed::Add(int64_t bytes) {
    m_total.fetch_add(bytes, std::memory_order_relaxed);
}

void CSpeed::Sample() {
    if (m_count == 0) return;
    const int64_t now = m_clock.TickMs();
    // With the same or an earlier tick there is no sample and no division by zero; the bytes stay
    // counted for the next one.
    if (m_lastTick >= now) return;
    // Example: 1,500,000 bytes over 500 ms give 3,000,000 bytes per second.
    const int64_t total = m_total.load(std::memory_order_relaxed);
    // A loopback transfer can pass 2 GB/s, beyond a 32-bit slot: such a rate is shown as the
    // largest slot value rather than wrapping to a negative speed.
    int64_t rate = (total - m_lastTotal) * 1000 / (now - m_lastTick);
    if (rate > std::numeric_limits<int32_t>::max()) rate = std::numeric_limits<int32_t>::max();
    // A negative difference is stored as 0.
    if (rate < 0) rate = 0;
    m_samples[m_index] = static_cast<int32_t>(rate);
    m_index = static_cast<uint8_t>((m_index + 1) % m_count);
    if (m_filled < m_count) ++m_filled;
    m_lastTotal = total;
    m_lastTick = now;
}

int64_t CSpeed::Average() {
    if (m_count == 0) return 0;
    int64_t sum = 0;
    for (int i = 0; i < m_count; ++i)
        sum += m_samples[i];
    return sum / m_count;
}

int64_t CSpeed::RunAverage() {
    if (m_filled == 0) return 0;
    int64_t sum = 0;
    for (int i = 0; i < m_count; ++i)
        sum += m_samples[i];
    // Unsampled slots are 0, so the sum covers only sampled ones: 100, 200 and 300 in 10 slots
    // give 200.
    return sum / m_filled;
}

void CSpeed::Clear() {
    for (int i = 0; i < m_count; ++i)
        m_samples[i] = 0;
    m_filled = 0;
    m_lastTotal = m_total.load(std::memory_order_relaxed);
    m_lastTick = m_clock.TickMs();
}

} // namespace ld
