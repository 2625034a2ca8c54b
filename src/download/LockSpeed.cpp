#include "download/LockSpeed.h"

#include <strings.h>

#include <cstdlib>
#include <limits>

#include "app/Thread.h"

namespace ld {

void CLockSpeed::Sample() {
    std::lock_guard<std::mutex> guard(m_lock);
    CSpeed::Sample();
}

int64_t CLockSpeed::Average() {
    std::lock_guard<std::mutex> guard(m_lock);
    return CSpeed::Average();
}

int64_t CLockSpeed::RunAverage() {
    std::lock_guard<std::mutex> guard(m_lock);
    return CSpeed::RunAverage();
}

void CLockSpeed::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    CSpeed::Clear();
}

CSpeedLimiter::CSpeedLimiter(IMonoClock* clock) : m_clock(clock ? *clock : SystemMonoClock()) {}

bool CSpeedLimiter::OfferLimit(int64_t kbps) {
    if (kbps != 0 && (kbps < 10 || kbps > 1000)) return false;
    m_limit.store(static_cast<uint32_t>(kbps), std::memory_order_relaxed);
    return true;
}

template <class StopTest> bool CSpeedLimiter::ThrottleWith(const StopTest& stopped) {
    if (m_limit.load(std::memory_order_relaxed) == 0) return true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const uint32_t limit = m_limit.load(std::memory_order_relaxed);
        if (limit != 0 && !stopped()) {
            const int32_t cost = PieceCost(limit);
            if (m_credit >= cost) {
                m_credit -= cost;
            } else {
                // Sleeping at least 20 ms keeps the number of sleeps low at high limits; the
                // surplus of a short sleep becomes credit that lets the next pieces pass at once.
                const int32_t owed = m_credit > 0 ? cost - m_credit : cost;
                const int64_t sleepMs = owed <= 200 ? 20 : owed / 10;
                const int64_t start = m_clock.NowUs();
                m_clock.SleepUs(sleepMs * 1000);
                // What counts is the time really slept, measured in tenths of a millisecond.
                const int64_t sleptTenths = (m_clock.NowUs() - start) / 100;
                int64_t credit = sleptTenths - owed;
                if (credit > std::numeric_limits<int32_t>::max()) credit = std::numeric_limits<int32_t>::max();
                m_credit = static_cast<int32_t>(credit);
            }
        }
    }
    return !stopped();
}

bool CSpeedLimiter::Throttle(int /*length*/, const CThread& thread) {
    return ThrottleWith([&thread] { return thread.StopRequested(); });
}

bool CSpeedLimiter::Throttle(int /*length*/, const std::atomic<bool>& stopFlag) {
    return ThrottleWith([&stopFlag] { return stopFlag.load(std::memory_order_relaxed); });
}

void CSpeedLimiter::ResetCredit() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_credit = 0;
}

int32_t CSpeedLimiter::Credit() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_credit;
}

namespace {

// MaxDownSpeed read as a decimal number: leading blanks and a sign are allowed, reading stops at
// the first other character, and text without digits is 0.
int64_t ReadDecimal(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

} // namespace

int64_t ComputeSpeedAllowance(const std::string& downSpeed, const std::string& maxDownSpeed, bool signedIn,
                              int64_t accountSpeed) {
    const int64_t own = strcasecmp(downSpeed.c_str(), "True") == 0 ? ReadDecimal(maxDownSpeed) : 0;
    int64_t allowance = signedIn ? accountSpeed : 150;
    // The user's own cap holds under an unlimited account too: a user who asked for a limit
    // (to keep the line free for something else) gets it whatever the account allows.
    if (own != 0 && (allowance == 0 || own < allowance)) allowance = own;
    return allowance;
}

int64_t InitialSpeedAllowance(const std::string& downSpeed, const std::string& maxDownSpeed) {
    int64_t allowance = 150;
    if (downSpeed == "True") {
        allowance = ReadDecimal(maxDownSpeed);
        if (allowance > 150) allowance = 150;
    }
    return allowance;
}

} // namespace ld
