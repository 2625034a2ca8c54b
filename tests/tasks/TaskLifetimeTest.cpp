// Lifetimes and readers of the task manager: installations that complete while their tasks are
// deleted and ticks run on several threads, the published list snapshot with its coalesced change
// message, and readers that never wait for the list lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/InstallQueue.h"
#include "library/GameInstallManager.h"
#include "tasks/TaskFixture.h"

namespace ld {
namespace {

// The seed of a randomised test: LDTEST_SEED when set (to repeat a failure), else a fresh one.
// It is printed and recorded with the test's result either way.
uint32_t TestSeed() {
    const char* given = std::getenv("LDTEST_SEED");
    const uint32_t seed =
        given && *given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << "LDTEST_SEED=" << seed << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

// Receives kMsgTasksChanged and checks that no more than one is ever outstanding.
class CChangeCounter : public IMessageTarget {
public:
    void Post(CAppMessage message) override {
        if (message.message != kMsgTasksChanged) return;
        if (m_outstanding.fetch_add(1) >= 1) m_overlaps.fetch_add(1);
        m_posted.fetch_add(1);
    }
    // Takes one outstanding message; false when there is none.
    bool Take() {
        int outstanding = m_outstanding.load();
        while (outstanding > 0)
            if (m_outstanding.compare_exchange_weak(outstanding, outstanding - 1)) return true;
        return false;
    }
    int Posted() const { return m_posted.load(); }
    int Overlaps() const { return m_overlaps.load(); }

private:
    std::atomic<int> m_outstanding{0};
    std::atomic<int> m_posted{0};
    std::atomic<int> m_overlaps{0};
};

// A small installation: a few progress reports with their cancel checks, then the outcome the
// task id gives (ids divisible by 5 fail with an archive error). Games and tools wait in the
// install queue as the real ones do; the others start at once or when their task starts them.
class CStressInstall final : public CInstall {
public:
    CStressInstall(CTask& task, const TaskSnapshot& snapshot, CInstallQueue* queue)
        : CInstall(task.weak_from_this(), static_cast<int>(snapshot.id), snapshot.path, EnvWith(queue)) {
        m_gameDir = FolderWithSlash(snapshot.path);
        if (snapshot.type == kTaskWebGame)
            Start();
        else if (snapshot.type != kTaskComp && m_env.queue)
            m_env.queue->Append(this);
    }

protected:
    void Work() override {
        const int steps = 1 + Id() % 7;
        for (int step = 1; step <= steps; ++step) {
            if (Cancelled()) return;
            ReportProgress(steps, step);
            std::this_thread::yield();
        }
        if (Cancelled()) return;
        if (Id() % 5 == 0) {
            m_archiveResult.store(13);
            ReportError(kInstallErrorArchive);
        } else {
            ReportComplete();
        }
    }

private:
    static CInstallEnv EnvWith(CInstallQueue* queue) {
        CInstallEnv env;
        env.queue = queue;
        return env;
    }
};

class TaskLifetimeTest : public TaskTest {
protected:
    void SetUp() override {
        TaskTest::SetUp();
        m_runScheduler = false; // the test's threads tick
        m_compInstalled = true;
    }

    // Writes `records` as the task file and loads it into a fresh manager with `target`. The file
    // keeps a task that waits for its installation as downloaded, so those are marked again.
    void LoadManager(const std::vector<TaskRecord>& records, bool activate, IMessageTarget* target) {
        MakeManager(&m_clock);
        m_manager->SetChangeTarget(target);
        const std::string path = m_manager->Env().service("NewTasksPath");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(SaveNewTasks(path, records));
        ASSERT_TRUE(m_manager->LoadTasks(activate));
        for (const TaskRecord& record : records) {
            if (record.status == kStatusWaitInstall) {
                ASSERT_TRUE(m_manager->MarkForInstall(record.id)) << record.id;
            }
        }
    }

    TaskRecord Record(uint32_t id, int type, int status) {
        TaskRecord record;
        record.id = id;
        record.type = type;
        record.status = status;
        record.name = "任务" + std::to_string(id);
        record.path = m_dir / ("setup/Games/" + std::to_string(id) + "/p.rar");
        record.secondId = id;
        return record;
    }
};

// True when the snapshot's ids are unique and appear in the order of `order`.
bool InListOrder(const CTaskListSnapshot& snapshot, const std::vector<uint32_t>& order) {
    size_t next = 0;
    for (const TaskListEntry& entry : snapshot.Entries()) {
        while (next < order.size() && order[next] != entry.id)
            ++next;
        if (next == order.size()) return false;
        ++next;
    }
    return true;
}

TEST_F(TaskLifetimeTest, InstallationsCompleteWhileTasksAreDeletedAndTicksRun) {
    const uint32_t seed = TestSeed();
    std::mt19937 random(seed);
    CInstallQueue queue; // outlives every manager of the test
    m_makeInstaller = [&queue](CTask& task, const TaskSnapshot& snapshot) -> CInstall* {
        return new CStressInstall(task, snapshot, &queue);
    };
    constexpr int kRounds = 6;
    constexpr uint32_t kTasks = 24;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<TaskRecord> records;
        std::vector<uint32_t> order;
        const uint32_t first = 5000 + static_cast<uint32_t>(round) * 100;
        for (uint32_t id = first; id < first + kTasks; ++id) {
            records.push_back(Record(id, static_cast<int>(random() % 4), kStatusWaitInstall));
            order.push_back(id);
        }
        CChangeCounter changes;
        LoadManager(records, true, &changes);
        if (HasFatalFailure()) return;
        std::atomic<bool> stop{false};
        std::atomic<bool> badSnapshot{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&] {
                while (!stop.load())
                    m_manager->Tick();
            });
        // The reader answers each change message with one read, as a window would.
        threads.emplace_back([&] {
            while (!stop.load()) {
                if (!changes.Take()) {
                    std::this_thread::yield();
                    continue;
                }
                if (!InListOrder(*m_manager->Snapshot(), order)) badSnapshot.store(true);
            }
        });
        // The deleter prefers tasks that are installing, and takes the failed ones at the end.
        threads.emplace_back([&, deleterSeed = seed + static_cast<uint32_t>(round)] {
            std::mt19937 own(deleterSeed);
            while (!stop.load()) {
                // Only the window's reads re-arm the change message; this one is a query.
                std::map<uint32_t, int> states;
                m_manager->GetTaskStates(states);
                for (const auto& [id, status] : states) {
                    if ((status == kStatusInstalling && own() % 3 == 0) || status == kStatusFailed)
                        m_manager->RemoveTaskAndFiles(id, own() % 2 == 0);
                }
                std::this_thread::yield();
            }
        });
        // The last round ends the manager while installations are still under way.
        const size_t leftAtEnd = round + 1 < kRounds ? 0 : kTasks / 2;
        // A query, not Snapshot(): only the receiver of the change message re-arms it.
        auto count = [&] {
            std::vector<uint32_t> ids;
            m_manager->GetTaskIds(ids);
            return ids.size();
        };
        const bool emptied = ldtest::WaitUntil([&] { return count() <= leftAtEnd; }, 60000);
        stop.store(true);
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_TRUE(emptied) << "round " << round << " left " << count() << " tasks, seed " << seed;
        EXPECT_FALSE(badSnapshot.load()) << "a snapshot left the list order, seed " << seed;
        EXPECT_EQ(changes.Overlaps(), 0) << "a change message was posted while one was outstanding, seed " << seed;
        EXPECT_GT(changes.Posted(), 0);
        m_manager.reset();
        // Every game that reached the library was recorded whole, under the name of its task.
        for (const TaskRecord& record : records) {
            if (record.type != kTaskGame) continue;
            GameItem game = m_library->Games().GetGame(static_cast<int>(record.id));
            if (!game.Empty()) {
                EXPECT_EQ(game.gname, record.name) << record.id << ", seed " << seed;
            }
        }
    }
}

TEST_F(TaskLifetimeTest, SnapshotFollowsChangesWithOneMessagePerBurst) {
    CChangeCounter changes;
    LoadManager({Record(601, kTaskGame, kStatusPaused), Record(602, kTaskGame, kStatusDownloaded),
                 Record(603, kTaskTool, kStatusFailed)},
                false, &changes);
    if (HasFatalFailure()) return;
    EXPECT_EQ(changes.Posted(), 1) << "loading the list is one change";
    struct Step {
        const char* what;
        std::function<bool()> change;
        int postedAfter;           // messages posted in all, the step's included
        std::vector<uint32_t> ids; // the snapshot after the step
        uint32_t id;               // whose status is checked (0: none)
        int status;
        bool readFirst; // the receiver read the snapshot before the step
    } steps[] = {
        {"install marked without a read",
         [&] { return m_manager->MarkForInstall(602); },
         1,
         {601, 602, 603},
         602,
         kStatusWaitInstall,
         false},
        {"resume after a read", [&] { return m_manager->ResumeTask(601); }, 2, {601, 602, 603}, 601, kStatusInit, true},
        {"nothing to pause changes nothing",
         [&] { return (m_manager->PauseAll(true), true); },
         2,
         {601, 602, 603},
         0,
         0,
         true},
        {"delete after a read", [&] { return m_manager->RemoveTaskAndFiles(603, true); }, 3, {601, 602}, 0, 0, true},
    };
    for (const Step& step : steps) {
        if (step.readFirst) {
            changes.Take();
            m_manager->Snapshot();
        }
        ASSERT_TRUE(step.change()) << step.what;
        EXPECT_EQ(changes.Posted(), step.postedAfter) << step.what;
        auto snapshot = m_manager->Snapshot();
        std::vector<uint32_t> ids;
        for (const TaskListEntry& entry : snapshot->Entries())
            ids.push_back(entry.id);
        EXPECT_EQ(ids, step.ids) << step.what;
        std::vector<uint32_t> queried;
        m_manager->GetTaskIds(queried);
        EXPECT_EQ(queried, step.ids) << step.what;
        if (step.id == 0) continue;
        ASSERT_NE(snapshot->Find(step.id), nullptr) << step.what;
        EXPECT_EQ(snapshot->Find(step.id)->status, step.status) << step.what;
        EXPECT_EQ(snapshot->Find(step.id)->name, "任务" + std::to_string(step.id)) << step.what;
        TaskInfo info;
        ASSERT_TRUE(m_manager->GetTaskInfo(step.id, &info));
        EXPECT_EQ(info, *snapshot->Find(step.id)) << step.what;
    }
    // Once the target is removed nothing is posted to it any more.
    m_manager->Snapshot();
    m_manager->SetChangeTarget(nullptr);
    ASSERT_TRUE(m_manager->RemoveTaskAndFiles(601, true));
    EXPECT_EQ(changes.Posted(), 3);
    EXPECT_EQ(m_manager->Snapshot()->Size(), 1u);
}

TEST_F(TaskLifetimeTest, ReadersAndOperationsDoNotWaitForAnInstallerBeingMade) {
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool making = false; // guarded by gateLock
    bool open = false;   // guarded by gateLock
    m_makeInstaller = [&](CTask&, const TaskSnapshot&) -> CInstall* {
        std::unique_lock lock(gateLock);
        making = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return open; });
        return nullptr; // the task fails with "install failed"
    };
    LoadManager({Record(701, kTaskGame, kStatusWaitInstall), Record(702, kTaskGame, kStatusDownloaded)}, true, nullptr);
    if (HasFatalFailure()) return;
    std::thread ticker([&] { m_manager->Tick(); });
    {
        std::unique_lock lock(gateLock);
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(20), [&] { return making; }));
    }
    // The tick now waits inside the installer's maker; everything below would wait with it if
    // it held the list lock there.
    auto reads = std::async(std::launch::async, [&] {
        TaskInfo info;
        std::vector<uint32_t> ids;
        m_manager->GetTaskIds(ids);
        return m_manager->GetTaskInfo(701, &info) && m_manager->Snapshot()->Size() == 2 && ids.size() == 2 &&
               m_manager->MarkForInstall(702) && m_manager->SaveTasks();
    });
    const bool answered = reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard lock(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    ticker.join();
    ASSERT_TRUE(answered) << "a reader or an operation waited for the tick that makes an installer";
    EXPECT_TRUE(reads.get());
    TaskInfo info;
    ASSERT_TRUE(m_manager->GetTaskInfo(701, &info));
    EXPECT_EQ(info.status, kStatusFailed);
    EXPECT_EQ(info.errorKind, kErrorInstall);
}

} // namespace
} // namespace ld
