#include "library/GameInfoManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include <json/json.h>

#include "app/Config.h"
#include "app/InetFetch.h"
#include "app/Log.h"
#include "app/ServiceTable.h"
#include "app/Thread.h"
#include "library/GameDetector.h"
#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

int AtoiLike(const char* text) {
    return CbaseManager::ParseAtoi(text);
}

// Fills the one "%s" of an error text's pattern.
std::string Format(std::string text, const std::string& value) {
    size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, value);
}

// Parses a catalogue document; a document without a root element does not count as parsed.
const tinyxml2::XMLElement* ParseCatalogue(tinyxml2::XMLDocument& doc, const std::string& bytes) {
    if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) return nullptr;
    return doc.RootElement();
}

bool IsCatalogueText(const std::string& bytes) {
    tinyxml2::XMLDocument doc;
    return ParseCatalogue(doc, bytes) != nullptr;
}

std::string WhyUnreadable(const tinyxml2::XMLDocument& doc) {
    return doc.Error() ? std::string("does not parse (") + doc.ErrorStr() + ")" : "has no root element";
}

// The MD5 digest of a file as 32 lower-case hex digits, empty when it cannot be read. A second
// thread reads ahead into a ring of large blocks while this one hashes, so that a program that
// is not in the page cache costs about the time of reading it rather than reading plus hashing.
std::string HashProgram(const std::string& path) {
    constexpr size_t kBlock = 1 << 20;
    constexpr size_t kSlots = 4;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<std::unique_ptr<uint8_t[]>> blocks(kSlots);
    for (auto& block : blocks)
        block.reset(new uint8_t[kBlock]);
    ssize_t sizes[kSlots] = {};
    std::mutex lock;
    std::condition_variable changed;
    size_t produced = 0, consumed = 0; // guarded by lock
    auto reader = [&] {
        for (bool more = true; more;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return produced - consumed < kSlots; });
            }
            uint8_t* block = blocks[produced % kSlots].get();
            ssize_t got = 0;
            while (got < static_cast<ssize_t>(kBlock)) {
                ssize_t n = read(fd, block + got, kBlock - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (n < 0) got = -1;
                    break;
                }
                got += n;
            }
            more = got == static_cast<ssize_t>(kBlock); // a short block is the last one
            std::lock_guard<std::mutex> hold(lock);
            sizes[produced % kSlots] = got;
            ++produced;
            changed.notify_all();
        }
    };
    std::thread thread;
    try {
        thread = std::thread(reader);
    } catch (const std::system_error&) {
        close(fd);
        return GetFileMD5(path);
    }
    MD5 md5;
    bool ok = true;
    for (bool more = true; more;) {
        ssize_t size;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [&] { return produced > consumed; });
            size = sizes[consumed % kSlots];
        }
        if (size > 0) md5.update(blocks[consumed % kSlots].get(), static_cast<size_t>(size));
        ok = size >= 0;
        more = size == static_cast<ssize_t>(kBlock);
        std::lock_guard<std::mutex> hold(lock);
        ++consumed;
        changed.notify_all();
    }
    thread.join();
    close(fd);
    if (!ok) return {};
    md5.finalize();
    return md5.hex_digest();
}

} // namespace

// The table: slot i holds 1 + the index of gid i's entry in `entries`, or 0 when it has none.
// Slots of four bytes keep even a table grown to the largest catalogue id at 64 MiB.
struct CGameInfoManager::Table {
    std::vector<int32_t> slots;
    std::vector<GameInfoItem> entries;
    int entryCount = 0;

    const GameInfoItem* Find(int gid) const {
        if (gid <= 0 || static_cast<size_t>(gid) >= slots.size() || slots[gid] == 0) return nullptr;
        return &entries[slots[gid] - 1];
    }

    // Reads the root's child elements in document order. An element without "gid" ends the load
    // (the entries before it stay); a later element with the same gid overwrites the earlier one.
    bool Fill(const tinyxml2::XMLElement& root, std::string& error) {
        for (const tinyxml2::XMLElement* e = root.FirstChildElement(); e; e = e->NextSiblingElement()) {
            const char* gidText = e->Attribute("gid");
            if (!gidText) {
                error = "get node attribute error";
                return false;
            }
            const int gid = AtoiLike(gidText);
            if (gid <= 0 || gid > kMaxCatalogueGid) {
                // No catalogue game has such an id; one bad element should not cost the rest.
                DebugLogF("CGameInfoManager: skipped the catalogue element with gid \"%s\"", gidText);
                continue;
            }
            if (static_cast<size_t>(gid) >= slots.size()) {
                const size_t grow = std::max<size_t>(gid - slots.size() + 1, kTableGrowth);
                try {
                    slots.resize(slots.size() + grow, 0);
                } catch (const std::bad_alloc&) {
                    error = "realloc error";
                    return false;
                }
            }
            int32_t& slot = slots[gid];
            if (slot == 0) {
                entries.emplace_back();
                slot = static_cast<int32_t>(entries.size());
            }
            GameInfoItem& item = entries[slot - 1];
            item.gid = gid;
            item.launcher = TextAttribute(e, "launcher");
            item.name = TextAttribute(e, "name");
            item.launchersize = AtoiLike(e->Attribute("launchersize"));
            item.md5 = TextAttribute(e, "md5");
            item.osint = AtoiLike(e->Attribute("osint"));
            item.components = TextAttribute(e, "components");
            item.gamescan = TextAttribute(e, "gamescan");
            ++entryCount;
        }
        return true;
    }
};

// The update thread: one check at start, then one every two hours until the stop event is set.
class CGameInfoThread : public CThread {
public:
    explicit CGameInfoThread(CGameInfoManager& owner) : m_owner(owner) {}
    ~CGameInfoThread() override { Stop(kNoTimeLimit); }

protected:
    void Run() override {
        do {
            if (m_owner.UpdateOnce().loaded && m_owner.m_options.afterLoad) m_owner.m_options.afterLoad();
        } while (!StopRequested() && !m_owner.WaitForStop(CGameInfoManager::kUpdateIntervalMs) && !StopRequested());
    }

private:
    CGameInfoManager& m_owner;
};

void CStopEvent::Set() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_set = true;
    }
    m_changed.notify_all();
}

void CStopEvent::Reset() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_set = false;
}

bool CStopEvent::IsSet() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_set;
}

bool CStopEvent::Wait(int64_t ms) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_set; });
}

CGameInfoManager& CGameInfoManager::Instance() {
    static CGameInfoManager instance(Options{}, true);
    return instance;
}

CGameInfoManager::Options CGameInfoManager::DefaultOptions() {
    Options options;
    options.cataloguePath = CServiceTable::Instance().Get("ldccGameInfoXml");
    options.updateUrl = CServiceTable::Instance().Get("GetVerLibIF");
    options.afterLoad = [] { CGameDetector::Instance().Refresh(); };
    return options;
}

CGameInfoManager::CGameInfoManager(Options options) : CGameInfoManager(std::move(options), false) {}

CGameInfoManager::CGameInfoManager(Options options, bool isInstance)
    : m_isInstance(isInstance), m_options(std::move(options)) {
    if (m_isInstance) m_options.afterLoad = [] { CGameDetector::Instance().Refresh(); };
}

CGameInfoManager::~CGameInfoManager() {
    Stop();
    WaitForLoads();
}

bool CGameInfoManager::Start() {
    std::lock_guard<std::mutex> hold(m_startLock);
    if (m_started.load()) return true;
    {
        std::lock_guard<std::mutex> file(m_fileLock);
        EnsurePaths();
    }
    m_stopEvent.Reset();
    m_cancel.store(false);
    {
        std::lock_guard<std::mutex> table(m_lock);
        if (!m_table) {
            m_table = std::make_unique<Table>();
            m_table->slots.assign(kInitialTableSize, 0);
        }
    }
    StartLoadThread();
    m_thread = std::make_unique<CGameInfoThread>(*this);
    if (!m_thread->Start(false)) {
        SetLastError("can't start the update thread");
        m_thread.reset();
        return false;
    }
    m_started = true;
    return true;
}

void CGameInfoManager::Stop() {
    std::lock_guard<std::mutex> hold(m_startLock);
    // Ends a request to the data service in flight, so that a silent server cannot hold the stop.
    m_cancel.store(true);
    m_stopEvent.Set();
    // The update thread's wait and request end at once, and a load reads a local file, so both
    // are joined here; a later Start begins again with fresh threads.
    if (m_thread) m_thread->Stop(CThread::kNoTimeLimit);
    m_thread.reset();
    m_loads.Stop(CWorkerGroup::kNoTimeLimit);
    m_loads.Restart();
    m_started = false;
}

void CGameInfoManager::EnsurePaths() {
    if (!m_isInstance || !m_options.cataloguePath.empty()) return;
    Options defaults = DefaultOptions();
    m_options.cataloguePath = defaults.cataloguePath;
    m_options.updateUrl = defaults.updateUrl;
}

std::string CGameInfoManager::CataloguePath() {
    std::lock_guard<std::mutex> hold(m_fileLock);
    EnsurePaths();
    return m_options.cataloguePath;
}

std::string CGameInfoManager::UpdateUrl() {
    std::lock_guard<std::mutex> hold(m_fileLock);
    EnsurePaths();
    return m_options.updateUrl;
}

void CGameInfoManager::StartLoadThread() {
    auto body = [this](const std::atomic<bool>&) {
        LoadCatalogue();
        if (m_options.afterLoad) m_options.afterLoad();
    };
    // No thread: load here rather than leave the catalogue unloaded.
    if (!m_loads.Start(body)) {
        std::atomic<bool> notStopped{false};
        body(notStopped);
    }
}

void CGameInfoManager::WaitForLoads() {
    m_loads.WaitIdle(CWorkerGroup::kNoTimeLimit);
}

bool CGameInfoManager::WaitForStop(int64_t ms) {
    if (m_options.waitForStop) return m_options.waitForStop(ms) || m_stopEvent.IsSet();
    return m_stopEvent.Wait(ms);
}

int CGameInfoManager::EntryCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_table ? m_table->entryCount : 0;
}

int CGameInfoManager::TableSize() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_table ? static_cast<int>(m_table->slots.size()) : 0;
}

GameInfoItem CGameInfoManager::GetGameInfo(int gid) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const GameInfoItem* item = m_table ? m_table->Find(gid) : nullptr;
    return item ? *item : GameInfoItem{};
}

int CGameInfoManager::IdentifyExe(const std::string& programPath) const {
    struct stat st {};
    if (stat(programPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const int64_t size = st.st_size;
    auto sameSize = [size](const GameInfoItem& item) { return static_cast<int64_t>(item.launchersize) == size; };
    {
        // Hashing a large program takes seconds; most programs match no entry's size at all.
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_table || std::none_of(m_table->entries.begin(), m_table->entries.end(), sameSize)) return 0;
    }
    const std::string digest = HashProgram(programPath);
    if (digest.empty()) return 0;
    // The table may have been reloaded while the file was hashed: walk the current one, in gid
    // order, so that the lowest matching gid wins as it always has.
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_table) return 0;
    for (size_t gid = 1; gid < m_table->slots.size(); ++gid) {
        if (m_table->slots[gid] == 0) continue;
        const GameInfoItem& item = m_table->entries[m_table->slots[gid] - 1];
        if (sameSize(item) && EqualsNoCase(item.md5, digest)) return static_cast<int>(gid);
    }
    return 0;
}

bool CGameInfoManager::KeepAside(const std::string& why) {
    const std::string& path = m_options.cataloguePath;
    const bool restored = RecoverDamagedFile(path, why, IsCatalogueText) && FileExists(path);
    DebugPrint("CGameInfoManager: the catalogue %s %s; %s", path.c_str(), why.c_str(),
               restored ? "restored its last good copy" : "kept it aside");
    return restored;
}

bool CGameInfoManager::LoadCatalogue() {
    std::lock_guard<std::mutex> hold(m_fileLock);
    EnsurePaths();
    std::string error;
    bool ok = LoadLocked(error);
    if (!error.empty()) SetLastError(error);
    return ok;
}

bool CGameInfoManager::LoadLocked(std::string& error) {
    auto table = std::make_unique<Table>();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        table->slots.assign(m_table ? std::max<size_t>(m_table->slots.size(), kInitialTableSize) : kInitialTableSize,
                            0);
    }
    std::string bytes;
    bool ok = false;
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = nullptr;
    if (!ReadWholeFile(m_options.cataloguePath, bytes)) {
        error = "get node attribute error";
    } else if (!(root = ParseCatalogue(doc, bytes))) {
        error = "get node attribute error";
        // The copy put back was checked to parse; the table is filled from it.
        if (KeepAside(WhyUnreadable(doc)) && ReadWholeFile(m_options.cataloguePath, bytes) &&
            (root = ParseCatalogue(doc, bytes))) {
            error.clear();
            ok = table->Fill(*root, error);
        }
    } else {
        ok = table->Fill(*root, error);
    }
    {
        std::lock_guard<std::mutex> swap(m_lock);
        m_table.swap(table);
    }
    // `table` now holds the previous catalogue, which is freed here, after lookups may go on.
    return ok;
}

CatalogueCheckResult CGameInfoManager::CheckVersion() {
    CatalogueCheckResult result;
    const std::string updateUrl = UpdateUrl();
    std::string body;
    CInetFetch fetch;
    if (!fetch.Fetch(updateUrl, body, &m_cancel)) {
        SetLastError(Format("Download error,URL:%s\n", updateUrl));
        return result;
    }
    // Replies are UTF-8, which is also the program's own text, so they are parsed as they come.
    Json::Value reply;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(body.data(), body.data() + body.size(), &reply, &errors)) {
        SetLastError("json.Reader.parse error");
        return result;
    }
    // Only strings count: a number in "lastversion" or "url" is not what the service sends.
    const bool isObject = reply.isObject();
    if (isObject && reply["lastversion"].isString()) result.newestVersion = AtoiLike(reply["lastversion"].asCString());
    if (result.newestVersion == 0) {
        SetLastError(Format("get lastversion error,URL:%s", updateUrl));
        return result;
    }
    const std::string url = isObject && reply["url"].isString() ? reply["url"].asString() : "null";
    if (url == "null" || url.empty()) {
        SetLastError(Format("get new xml url error,URL:%s", updateUrl));
        return result;
    }
    result.url = url;
    CompareWithLocalFile(result);
    return result;
}

void CGameInfoManager::CompareWithLocalFile(CatalogueCheckResult& result) {
    std::lock_guard<std::mutex> hold(m_fileLock);
    EnsurePaths();
    const std::string& path = m_options.cataloguePath;
    std::string bytes;
    result.check = ECatalogueCheck::kDownloadNeeded;
    if (!FileExists(path)) return;
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = nullptr;
    if (!ReadWholeFile(path, bytes)) {
        SetLastError(Format("load file error:%s", path));
        return;
    }
    if (!(root = ParseCatalogue(doc, bytes))) {
        // A file without a root element could never be loaded either, so it is replaced like
        // one that does not parse, after it has been kept aside; the check goes on with the last
        // good copy when one took its place.
        SetLastError(Format(doc.Error() ? "load file error:%s" : "load xml root node error:%s", path));
        if (!KeepAside(WhyUnreadable(doc)) || !ReadWholeFile(path, bytes) || !(root = ParseCatalogue(doc, bytes)))
            return;
    }
    result.localExists = true;
    const char* version = root->Attribute("version");
    result.localVersion = version ? AtoiLike(version) : -1;
    if (result.localVersion == result.newestVersion) {
        result.check = ECatalogueCheck::kUpToDate;
    } else if (result.localVersion > result.newestVersion) {
        result.check = ECatalogueCheck::kError;
        SetLastError(Format("old version is higher to new version\r\n xmlfile=%s", path));
    }
}

bool CGameInfoManager::DownloadCatalogue(const std::string& url) {
    if (IsDebugOn()) LogLine("m_HTTPdownload.Get : DownloadFile");
    std::string body;
    CInetFetch fetch;
    if (!fetch.Fetch(url, body, &m_cancel)) {
        SetLastError(Format("Download error,URL:%s", url));
        return false;
    }
    // Only a catalogue that parses may replace the one the client has.
    tinyxml2::XMLDocument doc;
    if (!ParseCatalogue(doc, body)) {
        SetLastError(Format("downloaded catalogue " + WhyUnreadable(doc) + ",URL:%s", url));
        DebugLogF("CGameInfoManager: %s", LastError().c_str());
        return false;
    }
    std::lock_guard<std::mutex> hold(m_fileLock);
    EnsurePaths();
    // The catalogue being replaced is kept as the last good one, when it is one, so that a
    // damaged file later has something to fall back on before the next download.
    std::string current;
    tinyxml2::XMLDocument currentDoc;
    if (ReadWholeFile(m_options.cataloguePath, current) && ParseCatalogue(currentDoc, current) &&
        !KeepFileAs(m_options.cataloguePath, LastGoodPath(m_options.cataloguePath)))
        DebugLogF("CGameInfoManager: cannot keep %s as its last good copy", m_options.cataloguePath.c_str());
    if (!WriteFileAtomic(m_options.cataloguePath, body)) {
        const std::string reason = std::strerror(errno);
        SetLastError("Create file error :" + m_options.cataloguePath + "\r\n error:" + reason);
        return false;
    }
    return true;
}

bool CGameInfoManager::ReadLocalVersion(int* version) {
    std::lock_guard<std::mutex> hold(m_fileLock);
    EnsurePaths();
    std::string bytes;
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = nullptr;
    if (!ReadWholeFile(m_options.cataloguePath, bytes) || !(root = ParseCatalogue(doc, bytes))) return false;
    const char* text = root->Attribute("version");
    *version = text ? AtoiLike(text) : -1;
    return true;
}

CatalogueUpdateResult CGameInfoManager::UpdateOnce() {
    CatalogueUpdateResult result;
    result.check = CheckVersion();
    if (result.check.check != ECatalogueCheck::kDownloadNeeded) return result;
    result.downloaded = DownloadCatalogue(result.check.url);
    if (!result.downloaded) return result;
    result.complete = LoadCatalogue();
    result.loaded = true;
    return result;
}

} // namespace ld
