#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "download/SocketHTTP.h"

namespace ld {

class CDownManager;

// One range connection of a segment download. A run owns a segment of the file, from its range
// start to its range end, and fetches it with closed range requests ("bytes=A-B"), one after the
// other on the same thread, each handing its 1024-byte pieces to the manager's target, which
// stores them. A request never asks past the segment's end, and is kept short enough that a
// later split of the segment (which halves, at most divides by the manager's split divisor, what
// lies ahead of the thread) falls past its end: a server that sends until the connection ends
// then sends nothing that another thread fetches too. The manager lowers the end when it splits;
// the run then stops there. A run also ends when the target refuses a piece (the next piece is
// present), which is a normal end (code 9). The object is reused for many runs and lives as long
// as its manager.
//
class CDownThread : public CSocketHTTP {
public:
    explicit CDownThread(CDownManager& manager);
    ~CDownThread() override;

    // Starts a run over the segment [rangeStart, rangeEnd) (a multiple of 1024; an end of 0 or
    // past the file means the end of the file). A request for the whole file sends no Range line.
    // Resets the received count to 0. False when no thread could be started. Only while the
    // running flag is clear.
    bool Start(const std::string& url, int64_t rangeStart, int64_t rangeEnd = 0);

    // Manager's thread: the segment now ends at `end` (a split gave the rest to another thread).
    // Only ever lowers the end; the run stops there without asking for more.
    void LimitEnd(int64_t end);

    int64_t RangeStart() const { return m_rangeStart; }
    // The end of the segment (exclusive), as lowered by splits.
    int64_t RangeEnd() const { return m_rangeEnd.load(std::memory_order_relaxed); }
    // Body bytes handed to the target in the current (or last) run.
    int64_t Received() const { return m_received.load(std::memory_order_relaxed); }
    // Body bytes handed to the target over every run of this object.
    int64_t Delivered() const { return m_delivered.load(std::memory_order_relaxed); }
    // The piece this thread is delivering: (range start + received) / 1024.
    int64_t CurrentPiece() const { return (m_rangeStart + Received()) / 1024; }
    // The first piece of the step being handed to the target (pieces of it may still be on
    // their way into the store); every piece of the run before it is in the store.
    int64_t HandedPiece() const { return (m_rangeStart + m_stepStart.load(std::memory_order_relaxed)) / 1024; }
    // Millisecond tick (manager's clock) at which the last run failed.
    int64_t ErrorTick() const { return m_errorTick.load(std::memory_order_relaxed); }
    // True from Start until the body of the run has returned (slightly before the running flag
    // clears; the manager uses it only to know whom to wait for).
    bool IsRunActive() const { return m_runActive.load(); }
    // Waits at most `timeoutMs` for the thread of the last run to end completely.
    bool WaitRunEnd(int timeoutMs) { return WaitForEnd(timeoutMs); }

protected:
    void Run() override;
    bool OnRun(int64_t offset, const char* data, int length) override;
    void OnError(int code) override;
    // Refuses an answer that is not exactly the bytes asked for: a partial answer whose
    // Content-Range is missing, unreadable, starts or ends elsewhere or names another total, a
    // length that does not fit, or the whole file for a request that starts further in. Such
    // bytes would land at the wrong offsets, so none of them is written.
    bool ReceiveHeader() override;

private:
    // Sets up the next request of the run: from where the run has got to, up to the segment's
    // end or less (see the class comment). False when the segment is done.
    bool PlanRequest();
    std::string RangeText(int64_t first, int64_t last) const;

    CDownManager& m_manager;
    int64_t m_rangeStart = 0;
    std::atomic<int64_t> m_rangeEnd{0}; // written by the manager's thread while the run reads it
    std::atomic<int64_t> m_received{0};
    std::atomic<int64_t> m_stepStart{0}; // m_received before the step being handed over
    std::atomic<int64_t> m_delivered{0};
    std::atomic<int64_t> m_errorTick{0};
    std::atomic<bool> m_runActive{false};
    // This thread only, reset by every request: its bytes and what was wrong with its answer.
    int64_t m_requestStart = 0;
    int64_t m_requestEnd = 0; // exclusive
    bool m_sizeChanged = false;
    std::string m_problem;
};

} // namespace ld
