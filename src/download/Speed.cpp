#include "download/Speed.h"

#include <cerrno>
#include <ctime>
#include <limits>

namespace ld {
namespace {

class CSystemMonoClock final : public IMonoClock {
public:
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
    if (m_lastTick >= now) return;
    const int64_t total = m_total.load(std::memory_order_relaxed);
    // A loopback transfer can pass 2 GB/s, beyond a 32-bit slot: such a rate is shown as the
    // largest slot value rather than wrapping to a negative speed.
    int64_t rate = (total - m_lastTotal) * 1000 / (now - m_lastTick);
    if (rate > std::numeric_limits<int32_t>::max()) rate = std::numeric_limits<int32_t>::max();
    if (rate < 0) rate = 0;
    m_samples[m_index] = static_cast<int32_t>(rate);
    m_index = static_cast<uint8_t>((m_index + 1) % m_count);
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

void CSpeed::Clear() {
    for (int i = 0; i < m_count; ++i)
        m_samples[i] = 0;
}

} // namespace ld
