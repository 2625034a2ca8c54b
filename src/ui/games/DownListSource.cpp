/*
 * Forwards every query and request of the download list to a task manager, fetched through
 * Manager() on each call, so a source built with the lookup constructor reaches whichever manager
 * the lookup returns at that moment. Results and out-parameters pass through unchanged.
 */
#include "ui/games/DownListSource.h"

#include "tasks/TaskManager.h"

namespace ld {

CTaskManager& CTaskManagerSource::Manager() {
    // A fixed manager takes precedence; m_lookup is only called when the constructor was given a
    // lookup instead.
    return m_manager ? *m_manager : m_lookup();
}

void CTaskManagerSource::GetTaskStates(std::map<uint32_t, int>& states) {
    Manager().GetTaskStates(states);
}

void CTaskManagerSource::GetTaskIds(std::vector<uint32_t>& ids) {
    Manager().GetTaskIds(ids);
}

int CTaskManagerSource::GetTaskType(uint32_t id) {
    return Manager().GetTaskType(id);
}

bool CTaskManagerSource::GetTaskInfo(uint32_t id, TaskInfo* info) {
    return Manager().GetTaskInfo(id, info);
}

void CTaskManagerSource::GetTaskError(uint32_t id, int* errorKind, int* installerResult) {
    Manager().GetTaskError(id, errorKind, installerResult);
}

bool CTaskManagerSource::ToggleTask(uint32_t id) {
    return Manager().ToggleTask(id);
}

bool CTaskManagerSource::MarkForInstall(uint32_t id) {
    return Manager().MarkForInstall(id);
}

bool CTaskManagerSource::RemoveTaskAndFiles(uint32_t id) {
    return Manager().RemoveTaskAndFiles(id);
}

} // namespace ld
