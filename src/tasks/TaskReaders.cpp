// The task manager's readers: the published list snapshot, the change message, and the query
// functions that answer from the snapshot.
#include "tasks/TaskManager.h"

namespace ld {

namespace {

TaskInfo InfoOf(const TaskSnapshot& s) {
    TaskInfo info;
    info.name = s.name;
    info.type = s.type;
    info.status = s.status;
    info.errorKind = s.errorKind;
    info.installerResult = s.installerResult;
    // While installing, the numbers are the installer's; otherwise the download's.
    const bool installing = s.status == kStatusInstalling;
    info.total = installing ? static_cast<int64_t>(s.installTotal) : s.size;
    info.done = installing ? static_cast<int64_t>(s.installDone) : s.received;
    info.bytesPerSecond = s.bytesPerSecond;
    info.elapsedMs = s.elapsedMs;
    // The download's rate says nothing about an installation.
    info.remainingMs = installing ? 0 : RemainingMs(info.total, info.done, s.runBytesPerSecond);
    return info;
}

} // namespace

void CTaskManager::Publish() {
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // Cleared before the tasks are read: a change made while they are read marks the new
        // snapshot stale again rather than being lost.
        m_snapshotStale.store(false);
        std::vector<TaskListEntry> entries;
        entries.reserve(m_tasks.size());
        for (auto& task : m_tasks)
            entries.push_back({task->Id(), InfoOf(task->Snapshot())});
        // The swap happens under the list lock, so snapshots are published in the order they
        // were taken.
        std::lock_guard<std::mutex> swap(m_snapshotLock);
        if (m_snapshot->Entries() == entries) return;
        generation = m_snapshot->Generation() + 1;
        m_snapshot = std::make_shared<const CTaskListSnapshot>(std::move(entries), generation);
    }
    // The pointer is stored before the flag is tested, and Snapshot() clears the flag before it
    // loads the pointer: a reader either sees this snapshot or gets a message for it.
    if (m_changePending.exchange(true)) return;
    std::lock_guard<std::mutex> lock(m_targetLock);
    if (m_changeTarget)
        m_changeTarget->Post({kMsgTasksChanged, static_cast<int64_t>(generation), 0, {}});
    else
        m_changePending.store(false);
}

void CTaskManager::OnTaskChanged() {
    Publish();
}

std::shared_ptr<const CTaskListSnapshot> CTaskManager::Snapshot() const {
    m_changePending.store(false);
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    return m_snapshot;
}

std::shared_ptr<const CTaskListSnapshot> CTaskManager::CurrentSnapshot() {
    if (m_snapshotStale.load()) Publish();
    std::lock_guard<std::mutex> lock(m_snapshotLock);
    return m_snapshot;
}

void CTaskManager::SetChangeTarget(IMessageTarget* target) {
    std::lock_guard<std::mutex> lock(m_targetLock);
    m_changeTarget = target;
    m_changePending.store(false);
}

// The snapshot is held in a local: a range over a member of a temporary would outlive it.
void CTaskManager::GetTaskIds(std::vector<uint32_t>& ids) {
    const auto snapshot = CurrentSnapshot();
    for (const TaskListEntry& entry : snapshot->Entries())
        ids.push_back(entry.id);
}

void CTaskManager::GetTaskStates(std::map<uint32_t, int>& states) {
    const auto snapshot = CurrentSnapshot();
    for (const TaskListEntry& entry : snapshot->Entries())
        states[entry.id] = entry.info.status;
}

int CTaskManager::GetTaskType(uint32_t id) {
    const auto snapshot = CurrentSnapshot();
    const TaskInfo* info = snapshot->Find(id);
    return info ? info->type : 0;
}

bool CTaskManager::HasTask(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_idsLock);
    return m_ids.count(id) != 0;
}

void CTaskManager::GetTaskError(uint32_t id, int* errorKind, int* installerResult) {
    const auto snapshot = CurrentSnapshot();
    const TaskInfo* info = snapshot->Find(id);
    *errorKind = info ? info->errorKind : 0;
    *installerResult = info ? info->installerResult : 0;
}

bool CTaskManager::GetTaskSnapshot(uint32_t id, TaskSnapshot* snapshot) {
    std::shared_ptr<CTask> task;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        task = FindLocked(id);
    }
    if (!task) return false;
    *snapshot = task->Snapshot();
    return true;
}

bool CTaskManager::GetTaskInfo(uint32_t id, TaskInfo* info) {
    const auto snapshot = CurrentSnapshot();
    const TaskInfo* found = snapshot->Find(id);
    if (!found) return false;
    *info = *found;
    return true;
}

} // namespace ld
