#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/WorkerGroup.h"
#include "library/BaseManager.h"

namespace ld {

// One entry of the game version library (the platform's catalogue of client games).
struct GameInfoItem {
    int gid = 0;
    std::string name;
    std::string launcher; // file name (wildcard pattern) of the game's program
    int launchersize = 0; // size in bytes of the program
    std::string md5;      // 32 hexadecimal digits, compared without regard to case
    int osint = 0;        // mask of supported systems; 0 means no restriction
    std::string components;
    std::string gamescan; // detection rule
};

// What a catalogue version check found.
enum class ECatalogueCheck { kError, kUpToDate, kDownloadNeeded };

struct CatalogueCheckResult {
    ECatalogueCheck check = ECatalogueCheck::kError;
    bool localExists = false; // a readable local catalogue file was there
    int localVersion = -1;    // its root's "version"; -1 when absent or when there is no file
    int newestVersion = 0;    // the platform's "lastversion"; 0 when the reply gave none
    std::string url;          // where the newest file lies
};

// What one whole update (check, download when older, load) did.
struct CatalogueUpdateResult {
    CatalogueCheckResult check;
    bool downloaded = false;
    bool loaded = false;   // the new file was loaded into the table
    bool complete = false; // and every element of it was read
};

// A manual-reset event: once set, every wait returns at once until Reset.
class CStopEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits at most `ms` milliseconds; true when the event is set.
    bool Wait(int64_t ms);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false; // guarded by m_lock
};

class CGameInfoThread;

// The game version library: the local copy of the platform's catalogue in the file named by the
// service-table key ldccGameInfoXml, held as a table indexed by gid, and kept current by a thread
// that asks the data service (GetVerLibIF) for the newest version at start and every two hours.
//
// Locks, in this order: m_fileLock (the catalogue file; held for a whole load, a download's save
// and the check's read of the local file, so loads never overlap), then m_lock (the table; held
// only to swap a finished table in and for lookups), then the base's last-error lock. A load parses into a new
// table and swaps it in, so lookups during a reload see the previous complete catalogue, never a
// half-built one. The game library may hold its own lock while it calls GetGameInfo; nothing here
// calls the game library. The store base gives the last-error text, the notices of damaged files
// and their recovery from the last good copy; its loading is not used.
class CGameInfoManager : public CbaseManager {
public:
    static constexpr int kInitialTableSize = 2001; // ids 1 to 2000
    static constexpr int kTableGrowth = 201;       // least number of slots added at a time
    static constexpr int64_t kUpdateIntervalMs = 7'200'000;
    // Catalogue games have ids below 2^24; larger ids are local ids and have no slot here.
    static constexpr int kMaxCatalogueGid = 16777215;

    struct Options {
        std::string cataloguePath; // value of ldccGameInfoXml
        std::string updateUrl;     // value of GetVerLibIF
        // Waits up to `ms` for the stop event and returns true when it was signalled. Empty: wait
        // on the manager's own stop event. Tests pass their own so that two hours pass at once.
        std::function<bool(int64_t ms)> waitForStop;
        // Runs after every load that the manager starts itself (Start, the update thread); the
        // process-wide instance runs the detector's refresh here.
        std::function<void()> afterLoad;
    };

    // The process-wide instance. Its paths come from the service table when first needed and
    // its loads are followed by CGameDetector::Instance().Refresh().
    static CGameInfoManager& Instance();
    // The options the process-wide instance uses: paths from the service table and the detector
    // refresh after loads.
    static Options DefaultOptions();

    // An object over explicit options, for tests and tools.
    explicit CGameInfoManager(Options options);
    ~CGameInfoManager();
    CGameInfoManager(const CGameInfoManager&) = delete;
    CGameInfoManager& operator=(const CGameInfoManager&) = delete;

    // Allocates the table, loads the catalogue on a thread of its own and starts the two-hourly
    // update thread. True when started (or started already).
    bool Start();
    // A copy of the entry, or an empty entry (gid 0). Any thread.
    GameInfoItem GetGameInfo(int gid) const;
    // The catalogue game whose program has the same size and digest as the file, or 0. The file
    // is hashed only when some entry has its size, and without holding the table's lock.
    int IdentifyExe(const std::string& programPath) const;

    // Loads the catalogue file into a new table now, on the calling thread, and swaps it in.
    // True when every element was read. A file that cannot be parsed is kept aside as
    // "<path>.bad" (logged, and a notice for TakeNotices); the catalogue the previous download
    // replaced (LastGoodPath) takes its place when there is one, else the table stays empty.
    bool LoadCatalogue();
    // Asks the data service for the newest version and compares it with the local file's.
    CatalogueCheckResult CheckVersion();
    // Fetches the catalogue at `url` and, only when it parses, saves it atomically over the
    // local file, keeping the local file as LastGoodPath when that parses. False (last error
    // set) leaves the local file untouched.
    bool DownloadCatalogue(const std::string& url);
    // The root "version" of the local catalogue file (-1 when it has none) in `version`. False
    // when there is no file or it cannot be parsed. Changes nothing.
    bool ReadLocalVersion(int* version);
    // One check as the update thread runs it: check, download when older, load (without the
    // after-load hook; the thread runs that itself).
    CatalogueUpdateResult UpdateOnce();

    // Signals the stop event, cuts a request in flight short and joins the update thread and
    // the loads it started. Start may be called again afterwards. Called when the client stops.
    void Stop();
    // Waits until no load thread started by this object runs any more.
    void WaitForLoads();

    bool IsStarted() const { return m_started.load(); }
    int EntryCount() const;
    int TableSize() const;
    std::string CataloguePath();
    std::string UpdateUrl();

private:
    friend class CGameInfoThread;
    struct Table;

    CGameInfoManager(Options options, bool isInstance);
    void EnsurePaths();                  // caller holds m_fileLock
    bool LoadLocked(std::string& error); // caller holds m_fileLock
    // Fills the local side of a check whose reply was good and decides what to do.
    void CompareWithLocalFile(CatalogueCheckResult& result);
    // Moves a damaged catalogue aside and puts its last good copy in its place; true when the
    // file now holds that copy. Caller holds m_fileLock.
    bool KeepAside(const std::string& why);
    void StartLoadThread();
    bool WaitForStop(int64_t ms);

    const bool m_isInstance;
    Options m_options; // paths guarded by m_fileLock; the hooks never change after construction

    mutable std::mutex m_fileLock;
    mutable std::mutex m_lock;
    std::unique_ptr<Table> m_table; // guarded by m_lock

    std::mutex m_startLock; // serialises Start and Stop
    std::atomic<bool> m_started{false};
    CStopEvent m_stopEvent;
    std::unique_ptr<CGameInfoThread> m_thread; // guarded by m_startLock

    std::atomic<bool> m_cancel{false}; // set by Stop: requests in flight end at once
    // Declared last, so that its destructor joins a running load before anything it uses goes.
    CWorkerGroup m_loads{"catalogue load"};
};

} // namespace ld
