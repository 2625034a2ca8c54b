// The task manager's files: the task list (NewTasks.dat, with the one-time conversion of an old
// Tasks.dat) and the elapsed download times (elapse.dat).
#include <fcntl.h>
#include <unistd.h>

#include "app/Config.h"
#include "app/Log.h"
#include "download/DownUnits.h"
#include "download/TaskFile.h"
#include "platform/Paths.h"
#include "tasks/InitTaskThread.h"
#include "tasks/TaskManager.h"

namespace ld {

namespace {

// The task file is written on changes of state, not for every piece, so after a kill it can
// count fewer bytes than the progress record beside the package, which is flushed as pieces
// become durable: that record's count is what the download resumes from.
int64_t ReceivedOnDisk(const TaskRecord& record) {
    if (record.path.empty() || record.size <= 0) return record.received;
    const int fd = ::open((record.path + ".ld.cfg").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return record.received;
    ProgressHeader header{};
    const ssize_t n = ::pread(fd, &header, sizeof header, 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof header) || header.size != record.size || header.bytesDone < 0 ||
        header.bytesDone > record.size)
        return record.received;
    return header.bytesDone;
}

} // namespace

bool CTaskManager::SaveTasks() {
    const std::string path = m_env.service ? m_env.service("NewTasksPath") : "";
    if (path.empty()) return false;
    // The copy is taken and written under the save lock, so a later copy is never overwritten
    // by an earlier one; the list lock is held only for the copy.
    std::lock_guard<std::mutex> save(m_saveLock);
    std::vector<TaskRecord> records;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        records.reserve(m_tasks.size());
        for (auto& task : m_tasks)
            records.push_back(task->ToRecord());
        m_loaded = true;
    }
    // The data folder may not exist yet on a first start (or was removed): without it the list
    // would never reach the disk and every task would be lost with the next restart.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateFolder(path.substr(0, slash + 1));
    return m_env.writeTaskFile ? m_env.writeTaskFile(path, records) : SaveNewTasks(path, records);
}

bool CTaskManager::SaveElapsed() {
    if (m_env.dataDir.empty()) return false;
    std::lock_guard<std::mutex> save(m_saveLock);
    std::map<uint32_t, uint32_t> times;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // Times of tasks that are gone are dropped here, so the file never outgrows the list.
        for (auto it = m_elapsed.begin(); it != m_elapsed.end();) {
            if (FindLocked(it->first))
                ++it;
            else
                it = m_elapsed.erase(it);
        }
        times = m_elapsed;
    }
    CreateFolder(m_env.dataDir + "Data/");
    return SaveElapsedFile(m_env.dataDir + "Data/elapse.dat", times);
}

void CTaskManager::LoadElapsed() {
    std::map<uint32_t, uint32_t> times;
    if (!m_env.dataDir.empty()) times = LoadElapsedFile(m_env.dataDir + "Data/elapse.dat");
    std::lock_guard<std::mutex> lock(m_listLock);
    for (const auto& [id, ms] : times) {
        auto task = FindLocked(id);
        if (!task) continue;
        m_elapsed[id] = ms;
        task->SetElapsed(ms);
    }
}

std::shared_ptr<CTask> CTaskManager::AddLoadedLocked(const TaskRecord& record) {
    if (record.type < kTaskGame || record.type > kTaskWebGame || record.id == 0) {
        LogLine("Skipping a task of unknown type " + std::to_string(record.type) + " in the task file");
        return nullptr;
    }
    // Ids are unique in the list; a second entry for an id (a hand-edited file) is dropped.
    if (FindLocked(record.id)) return nullptr;
    auto task = std::make_shared<CTask>(*this, record.id, record.type, 0);
    task->FromRecord(record);
    m_tasks.push_back(task);
    std::lock_guard<std::mutex> ids(m_idsLock);
    m_ids.insert(record.id);
    return task;
}

void CTaskManager::ActivateLocked(CTask& task) {
    switch (task.Status()) {
    case kStatusDownloading:
        if (m_env.config && !m_env.config->AutoDownload()) task.SetState(kStatusPaused, 0);
        break;
    case kStatusInstalling:
        task.SetState(kStatusDownloaded, 0);
        break;
    case kStatusWaiting:
    case kStatusPaused:
    case kStatusFailed:
    case kStatusDownloaded:
    case kStatusWaitInstall:
    case kStatusFinished:
    case kStatusVerifying:
        break;
    default:
        // 0, the unused 7 and anything unknown start again from the infos.
        task.StartInit();
        break;
    }
}

bool CTaskManager::LoadTasks(bool activate) {
    std::vector<TaskRecord> records;
    const std::string oldPath = m_env.service ? m_env.service("TasksPath") : "";
    const bool migrated = !oldPath.empty() && MigrateOldTasks(oldPath, &records, DefaultOldTaskFileActions());
    const std::string path = m_env.service ? m_env.service("NewTasksPath") : "";
    std::vector<TaskRecord> saved;
    std::string error;
    // A file that does not parse has been renamed aside by the loader, so the save below
    // cannot overwrite the only copy of the user's list.
    if (!path.empty() && !LoadNewTasks(path, &saved, &error) && error != "missing") ErrorLogF("无法打开Task信息文件！");
    records.insert(records.end(), saved.begin(), saved.end());

    std::vector<std::shared_ptr<CTask>> previous;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        previous.swap(m_tasks);
        {
            std::lock_guard<std::mutex> ids(m_idsLock);
            m_ids.clear();
        }
        for (TaskRecord& record : records) {
            record.received = ReceivedOnDisk(record);
            AddLoadedLocked(record);
        }
        m_loaded = true;
    }
    // Tasks of an earlier load stop their threads and go without the list lock held.
    for (auto& task : previous)
        task->Close();
    previous.clear();
    if (migrated || !saved.empty()) SaveTasks();
    // Read also for a list only loaded for a command: its save at the end writes them back.
    LoadElapsed();
    if (activate) {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_activated = true;
        for (auto& task : m_tasks)
            ActivateLocked(*task);
    }
    Publish();
    if (activate) StartScheduler();
    return true;
}

} // namespace ld
