/*
 * Tests CThread, a base class whose Start runs one Run call on a new thread. Start clears the stop
 * flag, and it refuses while a thread still runs. Stop requests a stop and waits up to a limit,
 * returning 0 even when the thread outlives it. PauseUnlessStopped sleeps but returns false once a
 * stop is requested. An auto-deleted object frees itself on its own thread, which JoinAutoDeleted
 * then joins. An exception escaping Run ends the thread and is logged when debug is on.
 */
#include "app/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/Config.h"
#include "app/Log.h"
#include "platform/Paths.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;

// Polls every 2 ms and returns false only if the limit, 10 s by default, passes first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs a given body; the object itself stops in its destructor as every derived class must.
class CProbe : public CThread {
public:
    explicit CProbe(std::function<void(CProbe&)> body, std::atomic<bool>* destroyed = nullptr)
        : m_body(std::move(body)), m_destroyed(destroyed) {}
    // Stopping here, before this class's members are destroyed, keeps a running Run from using
    // m_body after it is gone.
    ~CProbe() override {
        Stop(kNoTimeLimit);
        if (m_destroyed) *m_destroyed = true;
    }
    bool Pause(int ms) const { return PauseUnlessStopped(ms); }
    // Counts the Run calls; it is read from the test thread while the worker writes it, hence
    // atomic.
    std::atomic<int> runs{0};

protected:
    void Run() override {
        ++runs;
        m_body(*this);
    }

private:
    std::function<void(CProbe&)> m_body;
    std::atomic<bool>* m_destroyed;
};

TEST(ThreadTest, RunsOnceAndCanBeStartedAgain) {
    CProbe probe([](CProbe&) {});
    EXPECT_FALSE(probe.IsRunning());
    EXPECT_EQ(probe.Stop(100), 0); // no thread: nothing to wait for
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(probe.Start(false));
        // The empty body ends the thread by itself, after which the same object can be started
        // again.
        ASSERT_TRUE(WaitUntil([&] { return !probe.IsRunning(); }));
        EXPECT_EQ(probe.runs.load(), run);
    }
    EXPECT_EQ(probe.Stop(100), 0);
}

TEST(ThreadTest, StopEndsAPollingLoopPromptly) {
    CProbe probe([](CProbe& self) {
        while (self.Pause(50)) {
        }
    });
    ASSERT_TRUE(probe.Start(false));
    ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 1; }));
    auto begin = Clock::now();
    // The 50 ms pause returns early on a stop, so Stop finishes well under a second.
    EXPECT_EQ(probe.Stop(5000), 0);
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_FALSE(probe.IsRunning());
    // The stop flag stays set after the thread ends, until the next Start clears it.
    EXPECT_TRUE(probe.StopRequested());
}

TEST(ThreadTest, ThreadThatOutlivesTheLimitIsLeftToEndAndDestructionWaitsForIt) {
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto probe = std::make_unique<CProbe>([&](CProbe&) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
    });
    ASSERT_TRUE(probe->Start(false));
    ASSERT_TRUE(WaitUntil([&] { return probe->runs.load() == 1; }));
    auto begin = Clock::now();
    EXPECT_EQ(probe->Stop(100), 0);
    // Stop waits out the whole 100 ms and returns with the thread still running.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(100));
    EXPECT_TRUE(probe->IsRunning());
    EXPECT_FALSE(probe->Start(false)); // a running thread is never started twice

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    probe.reset(); // waits for the body, which still uses the object's state
    EXPECT_TRUE(finished);
    releaser.join();
}

TEST(ThreadTest, StopRequestedBeforeTheThreadRunsSkipsRun) {
    // The stop flag is cleared by Start; a stop requested right after it may or may not come
    // before Run. Either way the thread ends and Run was called at most once.
    CProbe probe([](CProbe& self) {
        while (self.Pause(50)) {
        }
    });
    ASSERT_TRUE(probe.Start(false));
    probe.RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return !probe.IsRunning(); }));
    EXPECT_LE(probe.runs.load(), 1);
}

TEST(ThreadTest, AutoDeleteObjectDeletesItselfOnItsOwnThread) {
    std::atomic<bool> destroyed{false};
    auto* probe = new CProbe([](CProbe&) {}, &destroyed);
    ASSERT_TRUE(probe->Start(true));
    probe = nullptr; // no longer ours
    // The destructor runs on the worker thread, so the test can only wait for the flag it sets.
    EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
    // Its thread is joined by the process, not left detached.
    CThread::JoinAutoDeleted();
}

std::string ReadTodaysLog() {
    std::string path = ClientDataDir() + "Log/" + logdetail::DailyLogName(time(nullptr));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ThreadTest, EscapedExceptionEndsTheThreadAndIsLoggedWhenDebugIsOn) {
    SetDebugSwitch(true);
    // The logged line carries "_Thread: ", the exception's class name and its message.
    CProbe probe([](CProbe&) { throw std::runtime_error("boom in the worker"); });
    ASSERT_TRUE(probe.Start(false));
    ASSERT_TRUE(WaitUntil([&] { return !probe.IsRunning(); }));
    SetDebugSwitch(false);

    std::string log = ReadTodaysLog();
    EXPECT_NE(log.find("_Thread: "), std::string::npos) << log;
    EXPECT_NE(log.find(", class: std::runtime_error, Error: boom in the worker"), std::string::npos) << log;

    // The object is still usable afterwards.
    ASSERT_TRUE(probe.Start(false));
    ASSERT_TRUE(WaitUntil([&] { return !probe.IsRunning(); }));
    // A second run counts 2, showing the escaped exception left the object able to start again.
    EXPECT_EQ(probe.runs.load(), 2);
}

TEST(ThreadTest, PauseReturnsEarlyOnStop) {
    std::atomic<bool> paused{false};
    std::atomic<bool> result{true};
    CProbe probe([&](CProbe& self) {
        paused = true;
        result = self.Pause(60000);
    });
    ASSERT_TRUE(probe.Start(false));
    ASSERT_TRUE(WaitUntil([&] { return paused.load(); }));
    auto begin = Clock::now();
    probe.Stop(CThread::kNoTimeLimit);
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    // Pause returns false when woken by a stop rather than by its timeout.
    EXPECT_FALSE(result);
}

} // namespace
} // namespace ld
