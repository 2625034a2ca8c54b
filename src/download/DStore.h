#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "download/DownUnits.h"
#include "platform/MD5.h"

namespace ld {

class CDownMD5Thread;
class CMD5Store;
class CThread;
class CWriteCache;
class IMonoClock;

// What CDStore::Create found at the final path P before it began.
enum class EFoundPackage {
    kNone,      // no file at P
    kComplete,  // P has the package's size and there is no digest to check it with: taken as is
    kChecking,  // P has the package's size: it became "P.ld" with every piece present, so its
                // chunks are hashed and checked against the digest, and damaged ones fetched again
    kReplacing, // P has another size: it is not this package, and the download replaces it
};

// The data store of one download task: the package file "P.ld", filled in place, and its
// progress record "P.ld.cfg" (24-byte header and a bitmap of 1024-byte pieces written to the
// package file), plus the chunk checksums "P.ld.md5" when the package has a digest.
//
// Two bitmaps are kept. The progress record (mapped) lists pieces that are durable in the
// package file; the received copy (memory) lists pieces that were accepted, whether still in the
// write cache or already written. A bit is set in the progress record only after the bytes it
// describes have been synced to the disk, so after a crash or a power cut the record never
// claims a piece the package file does not hold.
//
// Threads: segment threads call Write; the write cache's writer thread calls WriteFileBlock,
// FlushProgress and SetWriteError; the task manager's thread calls the rest. Lock order: a
// task's state lock, then m_lock (re-entrant), then the write cache's lock, then the checksum
// store's lock. The checksum list download never takes m_lock: its result is collected by
// GetCompleted / GetReceived on the task manager's thread.
class CDStore {
public:
    // `clock` (milliseconds for the checksum-list retry pause and idle cache nodes) defaults to
    // the system clock and must outlive the store.
    explicit CDStore(IMonoClock* clock = nullptr);
    ~CDStore(); // Close(true)
    CDStore(const CDStore&) = delete;
    CDStore& operator=(const CDStore&) = delete;

    // Prepares the store for the package whose final path is `path`. `digest` all zero means
    // the package is not verified. A file already at `path` is trusted by its size only without
    // a digest; with one it is checked chunk by chunk like downloaded bytes (EFoundPackage). The
    // side files of a package found complete are removed. Fails for a size of 0 or below, a size beyond what a progress
    // record can count, or when the files cannot be created and pre-sized (a full disk fails
    // here, not in the middle of the download).
    bool Create(const std::string& path, int64_t size, const Md5Digest& digest, const std::string& checksumListUrl);
    // The same with the digest as 32 hex digits (any other text means "no digest").
    bool Create(const std::string& path, int64_t size, std::string_view digestHex, const std::string& checksumListUrl);

    // Makes sure the progress record, the received copy and the write cache exist. True at once
    // when open. A progress record of the wrong length, of another file size, or without its
    // package file is not trusted: it is recreated empty and every piece is fetched again.
    bool Open();
    // Writes every cached node out first when `flush` is set, then releases everything. False
    // when some cached pieces could not be written (they stay unclaimed and are fetched again).
    bool Close(bool flush);

    // Accepts one piece from a segment thread. True: the piece was taken and the next piece is
    // still missing, so go on. False: stop (the next piece is present, this was the file's last
    // piece, or the piece was not taken). Any segment thread.
    bool Write(int64_t offset, const char* data, int length);
    // Accepts a run of consecutive pieces inside one 1 MiB window under one lock: the pieces up
    // to the first one already present are taken. True only when all were taken and the piece
    // after the run is still missing.
    // `taken`, when given, receives the bytes taken.
    bool WriteRun(int64_t offset, const char* data, int length, int* taken = nullptr);
    // Records [offset, offset + length) as durable in the package file. `offset` is a multiple
    // of 1024 and `length` covers whole pieces (the last piece of the file may be short). False
    // once the store is completed. Writer thread (or the closing thread).
    bool WriteFileBlock(int64_t offset, int length);
    // [offset, offset + length) reached the package file, not necessarily durable yet: the chunk
    // checksums hash it while it is in the page cache. Writer thread (or the closing thread),
    // without m_lock: the checksum store is only replaced while no write cache exists.
    void OnDataWritten(int64_t offset, int length);
    // Holds the writer while the hashing lags more than a few megabytes behind the written bytes
    // (then the cache fills and the segment threads wait for room, so the network is paced by
    // the hashing instead of filling the page cache with bytes that wait to be hashed). Writer
    // thread, without m_lock like OnDataWritten. False when `writer` was asked to stop.
    bool WaitForHashing(const CThread& writer);
    // Makes the progress record durable (msync). Writer thread after each synced round.
    bool FlushProgress();
    // Takes back pieces of [offset, offset + length) that were accepted but never became durable
    // (the package file's sync failed), so that they are fetched again. Writer thread.
    void ForgetReceived(int64_t offset, int length);
    // Waits while the write cache holds as many nodes as it may (the network outruns the disk),
    // so that a segment thread does not make it grow without bound. Segment threads call it
    // before a piece that starts a new window, outside every lock. Returns at once while a write
    // error is set. False when `thread` was asked to stop (then the piece must not be stored).
    bool WaitForCacheRoom(const CThread& thread);
    // The write cache's count of nodes in use changed; wakes threads waiting for room.
    void OnCacheNodes(int nodes);
    // Nodes the write cache has in use (for tests and diagnostics).
    int CacheNodes() const { return m_cacheNodes.load(); }
    // Rounds in which the write cache's writer found nothing due; 0 while the store is closed
    // (for tests and diagnostics).
    uint64_t CacheIdleRounds();
    // Threads now held in WaitForCacheRoom (for tests and diagnostics).
    int RoomWaiters() const { return m_roomWaiters.load(); }
    // The store's lock for the writer thread: waits for it, but gives up (returning an unlocked
    // guard) as soon as `writer` is asked to stop, because a closing thread that holds the lock
    // waits for the writer to end. Without a writer it simply locks.
    std::unique_lock<std::recursive_mutex> LockUnlessStopped(const CThread* writer);

    // Bytes accepted so far; the file size when completed; 0 when the store cannot be opened.
    int64_t GetReceived();
    // Copy of the received header and bitmap; empty when completed or not openable.
    std::vector<uint8_t> GetBitmapCopy();
    // The completion test: every piece written and, with a digest, the chunk digests agree.
    // On success the side files are deleted and "P.ld" becomes "P". Task manager's thread.
    bool GetCompleted();
    // Stops everything and deletes "P.ld", "P.ld.cfg", "P.ld.md5" and "P".
    void DeleteFiles();
    // Makes every piece of 16 MiB chunk `chunk` missing in the progress record and resets the
    // chunk's checksum. The received copy follows after a whole checksum list (OnChecksumList).
    void InvalidateChunk(int chunk);
    // Compares the server's checksum list (16 raw bytes per chunk) with the local chunk digests
    // and invalidates the chunks that differ. A list shorter than chunk count × 16 is ignored.
    void OnChecksumList(const uint8_t* list, size_t length);

    // The errno of the last failed write of cached data (0 after a successful one). While it is
    // set, Write takes no pieces, so the cache does not grow while the disk refuses data; the
    // task treats a lasting error as "create file failed". Any thread.
    int GetWriteError() const { return m_writeError.load(); }
    void SetWriteError(int error) { m_writeError.store(error); }

    // Bytes accepted so far, read without the lock (the writer's node picking uses it).
    int64_t ReceivedRelaxed() const { return m_receivedAtomic.load(std::memory_order_relaxed); }
    uint32_t GetReReceiveCount() const { return m_reReceive.load(); }
    bool IsChecksumListRunning();
    Md5Digest GetExpectedDigest();
    const std::string& GetPath() const { return m_path; }
    // What the last Create found at the final path.
    EFoundPackage FoundAtPath() const { return m_found; }
    int64_t GetSize() const { return m_size; }
    IMonoClock& Clock() const { return m_clock; }

private:
    bool OpenLocked();
    bool MapProgress(bool packagePresent, bool& reset);
    void UnmapProgress(bool flush);
    bool CloseLocked(bool flush);
    void StopChecksumWork(bool flush);
    void CollectChecksumList();
    bool AllWrittenVerifiedLocked();
    bool FinishLocked();
    bool AdoptFinishedFile();
    void RemoveSideFiles();
    void MarkWritten(int64_t piece);
    ProgressHeader* Written() const { return reinterpret_cast<ProgressHeader*>(m_map); }
    uint8_t* WrittenBits() const { return m_map + kProgressHeaderSize; }
    ProgressHeader* Received() const { return reinterpret_cast<ProgressHeader*>(m_received.get()); }
    uint8_t* ReceivedBits() const { return m_received.get() + kProgressHeaderSize; }

    IMonoClock& m_clock;
    std::string m_path; // final path P
    int64_t m_size = 0;
    std::recursive_mutex m_lock;
    std::unique_ptr<CWriteCache> m_cache; // guarded by m_lock; present while open
    std::atomic<bool> m_completed{false};
    bool m_deleted = false; // guarded by m_lock; after DeleteFiles nothing reopens
    std::atomic<uint32_t> m_reReceive{0};
    std::atomic<int64_t> m_receivedAtomic{0}; // mirror of the received total
    std::atomic<int> m_writeError{0};
    std::atomic<int> m_cacheNodes{0}; // nodes the write cache has in use
    std::atomic<int> m_roomWaiters{0};
    std::mutex m_roomLock;                 // orders OnCacheNodes' wake-up against a waiter's test
    std::condition_variable m_room;        // signalled when the cache gives nodes back
    int m_cfgFd = -1;                      // guarded by m_lock
    uint8_t* m_map = nullptr;              // guarded by m_lock; the mapped progress record
    size_t m_mapLength = 0;                // guarded by m_lock
    std::unique_ptr<uint8_t[]> m_received; // guarded by m_lock; received header + bitmap
    Md5Digest m_expectedDigest{};          // guarded by m_lock
    std::string m_checksumListUrl;
    EFoundPackage m_found = EFoundPackage::kNone; // guarded by m_lock
    // Guarded by m_lock, and replaced only while m_cache is absent, so that the writer can report
    // written bytes to it without the lock. Present with a digest.
    std::unique_ptr<CMD5Store> m_md5;
    std::unique_ptr<CDownMD5Thread> m_downMd5;  // guarded by m_lock; the running list download
    int64_t m_lastListFailTick = INT64_MIN / 2; // guarded by m_lock
};

// The checksum list beside a package: the package URL with its last three characters replaced
// by "md5" ("http://h/g.rar" → "http://h/g.md5"). Empty for a URL shorter than three characters.
std::string MakeChecksumListUrl(const std::string& packageUrl);

} // namespace ld
