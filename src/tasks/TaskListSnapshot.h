#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ld {

// What GetTaskInfo reports.
struct TaskInfo {
    std::string name;
    int type = 0;
    int status = 0;
    int errorKind = 0;
    int installerResult = 0;
    int64_t total = 0; // install total in status 6, else the size
    int64_t done = 0;  // install done in status 6, else the received bytes
    int64_t bytesPerSecond = 0;
    uint32_t elapsedMs = 0;
    int64_t remainingMs = 0; // 0 when it cannot be told

    bool operator==(const TaskInfo&) const = default;
};

// One task of the list as readers see it.
struct TaskListEntry {
    uint32_t id = 0;
    TaskInfo info;

    bool operator==(const TaskListEntry&) const = default;
};

// The display values of every task, in list order, as they were at one moment. The task manager
// publishes a new one after each tick and after every change of state; a published snapshot never
// changes, so any thread may read it without a lock for as long as it holds it.
class CTaskListSnapshot {
public:
    CTaskListSnapshot() = default;
    CTaskListSnapshot(std::vector<TaskListEntry> entries, uint64_t generation)
        : m_entries(std::move(entries)), m_generation(generation) {}

    const std::vector<TaskListEntry>& Entries() const { return m_entries; }
    size_t Size() const { return m_entries.size(); }
    // The values of task `id`; null when the list had no such task.
    const TaskInfo* Find(uint32_t id) const {
        for (const TaskListEntry& entry : m_entries)
            if (entry.id == id) return &entry.info;
        return nullptr;
    }
    // Counts the snapshots the manager published with different contents, starting at 0 for the
    // empty list before the first one.
    uint64_t Generation() const { return m_generation; }

private:
    const std::vector<TaskListEntry> m_entries;
    const uint64_t m_generation = 0;
};

} // namespace ld
