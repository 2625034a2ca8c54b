#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/Paths.h"

namespace ld {

std::string RuntimeFilePath(const std::string& name, const std::string& extension) {
    std::string dir = RuntimeDir();
    if (dir == "/tmp") return dir + "/" + name + "-" + std::to_string(geteuid()) + extension;
    return dir + "/" + name + extension;
}

std::string InstanceLockPath() {
    return RuntimeFilePath("Ludivane", ".lock");
}

CInstanceLock::CInstanceLock() : m_path(InstanceLockPath()) {}

CInstanceLock::CInstanceLock(std::string path) : m_path(std::move(path)) {}

CInstanceLock::~CInstanceLock() {
    Release();
}

CInstanceLock::CInstanceLock(CInstanceLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}

CInstanceLock& CInstanceLock::operator=(CInstanceLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

bool CInstanceLock::Acquire() {
    if (m_fd >= 0) return true;
    // O_CLOEXEC keeps the lock out of the games and tools the client starts: a game left
    // running after the client exits must not make the next client believe it is a second
    // instance. O_NOFOLLOW refuses a link planted in a shared /tmp.
    int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    // A lock file that belongs to someone else (possible only in a shared /tmp) would let that
    // user keep our client from ever starting, so it is treated like a file we cannot create.
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        return true;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        bool heldElsewhere = errno == EWOULDBLOCK;
        close(fd);
        return !heldElsewhere;
    }
    m_fd = fd;
    return true;
}

void CInstanceLock::Release() {
    if (m_fd < 0) return;
    // Closing the only descriptor of the open file drops the lock. The file itself stays: a
    // process that opened it a moment ago may be about to lock it, and removing it would let
    // two processes lock two different files of the same name.
    close(m_fd);
    m_fd = -1;
}

} // namespace ld
