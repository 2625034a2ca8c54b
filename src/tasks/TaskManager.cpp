#include "tasks/TaskManager.h"

#include <algorithm>
#include <cstdio>

#include "account/AccountState.h"
#include "app/Config.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/ServiceTable.h"
#include "app/UsageEvents.h"
#include "download/DiskCheck.h"
#include "download/TaskFile.h"
#include "install/CompManager.h"
#include "library/GameInfoManager.h"
#include "library/GameInstallManager.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "tasks/InitTaskThread.h"

namespace ld {

namespace {

constexpr int kMaxDownloads = 3;
constexpr int kTickMs = 500;
constexpr int kVerifyingTickMs = 50;
constexpr int64_t kQuickVerifyMs = 10000;
constexpr int64_t kElapsedSaveMs = 5000;
constexpr const char* kSignedOutTip = "您还没有登录, 下载速度将会受到限制 . ";

CInstall* MakeSystemInstaller(CTask& task, const TaskSnapshot& snapshot) {
    const int id = static_cast<int>(task.Id());
    switch (task.Type()) {
    case kTaskGame:
        return new CGameInstall(&task, id, snapshot.path);
    case kTaskComp:
        return new CCompInstall(&task, id, snapshot.path);
    case kTaskTool:
        return new CToolInstall(&task, id, snapshot.path);
    case kTaskWebGame:
        return new CSGameInstall(&task, id, snapshot.path);
    default:
        return nullptr;
    }
}

std::mutex g_managerLock;
CTaskManager* g_manager = nullptr; // guarded by g_managerLock
CTaskEnv* g_processEnv = nullptr;  // guarded by g_managerLock

bool IsRetriedKind(int kind) {
    return kind == kErrorInfos || kind == kErrorSize || kind == kErrorDownload;
}

// True when `path` lies in `folder` (both absolute, the folder ending with "/").
bool IsInside(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0;
}

} // namespace

CTaskEnv CTaskEnv::System() {
    CTaskEnv env;
    env.clock = &SystemMonoClock();
    env.config = &CConfig::Instance();
    env.service = [](const std::string& key) { return CServiceTable::Instance().Get(key); };
    env.dataDir = WithTrailingSlash(ClientDataDir());
    env.volumes = MakeSystemVolumeSource();
    env.makeInstaller = MakeSystemInstaller;
    env.missingComps = [](const std::string& ids) { return CompLib().GetMissingComps(ids); };
    env.isCompInstalled = [](uint32_t id) { return CompLib().IsCompInstalled(id); };
    env.speedAllowanceKbps = [] { return AccountSpeedAllowanceKbps(); };
    env.signedIn = [] { return CAccountState::Instance().SignedIn(); };
    env.catalogueName = [](uint32_t id) { return CGameInfoManager::Instance().GetGameInfo(static_cast<int>(id)).name; };
    env.recycle = [](const std::string& folder) { MoveToTrash(folder); };
    return env;
}

int64_t RemainingMs(int64_t total, int64_t done, uint32_t elapsedMs) {
    if (elapsedMs == 0) return 0;
    const int64_t rate = done / elapsedMs;
    if (rate == 0) return 0;
    return (total - done) / rate;
}

CTaskManager::CTaskManager(CTaskEnv env) : m_env(std::move(env)) {
    if (!m_env.clock) m_env.clock = &SystemMonoClock();
    if (!m_env.dataDir.empty()) m_env.dataDir = WithTrailingSlash(m_env.dataDir);
}

CTaskManager::~CTaskManager() {
    StopScheduler();
    std::vector<std::shared_ptr<CTask>> tasks;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        // What changed since the last tick (received bytes, states set by the tasks' own
        // threads) reaches the files, so the next start resumes from here.
        if (m_loaded) {
            SaveTasksLocked();
            SaveElapsedLocked();
        }
        for (auto& task : m_tasks)
            Retire(task->TakeInitThread());
        tasks.swap(m_tasks);
    }
    tasks.clear();
    ReapRetired(true);
}

CTaskManager& CTaskManager::Get() {
    std::lock_guard<std::mutex> lock(g_managerLock);
    if (!g_manager) g_manager = new CTaskManager(g_processEnv ? *g_processEnv : CTaskEnv::System());
    return *g_manager;
}

bool CTaskManager::SetProcessEnv(CTaskEnv env) {
    std::lock_guard<std::mutex> lock(g_managerLock);
    if (g_manager) return false;
    delete g_processEnv;
    g_processEnv = new CTaskEnv(std::move(env));
    return true;
}

void CTaskManager::Destroy() {
    CTaskManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_managerLock);
        std::swap(manager, g_manager);
    }
    delete manager;
}

bool CTaskManager::Init() {
    const std::string downSpeed = m_env.config ? m_env.config->Get("DownSpeed") : "";
    const std::string maxDownSpeed = m_env.config ? m_env.config->Get("MaxDownSpeed") : "";
    m_limiter.OfferLimit(InitialSpeedAllowance(downSpeed, maxDownSpeed));
    // A user signed in from an earlier run downloads at the account's allowance from the start.
    ApplySpeedLimit(false);
    return LoadTasks(true);
}

void CTaskManager::ApplySpeedLimit(bool showTip) {
    const std::string downSpeed = m_env.config ? m_env.config->Get("DownSpeed") : "";
    const std::string maxDownSpeed = m_env.config ? m_env.config->Get("MaxDownSpeed") : "";
    const bool signedIn = m_env.signedIn ? m_env.signedIn() : false;
    const int64_t allowance = m_env.speedAllowanceKbps ? m_env.speedAllowanceKbps() : kSignedOutAllowanceKbps;
    m_limiter.OfferLimit(ComputeSpeedAllowance(downSpeed, maxDownSpeed, true, allowance));
    if (showTip && !signedIn && m_env.prompt) m_env.prompt->ShowNotice(kSignedOutTip, "提示");
}

std::shared_ptr<CTask> CTaskManager::FindLocked(uint32_t id) {
    for (auto& task : m_tasks)
        if (task->Id() == id) return task;
    return nullptr;
}

bool CTaskManager::CreateTask(int type, int64_t ownerWindow, uint32_t id) {
    DebugLogF("Create task for %u", id);
    ApplySpeedLimit(true);
    if (type < kTaskGame || type > kTaskWebGame || id == 0) return false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        if (FindLocked(id)) return false;
        auto task = std::make_shared<CTask>(*this, id, type, ownerWindow);
        if (type == kTaskGame || type == kTaskWebGame) ReportUsageEvent(kUsageDownloadCreated, static_cast<int>(id));
        m_tasks.push_back(task);
        {
            std::lock_guard<std::mutex> ids(m_idsLock);
            m_ids.insert(id);
        }
        m_loaded = true;
        m_activated = true;
        task->StartInit();
        SaveTasksLocked();
    }
    StartScheduler();
    return true;
}

bool CTaskManager::ToggleTask(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    auto task = FindLocked(id);
    if (!task) return false;
    const int status = task->Status();
    if (status == kStatusPaused || status == kStatusFailed)
        ResumeLocked(*task);
    else
        task->Pause();
    SaveTasksLocked();
    return true;
}

bool CTaskManager::PauseTask(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    auto task = FindLocked(id);
    if (!task) return false;
    const int status = task->Status();
    if (status != kStatusWaiting && status != kStatusDownloading) return false;
    task->Pause();
    SaveTasksLocked();
    return true;
}

bool CTaskManager::ResumeTask(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    auto task = FindLocked(id);
    if (!task) return false;
    const int status = task->Status();
    if (status != kStatusPaused && status != kStatusFailed) return false;
    ResumeLocked(*task);
    SaveTasksLocked();
    return true;
}

void CTaskManager::ResumeLocked(CTask& task) {
    // A list only read for a command starts nothing: the task is written as restarting, and the
    // process that runs the tasks begins it when it loads the file.
    if (m_activated)
        task.TryStart();
    else
        task.SetState(kStatusInit, 0);
}

bool CTaskManager::MarkForInstall(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    auto task = FindLocked(id);
    if (!task || task->Status() != kStatusDownloaded) return false;
    task->SetState(kStatusWaitInstall, 0);
    m_changed.store(true);
    Wake();
    return true;
}

bool CTaskManager::RemoveTaskAndFiles(uint32_t id, bool keepFiles) {
    TaskSnapshot snapshot;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        size_t index = 0;
        while (index < m_tasks.size() && m_tasks[index]->Id() != id)
            ++index;
        if (index == m_tasks.size()) return false;
        snapshot = m_tasks[index]->Snapshot();
        RemoveLocked(index, !keepFiles);
        SaveTasksLocked();
    }
    if (!keepFiles) RecycleTaskFolders(snapshot);
    return true;
}

void CTaskManager::RemoveLocked(size_t index, bool withFiles) {
    std::shared_ptr<CTask> task = m_tasks[index];
    Retire(task->TakeInitThread());
    task->StopAndClean(!withFiles);
    m_tasks.erase(m_tasks.begin() + static_cast<long>(index));
    m_elapsed.erase(task->Id());
    std::lock_guard<std::mutex> ids(m_idsLock);
    m_ids.erase(task->Id());
}

void CTaskManager::RecycleTaskFolders(const TaskSnapshot& task) {
    if (!m_env.recycle) return;
    // The package folder of the task as it was downloaded, which may lie below an earlier
    // install folder than the current one.
    std::string packageFolder;
    if (!task.path.empty()) {
        packageFolder = task.path.substr(0, task.path.rfind('/') + 1);
    } else if (m_env.config) {
        std::string built = BuildPackagePath(WithTrailingSlash(m_env.config->Get("SetupDir")), task.type, task.id,
                                             task.secondId, task.url);
        packageFolder = built.substr(0, built.rfind('/') + 1);
    }
    // An installed game may live in the same folders (the user downloaded it again and then
    // changed their mind): its files and its info are never taken with the task.
    const GameItem installed = CGameInstallManager::Instance().GetGame(static_cast<int>(task.id));
    if (!installed.Empty()) return;
    const std::string infoRoot = m_env.service ? m_env.service("GamesInfoPath") : "";
    if (!infoRoot.empty()) {
        const std::string infoFolder = WithTrailingSlash(infoRoot) + std::to_string(task.id) + "/";
        if (IsRemovableGameFolder(infoFolder)) m_env.recycle(infoFolder);
    }
    if (!packageFolder.empty() && IsRemovableGameFolder(packageFolder) && !IsInside(m_env.dataDir, packageFolder))
        m_env.recycle(packageFolder);
}

void CTaskManager::PauseAll(bool pause) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (auto& task : m_tasks) {
        if (pause)
            task->Pause();
        else
            task->TryStart();
    }
    m_changed.store(true);
}

void CTaskManager::GetTaskIds(std::vector<uint32_t>& ids) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (auto& task : m_tasks)
        ids.push_back(task->Id());
}

void CTaskManager::GetTaskStates(std::map<uint32_t, int>& states) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (auto& task : m_tasks)
        states[task->Id()] = task->Status();
}

int CTaskManager::GetTaskType(uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    auto task = FindLocked(id);
    return task ? task->Type() : 0;
}

bool CTaskManager::HasTask(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_idsLock);
    return m_ids.count(id) != 0;
}

void CTaskManager::GetTaskError(uint32_t id, int* errorKind, int* installerResult) {
    *errorKind = 0;
    *installerResult = 0;
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    auto task = FindLocked(id);
    if (!task) return;
    const TaskSnapshot snapshot = task->Snapshot();
    *errorKind = snapshot.errorKind;
    *installerResult = snapshot.installerResult;
}

bool CTaskManager::GetTaskSnapshot(uint32_t id, TaskSnapshot* snapshot) {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    auto task = FindLocked(id);
    if (!task) return false;
    *snapshot = task->Snapshot();
    return true;
}

bool CTaskManager::GetTaskInfo(uint32_t id, TaskInfo* info) {
    TaskSnapshot s;
    if (!GetTaskSnapshot(id, &s)) return false;
    info->name = s.name;
    info->type = s.type;
    info->status = s.status;
    info->errorKind = s.errorKind;
    info->installerResult = s.installerResult;
    if (s.status == kStatusInstalling) {
        info->total = static_cast<int64_t>(s.installTotal);
        info->done = static_cast<int64_t>(s.installDone);
    } else {
        info->total = s.size;
        info->done = s.received;
    }
    info->bytesPerSecond = s.bytesPerSecond;
    info->elapsedMs = s.elapsedMs;
    info->remainingMs = RemainingMs(info->total, info->done, info->elapsedMs);
    return true;
}

void CTaskManager::Retire(std::unique_ptr<CInitTaskThread> thread) {
    if (!thread) return;
    thread->RequestStop();
    std::lock_guard<std::mutex> lock(m_retiredLock);
    m_retired.push_back(std::move(thread));
}

void CTaskManager::ReapRetired(bool wait) {
    std::vector<std::unique_ptr<CInitTaskThread>> done;
    {
        std::lock_guard<std::mutex> lock(m_retiredLock);
        for (size_t i = 0; i < m_retired.size();) {
            if (wait || !m_retired[i]->IsRunning()) {
                done.push_back(std::move(m_retired[i]));
                m_retired.erase(m_retired.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
    }
    // Destroying a thread object waits for its thread and may free the task it kept alive.
    done.clear();
}

void CTaskManager::SetTaskObserver(std::function<void(const CAppMessage&)> observer) {
    std::lock_guard<std::mutex> lock(m_observerLock);
    m_observer = std::move(observer);
}

void CTaskManager::NotifyWindow(EAppWindow window, const CAppMessage& message) {
    std::function<void(const CAppMessage&)> observer;
    {
        std::lock_guard<std::mutex> lock(m_observerLock);
        observer = m_observer;
    }
    if (observer) observer(message);
    PostAppMessage(window, message);
}

} // namespace ld

namespace ld {

void CTaskManager::Tick() {
    ReapRetired(false);
    int active = 0;
    bool installing = false;
    bool waitingToInstall = false;
    std::unique_lock<std::recursive_mutex> lock(m_listLock);
    // Downloading time is counted as it passed: ticks come every 500 ms, and sooner when a task
    // asks for one. A jump of the clock (a suspended machine) counts as one late tick at most.
    const int64_t tickNow = m_env.clock->TickMs();
    const int64_t sinceLastTick =
        m_lastTickMs < 0 ? kTickMs : std::clamp<int64_t>(tickNow - m_lastTickMs, 0, 2 * kTickMs);
    m_lastTickMs = tickNow;
    for (size_t i = 0; i < m_tasks.size();) {
        if (m_tasks[i]->Status() == kStatusFinished) {
            RemoveLocked(i, m_tasks[i]->RemoveFilesWhenFinished());
            m_changed.store(true);
            continue;
        }
        installing = installing || m_tasks[i]->Status() == kStatusInstalling;
        waitingToInstall = waitingToInstall || m_tasks[i]->Status() == kStatusWaitInstall;
        ++i;
    }
    for (auto& task : m_tasks) {
        const int before = task->Status();
        bool updated = task->Update();
        // A package whose last byte just arrived is verified at once rather than a tick later.
        if (updated && before == kStatusDownloading && task->Status() == kStatusVerifying) task->Update();
        if (!updated) continue;
        if (m_stop.load()) return;
        if (task->Status() != kStatusDownloading) continue;
        uint32_t& elapsed = m_elapsed[task->Id()];
        elapsed += static_cast<uint32_t>(sinceLastTick);
        task->SetElapsed(elapsed);
        ++active;
    }
    // Waiting tasks start in list order while slots are free. A task whose store or scheduler
    // cannot be made still takes its slot for this tick.
    for (auto& task : m_tasks) {
        if (active >= kMaxDownloads || m_stop.load()) break;
        if (task->Status() != kStatusWaiting) continue;
        if (active == 0) m_limiter.ResetCredit();
        task->TryStart();
        m_changed.store(true);
        ++active;
    }
    const int64_t now = m_env.clock->TickMs();
    for (auto& task : m_tasks) {
        if (active >= kMaxDownloads || m_stop.load()) break;
        if (task->Status() != kStatusFailed || !IsRetriedKind(task->ErrorKind())) continue;
        if (now - task->ErrorTime() <= kTaskRetryDelayMs) continue;
        if (active == 0) m_limiter.ResetCredit();
        task->StartInit();
        m_changed.store(true);
        ++active;
    }
    // Tasks that finished verifying in this tick may install in it too.
    for (auto& task : m_tasks) {
        installing = installing || task->Status() == kStatusInstalling;
        waitingToInstall = waitingToInstall || task->Status() == kStatusWaitInstall;
    }
    if (!installing && waitingToInstall) {
        for (auto& task : m_tasks) {
            if (task->Status() != kStatusWaitInstall) continue;
            task->StartInstall();
            m_changed.store(true);
            break;
        }
    }
    if (now - m_lastElapsedSave >= kElapsedSaveMs) {
        m_lastElapsedSave = now;
        SaveElapsedLocked();
    }
    if (m_changed.exchange(false)) SaveTasksLocked();
}

bool CTaskManager::StartScheduler() {
    if (!m_env.runScheduler) return true;
    std::lock_guard<std::mutex> lock(m_schedulerLock);
    if (m_scheduler.joinable()) return true;
    m_stop.store(false);
    try {
        m_scheduler = std::thread(&CTaskManager::SchedulerLoop, this);
    } catch (const std::system_error&) {
        LogErrorLine("The task scheduler could not be started");
        return false;
    }
    return true;
}

void CTaskManager::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_schedulerLock);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

void CTaskManager::StopScheduler() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_schedulerLock);
        m_stop.store(true);
        m_wake.notify_all();
        thread.swap(m_scheduler);
    }
    if (thread.joinable()) thread.join();
}

bool CTaskManager::JustStartedVerifying() {
    // A package being verified waits for its checksum list, which arrives on a thread of its
    // own: it is looked at often for a while, so that a finished download does not idle for a
    // tick. One whose list does not come goes back to the regular pace.
    const int64_t now = SystemMonoClock().TickMs();
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (auto& task : m_tasks)
        if (task->Status() == kStatusVerifying && now - task->VerifyingSinceMs() < kQuickVerifyMs) return true;
    return false;
}

void CTaskManager::SchedulerLoop() {
    while (!m_stop.load()) {
        Tick();
        const int pauseMs = JustStartedVerifying() ? kVerifyingTickMs : kTickMs;
        std::unique_lock<std::mutex> lock(m_schedulerLock);
        m_wake.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_stop.load() || m_wakeRequested; });
        m_wakeRequested = false;
    }
}

} // namespace ld
