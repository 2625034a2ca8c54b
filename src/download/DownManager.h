#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/DownThread.h"

namespace ld {

class CDStore;
class CLockSpeed;
class CSpeedLimiter;
class IMonoClock;

// What a segment scheduler needs from the task that owns it. CTask implements it; CStoreTarget
// below is the plain version over a store, a meter and the limiter.
class IDownTarget {
public:
    virtual ~IDownTarget() = default;
    // The piece handler. Called on a segment thread for every piece: applies the speed limit,
    // counts the bytes and stores the piece at the absolute `offset`. False ends the thread's run
    // (the piece was not taken, the next piece is present, or the thread was stopped).
    virtual bool WritePiece(int length, CDownThread& thread, int64_t offset, const char* data) = 0;
    // A run of consecutive pieces inside one 1 MiB window (`length` a multiple of 1024 but for
    // the file's last piece), with the same answer as WritePiece for the run's last piece: false
    // as soon as a piece is not taken or the piece after the run is present. The base hands the
    // pieces to WritePiece one by one.
    virtual bool WriteRun(int length, CDownThread& thread, int64_t offset, const char* data);
    // A copy of the store's received header and bitmap; empty when there is none (completed or
    // not openable). Manager's thread.
    virtual std::vector<uint8_t> GetBitmapCopy() = 0;
    // True while the store cannot take pieces at all (the disk refuses data). The manager then
    // starts no run: a run would be refused at its first piece, and restarting it at once would
    // hammer the server with connections. Manager's thread.
    virtual bool IsRefusingPieces() { return false; }
};

// The piece handler of a download task over its store, its speed meter and the client's
// limiter (the meter and the limiter may be null).
class CStoreTarget : public IDownTarget {
public:
    CStoreTarget(CDStore& store, CLockSpeed* meter, CSpeedLimiter* limiter)
        : m_store(store), m_meter(meter), m_limiter(limiter) {}

    bool WritePiece(int length, CDownThread& thread, int64_t offset, const char* data) override;
    bool WriteRun(int length, CDownThread& thread, int64_t offset, const char* data) override;
    std::vector<uint8_t> GetBitmapCopy() override;
    bool IsRefusingPieces() override;

private:
    CDStore& m_store;
    CLockSpeed* m_meter;
    CSpeedLimiter* m_limiter;
};

// One entry of a plan: a run of missing pieces [first, end) and the thread working in it.
struct DownRange {
    uint32_t first = 0;
    uint32_t end = 0;
    const void* thread = nullptr; // the assigned CDownThread, or none
};

// The planning steps, apart from the threads so that they can be checked on their own.
namespace downplan {

// A running thread as the gap list sees it: who it is, the piece after the bytes it has been
// handed ((range start + received) / 1024), and the first piece it may still have to deliver
// (the piece of its last byte, or its start before any byte; -1: unknown, the thread then owns
// its gap from the gap's first piece unless a lower thread does).
struct RunningThread {
    const void* thread;
    int64_t currentPiece;
    int64_t position = -1;
};

// The first runs of missing pieces of `snapshot` (24-byte progress header and bitmap), at most
// `maxGaps` plus the number of running threads, each running thread assigned to the gap that
// holds its current piece. A gap that holds several threads, or a thread that starts past the
// gap's first piece, is cut at the threads' positions, so that every thread owns only what lies
// ahead of it. Empty for an empty or malformed snapshot.
std::vector<DownRange> MakeGapList(const std::vector<uint8_t>& snapshot, size_t maxGaps,
                                   const std::vector<RunningThread>& running);

// Chooses work for `thread`: the longest unassigned gap's first piece or, failing that, a split
// point in the longest assigned gap (divided by `divisor` 1-255, aligned to 1024 pieces from the
// gap's start; gaps of 2048 pieces or fewer are never split). Updates `gaps` as the plan says and
// sets `startPiece`. False when there is nothing to give.
bool PickWork(std::vector<DownRange>& gaps, const void* thread, int divisor, uint32_t& startPiece);

// How many pieces one request of a thread asks for when `segmentPieces` lie ahead of it in its
// segment. A split cuts a gap of more than 2048 pieces at the gap's start plus a step of at least
// 1/`maxDivisor` of it, aligned down to 1024 pieces. A request no longer than that step less one
// alignment (and at least 1024 pieces) therefore always ends before any later split point, since
// the thread only moves ahead within its gap. Segments that are never split go in one request.
int64_t RequestPieces(int64_t segmentPieces, int maxDivisor);

} // namespace downplan

// The last failure of a segment run, for owners that must tell a passing network fault from
// one that no retry can mend.
struct DownFailure {
    int code = 0;              // EHttpError of the run, 0 when no run has failed
    int httpStatus = 0;        // status of the response, 0 when none was read
    int64_t contentLength = 0; // Content-Length of the response, 0 when absent
    int systemError = 0;       // errno taken with the code
    // The answer does not fit the file the task knows: the package changed size on the server,
    // or the server ignored the range and sent the whole file for a run that starts further in.
    bool sizeChanged = false;
    // What was wrong with the answer, for the user ("the server sent bytes ... when asked for
    // ..."); empty when the code and the numbers above say it all.
    std::string reason;
};

// True for failures that retrying the same URL cannot mend: a bad URL, a status outside 200-299
// other than 408, 429 and 5xx, a package whose size changed, or a successful status without a
// Content-Length (the client
// needs one).
bool IsPermanentFailure(const DownFailure& failure);

// The segment scheduler of one download: it plans which part of the file each of its threads
// fetches, from the store's bitmap of received pieces, and keeps re-planning as threads end.
// Each thread owns a segment and asks only for it (see CDownThread); a gap is split by starting a
// second thread in its middle and lowering the first one's end to where the second begins. A
// thread also stops at the first piece that is present.
//
// Threads: construction, Check, WaitForChange, the accessors and destruction belong to one
// thread (the task manager's). The target's WritePiece runs on the segment threads.
class CDownManager {
public:
    // Creates `threadCount` threads (the client uses 3) and starts them on the first plan.
    // `target` and `clock` (default: the system clock) must outlive the manager.
    CDownManager(IDownTarget& target, std::string url, int64_t size, int threadCount, IMonoClock* clock = nullptr);
    // Stops every thread (closing its connection) and waits for them to end.
    ~CDownManager();
    CDownManager(const CDownManager&) = delete;
    CDownManager& operator=(const CDownManager&) = delete;

    // Re-plans: gives idle threads new work, restarts failed threads 5 seconds after their
    // failure. Called every 500 ms while the task downloads. False when every thread has failed,
    // or when as many runs as there are threads have failed one after the other without a byte
    // arriving meanwhile (a server that fails every connection, after the header or before it,
    // would otherwise be asked again for ever); the task is then put into the download error
    // state.
    bool Check();

    // Blocks until a thread's run ends or `timeoutMs` pass, whichever is first; true when a run
    // ended. Lets an owner call Check as soon as a thread needs work instead of at its next tick.
    bool WaitForChange(int timeoutMs);

    // The most recent failure of any thread (code 0 when none failed).
    DownFailure LastFailure() const;
    // Number of threads whose run is going on.
    int RunningCount() const;

    const std::string& Url() const { return m_url; }
    int64_t Size() const { return m_size; }
    bool IsReplanning() const { return m_replan; }
    const std::vector<std::unique_ptr<CDownThread>>& Threads() const { return m_threads; }
    IDownTarget& Target() { return m_target; }
    IMonoClock& Clock() { return m_clock; }
    // The largest divisor a split may use with this many threads (see downplan::RequestPieces).
    int SplitDivisorLimit() const { return m_splitDivisorLimit; }

private:
    friend class CDownThread;

    // Segment threads: a run has ended (with `failure` when it failed).
    void OnRunEnded(const CDownThread& thread);
    void OnRunFailed(const CDownThread& thread, const DownFailure& failure);

    std::vector<DownRange> MakeGapList(size_t maxGaps, const std::vector<CDownThread*>& running);
    // Plans work for `idle` (divisor of a lone gap counted down from `firstDivisor`, 2 otherwise)
    // and only then starts each run with the end its segment has after every split of the plan,
    // and lowers the ends of running threads whose segments the plan split. False when a thread
    // was left without work.
    bool GiveWork(std::vector<DownRange>& gaps, const std::vector<CDownThread*>& idle, int firstDivisor);
    void JoinEndedRuns();

    IDownTarget& m_target;
    IMonoClock& m_clock;
    std::string m_url;
    int64_t m_size;
    int m_splitDivisorLimit = 2;
    bool m_replan = true;        // idle threads get new work even while others still run
    int64_t m_deliveredMark = 0; // manager's thread only: bytes delivered at the last check

    // Declared before the threads: the threads signal them until they are destroyed.
    mutable std::mutex m_eventLock;
    std::condition_variable m_event;
    uint64_t m_runEnds = 0;       // guarded by m_eventLock; counts ended runs
    uint64_t m_seenRunEnds = 0;   // manager's thread only
    DownFailure m_lastFailure;    // guarded by m_eventLock
    size_t m_failedRunsInRow = 0; // guarded by m_eventLock; failed runs since the last byte

    std::vector<std::unique_ptr<CDownThread>> m_threads;
};

} // namespace ld
