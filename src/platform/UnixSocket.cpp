#include "platform/UnixSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ld {

bool MakeUnixAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == geteuid();
}

bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{fd, events, 0};
        const int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

int ListenOnPrivateSocket(const std::string& path, SocketFileId* id) {
    sockaddr_un addr{};
    if (!MakeUnixAddress(path, addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A socket file left by an owner that died cannot be bound again.
    unlink(path.c_str());
    struct stat st {};
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    chmod(path.c_str(), 0600) == 0 && lstat(path.c_str(), &st) == 0 && listen(fd, 16) == 0;
    if (!ok) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return fd;
}

void RemoveOwnSocketFile(const std::string& path, const SocketFileId& id) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) unlink(path.c_str());
}

} // namespace ld
