// The scheduler's rules tick by tick: an owner that ticks the manager itself (no scheduler
// thread) sees exactly which tasks each tick starts, against the real platform.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "download/PackageDownload.h"
#include "library/GameInstallManager.h"
#include "support/FakeClock.h"
#include "support/FaultServer.h"
#include "tasks/TaskManagerFixture.h"

namespace ld {
namespace {

class TaskSchedulerTest : public TaskManagerTest {
protected:
    std::unique_ptr<CTaskManager> TickedManager(IMonoClock* clock) {
        CTaskEnv env = Env(clock);
        env.runScheduler = false;
        auto manager = std::make_unique<CTaskManager>(std::move(env));
        Observe(*manager);
        return manager;
    }

    static std::map<uint32_t, int> States(CTaskManager& manager) {
        std::map<uint32_t, int> states;
        manager.GetTaskStates(states);
        return states;
    }

    static int Count(const std::map<uint32_t, int>& states, int status) {
        int n = 0;
        for (const auto& [id, s] : states)
            n += s == status;
        return n;
    }
};

// A tick creates a starting task's package file without holding the task list or the task:
// while the creation waits for a slow disk, another thread reads the list and the task.
TEST_F(TaskSchedulerTest, APackageFileIsCreatedWithoutTheListLockHeld) {
    ldtest::CFakeClock clock;
    std::mutex gateLock;
    std::condition_variable gate;
    bool entered = false; // guarded by gateLock
    bool opened = false;  // guarded by gateLock
    CTaskEnv env = Env(&clock);
    env.runScheduler = false;
    env.openPackage = [&](CPackageDownload& download, const Md5Digest& digest) {
        {
            std::unique_lock<std::mutex> hold(gateLock);
            entered = true;
            gate.notify_all();
            gate.wait(hold, [&] { return opened; });
        }
        return download.Open(digest);
    };
    auto manager = std::make_unique<CTaskManager>(std::move(env));
    Observe(*manager);
    ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1001));
    ASSERT_TRUE(ldtest::WaitUntil([&] { return States(*manager)[1001] == kStatusWaiting; }, 30000))
        << Describe(*manager, 1001);

    std::thread ticker([&] { manager->Tick(); });
    bool creating = false;
    {
        std::unique_lock<std::mutex> hold(gateLock);
        creating = gate.wait_for(hold, std::chrono::seconds(20), [&] { return entered; });
    }
    auto read = std::async(std::launch::async, [&] {
        TaskSnapshot snapshot;
        return manager->GetTaskSnapshot(1001, &snapshot);
    });
    const bool answered = creating && read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> hold(gateLock);
        opened = true;
    }
    gate.notify_all();
    ticker.join();
    EXPECT_TRUE(creating) << "the tick never created the package file";
    EXPECT_TRUE(answered) << "the list or the task stayed locked while the package file was created";
    EXPECT_TRUE(read.get());
    EXPECT_EQ(States(*manager)[1001], kStatusDownloading) << Describe(*manager, 1001);
}

// The task file is written after the list lock is released: while a save waits for the disk,
// another thread reads the list and the task.
TEST_F(TaskSchedulerTest, TheTaskFileIsWrittenWithoutTheListLockHeld) {
    ldtest::CFakeClock clock;
    std::mutex gateLock;
    std::condition_variable gate;
    bool holdSaves = false; // guarded by gateLock
    bool saving = false;    // guarded by gateLock
    CTaskEnv env = Env(&clock);
    env.runScheduler = false;
    env.writeTaskFile = [&](const std::string& path, const std::vector<TaskRecord>& records) {
        {
            std::unique_lock<std::mutex> hold(gateLock);
            saving = holdSaves;
            gate.notify_all();
            gate.wait(hold, [&] { return !holdSaves; });
        }
        return SaveNewTasks(path, records);
    };
    auto manager = std::make_unique<CTaskManager>(std::move(env));
    Observe(*manager);
    ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1001));
    {
        std::lock_guard<std::mutex> hold(gateLock);
        holdSaves = true;
    }
    auto toggled = std::async(std::launch::async, [&] { return manager->ToggleTask(1001); });
    bool held = false;
    {
        std::unique_lock<std::mutex> hold(gateLock);
        held = gate.wait_for(hold, std::chrono::seconds(20), [&] { return saving; });
    }
    auto read = std::async(std::launch::async, [&] {
        TaskSnapshot snapshot;
        return manager->GetTaskSnapshot(1001, &snapshot);
    });
    const bool answered = held && read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> hold(gateLock);
        holdSaves = false;
    }
    gate.notify_all();
    EXPECT_TRUE(held) << "the toggle saved nothing";
    EXPECT_TRUE(answered) << "the list or the task stayed locked while the task file was written";
    EXPECT_TRUE(read.get());
    EXPECT_TRUE(toggled.get());
}

// Five small games, all initialised before the first tick. The first tick starts the first three
// in list order; later waiting tasks take a slot only when a download ends, again in list order.
// Downloaded tasks marked for installation are installed one at a time, and all five end in the
// library.
TEST_F(TaskSchedulerTest, TicksFillThreeSlotsInListOrderAndInstallOneAtATime) {
    ldtest::CFakeClock clock;
    auto manager = TickedManager(&clock);
    const std::vector<uint32_t> ids = {1001, 1002, 1004, 1006, 1008};
    for (uint32_t id : ids)
        ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, id));
    ASSERT_TRUE(ldtest::WaitUntil([&] { return Count(States(*manager), kStatusWaiting) == 5; }, 30000))
        << Describe(*manager, ids[0]);

    manager->Tick();
    std::map<uint32_t, int> states = States(*manager);
    EXPECT_EQ(states[1001], kStatusDownloading);
    EXPECT_EQ(states[1002], kStatusDownloading);
    EXPECT_EQ(states[1004], kStatusDownloading);
    EXPECT_EQ(states[1006], kStatusWaiting);
    EXPECT_EQ(states[1008], kStatusWaiting);

    // Tick until everything is downloaded, checking the slot rules at every tick.
    auto allDownloaded = [&] { return Count(States(*manager), kStatusDownloaded) == 5; };
    ASSERT_TRUE(ldtest::WaitUntil(allDownloaded, 60000,
                                  [&] {
                                      clock.AdvanceMs(500);
                                      manager->Tick();
                                      std::map<uint32_t, int> now = States(*manager);
                                      EXPECT_LE(Count(now, kStatusDownloading), 3);
                                      // A later task never runs ahead of an earlier one that still waits.
                                      bool waitingSeen = false;
                                      for (uint32_t id : ids) {
                                          if (now[id] == kStatusWaiting) waitingSeen = true;
                                          if (waitingSeen) {
                                              EXPECT_NE(now[id], kStatusDownloading)
                                                  << id << " started before an earlier task";
                                          }
                                      }
                                  }))
        << Describe(*manager, 1006) << "; " << Describe(*manager, 1008);

    for (uint32_t id : ids)
        ASSERT_TRUE(manager->MarkForInstall(id)) << id;
    int mostInstalling = 0;
    ASSERT_TRUE(ldtest::WaitUntil([&] { return States(*manager).empty(); }, 60000,
                                  [&] {
                                      manager->Tick();
                                      mostInstalling =
                                          std::max(mostInstalling, Count(States(*manager), kStatusInstalling));
                                  }));
    EXPECT_EQ(mostInstalling, 1);
    for (uint32_t id : ids) {
        EXPECT_FALSE(m_library->Games().GetGame(static_cast<int>(id)).Empty()) << id;
        EXPECT_TRUE(SawMessage(kMsgInstallRecorded, id, kTaskGame)) << id;
    }
}

// With nobody ticking, nothing starts: the owner that turned the scheduler thread off decides
// when the tasks move on, and retries follow the engine's clock to the millisecond.
TEST_F(TaskSchedulerTest, RetryWaitsThirtySecondsOfTheEnginesClock) {
    ldtest::CFakeClock clock;
    // The infos are refused every time, so each initialisation ends failed again; the requests
    // show when one ran.
    ldtest::CFaultServer server;
    server.AddFile("/info/1001", "{}");
    server.SetFault("/info/1001", ldtest::CFault{.status = 503});
    m_overrides["GameInfoIF"] = server.Url("/info/");
    auto manager = TickedManager(&clock);
    ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1001));
    ASSERT_TRUE(ldtest::WaitUntil([&] { return StatusOf(*manager, 1001) == kStatusFailed; }, 30000))
        << Describe(*manager, 1001);
    server.ClearLog();
    clock.AdvanceMs(kTaskRetryDelayMs);
    manager->Tick();
    EXPECT_EQ(StatusOf(*manager, 1001), kStatusFailed) << "retried before 30 s had passed";
    EXPECT_TRUE(server.Requests().empty()) << "asked for the infos before 30 s had passed";
    clock.AdvanceMs(1);
    manager->Tick();
    EXPECT_TRUE(ldtest::WaitUntil([&] { return !server.Requests().empty(); }, 10000))
        << "not retried once 30 s had passed";
}

} // namespace
} // namespace ld
