#include "download/MD5Store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    std::lock_guard<std::mutex> lock(m_lock);
    if (size <= 0 || ChunkCountOf(size) > INT32_MAX / 20) return false;
    UnmapLocked(true);
    m_packagePath = packagePath;
    m_size = size;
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
    RecomputePackageLocked();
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

void CMD5Store::RecomputePackageLocked() {
    int count = 0;
    for (int i = 0; i < m_chunkCount; ++i) {
        Md5Digest digest;
        std::memcpy(digest.data(), m_records[i].digest, 16);
        if (!IsZeroDigest(digest)) ++count;
        if (IsDebugOn()) DebugLogF("%d, %u, %s", i, m_records[i].verified, DigestToText(digest).c_str());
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

void CMD5Store::StartHashingLocked(int chunk) {
    if (m_thread.IsRunning()) {
        DebugLogF("线程正在计算, 位置: %lld 进度: %d", static_cast<long long>(m_thread.Position()),
                  m_thread.Progress());
        return;
    }
    m_thread.SetPosition(static_cast<int64_t>(chunk) * kChunkSize);
    m_thread.Start(false);
}

void CMD5Store::OnBlockWritten(int64_t offset, const uint8_t* written) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr || offset < 0) return;
    const int64_t chunk = offset / kChunkSize;
    if (chunk >= m_chunkCount) return;
    UpdateVerifiedLocked(static_cast<int>(chunk), written);
    if (!IsCompleteLocked(static_cast<int>(chunk))) return;
    DebugLogF("第 %d 块下载完成,需要计算MD5, %lld", static_cast<int>(chunk), static_cast<long long>(offset));
    StartHashingLocked(static_cast<int>(chunk));
}

bool CMD5Store::EnsureDigests(const uint8_t* written) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ready) return true;
    if (m_records == nullptr) return false;
    if (m_thread.IsRunning()) {
        DebugLogF("线程正在计算, 位置: %lld 进度: %d", static_cast<long long>(m_thread.Position()),
                  m_thread.Progress());
        return m_ready;
    }
    bool started = false;
    for (int i = 0; i < m_chunkCount; ++i) {
        if (!IsCompleteLocked(i)) UpdateVerifiedLocked(i, written);
        Md5Digest digest;
        std::memcpy(digest.data(), m_records[i].digest, 16);
        if (!started && IsCompleteLocked(i) && IsZeroDigest(digest)) {
            StartHashingLocked(i);
            started = true;
        }
    }
    if (!started) RecomputePackageLocked();
    return m_ready;
}

void CMD5Store::ResetChunk(int64_t offset) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr || offset < 0 || offset / kChunkSize >= m_chunkCount) return;
    std::memset(&m_records[offset / kChunkSize], 0, sizeof(ChunkRecord));
    ++m_resetEpoch;
    m_packageDigest = {};
    RecomputePackageLocked();
}

void CMD5Store::Reconcile(const uint8_t* written) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_records == nullptr) return;
    bool changed = false;
    for (int i = 0; i < m_chunkCount; ++i) {
        if (written != nullptr) {
            // Recount from the chunk start: the record may be older or newer than the bitmap.
            m_records[i].verified = 0;
            UpdateVerifiedLocked(i, written);
            if (IsCompleteLocked(i)) continue;
        }
        Md5Digest digest;
        std::memcpy(digest.data(), m_records[i].digest, 16);
        if (!IsZeroDigest(digest) || m_records[i].verified != 0) changed = true;
        std::memset(m_records[i].digest, 0, 16);
        if (written == nullptr) m_records[i].verified = 0;
    }
    if (changed) {
        ++m_resetEpoch;
        ::msync(m_records, static_cast<size_t>(m_chunkCount) * sizeof(ChunkRecord), MS_SYNC);
    }
    RecomputePackageLocked();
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
    m_thread.Stop(300);
    // The hashing thread stores into the records; it must be gone before they are unmapped. It
    // stops within one 4096-byte step, so this waits at most for one read of a chunk.
    m_thread.Stop(CThread::kNoTimeLimit);
    std::lock_guard<std::mutex> lock(m_lock);
    UnmapLocked(flush);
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

uint64_t CMD5Store::ResetEpoch() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_resetEpoch;
}

void CMD5Store::StoreDigest(int64_t position, const Md5Digest& digest, uint64_t epoch) {
    std::lock_guard<std::mutex> lock(m_lock);
    const int64_t chunk = position / kChunkSize;
    if (m_records == nullptr || chunk < 0 || chunk >= m_chunkCount) return;
    // A chunk reset while it was read may hold other bytes by now; its digest would be stale.
    if (epoch != m_resetEpoch || !IsCompleteLocked(static_cast<int>(chunk))) return;
    std::memcpy(m_records[chunk].digest, digest.data(), 16);
    RecomputePackageLocked();
    DebugLogF("写入第 %d 块MD5: %s, 完成 %d/%d", static_cast<int>(chunk), DigestToText(digest).c_str(), m_digestCount,
              m_chunkCount);
}

int64_t CMD5Store::NextChunk() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ready || m_records == nullptr) return -1;
    for (int i = 0; i < m_chunkCount; ++i) {
        Md5Digest digest;
        std::memcpy(digest.data(), m_records[i].digest, 16);
        if (IsCompleteLocked(i) && IsZeroDigest(digest)) return static_cast<int64_t>(i) * kChunkSize;
    }
    return -1;
}

} // namespace ld
