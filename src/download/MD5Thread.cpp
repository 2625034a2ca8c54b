#include "download/MD5Thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <new>

#include "app/Log.h"
#include "download/DownUnits.h"
#include "download/MD5Store.h"

namespace ld {
namespace {

constexpr size_t kHashStep = 4096;
// Bytes read from the package file per step of a chunk.
constexpr int64_t kReadStep = 1048576;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ReadChunk(int fd, uint8_t* buffer, int64_t length, int64_t position) {
    while (length > 0) {
        ssize_t n = ::pread(fd, buffer, static_cast<size_t>(length), position);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        position += n;
        length -= n;
    }
    return true;
}

} // namespace

CMD5Thread::~CMD5Thread() {
    Stop(kNoTimeLimit);
}

bool CMD5Thread::HashChunk(int fd, uint8_t* buffer, int64_t position, int64_t length) {
    const uint64_t epoch = m_store.ResetEpoch();
    int64_t start = NowMs();
    // The chunk is read and hashed a step at a time, so the thread needs one small buffer and the
    // page cache serves each step while it is still warm.
    MD5 md5;
    m_progress = 0;
    for (int64_t done = 0; done < length; done += kReadStep) {
        if (StopRequested()) return false;
        const int64_t step = std::min<int64_t>(kReadStep, length - done);
        if (!ReadChunk(fd, buffer, step, position + done)) return false;
        md5.update(buffer, static_cast<size_t>(step));
        m_progress.fetch_add(static_cast<int>(step / kHashStep), std::memory_order_relaxed);
    }
    md5.finalize();
    const Md5Digest digest = *md5.raw_digest();
    DebugLogF("计算MD5耗时: %d, 位置 %lld MD5: %s", static_cast<int>(NowMs() - start), static_cast<long long>(position),
              DigestToText(digest).c_str());
    m_store.StoreDigest(position, digest, epoch);
    return true;
}

void CMD5Thread::Run() {
    int64_t position = m_position.load();
    DebugLogF("开始计算MD5, 位置 %lld", static_cast<long long>(position));
    int fd = ::open(m_store.PackagePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // One buffer per run, not per chunk: the thread hashes chunk after chunk with it.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReadStep]);
    const int64_t size = m_store.Size();
    while (buffer && position >= 0 && position < size && !StopRequested()) {
        if (!HashChunk(fd, buffer.get(), position, ChunkLength(position / kChunkSize, size))) break;
        position = m_store.NextChunk();
        if (position >= 0) DebugLogF("获取到位置 %lld 下载完成", static_cast<long long>(position));
        m_position = position;
    }
    m_position = -1;
    ::close(fd);
}

} // namespace ld
