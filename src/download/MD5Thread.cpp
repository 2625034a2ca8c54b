#include "download/MD5Thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "app/Log.h"
#include "download/MD5Store.h"

namespace ld {
namespace {

// The thread's only buffer: a job (at most 1 MiB) is read and hashed in steps of this size, small
// enough that the bytes just copied are still in the core's cache when they are hashed.
constexpr int64_t kReadStep = 256 * 1024;
constexpr int64_t kMaxJob = 1048576;

bool ReadExact(int fd, uint8_t* buffer, int64_t length, int64_t position) {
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

void CMD5Thread::RequestStop() {
    CThread::RequestStop();
    m_store.WakeHasher();
}

void CMD5Thread::Run() {
    // One buffer per lane: up to four chunks are read and hashed side by side.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReadStep * MD5::kLanes]);
    if (!buffer) return;
    // Opened at the first job: the package file exists once bytes have been written to it.
    int fd = -1;
    CMD5Store::HashJob jobs[MD5::kLanes];
    for (;;) {
        const int count = m_store.WaitForJobs(*this, jobs, MD5::kLanes);
        if (count == 0) break;
        if (fd < 0) fd = ::open(m_store.PackagePath().c_str(), O_RDONLY | O_CLOEXEC);
        if (jobs[0].drop) {
            if (fd >= 0) ::posix_fadvise(fd, jobs[0].offset, jobs[0].length, POSIX_FADV_DONTNEED);
            continue;
        }
        bool ok[MD5::kLanes];
        int64_t longest = 0;
        for (int i = 0; i < count; ++i) {
            ok[i] = fd >= 0 && jobs[i].length <= kMaxJob;
            longest = std::max(longest, jobs[i].length);
        }
        for (int64_t done = 0; done < longest; done += kReadStep) {
            MD5* contexts[MD5::kLanes];
            const uint8_t* data[MD5::kLanes];
            size_t lengths[MD5::kLanes];
            int lanes = 0;
            for (int i = 0; i < count; ++i) {
                if (!ok[i] || done >= jobs[i].length) continue;
                const int64_t step = std::min(kReadStep, jobs[i].length - done);
                uint8_t* into = buffer.get() + static_cast<size_t>(i) * kReadStep;
                ok[i] = ReadExact(fd, into, step, jobs[i].offset + done);
                if (!ok[i]) continue;
                contexts[lanes] = &jobs[i].md5;
                data[lanes] = into;
                lengths[lanes] = static_cast<size_t>(step);
                ++lanes;
            }
            MD5::UpdateLanes(contexts, data, lengths, lanes);
        }
        bool failed = false;
        for (int i = 0; i < count; ++i) {
            m_store.FinishJob(jobs[i], ok[i]);
            if (!ok[i]) {
                failed = true;
                ErrorLogF("CMD5Thread: cannot read %s at %lld", m_store.PackagePath().c_str(),
                          static_cast<long long>(jobs[i].offset));
            }
        }
        // The bytes stay unhashed; try again later rather than spin on a failing disk.
        if (failed) PauseUnlessStopped(500);
    }
    if (fd >= 0) ::close(fd);
}

} // namespace ld
