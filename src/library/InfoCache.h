#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace ld {

// The per-game cache of service replies: below GamesInfo/<gid>/ one file per kind holds a
// service's reply byte for byte. A file stays fresh until the UTC clock hour changes; a refresh
// fetches the stale ones and tells the main window (message 1144) that the game changed.
//
// Nothing is kept in memory but the configuration, which never changes after construction, so
// any thread may call any operation. Several refreshes may run at once, even for one game:
// files are replaced atomically, so a reader sees either the old reply or the new one.
class CInfoCache {
public:
    // The kinds readers pass to ReadInfo.
    enum EKind {
        kGameInfo = 0,
        kRanking = 1,
        kRaiders = 2,
        kTools = 3,
        kArchive = 4,
        kPlayingUsers = 5,
        kModifier = 6,
        kPatch = 7,
    };
    static constexpr int kKindCount = 8;
    static constexpr uint32_t kGameChangedMessage = 1144;

    struct Options {
        std::string baseDir; // the GamesInfo folder, ending with "/"
        // The service-table value of a key (a URL pattern with one "%u" or "%d").
        std::function<std::string(const std::string& key)> serviceValue;
        // Current calendar time (UTC seconds); empty means the system clock.
        std::function<time_t()> clock;
        // Fetches a URL into `body`, ending early (false) once `cancel` is set; empty means
        // CInetFetch.
        std::function<bool(const std::string& url, std::string& body, const std::atomic<bool>* cancel)> fetch;
        // Receives the "game changed" notice; empty means message 1144 to the main window.
        std::function<void(uint32_t gid)> notify;
    };

    // The process-wide cache over the client data folder's GamesInfo/ and the service table.
    static CInfoCache& Instance();

    explicit CInfoCache(Options options);

    // The file name of a kind ("ginfo", "ranking", ...); empty outside 0 to 7.
    static const char* FileName(int kind);
    // The service-table key that fills a kind; empty for the kinds nobody fills.
    static const char* ServiceKey(int kind);

    // Folder of one game's files, ending with "/".
    std::string GameFolder(uint32_t gid) const;

    // Fetches the stale files of the game (in the order ranking, raiders, tools, modifier, patch,
    // playingusers) and, when any was due, posts the "game changed" notice. Returns how many were
    // due. A failed fetch leaves the old file (or none); the next refresh retries.
    // A set `stop` ends the refresh before its next file and cuts a fetch short; a refresh that
    // was stopped posts nothing.
    int Refresh(uint32_t gid, const std::atomic<bool>* stop = nullptr);
    // Runs Refresh on a thread of the process-wide refresh group and returns at once.
    void StartRefresh(uint32_t gid);
    // Ends the refreshes in flight and joins their threads, waiting at most `timeoutMs`; later
    // refreshes run again. True when every refresh ended in time. The client calls it when it stops.
    static bool StopRefreshes(int timeoutMs);

    // The whole content of the kind's file as bytes, or empty text when it cannot be read.
    std::string ReadInfo(int kind, uint32_t gid) const;

    // True unless the file exists and was last written within the current UTC clock hour.
    bool FileNeedUpdate(const std::string& path) const;

    // A service-table URL pattern with its first "%u" or "%d" replaced by the gid. The pattern
    // comes from a file, so it is never handed to printf.
    static std::string FormatUrl(const std::string& pattern, uint32_t gid);

private:
    time_t Now() const;

    Options m_options;
};

} // namespace ld
