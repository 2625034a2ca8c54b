#include "app/WorkerGroup.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/InetFetch.h"
#include "support/SilentServer.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Threads of this process, from /proc/self/task.
int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// Waits for the stop flag, polling as a job of the group must.
void UntilStopped(const std::atomic<bool>& stop) {
    while (!stop.load())
        std::this_thread::sleep_for(1ms);
}

TEST(WorkerGroupTest, StopEndsEveryJobAndJoinsItsThread) {
    const int before = ThreadCount();
    CWorkerGroup group("test");
    std::atomic<int> ended{0};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(group.Start([&](const std::atomic<bool>& stop) {
            UntilStopped(stop);
            ++ended;
        }));
    EXPECT_EQ(group.Running(), 5u);
    EXPECT_TRUE(group.Stop(2000));
    EXPECT_EQ(ended.load(), 5);
    EXPECT_EQ(group.Running(), 0u);
    EXPECT_EQ(ThreadCount(), before);
}

TEST(WorkerGroupTest, FinishedThreadsAreJoinedAsNewJobsStart) {
    const int before = ThreadCount();
    CWorkerGroup group("test");
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(group.Start([](const std::atomic<bool>&) {}));
        ASSERT_TRUE(group.WaitIdle(2000));
    }
    // At most the last job's thread may still be returning.
    EXPECT_LE(ThreadCount(), before + 1);
}

TEST(WorkerGroupTest, AStoppedGroupRefusesJobsUntilRestarted) {
    CWorkerGroup group("test");
    EXPECT_TRUE(group.Stop(100));
    bool ran = false;
    EXPECT_FALSE(group.Start([&](const std::atomic<bool>&) { ran = true; }));
    group.Restart();
    ASSERT_TRUE(group.Start([&](const std::atomic<bool>&) { ran = true; }));
    EXPECT_TRUE(group.WaitIdle(2000));
    EXPECT_TRUE(ran);
}

// A job that is still busy when the limit passes is waited for: no thread of the group is left
// running after Stop, so nothing it touches can be freed under it.
TEST(WorkerGroupTest, AJobPastTheLimitIsJoinedBeforeStopReturns) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    CWorkerGroup group("test");
    ASSERT_TRUE(group.Start([&](const std::atomic<bool>& stop) {
        while (!stop.load() || !release.load())
            std::this_thread::sleep_for(1ms);
        finished.store(true);
    }));
    // Lets the job end only once Stop has begun (and its limit of 0 ms has passed).
    std::thread releaser([&] {
        while (!group.Stopped())
            std::this_thread::sleep_for(1ms);
        release.store(true);
    });
    EXPECT_FALSE(group.Stop(0));
    EXPECT_TRUE(finished.load()) << "Stop returned while a job of the group still ran";
    EXPECT_EQ(group.Running(), 0u);
    releaser.join();
}

// A request to a service that never answers ends as soon as the group stops, well before the
// fetch's own timeouts.
TEST(WorkerGroupTest, StopCutsARequestToASilentServerShort) {
    ldtest::CSilentServer server;
    CWorkerGroup group("test");
    std::atomic<bool> fetched{true};
    ASSERT_TRUE(group.Start([&](const std::atomic<bool>& stop) {
        std::string body;
        fetched = CInetFetch().Fetch(server.Url("/hang"), body, &stop);
    }));
    std::this_thread::sleep_for(200ms); // connected and waiting for an answer
    const auto start = Clock::now();
    EXPECT_TRUE(group.Stop(2000));
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_FALSE(fetched.load());
}

} // namespace
} // namespace ld
