#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ldtest {

// A server on 127.0.0.1 that takes every connection (the kernel completes it from the listen
// backlog) and never reads or answers: the shape of a service that hangs.
class CSilentServer {
public:
    CSilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 64);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~CSilentServer() {
        for (int fd : m_accepted)
            close(fd);
        close(m_fd);
    }
    CSilentServer(const CSilentServer&) = delete;
    CSilentServer& operator=(const CSilentServer&) = delete;

    int Port() const { return m_port; }
    // Waits up to `timeoutMs` for a client to connect and keeps the connection open without ever
    // reading or answering; false when none came in time.
    // Takes every connection that is already waiting (of clients that have gone, say), so that
    // WaitForConnection then sees only new ones.
    void TakePending() {
        while (WaitForConnection(0)) {
        }
    }
    bool WaitForConnection(int timeoutMs) {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return false;
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        m_accepted.push_back(fd);
        return true;
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_accepted; // connections taken by WaitForConnection
};

} // namespace ldtest
