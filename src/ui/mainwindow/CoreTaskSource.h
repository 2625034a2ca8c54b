// The download list's view of the tasks through the client core: the list reads the core's
// published snapshot and sends the user's requests to the core, so that the list never reaches
// the task manager itself.
//
// Thread: the UI thread, as the list.
#pragma once

#include "session/ClientCore.h"
#include "tasks/TaskListSnapshot.h"
#include "ui/games/DownListSource.h"

namespace ld {

class CCoreTaskSource : public IDownListSource {
public:
    explicit CCoreTaskSource(ITaskCore& tasks) : m_tasks(tasks) {}

    void GetTaskStates(std::map<uint32_t, int>& states) override;
    void GetTaskIds(std::vector<uint32_t>& ids) override;
    int GetTaskType(uint32_t id) override;
    bool GetTaskInfo(uint32_t id, TaskInfo* info) override;
    void GetTaskError(uint32_t id, int* errorKind, int* installerResult) override;
    bool ToggleTask(uint32_t id) override { return m_tasks.ToggleTask(id); }
    bool MarkForInstall(uint32_t id) override { return m_tasks.MarkForInstall(id); }
    bool RemoveTaskAndFiles(uint32_t id) override { return m_tasks.RemoveTaskAndFiles(id); }

private:
    const TaskInfo* Find(uint32_t id);

    ITaskCore& m_tasks;
    // The snapshot the last query read; a query holds it while it looks.
    std::shared_ptr<const CTaskListSnapshot> m_snapshot;
};

} // namespace ld
