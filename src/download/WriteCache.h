#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/Thread.h"
#include "download/DownUnits.h"

namespace ld {

class CDStore;
class CWriteCache;

// One 1 MiB window of the package file, filled piece by piece before it is written out.
struct CacheNode {
    CacheNode* next;
    int64_t tick;   // millisecond tick of the last piece put into it
    int64_t since;  // millisecond tick of the first piece put into it: the oldest one it holds
    int64_t offset; // file offset of the window, a multiple of 1048576
    int32_t first;  // lowest piece of the window present in the node
    int32_t filled; // consecutive present pieces counted from `first`
    uint8_t bits[kPiecesPerWindow / 8];
    uint8_t data[kWindowSize];
};
static_assert(sizeof(CacheNode::bits) == 128, "a node's piece bitmap is 1024 bits");

// The writer: takes full (or idle, or final) nodes out of the cache and writes them to the
// package file.
class CWriteFileThread : public CThread {
public:
    explicit CWriteFileThread(CWriteCache& cache) : m_cache(cache) {}
    ~CWriteFileThread() override;
    void RequestStop() override; // also wakes the writer when it waits for work

protected:
    void Run() override;

private:
    CWriteCache& m_cache;
};

// The syncer: makes the written runs durable and records them in the store's progress record.
class CSyncFileThread : public CThread {
public:
    explicit CSyncFileThread(CWriteCache& cache) : m_cache(cache) {}
    ~CSyncFileThread() override;
    void RequestStop() override; // also wakes the syncer when it waits for runs

protected:
    void Run() override;

private:
    CWriteCache& m_cache;
};

// The write cache of one open data store. Segment threads put pieces into 1 MiB nodes (through
// CDStore::Write, under the store's lock); the writer thread writes nodes out.
//
// Memory. At most about kRoomNodes nodes are in use at once: segment threads ask the store for
// room (CDStore::WaitForCacheRoom) before they start a new window, and wait there, outside every
// lock, while the writer catches up. A thread that starts in the middle of a window, or that
// passed the test at the same moment as another, may take one node more, so the count stays
// below kRoomNodes plus twice the number of threads. Nodes are never freed while the cache is
// open: a written node goes to the pool and is reused, so its pages stay mapped and are not
// faulted in again for every megabyte.
//
// Durability. A node is written once it is full (every piece from its lowest one to the window's
// end is present, so a window resumed in its middle counts too), or once its oldest piece has
// waited kDurableMs, whatever the speed: a slow download fills a window in many seconds and must
// not keep them all in memory. It is written with positioned writes (pwrite) of whole runs of
// present pieces (a full node is one write), its runs are sent on to the disk at once
// (sync_file_range), and it goes back to the pool; the runs it held wait in the unsynced list.
// Once kSyncBytes are unsynced, or the oldest run has waited kSyncMs since it was written, or
// its oldest piece was received kDurableMs ago, or the package is complete, the syncer makes
// them all durable with one fdatasync of the package file, and only then are they recorded in
// the progress record; a closing store does the same on its own thread. The
// writer never waits for the disk: while a sync runs it goes on filling the page cache, so the
// segment threads are not held up by every sync. One sync per 8 MiB instead of one per node
// lets the disk take the data at full speed. A kill or a power cut loses the pieces of the last
// kDurableMs and of the sync under way, never a claimed piece. The package file is not opened with
// O_DSYNC for the same reason, and a memory mapping would only add page faults and an msync
// that does the same work. A failed write leaves its nodes in the cache unrecorded; a failed
// sync makes the store forget the runs (CDStore::ForgetReceived), because after a failed sync
// the kernel may have dropped the pages, and they are fetched again. Both tell the store
// (SetWriteError).
//
// Lock order: the store's lock, then m_lock, then the store's room lock (CDStore::OnCacheNodes).
// The writer takes m_lock only to pick, put back and recycle nodes and to take the unsynced
// list, never while it waits for the store's lock.
//
// Clocks. kDurableMs and the idle rules run on the store's clock (a test moves it); kSyncMs, which
// only gathers writes into fewer syncs, runs on the steady system clock.
class CWriteCache {
public:
    // Nodes in use above which segment threads wait before they start a new window.
    static constexpr int kRoomNodes = 12;
    // Unsynced bytes that make the writer sync at once; below that it syncs after kSyncMs.
    static constexpr int64_t kSyncBytes = 8 * int64_t{kWindowSize};
    static constexpr int kSyncMs = 500;
    // How long a received piece may wait before it is written and synced, however slowly its
    // window fills: what a kill of a slow download loses.
    static constexpr int64_t kDurableMs = 2000;

    CWriteCache();
    ~CWriteCache(); // Destroy
    CWriteCache(const CWriteCache&) = delete;
    CWriteCache& operator=(const CWriteCache&) = delete;

    // Opens (creating when missing) the package file, pre-sizes it to `size` with allocated
    // blocks (a file longer than `size` is cut to it) and starts the writer. False, with errno
    // set, when the file cannot be opened or the disk has no room for it.
    bool Open(CDStore* store, const std::string& packagePath, int64_t size);
    // Copies a run of whole pieces (the file's last may be short) that lies inside one window
    // into its node. Caller holds the store's lock. Allocates only when no
    // pooled node is left; never waits (the wait for room happens before, outside the lock).
    bool Put(int64_t offset, const char* data, int length);
    // Stops the writer and writes and syncs every node on the calling thread. False when some
    // node could not be written or synced (its pieces stay unrecorded and are dropped).
    bool FlushAll();
    // Stops the writer, drops every unwritten node and unsynced run and closes the package file.
    void Destroy();

    // Whether synced bytes leave the page cache at once (true unless something reads them back,
    // like the chunk hashing of a package with a digest). Before Open.
    void SetDropSynced(bool drop) { m_dropSynced = drop; }
    // How long a node may sit without a new piece before it is written anyway.
    void SetIdleFlushMs(int64_t ms) { m_idleFlushMs = ms; }
    // Nodes holding pieces (in the cache or being written).
    size_t NodeCount();
    // Nodes allocated so far, in use or pooled.
    size_t AllocatedNodes();
    // Rounds in which the writer looked at the cache and found nothing due (for tests and
    // diagnostics): once it has grown by two after a change, the writer has judged that change.
    uint64_t IdleRounds() const { return m_idleRounds.load(); }
    bool IsOpen() const { return m_fd >= 0; }

private:
    friend class CWriteFileThread;
    enum class ERound { Idle, Wrote, Failed, Abandoned };
    struct Run {
        int64_t offset;
        int length;
    };
    static constexpr int kMaxRoundNodes = 32;
    // Under memory pressure a partly filled node idle this long is written without waiting for
    // the idle flush, so that a cache full of abandoned windows cannot stall the threads.
    static constexpr int64_t kPressureIdleMs = 100;
    // On a test's clock, which does not wake anyone, the threads look at it this often.
    static constexpr int64_t kTestClockStepMs = 20;

    friend class CSyncFileThread;
    ERound WriteRound(const CThread* writer);
    ERound SyncRound(const CThread* syncer, bool force);
    bool WaitForWork();
    void WaitForSync();
    bool IsSyncDueLocked();
    void StopThreads(int timeoutMs);
    void Wake();
    int PickNodes(CacheNode** picked, bool all);
    void PutBack(CacheNode** nodes, int count);
    void Recycle(CacheNode** nodes, int count, const std::vector<Run>& runs);
    bool WriteNodes(CacheNode* const* nodes, int count, std::vector<Run>& runs, int& error);
    void AddRuns(const CacheNode* node, std::vector<Run>& runs) const;
    bool RecordRuns(const std::vector<Run>& runs);
    void ReportWritten(const std::vector<Run>& runs);
    void StartWriteback(const std::vector<Run>& runs);
    void DropSynced(const std::vector<Run>& runs);
    int64_t UnsyncedAgeMs();
    int64_t DurableLeftMsLocked(int64_t now) const;
    int PiecesIn(const CacheNode* node) const;
    bool IsFull(const CacheNode* node) const { return node->first + node->filled >= PiecesIn(node); }

    CDStore* m_store = nullptr;
    std::string m_path;
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_idleFlushMs = 20000;
    bool m_dropSynced = true;
    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_syncWork; // signalled when runs join the unsynced list
    CacheNode* m_head = nullptr;        // guarded by m_lock; new nodes go to the front
    bool m_fullNode = false;            // guarded by m_lock; a node became full since the last pick
    int m_busy = 0;                     // guarded by m_lock; nodes outside the pool
    std::vector<CacheNode*> m_pool;     // guarded by m_lock; free nodes kept for reuse
    std::vector<CacheNode*> m_all;      // guarded by m_lock; every node allocated, freed by Destroy
    std::vector<Run> m_unsynced;        // guarded by m_lock; written, not yet synced nor recorded
    int64_t m_unsyncedBytes = 0;        // guarded by m_lock
    int64_t m_unsyncedSinceUs = 0;      // guarded by m_lock; steady time of the oldest unsynced run
    int64_t m_unsyncedOldestTick = 0;   // guarded by m_lock; store clock tick of the oldest unsynced piece
    // The writer's last round failed: a sync that succeeds meanwhile must not clear the error.
    std::atomic<bool> m_writeFailed{false};
    std::atomic<uint64_t> m_idleRounds{0};
    CWriteFileThread m_thread{*this};
    CSyncFileThread m_syncThread{*this};
};

} // namespace ld
