#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/LockSpeed.h"
#include "platform/MessageTarget.h"
#include "tasks/Task.h"
#include "tasks/TaskListSnapshot.h"

namespace ld {

class CConfig;
class CGameInstallManager;
class CPackageDownload;
class CToolManager;
class CInitTaskThread;
class IMonoClock;
class IPrompt;
class IVolumeSource;

// Message to the main window: an installation completed and was recorded (wParam id, lParam type).
inline constexpr uint32_t kMsgInstallRecorded = 1131;
// Message to the main window: an installation goes on without one of its steps (wParam id, lParam
// type, text what was not done and why). It comes before the task's kMsgInstallRecorded.
inline constexpr uint32_t kMsgInstallWarning = 1133;
// Message to a web game's owner window: the web game was recorded (wParam id).
inline constexpr uint32_t kMsgWebGameRecorded = 1151;
// Message to the change target: the task list snapshot changed (wParam its generation). At most
// one is outstanding: the next comes only after the receiver has read Snapshot().
inline constexpr uint32_t kMsgTasksChanged = 1160;

// What the tasks take from the rest of the client. System() gives the real pieces; tests
// replace any of them.
struct CTaskEnv {
    IMonoClock* clock = nullptr; // error times, retries, meters; not owned
    CConfig* config = nullptr;   // SetupDir, AutoSetup, AutoDownload, DownSpeed; not owned
    // The game library (games and web games) and the tool store that installations are recorded
    // in; not owned. Null: the process-wide ones, made only when a task first needs them.
    CGameInstallManager* library = nullptr;
    CToolManager* tools = nullptr;
    // Service-table lookups (GameInfoIF, WGameInfoIF, GetGameToolFromTID, NewTasksPath,
    // TasksPath, GamesInfoPath).
    std::function<std::string(const std::string& key)> service;
    // The client data folder, ending with "/" (elapse.dat lives in its "Data/").
    std::string dataDir;
    // The disk checks' questions and the installers' error notices; not owned. Null answers No.
    IPrompt* prompt = nullptr;
    std::shared_ptr<IVolumeSource> volumes;
    // The installer for a task (default: the installer of the task's type over the real system).
    std::function<CInstall*(CTask& task, const TaskSnapshot& snapshot)> makeInstaller;
    // The component library: ids of `ids` ("|"-separated) not installed yet, and one id's presence.
    std::function<std::vector<uint32_t>(const std::string& ids)> missingComps;
    std::function<bool(uint32_t id)> isCompInstalled;
    // The account's allowance in KB/s: 150 signed out, 0 for no limit.
    std::function<int64_t()> speedAllowanceKbps;
    // Whether a user is signed in (signed-out users are told that downloads are limited).
    std::function<bool()> signedIn;
    // The name the version library holds for a game id (empty when unknown).
    std::function<std::string(uint32_t id)> catalogueName;
    // Moves a folder to the trash (deleted tasks' package and info folders).
    std::function<void(const std::string& folder)> recycle;
    // Writes the task file (with its fsync); SaveNewTasks when empty. Tests wrap it to hold a
    // save as a slow disk would.
    std::function<bool(const std::string& path, const std::vector<TaskRecord>& records)> writeTaskFile;
    // Opens a package's download (creates its store); download.Open(digest) when empty. Tests
    // wrap it to hold a store's creation as a slow disk would.
    std::function<bool(CPackageDownload& download, const Md5Digest& digest)> openPackage;
    // False: the manager never starts its scheduler thread and its owner calls Tick itself
    // (tests that move a fake clock between ticks).
    bool runScheduler = true;

    static CTaskEnv System();
};

// Remaining milliseconds: the bytes still missing at `bytesPerSecond`, the rate of the current
// run (CSpeed::RunAverage), integer division. 0 when nothing is missing or no rate is known yet.
int64_t RemainingMs(int64_t total, int64_t done, int64_t bytesPerSecond);

// The owner of every download task of the process: the ordered task list, the scheduler that
// advances each task twice a second with at most 3 downloads and 1 installation at a time,
// retries, elapsed times, the task file and the client-wide speed limiter.
//
// Threads. Every operation may be called from any thread. Readers take no list lock: Snapshot()
// hands out the immutable list snapshot published last, and GetTaskIds, GetTaskStates,
// GetTaskType, GetTaskInfo and GetTaskError answer from it (they first publish a fresh one when a
// task changed state since, which takes the list lock briefly). Changes take the list lock only
// while they change the list or a task's state; the task file and elapse.dat are written after it
// is released (copied under it, written under the save lock, so saves keep their order), task
// threads are joined and installers made outside it, and a task's last reference is dropped
// outside it. A snapshot is published after every tick, every operation that changes the list or
// a state, and every state change a task's own threads make.
//
// Locks, in the order they are taken: tick lock (one Tick at a time), save lock, list lock, a
// task's lock; the ids, retired, snapshot, change target, observer and scheduler locks are each
// taken alone (the snapshot lock guards only the pointer swap, the target lock only a Post).
class CTaskManager {
public:
    explicit CTaskManager(CTaskEnv env);
    // Stops the scheduler and destroys every task (files stay for the next start).
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // The process-wide manager, made on first use over the environment given to SetProcessEnv,
    // else over CTaskEnv::System().
    static CTaskManager& Get();
    // Sets the environment the process-wide manager will be made with; false once it exists.
    static bool SetProcessEnv(CTaskEnv env);
    // Stops and destroys the process-wide manager (program end).
    static void Destroy();

    // Start: the initial speed limit, the task file, the scheduler.
    bool Init();

    bool CreateTask(int type, int64_t ownerWindow, uint32_t id);
    // Resumes a paused or failed task, pauses any other; saves the task file.
    bool ToggleTask(uint32_t id);
    // The two halves of ToggleTask for callers that know what they want. False when there is no
    // such task or the task is not in a state the request applies to.
    bool PauseTask(uint32_t id);
    bool ResumeTask(uint32_t id);
    bool MarkForInstall(uint32_t id);
    // Deletes the task; its package files, package folder and info folder go to the trash unless
    // `keepFiles`.
    bool RemoveTaskAndFiles(uint32_t id, bool keepFiles = false);
    void PauseAll(bool pause);

    void GetTaskIds(std::vector<uint32_t>& ids);
    void GetTaskStates(std::map<uint32_t, int>& states);
    int GetTaskType(uint32_t id);
    bool HasTask(uint32_t id);
    void GetTaskError(uint32_t id, int* errorKind, int* installerResult);
    bool GetTaskInfo(uint32_t id, TaskInfo* info);
    // The display values of every task as published last; never blocks on the list. Reading it
    // re-arms the change message, so it is meant for the change target's owner; other readers
    // use the query functions, which do not.
    std::shared_ptr<const CTaskListSnapshot> Snapshot() const;
    // Registers (or with nullptr removes) the receiver of kMsgTasksChanged. Its Post is called on
    // the thread that published the change (the scheduler, the caller of an operation, an
    // initialisation or installer thread); once this returns with nullptr, no Post follows. The
    // caller keeps the target alive until it removes it.
    void SetChangeTarget(IMessageTarget* target);
    // The package path and the rest of a task's fields (false when there is no such task).
    bool GetTaskSnapshot(uint32_t id, TaskSnapshot* snapshot);

    // Recomputes the limit from the settings and the account; with `showTip`, a signed-out
    // user is told that downloads are limited.
    void ApplySpeedLimit(bool showTip);
    CSpeedLimiter& Limiter() { return m_limiter; }

    // One round of the scheduler. The scheduler thread calls it every 500 ms; with
    // CTaskEnv::runScheduler false the owner calls it instead.
    void Tick();
    bool StartScheduler();
    void StopScheduler();
    // Asks for the next tick now instead of at the end of the 500 ms pause: a task's thread
    // (initialisation, installer) or its last piece changed what the scheduler would do. Any thread.
    void Wake();

    bool SaveTasks();
    // Reads the task file (converting an old one first). With `activate` every task is put into
    // its starting state and the scheduler starts; without, the list is only filled, so that a
    // command can change a task and save the file without anything starting.
    bool LoadTasks(bool activate = true);
    bool SaveElapsed();
    void LoadElapsed();

    const CTaskEnv& Env() const { return m_env; }
    // The library and the tool store of the environment. Any thread.
    CGameInstallManager& Library();
    CToolManager& Tools();
    IMonoClock& Clock() { return *m_env.clock; }
    // Keeps a stopped initialisation thread until it has ended (it may be finishing a request).
    void Retire(std::unique_ptr<CInitTaskThread> thread);
    // Cancels an installer its task let go of and keeps it until its worker has ended; the next
    // tick (or the manager's end) joins and frees it. Any thread, also the installer's own.
    void RetireInstaller(CInstall* installer);
    // A task's state changed on one of its own threads (initialisation, installer), which holds
    // no lock: publishes a fresh snapshot.
    void OnTaskChanged();
    // A task's state changed under its lock (any thread): the next read or tick publishes.
    void MarkStale() { m_snapshotStale.store(true); }
    // Marks the task file as changed; the next tick saves it.
    void MarkChanged() { m_changed.store(true); }
    // Called with every message a task sends; by default the messages go to PostAppMessage.
    void SetTaskObserver(std::function<void(const CAppMessage&)> observer);
    void NotifyWindow(EAppWindow window, const CAppMessage& message);

private:
    std::shared_ptr<CTask> FindLocked(uint32_t id);
    std::shared_ptr<CTask> RemoveLocked(size_t index);
    void CloseRemoved(const std::shared_ptr<CTask>& task, bool withFiles);
    void RecycleTaskFolders(const TaskSnapshot& task);
    void ReapRetired(bool wait);
    void SchedulerLoop();
    void ResumeLocked(CTask& task);
    std::shared_ptr<CTask> AddLoadedLocked(const TaskRecord& record);
    void ActivateLocked(CTask& task);
    // Builds and publishes a snapshot from the list (taking the list lock), then posts the change
    // message when the contents differ from the last one and none is outstanding.
    void Publish();
    // The snapshot for the query functions: a fresh one when a task changed since the last.
    std::shared_ptr<const CTaskListSnapshot> CurrentSnapshot();
    // Tick steps; the first two run under the list lock.
    void AdvanceTasksLocked(int64_t sinceLastTick, int* active);
    // Chooses the waiting tasks that start in this tick (`starting`, opened by the caller once the
    // list lock is released) and returns the task to install next.
    std::shared_ptr<CTask> StartWaitingLocked(int active, std::vector<std::shared_ptr<CTask>>* starting);
    // Opens the stores of downloading tasks that have none, without the list lock.
    void OpenPendingDownloads();

    CTaskEnv m_env;
    CSpeedLimiter m_limiter;

    std::mutex m_tickLock; // one Tick at a time; taken before every other lock

    std::mutex m_saveLock; // held while a copy is taken and written, so saves keep their order

    std::mutex m_listLock;
    std::vector<std::shared_ptr<CTask>> m_tasks; // guarded by m_listLock
    std::map<uint32_t, uint32_t> m_elapsed;      // guarded by m_listLock
    int64_t m_lastElapsedSave = 0;               // guarded by m_listLock
    int64_t m_lastTickMs = -1;                   // guarded by m_listLock; -1 before the first tick
    bool m_loaded = false;                       // guarded by m_listLock; the list came from (or went to) the task file
    bool m_activated = false;                    // guarded by m_listLock; tasks run (not only read for a command)

    std::mutex m_idsLock;
    std::set<uint32_t> m_ids; // guarded by m_idsLock

    std::mutex m_retiredLock;
    std::vector<std::unique_ptr<CInitTaskThread>> m_retired; // guarded by m_retiredLock
    std::vector<CInstall*> m_retiredInstallers;              // guarded by m_retiredLock; cancelled

    std::mutex m_observerLock;
    std::function<void(const CAppMessage&)> m_observer; // guarded by m_observerLock

    mutable std::mutex m_snapshotLock;
    std::shared_ptr<const CTaskListSnapshot> m_snapshot; // guarded by m_snapshotLock
    std::atomic<bool> m_snapshotStale{false};            // a task changed state since the last snapshot was built
    mutable std::atomic<bool> m_changePending{false};    // a change message was posted and not yet read

    std::mutex m_targetLock;
    IMessageTarget* m_changeTarget = nullptr; // guarded by m_targetLock

    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_quickTicks{false}; // a package has just started verifying
    std::mutex m_schedulerLock;
    std::condition_variable m_wake;
    bool m_wakeRequested = false; // guarded by m_schedulerLock
    std::atomic<bool> m_stop{false};
    std::thread m_scheduler; // guarded by m_schedulerLock
};

} // namespace ld
