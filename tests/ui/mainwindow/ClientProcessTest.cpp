// The desktop client as users start it: the real program against the local platform on a
// display, with second starts handing their requests over and the engine inside it reached by
// ldsoft.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/ui/UiTestPump.h"
#include "support/RunCommand.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace {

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

std::string ReadText(const std::string& path) {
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

TEST_F(ClientProcessTest, SecondStartsHandTheirRequestsToTheRunningClient) {
    StartClient();
    // The client owns the tasks of its data folder: ldsoft reaches them through the client.
    SecondStart({"/downgame", "1003"});
    EXPECT_TRUE(WaitUntil([&] { return TaskListed(1003); }, 20s)) << Ldsoft("tasks").out;
    // (a game without a system restriction: the others ask their compatibility question first)
    SecondStart({"ldsoft://gid=1001"});
    EXPECT_TRUE(WaitUntil([&] { return TaskListed(1001); }, 20s)) << Ldsoft("tasks").out;
    // A plain second start only brings the window forward; a malformed request changes nothing.
    SecondStart({});
    SecondStart({"/DownGame", "1007abc"});
    EXPECT_FALSE(TaskListed(1007));
    // A game made for other systems makes the client ask first; the second start still ends at
    // once rather than wait for the user's answer.
    SecondStart({"ldsoft://gid=1004"});
    kill(m_client, SIGTERM);
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(m_client, &status, WNOHANG) == m_client; }, 10s))
        << "the client did not end on SIGTERM";
    m_client = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(m_log);
    // The tasks were saved: the next start has them again.
    const std::string tasks = ReadText(ClientDir() + "Data/NewTasks.dat");
    EXPECT_NE(tasks.find("1003"), std::string::npos) << tasks;
}

TEST_F(ClientProcessTest, LinksOfOrdinaryBrowsersReachTheClientThroughTheDesktop) {
    StartClient();
    // The client registered itself as the handler of ldsoft:// links.
    const std::string entry = ReadText(std::string(getenv("HOME")) + "/.local/share/applications/ldsoft-url.desktop");
    ASSERT_NE(entry.find("MimeType=x-scheme-handler/ldsoft;"), std::string::npos) << entry;
    const std::string exec =
        entry.substr(entry.find("Exec=") + 5, entry.find('\n', entry.find("Exec=")) - entry.find("Exec=") - 5);
    EXPECT_EQ(exec, std::string("\"") + LDCLIENT_BIN + "\" %u");
    // What xdg-open runs for a link: the entry's command with the link in place of %u.
    SecondStart({"ldsoft://gid=1003/"});
    EXPECT_TRUE(WaitUntil([&] { return TaskListed(1003); }, 20s)) << Ldsoft("tasks").out;
}

} // namespace
} // namespace ld
