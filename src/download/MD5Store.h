#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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
// hashes complete chunks. A chunk's record is trusted only while the progress record shows all of
// its pieces written (Reconcile), and a digest is stored only if its chunk was not reset while it
// was being computed.
//
// Threads: OnBlockWritten runs on the write cache's writer (under the data store's lock),
// EnsureDigests / ResetChunk / Reconcile on the task manager's thread (under the data store's
// lock), StoreDigest / NextChunk on the hashing thread. Lock order: the data store's lock, then
// m_lock. Nothing is called out while m_lock is held except starting the hashing thread.
class CMD5Store {
public:
    CMD5Store() = default;
    ~CMD5Store(); // StopHashing(true)
    CMD5Store(const CMD5Store&) = delete;
    CMD5Store& operator=(const CMD5Store&) = delete;

    // `packagePath` is "P.ld"; the records live in packagePath + ".md5". Creates the file when
    // missing, keeps the whole records of an existing one (a cut-off last record and anything
    // beyond the chunk count are dropped) and maps chunk count × 20 bytes.
    bool Init(const std::string& packagePath, int64_t size);

    // `written` is the progress record (24-byte header and bitmap of durable pieces).
    void OnBlockWritten(int64_t offset, const uint8_t* written);
    // Starts hashing whatever complete chunks still lack a digest; true when every chunk has one.
    bool EnsureDigests(const uint8_t* written);
    // Clears the record of the chunk holding `offset` and the package digest.
    void ResetChunk(int64_t offset);
    // Clears every record whose chunk the progress record does not show as fully written.
    void Reconcile(const uint8_t* written);
    // Stops the hashing thread (300 ms, then it is waited for when the store goes away) and
    // unmaps the records, making them durable first when `flush` is set.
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

    // The hashing thread's side. `epoch` is ResetEpoch() taken before the chunk was read.
    uint64_t ResetEpoch();
    void StoreDigest(int64_t position, const Md5Digest& digest, uint64_t epoch);
    // Start of the next complete chunk without a digest, -1 when none (or the package is ready).
    int64_t NextChunk();

private:
    void UpdateVerifiedLocked(int chunk, const uint8_t* written);
    bool IsCompleteLocked(int chunk) const;
    void RecomputePackageLocked();
    void StartHashingLocked(int chunk);
    void UnmapLocked(bool flush);

    std::mutex m_lock;
    std::string m_packagePath;
    int64_t m_size = 0;
    int m_fd = -1;                    // guarded by m_lock
    ChunkRecord* m_records = nullptr; // guarded by m_lock; mapped
    int m_chunkCount = 0;
    int m_digestCount = 0;       // guarded by m_lock
    bool m_ready = false;        // guarded by m_lock
    Md5Digest m_packageDigest{}; // guarded by m_lock
    uint64_t m_resetEpoch = 0;   // guarded by m_lock
    CMD5Thread m_thread{*this};
};

} // namespace ld
