#include "download/DStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "app/Log.h"
#include "app/Thread.h"
#include "download/DownMD5Thread.h"
#include "download/MD5Store.h"
#include "download/Speed.h"
#include "download/WriteCache.h"
#include "platform/FileUtil.h"

namespace ld {
namespace {

constexpr int64_t kListRetryPauseMs = 5000;
// Written bytes the hashing may lag behind: enough that a writer round never waits for the hashing
// threads while they catch up on a burst, little enough to be read back from warm pages.
constexpr int64_t kMaxHashLagBytes = 64 * int64_t{kWindowSize};

bool IsRegularFile(const std::string& path, int64_t* size = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size != nullptr) *size = st.st_size;
    return true;
}

// Makes a created, removed or renamed entry of the folder holding `path` durable.
void SyncParentFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool ReadExact(int fd, void* out, size_t length, off_t offset) {
    auto* p = static_cast<uint8_t*>(out);
    while (length > 0) {
        ssize_t n = ::pread(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string MakeChecksumListUrl(const std::string& packageUrl) {
    if (packageUrl.size() < 3) return {};
    return packageUrl.substr(0, packageUrl.size() - 3) + "md5";
}

CDStore::CDStore(IMonoClock* clock) : m_clock(clock != nullptr ? *clock : SystemMonoClock()) {}

CDStore::~CDStore() {
    Close(true);
}

bool CDStore::Create(const std::string& path, int64_t size, std::string_view digestHex,
                     const std::string& checksumListUrl) {
    return Create(path, size, TextToDigest(digestHex), checksumListUrl);
}

bool CDStore::Create(const std::string& path, int64_t size, const Md5Digest& digest,
                     const std::string& checksumListUrl) {
    DebugLogF("创建数据模块, FileName: %s Size: %lld, MD5: %s, MD5URL: %s", path.c_str(), static_cast<long long>(size),
              DigestToText(digest).c_str(), checksumListUrl.c_str());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The progress record counts pieces in a signed 32-bit field.
    if (size <= 0 || PieceCountOf(size) > INT32_MAX) return false;
    CloseLocked(true);
    StopChecksumWork(true);
    m_path = path;
    m_size = size;
    m_expectedDigest = digest;
    m_checksumListUrl = checksumListUrl;
    m_completed = false;
    m_deleted = false;
    m_receivedAtomic = 0;
    m_writeError = 0;

    m_found = EFoundPackage::kNone;

    int64_t finalSize = -1;
    if (IsRegularFile(path, &finalSize)) {
        if (finalSize != size) {
            // Not this package: the rename at the end replaces it, so a failed download leaves it.
            m_found = EFoundPackage::kReplacing;
        } else if (IsZeroDigest(digest)) {
            m_found = EFoundPackage::kComplete;
            RemoveSideFiles();
            m_completed = true;
            return true;
        } else {
            m_found = EFoundPackage::kChecking;
            if (!AdoptFinishedFile()) return false;
        }
    }
    if (!IsZeroDigest(digest)) {
        m_md5 = std::make_unique<CMD5Store>();
        if (!m_md5->Init(path + ".ld", size)) {
            m_md5.reset();
            return false;
        }
    }
    if (IsRegularFile(path + ".ld") && IsRegularFile(path + ".ld.cfg")) return true;
    return OpenLocked();
}

// A file of the package's size at P, with a digest to check it against: its size proves nothing
// (an older version, another file of the same name, a copy cut short and padded). It becomes the
// package file of a download that has every piece, with no chunk digest, so that the hashing
// thread checks every chunk, the checksum list names the damaged ones and only those are fetched
// again; a right file is renamed back without a byte fetched. The new progress record is durable
// before the rename, so a crash leaves either P as it was or "P.ld" with a record that describes
// it.
bool CDStore::AdoptFinishedFile() {
    const std::string packagePath = m_path + ".ld";
    DebugLogF("CDStore: %s has the package size; checking its chunks", m_path.c_str());
    // Digests of other bytes must not vouch for these.
    ::unlink((packagePath + ".md5").c_str());
    const int64_t pieceCount = PieceCountOf(m_size);
    std::string record(static_cast<size_t>(ProgressRecordSizeOf(m_size)), '\0');
    const ProgressHeader header{m_size, static_cast<int32_t>(pieceCount), static_cast<int32_t>(pieceCount), m_size};
    std::memcpy(record.data(), &header, sizeof header);
    auto* bits = reinterpret_cast<uint8_t*>(record.data() + kProgressHeaderSize);
    std::memset(bits, 0xFF, static_cast<size_t>(pieceCount / 8));
    for (int64_t i = pieceCount / 8 * 8; i < pieceCount; ++i)
        SetBit(bits, i);
    if (!WriteFileAtomic(packagePath + ".cfg", record)) return false;
    if (::rename(m_path.c_str(), packagePath.c_str()) != 0) return false;
    SyncParentFolder(m_path);
    return true;
}

// Removes "P.ld", "P.ld.cfg" and "P.ld.md5" beside a complete package: left by a crash between
// the rename and their removal, or by an older download of the same path.
void CDStore::RemoveSideFiles() {
    bool removed = false;
    for (const char* suffix : {".ld", ".ld.cfg", ".ld.md5"})
        removed = ::unlink((m_path + suffix).c_str()) == 0 || removed;
    if (removed) SyncParentFolder(m_path);
}

bool CDStore::Open() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return OpenLocked();
}

bool CDStore::OpenLocked() {
    if (m_map != nullptr && m_cache) return true;
    if (m_completed || m_deleted || m_size <= 0) return false;
    CloseLocked(false);
    if (!IsZeroDigest(m_expectedDigest) && !m_md5) {
        m_md5 = std::make_unique<CMD5Store>();
        if (!m_md5->Init(m_path + ".ld", m_size)) {
            m_md5.reset();
            return false;
        }
    }
    // A progress record is only worth something together with the package file it describes.
    int64_t packageLength = -1;
    const bool packagePresent = IsRegularFile(m_path + ".ld", &packageLength) && packageLength >= m_size;
    bool reset = false;
    if (!MapProgress(packagePresent, reset)) {
        ErrorLogF("CDStore::Open: cannot map %s.ld.cfg", m_path.c_str());
        UnmapProgress(false);
        return false;
    }
    m_received.reset(new (std::nothrow) uint8_t[m_mapLength]);
    if (!m_received) {
        UnmapProgress(false);
        return false;
    }
    std::memcpy(m_received.get(), m_map, m_mapLength);
    m_receivedAtomic = Received()->bytesDone;
    if (m_md5) {
        if (reset)
            m_md5->Reconcile(nullptr);
        else
            m_md5->Reconcile(m_map);
    }
    m_cache = std::make_unique<CWriteCache>();
    // With a digest the hashing thread reads the written bytes back and drops them itself.
    m_cache->SetDropSynced(!m_md5);
    if (!m_cache->Open(this, m_path + ".ld", m_size)) {
        ErrorLogF("CDStore::Open: cannot open %s.ld", m_path.c_str());
        m_cache.reset();
        m_received.reset();
        UnmapProgress(false);
        return false;
    }
    if (!packagePresent || reset) SyncParentFolder(m_path);
    return true;
}

bool CDStore::MapProgress(bool packagePresent, bool& reset) {
    const std::string cfgPath = m_path + ".ld.cfg";
    const int64_t pieceCount = PieceCountOf(m_size);
    const int64_t expected = ProgressRecordSizeOf(m_size);
    m_cfgFd = ::open(cfgPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_cfgFd < 0) return false;
    // Exclusive: a second store on the same package (in this or another process) fails to open.
    if (::flock(m_cfgFd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat st {};
    if (::fstat(m_cfgFd, &st) != 0) return false;
    ProgressHeader header{};
    bool trusted = packagePresent && st.st_size == expected && ReadExact(m_cfgFd, &header, sizeof header, 0) &&
                   header.size == m_size && header.pieceCount == pieceCount;
    if (!trusted) {
        // Wrong length, another size or no package file: every piece is fetched again.
        if (::ftruncate(m_cfgFd, 0) != 0 || ::ftruncate(m_cfgFd, expected) != 0) return false;
        reset = true;
    }
    // Allocated blocks, so that a full disk cannot make a store into the mapping fault later.
    if (int rc = ::posix_fallocate(m_cfgFd, 0, expected); rc != 0) {
        errno = rc;
        return false;
    }
    void* view = ::mmap(nullptr, static_cast<size_t>(expected), PROT_READ | PROT_WRITE, MAP_SHARED, m_cfgFd, 0);
    if (view == MAP_FAILED) return false;
    m_map = static_cast<uint8_t*>(view);
    m_mapLength = static_cast<size_t>(expected);

    // The bitmap is the truth; the header's totals are recomputed from it, so a header that
    // reached the disk at another moment than the bitmap cannot mislead.
    uint8_t* bits = WrittenBits();
    for (int64_t i = pieceCount; i < BitmapBytesOf(pieceCount) * 8; ++i)
        ClearBit(bits, i);
    int64_t done = 0;
    for (int64_t byte = 0; byte < BitmapBytesOf(pieceCount); ++byte)
        done += std::popcount(bits[byte]);
    done *= kPieceSize;
    if (pieceCount > 0 && TestBit(bits, pieceCount - 1)) done -= kPieceSize - PieceLength(pieceCount - 1, m_size);
    ProgressHeader* written = Written();
    written->size = m_size;
    written->pieceCount = static_cast<int32_t>(pieceCount);
    written->firstMissing = static_cast<int32_t>(NextClearBit(bits, 0, pieceCount));
    written->bytesDone = done;
    ::msync(m_map, reset ? m_mapLength : kProgressHeaderSize, MS_SYNC);
    return true;
}

void CDStore::UnmapProgress(bool flush) {
    if (m_map != nullptr) {
        if (flush) ::msync(m_map, m_mapLength, MS_SYNC);
        ::munmap(m_map, m_mapLength);
        m_map = nullptr;
        m_mapLength = 0;
    }
    if (m_cfgFd >= 0) {
        ::close(m_cfgFd); // also drops the flock
        m_cfgFd = -1;
    }
}

bool CDStore::Close(bool flush) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    bool ok = CloseLocked(flush);
    StopChecksumWork(true);
    return ok;
}

bool CDStore::CloseLocked(bool flush) {
    bool ok = true;
    if (m_cache) {
        if (flush) ok = m_cache->FlushAll();
        m_cache->Destroy();
        m_cache.reset();
    }
    m_received.reset();
    UnmapProgress(true);
    return ok;
}

void CDStore::StopChecksumWork(bool flush) {
    if (m_downMd5) {
        m_downMd5->Stop(300);
        m_downMd5.reset(); // waits for the thread, which never takes m_lock
    }
    if (m_md5) {
        m_md5->StopHashing(flush);
        m_md5.reset();
    }
}

std::unique_lock<std::recursive_mutex> CDStore::LockUnlessStopped(const CThread* writer) {
    std::unique_lock<std::recursive_mutex> lock(m_lock, std::defer_lock);
    if (writer == nullptr) {
        lock.lock();
        return lock;
    }
    // Segment threads hold the lock only to copy one piece, so short naps find it free soon;
    // a plain try-lock keeps the wait interruptible by the stop.
    while (!lock.try_lock()) {
        if (writer->StopRequested()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return lock;
}

bool CDStore::Write(int64_t offset, const char* data, int length) {
    if (length <= kPieceSize) return WriteRun(offset, data, length);
    uint32_t count = ++m_reReceive;
    DebugLogF("Write: Offset: %lld, Len: %d, rerecvcount: %u", static_cast<long long>(offset), length, count);
    return false;
}

bool CDStore::WriteRun(int64_t offset, const char* data, int length, int* takenBytes) {
    int taken = 0;
    if (takenBytes) *takenBytes = 0;
    if (!m_completed && offset >= 0 && offset < m_size && offset % kPieceSize == 0 && length > 0 &&
        offset / kWindowSize == (offset + length - 1) / kWindowSize && m_writeError.load() == 0) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (OpenLocked()) {
            ProgressHeader* received = Received();
            uint8_t* bits = ReceivedBits();
            const int64_t first = offset / kPieceSize;
            // The pieces taken are those up to the first one already here; a short piece only
            // as the file's last one.
            int64_t piece = first;
            while (taken < length && piece < received->pieceCount && !TestBit(bits, piece)) {
                const int pieceLength = PieceLength(piece, m_size);
                if (length - taken < pieceLength) break;
                taken += pieceLength;
                ++piece;
            }
            if (taken > 0 && m_cache->Put(offset, data, taken)) {
                for (int64_t p = first; p < piece; ++p)
                    SetBit(bits, p);
                received->bytesDone += taken;
                if (takenBytes) *takenBytes = taken;
                m_receivedAtomic.store(received->bytesDone, std::memory_order_relaxed);
                if (received->firstMissing >= first && received->firstMissing < piece)
                    received->firstMissing = static_cast<int32_t>(NextClearBit(bits, piece, received->pieceCount));
                if (taken == length) return piece < received->pieceCount && !TestBit(bits, piece);
            } else {
                taken = 0;
            }
        }
    }
    uint32_t count = ++m_reReceive;
    DebugLogF("Write: Offset: %lld, Len: %d, taken: %d, rerecvcount: %u", static_cast<long long>(offset + taken),
              length - taken, taken, count);
    return false;
}

void CDStore::MarkWritten(int64_t piece) {
    uint8_t* bits = WrittenBits();
    if (TestBit(bits, piece)) return;
    SetBit(bits, piece);
    const int length = PieceLength(piece, m_size);
    Written()->bytesDone += length;
    // Durable data is received data too, even after the received copy was reset to the written one.
    if (!TestBit(ReceivedBits(), piece)) {
        SetBit(ReceivedBits(), piece);
        Received()->bytesDone += length;
        m_receivedAtomic.store(Received()->bytesDone, std::memory_order_relaxed);
    }
}

bool CDStore::WriteFileBlock(int64_t offset, int length) {
    DebugLogF("WriteFileBlock: Offset: %lld, Len: %d", static_cast<long long>(offset), length);
    if (m_completed) return false;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_completed || !OpenLocked()) return false;
    if (offset < 0 || offset % kPieceSize != 0 || length <= 0 || offset >= m_size) return true;
    ProgressHeader* written = Written();
    const int64_t first = offset / kPieceSize;
    const int64_t end = std::min<int64_t>(written->pieceCount, (offset + length + kPieceSize - 1) / kPieceSize);
    for (int64_t piece = first; piece < end; ++piece)
        MarkWritten(piece);
    if (written->firstMissing >= first && written->firstMissing < end)
        written->firstMissing = static_cast<int32_t>(NextClearBit(WrittenBits(), end, written->pieceCount));
    ProgressHeader* received = Received();
    if (received->firstMissing >= first && received->firstMissing < end)
        received->firstMissing = static_cast<int32_t>(NextClearBit(ReceivedBits(), end, received->pieceCount));
    if (m_md5) m_md5->OnBlockWritten(offset, m_map);
    return true;
}

void CDStore::OnDataWritten(int64_t offset, int length) {
    if (m_md5) m_md5->OnDataWritten(offset, length);
}

bool CDStore::WaitForHashing(const CThread& writer) {
    return !m_md5 || m_md5->WaitForHashing(writer, kMaxHashLagBytes);
}

void CDStore::ForgetReceived(int64_t offset, int length) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_completed || m_received == nullptr || offset < 0 || offset % kPieceSize != 0 || length <= 0) return;
    ProgressHeader* received = Received();
    const int64_t first = offset / kPieceSize;
    const int64_t end = std::min<int64_t>(received->pieceCount, (offset + length + kPieceSize - 1) / kPieceSize);
    for (int64_t piece = first; piece < end; ++piece) {
        if (!TestBit(ReceivedBits(), piece) || TestBit(WrittenBits(), piece)) continue;
        ClearBit(ReceivedBits(), piece);
        received->bytesDone -= PieceLength(piece, m_size);
        if (received->firstMissing > piece) received->firstMissing = static_cast<int32_t>(piece);
    }
    m_receivedAtomic.store(received->bytesDone, std::memory_order_relaxed);
}

bool CDStore::WaitForCacheRoom(const CThread& thread) {
    if (m_cacheNodes.load(std::memory_order_relaxed) < CWriteCache::kRoomNodes) return !thread.StopRequested();
    std::unique_lock<std::mutex> lock(m_roomLock);
    ++m_roomWaiters;
    // Short slices: a stop only sets the thread's flag, it does not signal this condition.
    // A disk that refuses data frees no room; Write then refuses the piece and the run ends.
    while (m_cacheNodes.load() >= CWriteCache::kRoomNodes && !thread.StopRequested() && m_writeError.load() == 0)
        m_room.wait_for(lock, std::chrono::milliseconds(20));
    --m_roomWaiters;
    return !thread.StopRequested();
}

uint64_t CDStore::CacheIdleRounds() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_cache ? m_cache->IdleRounds() : 0;
}

void CDStore::OnCacheNodes(int nodes) {
    const int before = m_cacheNodes.exchange(nodes);
    if (nodes >= before || before < CWriteCache::kRoomNodes) return;
    std::lock_guard<std::mutex> lock(m_roomLock);
    m_room.notify_all();
}

bool CDStore::FlushProgress() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_map == nullptr) return false;
    return ::msync(m_map, m_mapLength, MS_SYNC) == 0;
}

int64_t CDStore::GetReceived() {
    if (m_completed) return m_size;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_completed) return m_size;
    CollectChecksumList();
    if (!OpenLocked()) return 0;
    return Received()->bytesDone;
}

std::vector<uint8_t> CDStore::GetBitmapCopy() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_completed || !OpenLocked()) return {};
    return std::vector<uint8_t>(m_received.get(), m_received.get() + m_mapLength);
}

bool CDStore::IsChecksumListRunning() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_downMd5 != nullptr;
}

Md5Digest CDStore::GetExpectedDigest() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_expectedDigest;
}

void CDStore::CollectChecksumList() {
    if (!m_downMd5 || m_downMd5->IsRunning()) return;
    std::vector<uint8_t> list;
    const bool arrived = m_downMd5->TakeList(list);
    m_downMd5.reset();
    if (arrived)
        OnChecksumList(list.data(), list.size());
    else
        m_lastListFailTick = m_clock.TickMs();
}

bool CDStore::AllWrittenVerifiedLocked() {
    if (!m_md5) return true;
    if (m_downMd5) return false;
    if (m_md5->EnsureDigests(m_map) && m_md5->GetPackageDigest() == m_expectedDigest) return true;
    if (!m_md5->IsPackageDigestReady()) return false;
    // Every chunk has its digest but the package digest differs: ask the server which chunks.
    if (m_clock.TickMs() - m_lastListFailTick < kListRetryPauseMs + 1) {
        DebugLogF("CDStore::GetCompleted() MD5文件下载中");
        return false;
    }
    auto download = std::make_unique<CDownMD5Thread>();
    if (download->Start(m_size, m_checksumListUrl))
        m_downMd5 = std::move(download);
    else
        m_lastListFailTick = m_clock.TickMs();
    return false;
}

// Every piece is durable (the progress record lists only synced pieces), so the package file is
// complete on the disk. The rename comes next and is made durable before the side files go: if it
// fails, the progress record still describes the package, and a crash after it leaves P with side
// files that the next Create removes after checking P.
bool CDStore::FinishLocked() {
    CloseLocked(false);
    if (m_md5) {
        m_md5->StopHashing(false);
        m_md5.reset();
    }
    if (::rename((m_path + ".ld").c_str(), m_path.c_str()) != 0) {
        ErrorLogF("CDStore::GetCompleted: rename %s.ld failed", m_path.c_str());
        return false;
    }
    SyncParentFolder(m_path);
    ::unlink((m_path + ".ld.cfg").c_str());
    ::unlink((m_path + ".ld.md5").c_str());
    SyncParentFolder(m_path);
    m_completed = true;
    return true;
}

bool CDStore::GetCompleted() {
    if (m_completed) return true;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_completed) return true;
    CollectChecksumList();
    if (!OpenLocked() || Written()->firstMissing < Written()->pieceCount) return false;
    if (!AllWrittenVerifiedLocked()) return false;
    return FinishLocked();
}

void CDStore::DeleteFiles() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_downMd5) {
        m_downMd5->Stop(300);
        m_downMd5.reset();
    }
    CloseLocked(false);
    if (m_md5) {
        m_md5->StopHashing(false);
        m_md5.reset();
    }
    m_deleted = true;
    for (const char* suffix : {".ld", ".ld.cfg", ".ld.md5", ""})
        ::unlink((m_path + suffix).c_str());
}

void CDStore::InvalidateChunk(int chunk) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (chunk < 0 || chunk >= ChunkCountOf(m_size) || !OpenLocked()) return;
    ProgressHeader* written = Written();
    const int64_t first = static_cast<int64_t>(chunk) * kPiecesPerChunk;
    const int64_t end = std::min<int64_t>(first + kPiecesPerChunk, written->pieceCount);
    if (written->firstMissing > first) written->firstMissing = static_cast<int32_t>(first);
    uint8_t* bits = WrittenBits();
    for (int64_t piece = first; piece < end; ++piece) {
        if (!TestBit(bits, piece)) continue;
        ClearBit(bits, piece);
        written->bytesDone -= PieceLength(piece, m_size);
    }
    if (m_md5) m_md5->ResetChunk(first * kPieceSize);
}

void CDStore::OnChecksumList(const uint8_t* list, size_t length) {
    DebugLogF("MD5文件下载成功");
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_md5 || !OpenLocked()) return;
    const int chunks = m_md5->ChunkCount();
    if (list == nullptr || length < static_cast<size_t>(chunks) * 16) {
        ErrorLogF("MD5文件长度不足: %zu", length);
        m_lastListFailTick = m_clock.TickMs();
        return;
    }
    int bad = 0;
    for (int i = 0; i < chunks; ++i) {
        Md5Digest local = m_md5->GetChunkDigest(i);
        Md5Digest server;
        std::memcpy(server.data(), list + static_cast<size_t>(i) * 16, 16);
        // A chunk that has no digest yet is hashed first, not condemned.
        if (IsZeroDigest(local) || local == server) continue;
        DebugLogF("第 %d 块下载错误, 需要重新下载: %s, 正确: %s", i, DigestToText(local).c_str(),
                  DigestToText(server).c_str());
        ++bad;
        InvalidateChunk(i);
    }
    DebugLogF("共 %d 块下载错误", bad);
    if (bad == 0) {
        if (m_md5->IsPackageDigestReady()) m_expectedDigest = m_md5->GetPackageDigest();
        return;
    }
    // The cleared bits reach the disk before any new data is written over the bad chunks.
    ::msync(m_map, m_mapLength, MS_SYNC);
    m_md5->Flush();
    std::memcpy(m_received.get(), m_map, m_mapLength);
    m_receivedAtomic = Received()->bytesDone;
}

} // namespace ld
