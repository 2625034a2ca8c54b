#include "download/MD5Store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/Config.h"
#include "app/Log.h"

namespace ld {

Md5Digest ComputePackageDigest(const uint8_t* digests, int chunkCount) {
    MD5 md5;
    const size_t total = static_cast<size_t>(chunkCount) * 16;
    for (size_t done = 0; done < total; done += 4096)
        md5.update(digests + done, std::min<size_t>(4096, total - done));
    md5.finalize();
    return *md5.raw_digest();
}

bool ComputeChecksumListOfFile(const std::string& path, std::string& list) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    // Read in 1 MiB steps so that a chunk never has to sit in memory whole.
    std::vector<char> buffer(1 << 20);
    list.clear();
    MD5 md5;
    int64_t inChunk = 0;
    for (;;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), kChunkSize - inChunk));
        size_t got = std::fread(buffer.data(), 1, want, file.get());
        if (got > 0) {
            md5.update(buffer.data(), got);
            inChunk += static_cast<int64_t>(got);
        }
        bool atEnd = got < want;
        if (inChunk == kChunkSize || (atEnd && inChunk > 0)) {
            md5.finalize();
            Md5Digest digest = *md5.raw_digest();
            list.append(reinterpret_cast<const char*>(digest.data()), digest.size());
            md5.Reset();
            inChunk = 0;
        }
        if (atEnd) return !std::ferror(file.get());
    }
}

CMD5Store::~CMD5Store() {
    StopHashing(true);
}

bool CMD5Store::Init(const std::string& packagePath, int64_t size) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (size <= 0 || ChunkCountOf(size) > INT32_MAX / 20) return false;
    if (m_hasher.IsRunning()) {
        lock.unlock();
        StopHasher();
        lock.lock();
    }
    UnmapLocked(true);
    m_packagePath = packagePath;
    m_size = size;
    m_pieceCount = PieceCountOf(size);
    m_chunkCount = static_cast<int>(ChunkCountOf(size));
    const std::string path = packagePath + ".md5";
    const off_t length = static_cast<off_t>(m_chunkCount) * sizeof(ChunkRecord);
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) return false;
    struct stat st {};
    bool ok = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(m_fd, &st) == 0;
    // Whole records only: a record cut off by a crash would hold a digest with zero bytes in it,
    // and anything beyond the chunk count belongs to no chunk.
    const off_t whole = std::min<off_t>(st.st_size - st.st_size % static_cast<off_t>(sizeof(ChunkRecord)), length);
    ok = ok && (st.st_size == length || (::ftruncate(m_fd, whole) == 0 && ::ftruncate(m_fd, length) == 0));
    ok = ok && ::posix_fallocate(m_fd, 0, length) == 0;
    void* view =
        ok ? ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0) : MAP_FAILED;
    if (view == MAP_FAILED) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_records = static_cast<ChunkRecord*>(view);
    for (int i = 0; i < m_chunkCount; ++i) {
        // Verified bytes are only a cache of the progress record; keep them in range.
        int64_t chunkLength = ChunkLength(i, size);
        if (m_records[i].verified > static_cast<uint64_t>(kChunkSize)) m_records[i].verified = 0;
        if (m_records[i].verified % kPieceSize != 0 && m_records[i].verified < chunkLength) m_records[i].verified = 0;
    }
    m_onDisk.assign(static_cast<size_t>(BitmapBytesOf(m_pieceCount)), 0);
    m_hashes.clear();
    m_hashes.resize(static_cast<size_t>(m_chunkCount));
    m_drops.clear();
    m_nextPick = 0;
    RecomputePackageLocked();
    lock.unlock();
    if (!m_hasher.Start(false)) {
        std::lock_guard<std::mutex> relock(m_lock);
        UnmapLocked(false);
        return false;
    }
    DebugLogF("校验类初始化成功: %s", packagePath.c_str());
    return true;
}

bool CMD5Store::IsCompleteLocked(int chunk) const {
    return static_cast<int64_t>(m_records[chunk].verified) >= ChunkLength(chunk, m_size);
}

void CMD5Store::UpdateVerifiedLocked(int chunk, const uint8_t* written) {
    const auto* header = reinterpret_cast<const ProgressHeader*>(written);
    const uint8_t* bits = written + kProgressHeaderSize;
    const int64_t first = static_cast<int64_t>(chunk) * kPiecesPerChunk;
    const int64_t end = std::min<int64_t>(first + kPiecesPerChunk, header->pieceCount);
    int64_t from = first + m_records[chunk].verified / kPieceSize;
    if (from > end) from = end;
    const int64_t clear = NextClearBit(bits, from, end);
    m_records[chunk].verified = static_cast<uint32_t>((clear - first) * kPieceSize);
}

// Durable pieces are written pieces: the hashing thread may read them (a resumed download, a test
// that writes the package file itself). Their being durable says nothing about a rewrite, so no
// hash starts over here.
void CMD5Store::TakeDurableLocked(int chunk, const uint8_t* written) {
    const uint8_t* bits = written + kProgressHeaderSize;
    // A chunk is a whole number of bitmap bytes (16384 pieces) but the last one may be shorter.
    const int64_t firstByte = static_cast<int64_t>(chunk) * (kPiecesPerChunk / 8);
    const int64_t endByte = std::min<int64_t>(firstByte + kPiecesPerChunk / 8, BitmapBytesOf(m_pieceCount));
    bool more = false;
    for (int64_t byte = firstByte; byte < endByte; ++byte) {
        const uint8_t add = bits[byte] & static_cast<uint8_t>(~m_onDisk[static_cast<size_t>(byte)]);
        if (add == 0) continue;
        m_onDisk[static_cast<size_t>(byte)] |= add;
        more = true;
    }
    if (more) m_work.notify_all();
}

void CMD5Store::RestartHashLocked(int chunk) {
    ChunkHash& hash = m_hashes[static_cast<size_t>(chunk)];
    hash.md5.Reset();
    hash.hashed = 0;
    hash.done = false;
    hash.digest = {};
    ++hash.generation;
}

void CMD5Store::TryStoreLocked(int chunk) {
    const ChunkHash& hash = m_hashes[static_cast<size_t>(chunk)];
    if (!hash.done || !IsCompleteLocked(chunk)) return;
    if (std::memcmp(m_records[chunk].digest, hash.digest.data(), 16) == 0) return;
    std::memcpy(m_records[chunk].digest, hash.digest.data(), 16);
    RecomputePackageLocked();
    DebugLogF("写入第 %d 块MD5: %s, 完成 %d/%d", chunk, DigestToText(hash.digest).c_str(), m_digestCount, m_chunkCount);
    m_drops.push_back(chunk);
    m_work.notify_all();
}

void CMD5Store::RecomputePackageLocked() {
    int count = 0;
    for (int i = 0; i < m_chunkCount; ++i) {
        Md5Digest digest;
        std::memcpy(digest.data(), m_records[i].digest, 16);
        if (!IsZeroDigest(digest)) ++count;
    }
    m_digestCount = count;
    if (count < m_chunkCount) {
        m_ready = false;
        m_packageDigest = {};
        return;
    }
    // Records are 20 bytes apart; gather the digests (16 bytes each) in a stack block per 256.
    MD5 md5;
    uint8_t block[4096];
    for (int i = 0; i < m_chunkCount;) {
        int n = 0;
        for (; n < 256 && i < m_chunkCount; ++n, ++i)
            std::memcpy(block + static_cast<ptrdiff_t>(n) * 16, m_records[i].digest, 16);
        md5.update(block, static_cast<size_t>(n) * 16);
    }
    md5.finalize();
    m_packageDigest = *md5.raw_digest();
    m_ready = true;
    DebugLogF("文件MD5: %s", DigestToText(m_packageDigest).c_str());
}

void CMD5Store::OnDataWritten(int64_t offset, int64_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr || offset < 0 || length <= 0 || offset >= m_size) return;
    const int64_t first = offset / kPieceSize;
    const int64_t end = std::min<int64_t>(m_pieceCount, (offset + length + kPieceSize - 1) / kPieceSize);
    for (int64_t chunk = first / kPiecesPerChunk; chunk <= (end - 1) / kPiecesPerChunk; ++chunk) {
        ChunkHash& hash = m_hashes[static_cast<size_t>(chunk)];
        const int64_t chunkStart = chunk * kChunkSize;
        // Bytes below the hashed position changed: the running hash no longer describes the chunk,
        // and neither does a digest already stored for it.
        if (std::max(offset, chunkStart) < chunkStart + hash.hashed) {
            RestartHashLocked(static_cast<int>(chunk));
            Md5Digest stored;
            std::memcpy(stored.data(), m_records[chunk].digest, 16);
            if (!IsZeroDigest(stored)) {
                std::memset(m_records[chunk].digest, 0, 16);
                RecomputePackageLocked();
            }
        }
    }
    for (int64_t piece = first; piece < end; ++piece)
        SetBit(m_onDisk.data(), piece);
    m_work.notify_all();
}

void CMD5Store::OnBlockWritten(int64_t offset, const uint8_t* written) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr || offset < 0) return;
    const int64_t chunk = offset / kChunkSize;
    if (chunk >= m_chunkCount) return;
    UpdateVerifiedLocked(static_cast<int>(chunk), written);
    TakeDurableLocked(static_cast<int>(chunk), written);
    TryStoreLocked(static_cast<int>(chunk));
}

bool CMD5Store::EnsureDigests(const uint8_t* written) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ready) return true;
    if (m_records == nullptr) return false;
    for (int i = 0; i < m_chunkCount; ++i) {
        if (!IsCompleteLocked(i)) {
            UpdateVerifiedLocked(i, written);
            TakeDurableLocked(i, written);
        }
        TryStoreLocked(i);
    }
    RecomputePackageLocked();
    return m_ready;
}

void CMD5Store::ResetChunk(int64_t offset) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr || offset < 0 || offset / kChunkSize >= m_chunkCount) return;
    const int chunk = static_cast<int>(offset / kChunkSize);
    std::memset(&m_records[chunk], 0, sizeof(ChunkRecord));
    // The chunk's bytes are fetched again: until they are written anew, nothing of it is hashed.
    const int64_t firstByte = static_cast<int64_t>(chunk) * (kPiecesPerChunk / 8);
    const int64_t endByte = std::min<int64_t>(firstByte + kPiecesPerChunk / 8, BitmapBytesOf(m_pieceCount));
    std::memset(m_onDisk.data() + firstByte, 0, static_cast<size_t>(endByte - firstByte));
    RestartHashLocked(chunk);
    m_packageDigest = {};
    RecomputePackageLocked();
}

void CMD5Store::Reconcile(const uint8_t* written) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr) return;
    bool changed = false;
    std::fill(m_onDisk.begin(), m_onDisk.end(), 0);
    for (int i = 0; i < m_chunkCount; ++i) {
        RestartHashLocked(i);
        if (written != nullptr) {
            // Recount from the chunk start: the record may be older or newer than the bitmap.
            m_records[i].verified = 0;
            UpdateVerifiedLocked(i, written);
            TakeDurableLocked(i, written);
            Md5Digest digest;
            std::memcpy(digest.data(), m_records[i].digest, 16);
            if (IsCompleteLocked(i) && !IsZeroDigest(digest)) {
                // Stored only after the chunk was durable and hashed: no need to read it again.
                ChunkHash& hash = m_hashes[static_cast<size_t>(i)];
                hash.hashed = ChunkLength(i, m_size);
                hash.done = true;
                hash.digest = digest;
                continue;
            }
            if (IsCompleteLocked(i)) continue;
        }
        Md5Digest digest;
        std::memcpy(digest.data(), m_records[i].digest, 16);
        if (!IsZeroDigest(digest) || m_records[i].verified != 0) changed = true;
        std::memset(m_records[i].digest, 0, 16);
        if (written == nullptr) m_records[i].verified = 0;
    }
    if (changed) ::msync(m_records, static_cast<size_t>(m_chunkCount) * sizeof(ChunkRecord), MS_SYNC);
    RecomputePackageLocked();
    m_work.notify_all();
}

void CMD5Store::UnmapLocked(bool flush) {
    if (m_records != nullptr) {
        const size_t length = static_cast<size_t>(m_chunkCount) * sizeof(ChunkRecord);
        if (flush) ::msync(m_records, length, MS_SYNC);
        ::munmap(m_records, length);
        m_records = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CMD5Store::StopHashing(bool flush) {
    // The hashing thread stores into the records; it must be gone before they are unmapped. It
    // stops within one read of at most 1 MiB.
    StopHasher();
    std::lock_guard<std::mutex> lock(m_lock);
    UnmapLocked(flush);
}

void CMD5Store::StopHasher() {
    m_hasher.RequestStop();
    m_hasher.Stop(CThread::kNoTimeLimit);
}

void CMD5Store::WakeHasher() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_work.notify_all();
}

// The next bytes to hash: the chunks are taken in turn from the one after the last job, so that
// the three connections' chunks advance together and each is read soon after it was written.
bool CMD5Store::PickJobLocked(HashJob& job) {
    if (m_records == nullptr) return false;
    if (!m_drops.empty()) {
        const int chunk = m_drops.back();
        m_drops.pop_back();
        job.drop = true;
        job.chunk = chunk;
        job.offset = static_cast<int64_t>(chunk) * kChunkSize;
        job.length = ChunkLength(chunk, m_size);
        return true;
    }
    for (int n = 0; n < m_chunkCount; ++n) {
        const int chunk = (m_nextPick + n) % m_chunkCount;
        ChunkHash& hash = m_hashes[static_cast<size_t>(chunk)];
        if (hash.busy) continue; // already taken in this turn
        const int64_t ready = ReadyBytesLocked(chunk);
        if (ready <= hash.hashed) continue;
        hash.busy = true;
        job.drop = false;
        job.chunk = chunk;
        job.generation = hash.generation;
        job.offset = static_cast<int64_t>(chunk) * kChunkSize + hash.hashed;
        job.length = std::min<int64_t>(ready - hash.hashed, kWindowSize);
        job.md5 = hash.md5;
        m_nextPick = chunk + 1 < m_chunkCount ? chunk + 1 : 0;
        return true;
    }
    return false;
}

// Bytes of `chunk` from its start that are written without a gap (its hashed bytes at least).
int64_t CMD5Store::ReadyBytesLocked(int chunk) const {
    const ChunkHash& hash = m_hashes[static_cast<size_t>(chunk)];
    if (hash.done) return hash.hashed;
    const int64_t first = static_cast<int64_t>(chunk) * kPiecesPerChunk;
    const int64_t end = std::min<int64_t>(first + kPiecesPerChunk, m_pieceCount);
    const int64_t frontier = NextClearBit(m_onDisk.data(), first + hash.hashed / kPieceSize, end);
    return std::min<int64_t>((frontier - first) * kPieceSize, ChunkLength(chunk, m_size));
}

int64_t CMD5Store::PendingBytesLocked() const {
    int64_t pending = 0;
    for (int chunk = 0; chunk < m_chunkCount; ++chunk)
        pending += ReadyBytesLocked(chunk) - m_hashes[static_cast<size_t>(chunk)].hashed;
    return pending;
}

bool CMD5Store::WaitForHashing(const CThread& writer, int64_t maxPending) {
    std::unique_lock<std::mutex> lock(m_lock);
    // Short slices: a stop only sets the writer's flag, it does not signal this condition.
    while (m_records != nullptr && !writer.StopRequested() && PendingBytesLocked() > maxPending)
        m_hashed.wait_for(lock, std::chrono::milliseconds(20));
    return !writer.StopRequested();
}

int CMD5Store::WaitForJobs(const CThread& thread, HashJob* jobs, int room) {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (thread.StopRequested()) return 0;
        int count = 0;
        while (count < room && PickJobLocked(jobs[count])) {
            if (jobs[count].drop) {
                // Pages to drop come alone; the hashing jobs picked so far wait for the next turn.
                for (int i = 0; i < count; ++i)
                    m_hashes[static_cast<size_t>(jobs[i].chunk)].busy = false;
                jobs[0] = jobs[count];
                return 1;
            }
            ++count;
        }
        if (count > 0) return count;
        m_work.wait(lock);
    }
}

void CMD5Store::FinishJob(HashJob& job, bool ok) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr || job.chunk < 0 || job.chunk >= m_chunkCount) return;
    ChunkHash& hash = m_hashes[static_cast<size_t>(job.chunk)];
    hash.busy = false;
    if (!ok) return;
    m_hashed.notify_all();
    // A chunk that started over while its bytes were read may hold other bytes by now.
    const int64_t chunkStart = static_cast<int64_t>(job.chunk) * kChunkSize;
    if (hash.generation != job.generation || hash.done || chunkStart + hash.hashed != job.offset) return;
    hash.md5 = job.md5;
    hash.hashed += job.length;
    if (hash.hashed < ChunkLength(job.chunk, m_size)) return;
    hash.md5.finalize();
    hash.digest = *hash.md5.raw_digest();
    hash.done = true;
    TryStoreLocked(job.chunk);
}

bool CMD5Store::Flush() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr) return false;
    return ::msync(m_records, static_cast<size_t>(m_chunkCount) * sizeof(ChunkRecord), MS_SYNC) == 0;
}

bool CMD5Store::IsPackageDigestReady() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ready;
}

Md5Digest CMD5Store::GetPackageDigest() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packageDigest;
}

Md5Digest CMD5Store::GetChunkDigest(int chunk) {
    std::lock_guard<std::mutex> lock(m_lock);
    Md5Digest digest{};
    if (m_records != nullptr && chunk >= 0 && chunk < m_chunkCount)
        std::memcpy(digest.data(), m_records[chunk].digest, 16);
    return digest;
}

uint32_t CMD5Store::GetVerifiedBytes(int chunk) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records != nullptr && chunk >= 0 && chunk < m_chunkCount ? m_records[chunk].verified : 0;
}

int CMD5Store::DigestCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_digestCount;
}

} // namespace ld
