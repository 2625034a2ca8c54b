// The task manager's scheduler: the tick that advances every task, and the thread that runs it.
#include <algorithm>

#include "app/Log.h"
#include "tasks/InitTaskThread.h"
#include "tasks/TaskManager.h"

namespace ld {

namespace {

constexpr int kMaxDownloads = 3;
constexpr int kTickMs = 500;
constexpr int kVerifyingTickMs = 50;
constexpr int64_t kQuickVerifyMs = 10000;
constexpr int64_t kElapsedSaveMs = 5000;

bool IsRetriedKind(int kind) {
    return kind == kErrorInfos || kind == kErrorSize || kind == kErrorDownload;
}

} // namespace

void CTaskManager::Tick() {
    std::lock_guard<std::mutex> tick(m_tickLock);
    ReapRetired(false);
    OpenPendingDownloads();
    std::vector<std::pair<std::shared_ptr<CTask>, bool>> finished; // with "remove the files"
    std::vector<std::shared_ptr<CTask>> starting;
    std::shared_ptr<CTask> toInstall;
    bool saveElapsed = false;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // Downloading time is counted as it passed: ticks come every 500 ms, and sooner when a
        // task asks for one. A jump of the clock (a suspended machine) counts as one late tick.
        const int64_t tickNow = m_env.clock->TickMs();
        const int64_t sinceLastTick =
            m_lastTickMs < 0 ? kTickMs : std::clamp<int64_t>(tickNow - m_lastTickMs, 0, 2 * kTickMs);
        m_lastTickMs = tickNow;
        for (size_t i = 0; i < m_tasks.size();) {
            if (m_tasks[i]->Status() != kStatusFinished) {
                ++i;
                continue;
            }
            const bool withFiles = m_tasks[i]->RemoveFilesWhenFinished();
            finished.emplace_back(RemoveLocked(i), withFiles);
            m_changed.store(true);
        }
        int active = 0;
        AdvanceTasksLocked(sinceLastTick, &active);
        toInstall = StartWaitingLocked(active, &starting);
        const int64_t now = m_env.clock->TickMs();
        if (now - m_lastElapsedSave >= kElapsedSaveMs) {
            m_lastElapsedSave = now;
            saveElapsed = true;
        }
        // A package being verified waits for its checksum list, which arrives on a thread of
        // its own: it is looked at often for a while, so that a finished download does not idle
        // for a tick. One whose list does not come goes back to the regular pace.
        bool quick = false;
        for (auto& task : m_tasks)
            quick = quick || (task->Status() == kStatusVerifying && now - task->VerifyingSinceMs() < kQuickVerifyMs);
        m_quickTicks.store(quick);
    }
    // What follows may wait for disks and threads, so it runs without the list lock: the chosen
    // tasks create their package files here.
    for (auto& task : starting)
        task->TryStart();
    starting.clear();
    for (auto& [task, withFiles] : finished)
        CloseRemoved(task, withFiles);
    finished.clear();
    if (toInstall && !m_stop.load() && toInstall->StartInstall()) m_changed.store(true);
    toInstall.reset();
    if (saveElapsed) SaveElapsed();
    if (m_changed.exchange(false)) SaveTasks();
    Publish();
}

void CTaskManager::AdvanceTasksLocked(int64_t sinceLastTick, int* active) {
    for (auto& task : m_tasks) {
        if (m_stop.load()) return;
        const int before = task->Status();
        bool updated = task->Update();
        // A package whose last byte just arrived is verified at once rather than a tick later.
        if (updated && before == kStatusDownloading && task->Status() == kStatusVerifying) task->Update();
        if (!updated || task->Status() != kStatusDownloading) continue;
        uint32_t& elapsed = m_elapsed[task->Id()];
        elapsed += static_cast<uint32_t>(sinceLastTick);
        task->SetElapsed(elapsed);
        ++*active;
    }
}

void CTaskManager::OpenPendingDownloads() {
    std::vector<std::shared_ptr<CTask>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        tasks = m_tasks;
    }
    for (auto& task : tasks)
        if (!m_stop.load()) task->OpenPendingDownload();
}

std::shared_ptr<CTask> CTaskManager::StartWaitingLocked(int active, std::vector<std::shared_ptr<CTask>>* starting) {
    // Waiting tasks start in list order while slots are free. A task whose store or scheduler
    // cannot be made still takes its slot for this tick.
    for (auto& task : m_tasks) {
        if (active >= kMaxDownloads || m_stop.load()) break;
        if (task->Status() != kStatusWaiting) continue;
        if (active == 0) m_limiter.ResetCredit();
        starting->push_back(task);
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
    // One installation at a time; tasks that finished verifying in this tick may install in it
    // too. The installer is made by the caller once the list lock is released.
    bool installing = false;
    std::shared_ptr<CTask> next;
    for (auto& task : m_tasks) {
        installing = installing || task->Status() == kStatusInstalling;
        if (!next && task->Status() == kStatusWaitInstall) next = task;
    }
    return installing ? nullptr : next;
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

void CTaskManager::SchedulerLoop() {
    while (!m_stop.load()) {
        Tick();
        const int pauseMs = m_quickTicks.load() ? kVerifyingTickMs : kTickMs;
        std::unique_lock<std::mutex> lock(m_schedulerLock);
        m_wake.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_stop.load() || m_wakeRequested; });
        m_wakeRequested = false;
    }
}

} // namespace ld
