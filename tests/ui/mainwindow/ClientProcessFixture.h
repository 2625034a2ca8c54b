// The desktop client as users start it: the real program against the local platform on a
// display, with the client's start-up trace telling the test what it reached.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/ui/UiTestPump.h"
#include "support/RunCommand.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename Pred> bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ClientProcessTest : public LdplatformTest {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
        // The client's tray icon must not dock into another test's tray host.
        m_pointer.emplace();
        Start();
        fs::create_directories(ClientDir() + "Cfg");
        fs::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
        // The client and every second start use the platform's data folder and their own trace.
        setenv("LDSOFT_DATA_DIR", ClientDir().c_str(), 1);
        m_trace = ClientDir() + "startup.trace";
        m_log = ClientDir() + "client.log";
        setenv("LDSOFT_STARTUP_TRACE", m_trace.c_str(), 1);
        ASSERT_EQ(Ldsoft("config set SetupDir " + ClientDir() + "games/").exitCode, 0);
    }

    void TearDown() override {
        if (m_client > 0) {
            kill(m_client, SIGKILL);
            waitpid(m_client, nullptr, 0);
        }
        unsetenv("LDSOFT_STARTUP_TRACE");
        LdplatformTest::TearDown();
    }

    ldtest::CCommandResult Ldsoft(const std::string& args) {
        return ldtest::RunShell(std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() + " " + args + " 2>&1");
    }

    void StartClient() {
        m_client = ldtest::SpawnLogged({LDCLIENT_BIN}, m_log);
        ASSERT_GT(m_client, 0);
        ASSERT_TRUE(WaitUntil([&] { return ReadText(m_trace).find("loaded ") != std::string::npos; }, 90s))
            << "the portal never loaded; trace:\n"
            << ReadText(m_trace) << "log:\n"
            << ReadText(m_log);
        EXPECT_NE(ReadText(m_trace).find("mapped "), std::string::npos);
    }

    // A second start with `args`: it must hand over and end at once, successfully.
    void SecondStart(std::vector<std::string> args) {
        args.insert(args.begin(), LDCLIENT_BIN);
        const pid_t pid = ldtest::SpawnLogged(args, ClientDir() + "second.log");
        ASSERT_GT(pid, 0);
        int status = -1;
        ASSERT_TRUE(WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s))
            << "a second start did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(ClientDir() + "second.log");
    }

    bool TaskListed(int gid) {
        const auto result = Ldsoft("tasks");
        return result.exitCode == 0 && result.out.find(std::to_string(gid)) != std::string::npos;
    }

    std::optional<test::CXPointerLock> m_pointer;
    pid_t m_client = -1;
    std::string m_trace;
    std::string m_log;
};

} // namespace ld
