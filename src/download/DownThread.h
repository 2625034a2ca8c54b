#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "download/SocketHTTP.h"

namespace ld {

class CDownManager;

// One range connection of a segment download. A run asks for everything from its range start to
// the end of the file and hands each 1024-byte piece to its manager's target, which stores it;
// the run ends by itself when the target refuses a piece (the next piece is already present:
// another thread's data begins there), which is the normal end of a run (code 9). The object is
// reused for many runs and lives as long as its manager.
//
// Threads: Start and the accessors belong to the manager's thread (the task manager's thread);
// OnData, OnError and Run run on the object's own thread. The manager reads the counters below
// without a lock, which is safe because a run changes them only while the running flag is set,
// and the manager starts a run only after seeing it clear.
class CDownThread : public CSocketHTTP {
public:
    explicit CDownThread(CDownManager& manager);
    ~CDownThread() override;

    // Starts a run at `rangeStart` (a multiple of 1024) with `rangeEnd` 0 (to the end of the
    // file); a range of 0 and 0 sends no Range line. Resets the received count to 0. False when
    // no thread could be started. Only while the running flag is clear.
    bool Start(const std::string& url, int64_t rangeStart, int64_t rangeEnd = 0);

    int64_t RangeStart() const { return m_rangeStart; }
    int64_t RangeEnd() const { return m_rangeEnd; }
    // Body bytes handed to the target in the current (or last) run.
    int64_t Received() const { return m_received.load(std::memory_order_relaxed); }
    // The piece this thread is delivering: (range start + received) / 1024.
    int64_t CurrentPiece() const { return (m_rangeStart + Received()) / 1024; }
    // Millisecond tick (manager's clock) at which the last run failed.
    int64_t ErrorTick() const { return m_errorTick.load(std::memory_order_relaxed); }
    // True from Start until the body of the run has returned (slightly before the running flag
    // clears; the manager uses it only to know whom to wait for).
    bool IsRunActive() const { return m_runActive.load(); }
    // Waits at most `timeoutMs` for the thread of the last run to end completely.
    bool WaitRunEnd(int timeoutMs) { return WaitForEnd(timeoutMs); }

protected:
    void Run() override;
    bool OnData(int64_t offset, const char* data, int length) override;
    void OnError(int code) override;
    // Refuses an answer whose length does not match the rest of the file from the run's start,
    // so that bytes of another file version, or of the whole file sent from its beginning, are
    // never written at this run's offsets.
    bool ReceiveHeader() override;

private:
    CDownManager& m_manager;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0; // always 0: runs end at present pieces, not at a planned end
    std::atomic<int64_t> m_received{0};
    std::atomic<int64_t> m_errorTick{0};
    std::atomic<bool> m_runActive{false};
    bool m_sizeChanged = false; // this thread only: the current run's answer did not fit the file
};

} // namespace ld
