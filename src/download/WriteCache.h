#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "download/DownUnits.h"
#include "download/Thread.h"

namespace ld {

class CDStore;
class CWriteCache;

// One 1 MiB window of the package file, filled piece by piece before it is written out.
struct CacheNode {
    CacheNode* next;
    int64_t tick;                 // millisecond tick of the last piece put into it
    int64_t offset;               // file offset of the window, a multiple of 1048576
    int32_t filled;               // consecutive present pieces counted from the window start
    uint8_t bits[kPiecesPerWindow / 8];
    uint8_t data[kWindowSize];
};
static_assert(sizeof(CacheNode::bits) == 128, "a node's piece bitmap is 1024 bits");

// The writer: takes full (or idle, or final) nodes out of the cache, writes them to the package
// file, makes them durable and records them in the store's progress record.
class CWriteFileThread : public CThread {
public:
    explicit CWriteFileThread(CWriteCache& cache) : m_cache(cache) {}
    ~CWriteFileThread() override;
    void RequestStop() override;  // also wakes the writer when it waits for work

protected:
    void Run() override;

private:
    CWriteCache& m_cache;
};

// The write cache of one open data store. Segment threads put pieces into 1 MiB nodes (through
// CDStore::Write, under the store's lock); the writer thread writes nodes out.
//
// Durability. A node is written with positioned writes (pwrite) of whole runs of present pieces
// (a full node is one write of the whole window) and every round of nodes ends with a single
// fdatasync of the package file; only then are the pieces recorded in the progress record. The
// package file is not opened with O_DSYNC: one sync per round instead of one per write lets the
// disk take a whole round at full speed, and a memory mapping would only add page faults and a
// msync that does the same work. A failed write or sync leaves the nodes in the cache unrecorded
// and tells the store (SetWriteError).
//
// Lock order: the store's lock, then m_lock. The writer takes m_lock only to pick, put back and
// recycle nodes, never while it waits for the store's lock.
class CWriteCache {
public:
    CWriteCache();
    ~CWriteCache();  // Destroy
    CWriteCache(const CWriteCache&) = delete;
    CWriteCache& operator=(const CWriteCache&) = delete;

    // Opens (creating when missing) the package file, pre-sizes it to `size` with allocated
    // blocks (a file longer than `size` is cut to it) and starts the writer. False, with errno
    // set, when the file cannot be opened or the disk has no room for it.
    bool Open(CDStore* store, const std::string& packagePath, int64_t size);
    // Copies one piece into its node. Caller holds the store's lock. Allocates only when no
    // pooled node is left.
    bool Put(int64_t offset, const char* data, int length);
    // Stops the writer and writes every node out on the calling thread. False when some node
    // could not be written (its pieces stay unrecorded and are dropped).
    bool FlushAll();
    // Stops the writer, drops every unwritten node and closes the package file.
    void Destroy();

    // How long a node may sit without a new piece before it is written anyway.
    void SetIdleFlushMs(int64_t ms) { m_idleFlushMs = ms; }
    size_t NodeCount();
    bool IsOpen() const { return m_fd >= 0; }

private:
    friend class CWriteFileThread;
    enum class ERound { Idle, Wrote, Failed, Abandoned };
    static constexpr int kMaxRoundNodes = 32;
    static constexpr size_t kPoolLimit = 16;

    ERound WriteRound(const CThread* writer);
    bool WaitForWork(int timeoutMs);
    void Wake();
    int PickNodes(CacheNode** picked, bool all);
    void PutBack(CacheNode** nodes, int count);
    void Recycle(CacheNode** nodes, int count);
    bool WriteNodes(CacheNode* const* nodes, int count, int& error);
    bool RecordNodes(CacheNode* const* nodes, int count);
    int PiecesIn(const CacheNode* node) const;
    bool IsFull(const CacheNode* node) const { return node->filled >= PiecesIn(node); }

    CDStore* m_store = nullptr;
    std::string m_path;
    int m_fd = -1;
    int64_t m_size = 0;
    int64_t m_idleFlushMs = 20000;
    std::mutex m_lock;
    std::condition_variable m_work;
    CacheNode* m_head = nullptr;        // guarded by m_lock; new nodes go to the front
    bool m_fullNode = false;            // guarded by m_lock; a node became full since the last pick
    std::vector<CacheNode*> m_pool;     // guarded by m_lock; free nodes kept for reuse
    CWriteFileThread m_thread{*this};
};

}  // namespace ld
