#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/LockSpeed.h"
#include "download/PackageDownload.h"
#include "download/TaskFile.h"
#include "install/Install.h"
#include "platform/MD5.h"
#include "platform/MessageTarget.h"

namespace ld {

class CConfig;
class CInitTaskThread;
class CTaskManager;
class IMonoClock;
class IPrompt;
class IVolumeSource;

// What a download task is.
enum ETaskType : int { kTaskGame = 0, kTaskComp = 1, kTaskTool = 2, kTaskWebGame = 3 };

// The states of a task. While initialising (0) the error kind holds the step (1 infos, 2 size,
// 4 file); in the failed state (4) it holds the reason (ETaskError).
enum ETaskStatus : int {
    kStatusInit = 0,
    kStatusWaiting = 1, // for a download slot
    kStatusDownloading = 2,
    kStatusPaused = 3,
    kStatusFailed = 4,
    kStatusDownloaded = 5, // waits for the user to start the installation
    kStatusInstalling = 6,
    kStatusUnused = 7,      // never set; a task file holding it restarts the task
    kStatusWaitInstall = 8, // for the installation slot
    kStatusFinished = 9,    // the task manager removes the task
    kStatusVerifying = 10,
};

enum ETaskError : int {
    kErrorInfos = 1,     // the package infos could not be fetched or read (retried)
    kErrorSize = 2,      // the package size could not be fetched (retried)
    kErrorFolder = 3,    // the package folder could not be made
    kErrorFile = 4,      // the package file or its progress record could not be made
    kErrorDownload = 5,  // every segment thread failed (retried)
    kErrorSetup = 6,     // installer: the setup script cannot be read or is refused
    kErrorArchive = 7,   // installer: archive error, see the installer result
    kErrorSpace = 8,     // not enough free space
    kErrorLargeFile = 9, // the partition cannot hold a file of 4 GiB
    kErrorInstall = 11,  // installer: setup program or installed game not found
    kErrorNoGame = 12,   // the data service has no package for the id: asking again changes nothing
};

// Milliseconds after which failures of kinds 1, 2 and 5 are retried.
inline constexpr int64_t kTaskRetryDelayMs = 30000;

// The display text of a state, as the download list and `ldsoft tasks` show it.
std::string TaskStatusText(int status, int errorKind, int installerResult);

// The word for a task type ("game", "comp", "tool", "web"); "?" outside 0-3.
const char* TaskTypeName(int type);
// The type for such a word; -1 when unknown.
int TaskTypeFromName(const std::string& name);

// Everything the package infos (and the size request) tell about a task. The initialisation
// thread fills one of these and hands it to the task in one locked step.
struct TaskInfos {
    std::string name;
    std::string url;           // package URL
    Md5Digest digest{};        // all zero: no digest
    std::string compIds;       // games: component ids separated by "|"
    std::string pageUrl;       // games and web games; a web game's home address
    std::string description;   // web games
    std::string windowSize;    // web games, "%d*%d"
    std::string keyboards;     // web games
    std::string launcher;      // tools
    std::string runParams;     // tools
    bool inGameFolder = false; // tools
    std::string logo;          // address of the game's logo image
};

// A copy of a task's fields taken under its lock, for display and persistence.
struct TaskSnapshot {
    uint32_t id = 0;
    int type = 0;
    int status = 0;
    int errorKind = 0;
    int installerResult = 0;
    uint32_t secondId = 0;
    std::string name;
    std::string url;
    std::string path; // package path P, without ".ld"
    Md5Digest digest{};
    std::string compIds;
    std::string pageUrl;
    std::string launcher;
    std::string runParams;
    bool inGameFolder = false;
    int64_t size = 0;
    int64_t received = 0;
    uint64_t installTotal = 0;
    uint64_t installDone = 0;
    int64_t bytesPerSecond = 0;
    int64_t runBytesPerSecond = 0; // the rate since this download run began, for the time left
    uint32_t elapsedMs = 0;
    // What the last installation could not do but went on without (registry imports, control
    // registrations), one text each; the game is installed all the same.
    std::vector<std::string> installWarnings;
};

// One package the client downloads and installs: a client game, a runtime component, a tool or
// a web game. Its state advances on the task manager's tick; while active it owns the
// initialisation thread, the package download (the data store and its three connections, the
// same steps `ldsoft fetch` takes) and the installer.
//
// Threads and locks. The task manager's thread runs Update, StartInit and Pause under the
// manager's list lock, and TryStart, OpenPendingDownload, StartInstall, StopAndClean and Close
// without it. The initialisation thread hands in what it learnt with ApplyInfos / ApplySize / ApplyPath /
// SetStateFrom, which take the task lock and do nothing once that thread was asked to stop, so a
// thread that outlives its pause can never overwrite the state. The download's segment threads
// write into its store and count into the task's meter without any task lock. The installer's thread calls the
// IInstallNotify methods holding a strong reference to the task for each call (the installer keeps only a weak one), so
// a task removed meanwhile stays whole until the call returns; the task sets its final state last. m_lock guards every
// field below it except the atomics; the list lock is always taken before it.
class CTask : public IInstallNotify, public std::enable_shared_from_this<CTask> {
public:
    // Type 1 also takes the id as second id; the owner window is kept for web games only.
    CTask(CTaskManager& owner, uint32_t id, int type, int64_t ownerWindow);
    ~CTask() override;
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    uint32_t Id() const { return m_id; }
    int Type() const { return m_type; }
    int Status() const { return m_status.load(); }
    int ErrorKind() const { return m_errorKind.load(); }
    int64_t ErrorTime() const { return m_errorTime.load(); }
    CTaskManager& Owner() { return m_owner; }

    // Sets (status, kind) when either differs; entering 4 also stamps the error time.
    void SetState(int status, int errorKind);
    // The same for the initialisation thread `from`: nothing happens once it was asked to stop.
    // True when `from` may still act (the state was set).
    bool SetStateFrom(const CThread& from, int status, int errorKind);

    // The initialisation thread's results, each taken only while `from` has not been stopped.
    bool ApplyInfos(const CThread& from, const TaskInfos& infos);
    bool ApplySize(const CThread& from, int64_t size);
    bool ApplyPath(const CThread& from, const std::string& path);

    TaskSnapshot Snapshot();
    TaskRecord ToRecord();
    // Fills the fields the task file holds (status and kind included, without any side effect).
    void FromRecord(const TaskRecord& record);

    void StartInit();
    void Pause();
    void TryStart();
    // Opens the store of a downloading or verifying task that has none (a task read from the task
    // file). The task manager calls it, like TryStart, without its list lock: both create the
    // package file without any lock held. True when a store was opened.
    bool OpenPendingDownload();
    // The tick: true while the task is in an active state.
    bool Update();
    bool StartInstall();
    // Destroys scheduler and store, deleting the package files unless `keepFiles`, and hands the
    // installer (cancelled) and the initialisation thread to the manager to be joined. The task
    // starts nothing afterwards. Used when the task is deleted; never under the list lock.
    void StopAndClean(bool keepFiles);
    // The same keeping every file: the task's threads stop before the manager goes.
    void Close();
    // Takes the initialisation thread away from the task (the manager reaps it once it ended).
    std::unique_ptr<CInitTaskThread> TakeInitThread();

    // Elapsed download time, kept by the task manager.
    void SetElapsed(uint32_t ms) { m_elapsedMs.store(ms); }
    uint32_t Elapsed() const { return m_elapsedMs.load(); }
    int64_t Speed() { return m_meter.Average(); }

    // When the task last began verifying (system clock, milliseconds).
    int64_t VerifyingSinceMs() const { return m_verifyingSinceMs.load(); }

    // A component whose installation completed is removed with its files by the next tick.
    bool RemoveFilesWhenFinished() const { return m_removeFiles.load(); }

    // IInstallNotify, on the installer's thread.
    void OnInstallProgress(uint64_t total, uint64_t done) override;
    void OnInstallComplete() override;
    void OnInstallError(int code) override;
    // Keeps the warning and passes it to the main window as kMsgInstallWarning.
    void OnInstallWarning(const std::string& text) override;

private:
    bool SetStateLocked(int status, int errorKind);
    void ReleaseActiveLocked(bool flushStore);
    // Opens the package download (its store and progress record) unless it is open; a store that
    // cannot be made fails the task with kind 5. The fallback under the lock for a store that
    // OpenPendingDownload did not open.
    bool EnsureDownloadLocked();
    // Opens the store of a task in status `expected` without the lock and keeps it when the task
    // is still in that status; a Waiting task then downloads.
    bool OpenDownload(int expected);
    void AdoptDownloadLocked(std::unique_ptr<CPackageDownload> download);
    bool UpdateDownloadingLocked(bool* restart);
    bool UpdateVerifyingLocked();
    void RestartForNewSizeLocked();
    // The installer a report comes from, once StartInstall has stored it, with the package path;
    // null when the task was deleted or has none.
    CInstall* ReportingInstaller(std::string* path);
    // Tells the main window `recorded` (when given), then sets `status` and wakes the manager.
    void Finish(int status, const CAppMessage* recorded);
    void CompleteGame(CInstall& installer);
    void CompleteComp();
    void CompleteTool(CInstall& installer);
    void CompleteWebGame(CInstall& installer);

    CTaskManager& m_owner;
    const uint32_t m_id;
    const int m_type;
    const int64_t m_ownerWindow;
    std::atomic<int> m_status{kStatusInit};
    std::atomic<int> m_errorKind{0};
    std::atomic<int64_t> m_errorTime{0};
    std::atomic<int> m_installerResult{0};
    std::atomic<uint64_t> m_installTotal{0};
    std::atomic<uint64_t> m_installDone{0};
    std::atomic<uint32_t> m_elapsedMs{0};
    std::atomic<int64_t> m_received{0};
    std::atomic<bool> m_removeFiles{false};
    std::atomic<int64_t> m_verifyingSinceMs{0};
    CLockSpeed m_meter;

    std::mutex m_lock;
    TaskInfos m_infos;                            // guarded by m_lock
    uint32_t m_secondId = 0;                      // guarded by m_lock
    std::string m_path;                           // guarded by m_lock; P, empty until chosen
    int64_t m_size = 0;                           // guarded by m_lock
    std::unique_ptr<CPackageDownload> m_download; // guarded by m_lock; open while downloading or verifying
    std::unique_ptr<CInitTaskThread> m_init;      // guarded by m_lock
    CInstall* m_installer = nullptr;              // guarded by m_lock; handed to the manager, never deleted here
    bool m_closed = false;                        // guarded by m_lock; deleted or closed: starts no installer
    bool m_makingInstaller = false;               // guarded by m_lock; StartInstall is making one
    bool m_openingDownload = false;               // guarded by m_lock; OpenDownload is creating the store
    std::condition_variable m_installerMade;      // with m_lock: m_makingInstaller cleared
    int m_writeErrorTicks = 0;                    // guarded by m_lock; ticks the store refused data
    int64_t m_lastSampleMs = INT64_MIN / 2;       // guarded by m_lock; when the meter last took a sample
    std::vector<std::string> m_installWarnings;   // guarded by m_lock; of the current or last installation
};

} // namespace ld
