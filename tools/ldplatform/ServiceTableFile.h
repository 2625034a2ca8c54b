#pragma once

#include <map>
#include <string>

#include "PlatformServer.h"

namespace ld {

// The service table the platform hands to a client: every key of the client's built-in table,
// the five service hosts replaced by this platform's loopback ports, written as the client writes
// its configuration files. The data paths (CServiceTable::ClientDataKeys) are written only for a
// given client data folder: without one they are left out and every client that loads the table
// keeps its own, so a copied table never sends one user's library into another's folder. The
// built-in table has no entry for the statistics server, whose address is a deployment value; the
// platform adds kStatHostKey and kStatPortKey so that a client can reach the UDP server on its
// free port.
class CServiceTableFile {
public:
    // The statistics server's IPv4 address (dotted) and UDP port (decimal).
    static constexpr const char* kStatHostKey = "StatServerHost";
    static constexpr const char* kStatPortKey = "StatServerPort";

    // The table, with the data paths below `clientDataDir` when it is not empty.
    static std::map<std::string, std::string> Build(const CPlatformServer& server, const std::string& clientDataDir);

    // Writes Build's table to `path` (UTF-8, root "Config", one element per key in key order).
    static bool Write(const std::string& path, const CPlatformServer& server, const std::string& clientDataDir);
};

} // namespace ld
