// The session stops in time with services that never answer: `ldsoft get`, interrupted while its
// requests hang, saves its task and exits within the session's stop limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/ServiceTable.h"
#include "download/TaskFile.h"
#include "session/ClientSession.h"
#include "support/RunCommand.h"
#include "support/SilentServer.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

class SessionStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every service host of the table is the silent server.
        std::string table = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Config>\r\n";
        const std::string silent = "http://127.0.0.1:" + std::to_string(m_server.Port());
        for (auto [key, value] : CServiceTable::Defaults(ClientDir())) {
            for (const char* host : {kDataServiceHost, kUserServiceHost, kContentHost, kPortalHost, kWebGameHost})
                for (size_t at; (at = value.find(host)) != std::string::npos;)
                    value.replace(at, std::string(host).size(), silent);
            table += "<" + key + ">" + XmlEscaped(value) + "</" + key + ">\r\n";
        }
        std::filesystem::create_directories(m_dir / "client/Cfg");
        ldtest::WriteFile(m_dir / "client/Cfg/GConfig.cfg", table + "</Config>\r\n");
        ASSERT_EQ(Ldsoft("config set SetupDir " + m_dir / "games/"), 0);
    }

    std::string ClientDir() const { return m_dir / "client/"; }

    int Ldsoft(const std::string& args) {
        return ldtest::RunShell(std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() + " " + args +
                                " >/dev/null 2>&1")
            .exitCode;
    }

    pid_t Spawn(std::vector<std::string> args) {
        args.insert(args.begin(), {LDSOFT_BIN, "--data-dir", ClientDir()});
        const pid_t pid = ldtest::SpawnLogged(std::move(args), m_dir / "get.log");
        EXPECT_GT(pid, 0) << "cannot start " << LDSOFT_BIN;
        return pid;
    }

    ldtest::CSilentServer m_server;
    ldtest::CTempDir m_dir;
};

// Interrupted at each place a silent service can hold it: the stored sign-in's check while the
// session starts, and the game's package infos while the task initialises.
TEST_F(SessionStopTest, GetInterruptedWhileServicesHangExitsWithinTheStopLimit) {
    struct Case {
        const char* name;
        bool storedSignIn;
    };
    for (const Case& c : {Case{"waiting for the sign-in check", true}, Case{"waiting for package infos", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Ldsoft(std::string("config set AutoLogin ") + (c.storedSignIn ? "True" : "False")), 0);
        ASSERT_EQ(Ldsoft("config set UserName someone"), 0);
        ASSERT_EQ(Ldsoft("config set UserToken 0123456789abcdef"), 0);
        m_server.TakePending();
        const pid_t get = Spawn({"get", "1003", "--yes"});
        // A request has reached the silent service and hangs there.
        ASSERT_TRUE(m_server.WaitForConnection(20000)) << ldtest::ReadFile(m_dir / "get.log");
        const auto interrupted = Clock::now();
        ASSERT_EQ(kill(get, SIGINT), 0);
        int status = 0;
        ASSERT_EQ(waitpid(get, &status, 0), get);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - interrupted).count();
        EXPECT_LT(ms, CClientSession::kStopLimitMs) << ldtest::ReadFile(m_dir / "get.log");
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        // Nothing is lost: the task is in the task file, ready to resume.
        std::vector<TaskRecord> tasks;
        std::string error;
        ASSERT_TRUE(LoadNewTasks(ClientDir() + "Data/NewTasks.dat", &tasks, &error)) << error;
        ASSERT_EQ(tasks.size(), 1u);
        EXPECT_EQ(tasks[0].id, 1003u);
    }
}

} // namespace
} // namespace ld
