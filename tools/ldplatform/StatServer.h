#pragma once
// (being written)

#include <string>

namespace ld {

// The statistics server: UDP on loopback.
class CStatServer {
public:
    explicit CStatServer(std::string stateDir);
    ~CStatServer();
    // Binds 127.0.0.1:port (a free port when 0) and starts answering. False, with `error`, on failure.
    bool Start(int port, std::string* error);
    void Stop();
    int Port() const { return m_port; }

private:
    const std::string m_stateDir;
    int m_port = 0;
};

}  // namespace ld
