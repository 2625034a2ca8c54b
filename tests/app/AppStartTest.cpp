#include "app/AppStart.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "support/TempDir.h"

extern char** environ;

namespace ld {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Exit codes of ld_instance_probe (see InstanceProbe.cpp).
constexpr int kFirstDone = 0;
constexpr int kSecondUnanswered = 40;
constexpr int kSecondAnswered = 41;

// Runs ld_instance_probe, which sits beside this test binary, with the test's environment
// (its private runtime folder included).
pid_t StartProbe(const std::vector<std::string>& args) {
    std::string program = ProgramDir() + "ld_instance_probe";
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The exit code, or -1 when the process has not ended by the deadline (it is then killed).
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (access(path.c_str(), F_OK) != 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(AppStart, SecondStartsHandTheirCommandLineToTheRunningClient) {
    ldtest::CTempDir tmp;
    std::string out = tmp / "received.txt";
    setenv("LDPROBE_OUT", out.c_str(), 1);
    setenv("LDPROBE_COUNT", "5", 1); // three activations and two game requests
    setenv("LDPROBE_TIMEOUT_MS", "20000", 1);
    pid_t first = StartProbe({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForFile(HandOffSocketPath(), 10s)) << "the first instance never listened";

    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case seconds[] = {
        {{"/downgame", "15"}, kSecondAnswered},
        {{"ldsoft://gid=88/"}, kSecondAnswered},
        {{"/DownGame", "15abc"}, kSecondUnanswered}, // shows the client but sends no request
    };
    for (const Case& c : seconds) {
        pid_t second = StartProbe(c.args);
        ASSERT_GT(second, 0);
        EXPECT_EQ(WaitExit(second, 10s), c.exitCode) << c.args[0] << " must hand off and end";
    }

    EXPECT_EQ(WaitExit(first, 20s), kFirstDone);
    EXPECT_EQ(ldtest::ReadFile(out), "activate\n1 15\nactivate\n3 88\nactivate\n");
    // The running client's exit frees the name and the lock for the next one.
    EXPECT_NE(access(HandOffSocketPath().c_str(), F_OK), 0);
    CInstanceLock next;
    EXPECT_TRUE(next.Acquire() && next.IsHeld());
}

TEST(AppStart, SecondStartWithoutListenerEndsWithoutSending) {
    // The lock is held but nobody listens: a client that is still starting or already closing.
    CInstanceLock running;
    ASSERT_TRUE(running.Acquire() && running.IsHeld());
    pid_t second = StartProbe({"/downgame", "15"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second, 10s), kSecondUnanswered);
    EXPECT_NE(access(HandOffSocketPath().c_str(), F_OK), 0) << "a second start never takes the socket";
}

TEST(AppStart, FirstStartHoldsTheLockAndListens) {
    std::atomic<int> answered{0};
    {
        InstanceStart start = StartInstance({"/downgame", "15"}, [&](uint32_t, std::string_view) {
            ++answered;
            return int64_t{1};
        });
        ASSERT_TRUE(start.first);
        EXPECT_EQ(start.handOffResult, 0);
        EXPECT_TRUE(start.lock.IsHeld());
        ASSERT_TRUE(start.receiver);
        EXPECT_GE(start.receiver->Fd(), 0);
        // A first start sends nothing itself: its own command line is handled by its window.
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(access(HandOffSocketPath().c_str(), F_OK), 0);

        // While it runs, another start (here from this same process, served by a thread standing
        // in for the UI thread) is a second instance: it activates the running one and ends.
        std::atomic<bool> stop{false};
        std::thread ui([&] {
            while (!stop) {
                pollfd pfd{start.receiver->Fd(), POLLIN, 0};
                if (poll(&pfd, 1, 20) > 0) start.receiver->Dispatch();
            }
        });
        InstanceStart again = StartInstance({"/RunGame", "abc"});
        stop = true;
        ui.join();
        EXPECT_FALSE(again.first);
        EXPECT_FALSE(again.receiver);
        EXPECT_FALSE(again.lock.IsHeld());
        EXPECT_EQ(again.handOffResult, 0) << "an unparsable id sends nothing";
        EXPECT_EQ(answered, 1) << "only the activation";
    }
    EXPECT_NE(access(HandOffSocketPath().c_str(), F_OK), 0);
}

} // namespace
} // namespace ld
