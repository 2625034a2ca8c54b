#pragma once

// What the kernel holds for a loopback connection, read from /proc/net/tcp: lets a test wait
// until a client has taken every byte a server sent (it then waits on its socket) instead of
// sleeping and hoping it got there.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace ldtest {

// The bytes waiting unread on the client's side of the one established connection to the
// loopback port `serverPort`; -1 when there is no such connection or more than one.
inline int64_t ClientReceiveQueue(int serverPort) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    int64_t queued = -1;
    int found = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        const size_t colon = remote.find(':');
        const size_t split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos || state != "01") continue;
        if (std::stoi(remote.substr(colon + 1), nullptr, 16) != serverPort) continue;
        queued = std::stoll(queues.substr(split + 1), nullptr, 16);
        ++found;
    }
    return found == 1 ? queued : -1;
}

} // namespace ldtest
