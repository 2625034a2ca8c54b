/*
 * Answers the download list's queries from the snapshot the task core publishes and passes its
 * requests straight to the core. Each query takes a fresh snapshot into m_snapshot, so a TaskInfo
 * pointer from Find stays valid only until the next query replaces it. A missing snapshot or id
 * gives an empty result, 0 or false.
 */
#include "ui/mainwindow/CoreTaskSource.h"

namespace ld {

void CCoreTaskSource::GetTaskStates(std::map<uint32_t, int>& states) {
    states.clear();
    m_snapshot = m_tasks.Snapshot();
    if (!m_snapshot) return;
    for (const TaskListEntry& entry : m_snapshot->Entries())
        states[entry.id] = entry.info.status;
}

void CCoreTaskSource::GetTaskIds(std::vector<uint32_t>& ids) {
    ids.clear();
    m_snapshot = m_tasks.Snapshot();
    if (!m_snapshot) return;
    for (const TaskListEntry& entry : m_snapshot->Entries())
        ids.push_back(entry.id);
}

// The returned pointer points into m_snapshot, which every query replaces, so it must not be kept
// past the next call.
const TaskInfo* CCoreTaskSource::Find(uint32_t id) {
    m_snapshot = m_tasks.Snapshot();
    return m_snapshot ? m_snapshot->Find(id) : nullptr;
}

int CCoreTaskSource::GetTaskType(uint32_t id) {
    const TaskInfo* found = Find(id);
    return found ? found->type : 0;
}

bool CCoreTaskSource::GetTaskInfo(uint32_t id, TaskInfo* info) {
    const TaskInfo* found = Find(id);
    if (!found) return false;
    *info = *found;
    return true;
}

void CCoreTaskSource::GetTaskError(uint32_t id, int* errorKind, int* installerResult) {
    const TaskInfo* found = Find(id);
    *errorKind = found ? found->errorKind : 0;
    *installerResult = found ? found->installerResult : 0;
}

} // namespace ld
