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
#include "library/ToolManager.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "tasks/InitTaskThread.h"

namespace ld {

namespace {

constexpr const char* kSignedOutTip = "您还没有登录, 下载速度将会受到限制 . ";

CInstall* MakeSystemInstaller(CTask& task, const TaskSnapshot& snapshot) {
    const int id = static_cast<int>(task.Id());
    // The installer holds the task only while it reports, so a task deleted meanwhile is never
    // reached through a dangling pointer.
    std::weak_ptr<IInstallNotify> notify = task.weak_from_this();
    switch (task.Type()) {
    case kTaskGame:
        return new CGameInstall(notify, id, snapshot.path);
    case kTaskComp:
        return new CCompInstall(notify, id, snapshot.path);
    case kTaskTool:
        return new CToolInstall(notify, id, snapshot.path);
    case kTaskWebGame:
        return new CSGameInstall(notify, id, snapshot.path);
    default:
        return nullptr;
    }
}

std::mutex g_managerLock;
CTaskManager* g_manager = nullptr; // guarded by g_managerLock
CTaskEnv* g_processEnv = nullptr;  // guarded by g_managerLock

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

CGameInstallManager& CTaskManager::Library() {
    return m_env.library ? *m_env.library : CGameInstallManager::Instance();
}

CToolManager& CTaskManager::Tools() {
    return m_env.tools ? *m_env.tools : CToolManager::Instance();
}

int64_t RemainingMs(int64_t total, int64_t done, int64_t bytesPerSecond) {
    if (bytesPerSecond <= 0 || done >= total) return 0;
    return (total - done) * 1000 / bytesPerSecond;
}

CTaskManager::CTaskManager(CTaskEnv env)
    : m_env(std::move(env)), m_snapshot(std::make_shared<const CTaskListSnapshot>()) {
    if (!m_env.clock) m_env.clock = &SystemMonoClock();

    if (!m_env.dataDir.empty()) m_env.dataDir = WithTrailingSlash(m_env.dataDir);
}

CTaskManager::~CTaskManager() {
    StopScheduler();
    std::lock_guard<std::mutex> tick(m_tickLock);
    bool loaded = false;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        loaded = m_loaded;
    }
    // What changed since the last tick (received bytes, states set by the tasks' own
    // threads) reaches the files, so the next start resumes from here.
    if (loaded) {
        SaveTasks();
        SaveElapsed();
    }
    std::vector<std::shared_ptr<CTask>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        tasks.swap(m_tasks);
    }
    // Every thread of every task is stopped and joined before the tasks and this manager go: an
    // installer that is reporting holds its task, and its report may still reach this manager.
    for (auto& task : tasks)
        task->Close();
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
        std::lock_guard<std::mutex> lock(m_listLock);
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
    }
    SaveTasks();
    Publish();
    StartScheduler();
    return true;
}

bool CTaskManager::ToggleTask(uint32_t id) {
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        auto task = FindLocked(id);
        if (!task) return false;
        const int status = task->Status();
        if (status == kStatusPaused || status == kStatusFailed)
            ResumeLocked(*task);
        else
            task->Pause();
    }
    SaveTasks();
    Publish();
    return true;
}

bool CTaskManager::PauseTask(uint32_t id) {
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        auto task = FindLocked(id);
        if (!task) return false;
        const int status = task->Status();
        if (status != kStatusWaiting && status != kStatusDownloading) return false;
        task->Pause();
    }
    SaveTasks();
    Publish();
    return true;
}

bool CTaskManager::ResumeTask(uint32_t id) {
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        auto task = FindLocked(id);
        if (!task) return false;
        const int status = task->Status();
        if (status != kStatusPaused && status != kStatusFailed) return false;
        ResumeLocked(*task);
    }
    SaveTasks();
    Publish();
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
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        auto task = FindLocked(id);
        if (!task || task->Status() != kStatusDownloaded) return false;
        task->SetState(kStatusWaitInstall, 0);
        m_changed.store(true);
    }
    Publish();
    Wake();
    return true;
}

bool CTaskManager::RemoveTaskAndFiles(uint32_t id, bool keepFiles) {
    TaskSnapshot snapshot;
    std::shared_ptr<CTask> task;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        size_t index = 0;
        while (index < m_tasks.size() && m_tasks[index]->Id() != id)
            ++index;
        if (index == m_tasks.size()) return false;
        snapshot = m_tasks[index]->Snapshot();
        task = RemoveLocked(index);
    }
    CloseRemoved(task, !keepFiles);
    task.reset();
    SaveTasks();
    Publish();
    if (!keepFiles) RecycleTaskFolders(snapshot);
    return true;
}

std::shared_ptr<CTask> CTaskManager::RemoveLocked(size_t index) {
    std::shared_ptr<CTask> task = m_tasks[index];
    m_tasks.erase(m_tasks.begin() + static_cast<long>(index));
    m_elapsed.erase(task->Id());
    std::lock_guard<std::mutex> ids(m_idsLock);
    m_ids.erase(task->Id());
    return task;
}

void CTaskManager::CloseRemoved(const std::shared_ptr<CTask>& task, bool withFiles) {
    // Outside the list lock: this joins the segment threads, deletes or flushes the package
    // files and cancels the installer, whose report may be waiting for the list lock.
    task->StopAndClean(!withFiles);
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
    const GameItem installed = Library().GetGame(static_cast<int>(task.id));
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
    std::vector<std::shared_ptr<CTask>> resumed;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        for (auto& task : m_tasks) {
            if (pause)
                task->Pause();
            else
                resumed.push_back(task);
        }
        m_changed.store(true);
    }
    // Starting a waiting task creates its package file: never under the list lock.
    for (auto& task : resumed)
        task->TryStart();
    Publish();
}

void CTaskManager::Retire(std::unique_ptr<CInitTaskThread> thread) {
    if (!thread) return;
    thread->RequestStop();
    std::lock_guard<std::mutex> lock(m_retiredLock);
    m_retired.push_back(std::move(thread));
}

void CTaskManager::RetireInstaller(CInstall* installer) {
    if (!installer) return;
    installer->Cancel();
    std::lock_guard<std::mutex> lock(m_retiredLock);
    m_retiredInstallers.push_back(installer);
}

void CTaskManager::ReapRetired(bool wait) {
    std::vector<std::unique_ptr<CInitTaskThread>> done;
    std::vector<CInstall*> installers;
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
        auto running = [wait](CInstall* installer) { return !wait && installer->Running(); };
        auto ended = std::stable_partition(m_retiredInstallers.begin(), m_retiredInstallers.end(), running);
        installers.assign(ended, m_retiredInstallers.end());
        m_retiredInstallers.erase(ended, m_retiredInstallers.end());
    }
    // The installers were cancelled when they were retired, so each join ends at the worker's
    // next check. A worker may be reporting to its task, which takes the list lock: none is held.
    for (CInstall* installer : installers) {
        installer->Join();
        installer->Release();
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
