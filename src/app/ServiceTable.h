#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ld {

// The service table: data-file paths and service URLs, from Cfg/GConfig.cfg when that file holds
// more than one entry, otherwise from the built-in defaults. The client never writes the file.
// Read by any thread; the map is filled once under m_lock and never changes afterwards.
class CServiceTable {
public:
    explicit CServiceTable(std::string dataDir);

    // The process-wide table over ClientDataDir(), loaded on first lookup.
    static CServiceTable& Instance();

    // The value of `key`, or empty text when absent (logged when the debug switch is on).
    std::string Get(const std::string& key);

    // True when the table came from GConfig.cfg rather than the defaults.
    bool FromFile();

    // The built-in defaults over a client data folder.
    static std::map<std::string, std::string> Defaults(const std::string& dataDir);

    // The keys of Defaults that name files and folders in the client data folder. A table file
    // may leave them out, and then their defaults over this client's own folder hold: a table
    // copied from another user must not point this client at that user's files.
    static std::vector<std::string> ClientDataKeys();

    // Scheme, host and port of the data service ("http://host:port"), taken from one of its
    // URLs; where bug reports are sent.
    std::string DataServiceOrigin();

private:
    void EnsureLoaded();

    const std::string m_dataDir;
    std::mutex m_lock;
    bool m_loaded = false;                       // guarded by m_lock
    bool m_fromFile = false;                     // guarded by m_lock
    std::map<std::string, std::string> m_values; // guarded by m_lock
};

// The five service hosts of the built-in defaults. They are deployment values: a real
// installation points GConfig.cfg at its own hosts, and the local platform writes one that
// points at loopback.
inline constexpr const char* kDataServiceHost = "http://data.ldsoft.example";
inline constexpr const char* kUserServiceHost = "http://user.ldsoft.example";
inline constexpr const char* kContentHost = "http://content.ldsoft.example";
inline constexpr const char* kPortalHost = "http://portal.ldsoft.example";
inline constexpr const char* kWebGameHost = "http://wgame.ldsoft.example";

} // namespace ld
