// Where the download list reads its tasks and sends the user's requests: the task manager's
// queries and operations, behind an interface so that tests drive the list with their own tasks.
//
// Thread: called on the UI thread; the manager's queries answer from its published snapshot.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "tasks/TaskListSnapshot.h"

namespace ld {

class CTaskManager;

class IDownListSource {
public:
    virtual ~IDownListSource() = default;
    virtual void GetTaskStates(std::map<uint32_t, int>& states) = 0;
    virtual void GetTaskIds(std::vector<uint32_t>& ids) = 0;
    // 0 when there is no such task.
    virtual int GetTaskType(uint32_t id) = 0;
    virtual bool GetTaskInfo(uint32_t id, TaskInfo* info) = 0;
    virtual void GetTaskError(uint32_t id, int* errorKind, int* installerResult) = 0;
    virtual bool ToggleTask(uint32_t id) = 0;
    virtual bool MarkForInstall(uint32_t id) = 0;
    virtual bool RemoveTaskAndFiles(uint32_t id) = 0;
};

// The source over a task manager: a fixed one, or the one the front end's lookup names at each
// call (the engine makes its manager when it starts, after the list exists).
class CTaskManagerSource : public IDownListSource {
public:
    explicit CTaskManagerSource(CTaskManager& manager) : m_manager(&manager) {}
    explicit CTaskManagerSource(std::function<CTaskManager&()> lookup) : m_lookup(std::move(lookup)) {}

    void GetTaskStates(std::map<uint32_t, int>& states) override;
    void GetTaskIds(std::vector<uint32_t>& ids) override;
    int GetTaskType(uint32_t id) override;
    bool GetTaskInfo(uint32_t id, TaskInfo* info) override;
    void GetTaskError(uint32_t id, int* errorKind, int* installerResult) override;
    bool ToggleTask(uint32_t id) override;
    bool MarkForInstall(uint32_t id) override;
    bool RemoveTaskAndFiles(uint32_t id) override;

private:
    CTaskManager& Manager();

    CTaskManager* m_manager = nullptr; // null: m_lookup, asked at each call
    std::function<CTaskManager&()> m_lookup;
};

} // namespace ld
