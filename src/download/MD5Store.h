#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "download/DownUnits.h"
#include "download/MD5Thread.h"
#include "platform/MD5.h"

namespace ld {

// One record of the chunk checksum file "P.ld.md5" (little-endian, one per chunk, in order).
struct ChunkRecord {
    uint32_t verified;  // bytes of the run of written pieces from the chunk start
    uint8_t digest[16]; // MD5 of the chunk, all zero while not computed
};
static_assert(sizeof(ChunkRecord) == 20, "a chunk checksum record is 20 bytes");

// MD5 of the chunk digests concatenated in chunk order: the digest of the whole package.
Md5Digest ComputePackageDigest(const uint8_t* digests, int chunkCount);

// The checksum list of a whole file on disk: the raw 16-byte MD5 of every 16 MiB chunk in chunk
// order (what a package server publishes beside the package). Reads in 1 MiB steps. False when
// the file cannot be read.
bool ComputeChecksumListOfFile(const std::string& path, std::string& list);

// The chunk checksums of one data store: the mapped records of "P.ld.md5" and the thread that
// hashes the chunks beside the download.
//
// Hashing follows the writes, not the syncs: the write cache reports every run it has written to
// the package file (OnDataWritten), and the hashing thread reads each chunk's bytes in order as far
// as they are written, while they are still in the page cache, keeping one running MD5 per chunk.
// So the whole package is hashed by the time its last bytes are written, and the completion test
// only compares. A chunk's digest is kept in memory until the progress record shows every piece of
// the chunk durable (OnBlockWritten); only then is it stored in its record, so a crash never
// leaves a record whose digest describes bytes the package file may not hold. Bytes written again
// below a chunk's hashed position (a repaired chunk) restart that chunk's hash, and a chunk reset
// while a step of it was being read drops that step (the chunk's generation changed).
//
// Once a chunk is durable and its digest stored, its pages are dropped from the page cache: nothing
// reads them again soon, and a multi-gigabyte download would otherwise push out what the rest of
// the system keeps there.
//
// Threads: OnDataWritten and OnBlockWritten run on the write cache's writer (under the data store's
// lock), EnsureDigests / ResetChunk / Reconcile on the task manager's thread (under the data
// store's lock), WaitForJobs / FinishJob on the hashing thread. Lock order: the data store's lock,
// then m_lock. Nothing is called out while m_lock is held.
class CMD5Store {
public:
    // One step of the hashing thread: the next bytes of a chunk to read and add to a copy of the
    // chunk's running MD5, or (`drop`) a chunk whose pages may leave the page cache.
    struct HashJob {
        int chunk = 0;
        uint64_t generation = 0;
        int64_t offset = 0;
        int64_t length = 0;
        bool drop = false;
        MD5 md5;
    };

    CMD5Store() = default;
    ~CMD5Store(); // StopHashing(true)
    CMD5Store(const CMD5Store&) = delete;
    CMD5Store& operator=(const CMD5Store&) = delete;

    // `packagePath` is "P.ld"; the records live in packagePath + ".md5". Creates the file when
    // missing, keeps the whole records of an existing one (a cut-off last record and anything
    // beyond the chunk count are dropped), maps chunk count × 20 bytes and starts the hashing
    // thread, which waits for bytes to hash.
    bool Init(const std::string& packagePath, int64_t size);

    // [offset, offset + length) was written to the package file (not necessarily durable yet).
    void OnDataWritten(int64_t offset, int64_t length);
    // `written` is the progress record (24-byte header and bitmap of durable pieces); pieces of
    // the chunk holding `offset` became durable.
    void OnBlockWritten(int64_t offset, const uint8_t* written);
    // Takes the durable pieces of `written` into account and stores the digests of chunks that
    // are hashed and durable; true when every chunk has its digest.
    bool EnsureDigests(const uint8_t* written);
    // Clears the record of the chunk holding `offset` and the package digest; its bytes are
    // hashed again once they are written again.
    void ResetChunk(int64_t offset);
    // Clears every record whose chunk the progress record does not show as fully written, and
    // starts hashing afresh from the durable pieces (none when `written` is null).
    void Reconcile(const uint8_t* written);
    // Waits while more than `maxPending` written bytes wait to be hashed, so that the download
    // does not run ahead of the hashing by more than the page cache keeps warm. Only bytes the
    // hashing thread can take now count (not those behind a gap of their chunk), so the wait
    // always ends. Writer thread; false when `writer` was asked to stop.
    bool WaitForHashing(const CThread& writer, int64_t maxPending);
    // Stops the hashing thread and unmaps the records, making them durable first when `flush`
    // is set.
    void StopHashing(bool flush);
    // Makes the records durable.
    bool Flush();

    bool IsPackageDigestReady();
    Md5Digest GetPackageDigest();
    Md5Digest GetChunkDigest(int chunk);
    uint32_t GetVerifiedBytes(int chunk);
    int ChunkCount() const { return m_chunkCount; }
    int DigestCount();
    const std::string& PackagePath() const { return m_packagePath; }
    int64_t Size() const { return m_size; }

    // The hashing thread's side. WaitForJobs takes up to `room` jobs of different chunks at once,
    // to be hashed side by side: it blocks until there is at least one and returns how many were
    // taken (0 when `thread` was asked to stop); a job that drops pages always comes alone.
    // FinishJob hands back a hashing job after its bytes were read and added (`ok`) or could not
    // be read.
    int WaitForJobs(const CThread& thread, HashJob* jobs, int room);
    void FinishJob(HashJob& job, bool ok);
    // Wakes the hashing thread (to see its stop flag).
    void WakeHasher();

private:
    // The running hash of one chunk.
    struct ChunkHash {
        MD5 md5;
        int64_t hashed = 0;      // bytes from the chunk start added to md5
        uint64_t generation = 0; // changes whenever the chunk's hash starts over
        bool done = false;       // md5 finalized into digest
        bool busy = false;       // the hashing thread holds a job of this chunk it has not finished
        Md5Digest digest{};
    };

    void UpdateVerifiedLocked(int chunk, const uint8_t* written);
    void TakeDurableLocked(int chunk, const uint8_t* written);
    bool IsCompleteLocked(int chunk) const;
    void RestartHashLocked(int chunk);
    void TryStoreLocked(int chunk);
    bool PickJobLocked(HashJob& job);
    int64_t ReadyBytesLocked(int chunk) const;
    int64_t PendingBytesLocked() const;
    void RecomputePackageLocked();
    void UnmapLocked(bool flush);
    void StopHasher();

    std::mutex m_lock;
    std::condition_variable m_work;   // signalled when bytes to hash or pages to drop appear
    std::condition_variable m_hashed; // signalled when the hashing thread finished a job
    std::string m_packagePath;
    int64_t m_size = 0;
    int64_t m_pieceCount = 0;
    int m_fd = -1;                    // guarded by m_lock
    ChunkRecord* m_records = nullptr; // guarded by m_lock; mapped
    int m_chunkCount = 0;
    int m_digestCount = 0;           // guarded by m_lock
    bool m_ready = false;            // guarded by m_lock
    Md5Digest m_packageDigest{};     // guarded by m_lock
    std::vector<uint8_t> m_onDisk;   // guarded by m_lock; pieces written to the package file
    std::vector<ChunkHash> m_hashes; // guarded by m_lock; one per chunk
    std::vector<int> m_drops;        // guarded by m_lock; chunks whose pages may be dropped
    int m_nextPick = 0;              // guarded by m_lock; chunk the hashing thread looks at first
    // One thread hashes the chunks of all connections together, their steps interleaved, faster
    // than three connections on loopback deliver. A second thread was tried: with each taking
    // fewer chunks at a time, both ran slower and the fetch took longer.
    CMD5Thread m_hasher{*this};
};

} // namespace ld
