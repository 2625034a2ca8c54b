#include "download/MD5Thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "app/Log.h"
#include "download/MD5Store.h"

namespace ld {
namespace {

// The most bytes one job reads; also the thread's only buffer.
constexpr int64_t kReadStep = 1048576;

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
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReadStep]);
    if (!buffer) return;
    // Opened at the first job: the package file exists once bytes have been written to it.
    int fd = -1;
    CMD5Store::HashJob job;
    while (m_store.WaitForJob(*this, job)) {
        if (fd < 0) fd = ::open(m_store.PackagePath().c_str(), O_RDONLY | O_CLOEXEC);
        if (job.drop) {
            if (fd >= 0) ::posix_fadvise(fd, job.offset, job.length, POSIX_FADV_DONTNEED);
            continue;
        }
        const bool ok = fd >= 0 && job.length <= kReadStep && ReadExact(fd, buffer.get(), job.length, job.offset);
        if (ok) job.md5.update(buffer.get(), static_cast<size_t>(job.length));
        m_store.FinishJob(job, ok);
        if (!ok) {
            ErrorLogF("CMD5Thread: cannot read %s at %lld", m_store.PackagePath().c_str(),
                      static_cast<long long>(job.offset));
            // The bytes stay unhashed; try again later rather than spin on a failing disk.
            PauseUnlessStopped(500);
        }
    }
    if (fd >= 0) ::close(fd);
}

} // namespace ld
