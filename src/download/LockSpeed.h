#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "download/Speed.h"

namespace ld {

class CThread;

// A rate meter that the segment threads feed and the task manager's thread samples and reads at
// the same time. `Add` stays lock-free (the total is atomic, and it runs once per piece); the
// slots are changed and read under the meter's lock.
class CLockSpeed : public CSpeed {
public:
    explicit CLockSpeed(uint8_t sampleCount, IMonoClock* clock = nullptr) : CSpeed(sampleCount, clock) {}

    void Sample() override;
    int64_t Average() override;
    int64_t RunAverage() override;
    void Clear() override;

private:
    std::mutex m_lock; // guards the slots, the slot index and the last-sample fields
};

// The client-wide download speed limit. Every delivering segment thread of every task passes
// each piece through `Throttle`, which charges a fixed cost per piece against a credit and, when
// the credit runs out, sleeps with the limiter's lock held, so all threads wait in turn and the
// limit applies to their sum. The lock is the limiter's own: it is never taken together with the
// task-list lock.
class CSpeedLimiter {
public:
    // `clock` defaults to the system clock and must outlive the limiter.
    explicit CSpeedLimiter(IMonoClock* clock = nullptr);
    CSpeedLimiter(const CSpeedLimiter&) = delete;
    CSpeedLimiter& operator=(const CSpeedLimiter&) = delete;

    // Takes `kbps` as the limit when it is 0 (no limit) or between 10 and 1000 inclusive and
    // returns true; any other value leaves the limit as it is and returns false.
    bool OfferLimit(int64_t kbps);
    // The limit in KB/s, 0 for none. Read without the lock: a change applies from the next piece.
    uint32_t Limit() const { return m_limit.load(std::memory_order_relaxed); }

    // Delays the calling segment thread as the limit requires before it stores a piece of
    // `length` bytes. Every piece costs the same whatever its length. Returns false when the
    // thread has been asked to stop (then the piece must not be stored). Called on segment threads.
    bool Throttle(int length, const CThread& thread);
    // The same with the stop flag given directly (for callers that are not `CThread`s).
    bool Throttle(int length, const std::atomic<bool>& stopFlag);

    // Drops any credit; the task manager calls it when a tick finds no task downloading, so a
    // pause does not leave a burst behind.
    void ResetCredit();
    // The credit in tenths of a millisecond (for tests and diagnostics).
    int32_t Credit();

    // Tenths of a millisecond one piece costs at `kbps`: the time 1024 bytes take at the limit.
    static int32_t PieceCost(uint32_t kbps) { return kbps ? static_cast<int32_t>(10000 / kbps) : 0; }

private:
    template <class StopTest> bool ThrottleWith(const StopTest& stopped);

    IMonoClock& m_clock;
    std::atomic<uint32_t> m_limit{0};
    std::mutex m_lock;
    int32_t m_credit = 0; // guarded by m_lock; tenths of a millisecond
};

// The limit the user's settings and the account allow (ApplySpeedLimit). `downSpeed` and
// `maxDownSpeed` are the client configuration values DownSpeed and MaxDownSpeed; `accountSpeed`
// is the signed-in account's "downloadspeed". Not signed in, the allowance is 150 KB/s. The own
// value, when set, lowers the allowance when below it and caps an unlimited account (allowance 0);
// a result of 0 means no limit.
// The result is meant for `CSpeedLimiter::OfferLimit`, which ignores values it does not accept.
int64_t ComputeSpeedAllowance(const std::string& downSpeed, const std::string& maxDownSpeed, bool signedIn,
                              int64_t accountSpeed);
// The limit set at start-up before any sign-in: 150, or the own value when DownSpeed is exactly
// "True" (lowered to 150 when above).
int64_t InitialSpeedAllowance(const std::string& downSpeed, const std::string& maxDownSpeed);

} // namespace ld
