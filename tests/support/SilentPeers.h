#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ldtest {

// Connects to the Unix socket at `path`; a listener whose queue is full holds the connect for at
// most `timeoutMs`. The descriptor, or -1.
inline int ConnectUnix(const std::string& path, int timeoutMs = 10000) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the server has closed `fd` (an orderly end or a reset), waiting at most `timeoutMs`
// for it. Whatever the server sent first is read and thrown away.
inline bool ClosedByServer(int fd, int timeoutMs = 10000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) return false;
        if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
    }
}

// Peers that connect to a local server and then send `bytes` (nothing, or a request cut short)
// and stall: the shape of a stuck or hostile local process.
class CSilentPeers {
public:
    CSilentPeers() = default;
    ~CSilentPeers() { CloseAll(); }
    CSilentPeers(const CSilentPeers&) = delete;
    CSilentPeers& operator=(const CSilentPeers&) = delete;

    // Opens `count` more connections; false when one of them could not connect or send.
    bool Open(const std::string& path, int count, const std::string& bytes = {}) {
        for (int i = 0; i < count; ++i) {
            int fd = ConnectUnix(path);
            if (fd < 0) return false;
            m_fds.push_back(fd);
            if (!bytes.empty() && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
                return false;
        }
        return true;
    }
    int At(size_t i) const { return m_fds.at(i); }
    size_t Count() const { return m_fds.size(); }
    void CloseAll() {
        for (int fd : m_fds)
            close(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
};

} // namespace ldtest
