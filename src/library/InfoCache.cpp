/*
 * Keeps information files per game under a base folder, with one subfolder per gid and one file
 * per kind, and refreshes them from addresses the service table supplies. Refresh checks the kinds
 * in a fixed order and fetches only files not written in the current UTC hour. StartRefresh runs
 * it on a shared worker group with its own copy of the options, and StopRefreshes cancels that
 * group and makes it usable again.
 */
#include "library/InfoCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "app/Config.h"
#include "app/InetFetch.h"
#include "app/Log.h"
#include "app/ServiceTable.h"
#include "app/WorkerGroup.h"
#include "platform/FileUtil.h"
#include "platform/MessageTarget.h"
#include "platform/Paths.h"

namespace ld {
namespace {

constexpr const char* kFileNames[CInfoCache::kKindCount] = {"ginfo",   "ranking",      "raiders",  "tools",
                                                            "archive", "playingusers", "modifier", "patch"};
// Both tables are indexed by kind. The "ginfo" and "archive" kinds have no service key and are not
// in kRefreshOrder, so Refresh never fetches them.
constexpr const char* kServiceKeys[CInfoCache::kKindCount] = {
    "", "GetPlayTimeCountIF", "GetGameRaider", "GetGameTool", "", "PlayingUsers", "GetGameModifier", "GetGamePatch"};
// The kinds a refresh fetches, in the order it fetches them.
constexpr int kRefreshOrder[] = {CInfoCache::kRanking,  CInfoCache::kRaiders, CInfoCache::kTools,
                                 CInfoCache::kModifier, CInfoCache::kPatch,   CInfoCache::kPlayingUsers};
constexpr size_t kReadSize = 512;

} // namespace

CInfoCache& CInfoCache::Instance() {
    // The lambda runs once, thread-safely, as a static initializer, and the object is never
    // deleted, so it stays reachable for the whole process.
    static CInfoCache* instance = [] {
        Options options;
        options.baseDir = ClientDataDir() + "GamesInfo/";
        // The base folder exists from the first use of the client data folder on; making sure
        // here costs nothing and keeps a cache over a removed folder working.
        CreateFolder(options.baseDir);
        options.serviceValue = [](const std::string& key) { return CServiceTable::Instance().Get(key); };
        return new CInfoCache(std::move(options));
    }();
    return *instance;
}

CInfoCache::CInfoCache(Options options) : m_options(std::move(options)) {
    m_options.baseDir = WithTrailingSlash(m_options.baseDir);
    if (!m_options.fetch) {
        m_options.fetch = [](const std::string& url, std::string& body, const std::atomic<bool>* cancel) {
            return CInetFetch().Fetch(url, body, cancel);
        };
    }
    if (!m_options.notify) {
        m_options.notify = [](uint32_t gid) {
            PostAppMessage(EAppWindow::kMain, {kGameChangedMessage, static_cast<int64_t>(gid), 0, {}});
        };
    }
}

const char* CInfoCache::FileName(int kind) {
    return kind >= 0 && kind < kKindCount ? kFileNames[kind] : "";
}

const char* CInfoCache::ServiceKey(int kind) {
    return kind >= 0 && kind < kKindCount ? kServiceKeys[kind] : "";
}

std::string CInfoCache::GameFolder(uint32_t gid) const {
    return m_options.baseDir + std::to_string(gid) + "/";
}

time_t CInfoCache::Now() const {
    return m_options.clock ? m_options.clock() : time(nullptr);
}

std::string CInfoCache::FormatUrl(const std::string& pattern, uint32_t gid) {
    std::string url = pattern;
    size_t u = url.find("%u");
    size_t d = url.find("%d");
    // npos is the largest size_t, so min picks whichever placeholder comes first, and only that
    // one is replaced. For example, "q?g=%d&v=%u" with gid 7 becomes "q?g=7&v=%u", and a pattern
    // with neither placeholder is returned unchanged.
    size_t at = std::min(u, d);
    if (at != std::string::npos) url.replace(at, 2, std::to_string(gid));
    return url;
}

bool CInfoCache::FileNeedUpdate(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return true;
    const time_t written = st.st_mtim.tv_sec;
    const time_t now = Now();
    tm file{};
    tm current{};
    gmtime_r(&written, &file);
    gmtime_r(&now, &current);
    // A file is fresh only while its mtime and now share the UTC year, month, day and hour. One
    // written at 10:59 is due again at 11:00, while one written at 10:00 stays fresh until 11:00.
    if (file.tm_year == current.tm_year && file.tm_mon == current.tm_mon && file.tm_mday == current.tm_mday &&
        file.tm_hour == current.tm_hour) {
        return false;
    }
    if (IsDebugOn()) DebugPrint("CInfoCache::FileNeedUpdate return true strPath:%s\r\n", path.c_str());
    return true;
}

int CInfoCache::Refresh(uint32_t gid, const std::atomic<bool>* stop) {
    const std::string folder = GameFolder(gid);
    // A failure here is only logged; the loop still runs, and each write into the missing folder
    // fails and logs on its own.
    if (!IsDirectory(folder) && !CreateFolder(folder)) {
        ErrorLogF("CInfoCache: cannot create %s", folder.c_str());
    }
    int due = 0;
    for (int kind : kRefreshOrder) {
        if (stop && stop->load()) return due;
        const std::string path = folder + FileName(kind);
        if (!FileNeedUpdate(path)) continue;
        // The count is taken before the address and the fetch are known. So due includes stale
        // files with no service key or a failed fetch, and the notice below fires for them too.
        ++due;
        const std::string pattern = m_options.serviceValue ? m_options.serviceValue(ServiceKey(kind)) : std::string();
        if (pattern.empty()) continue;
        const std::string url = FormatUrl(pattern, gid);
        std::string body;
        // A reply that did not come leaves the old file; readers may be reading it right now,
        // so a new one replaces it in one rename.
        if (!m_options.fetch(url, body, stop)) {
            DebugLogF("CInfoCache: cannot fetch %s", url.c_str());
        } else if (!WriteFileAtomic(path, body)) {
            ErrorLogF("CInfoCache: cannot save %s", path.c_str());
        }
    }
    // A stopped refresh sends no notice, even when it saved files before the stop.
    if (due > 0 && !(stop && stop->load())) m_options.notify(gid);
    return due;
}

namespace {

// Destroyed at exit after every refresh ended.
CWorkerGroup& Refreshes() {
    static CWorkerGroup refreshes("info cache refresh");
    return refreshes;
}

} // namespace

void CInfoCache::StartRefresh(uint32_t gid) {
    // The thread takes its own copy of the configuration, so it never depends on this object.
    CInfoCache copy(m_options);
    Refreshes().Start(
        [copy = std::move(copy), gid](const std::atomic<bool>& stop) mutable { copy.Refresh(gid, &stop); });
}

bool CInfoCache::StopRefreshes(int timeoutMs) {
    bool ended = Refreshes().Stop(timeoutMs);
    // Restart lets later StartRefresh calls run again after the stop.
    Refreshes().Restart();
    return ended;
}

std::string CInfoCache::ReadInfo(int kind, uint32_t gid) const {
    if (kind < 0 || kind >= kKindCount) return {};
    const std::string path = GameFolder(gid) + FileName(kind);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (IsDebugOn()) DebugPrint("open file failed: %s", path.c_str());
        return {};
    }
    std::string text;
    char buffer[kReadSize];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // Interrupted reads are retried, and any other error ends the loop like end of file. Empty
        // text can therefore mean a missing, unreadable or empty file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

} // namespace ld
