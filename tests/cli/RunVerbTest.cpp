// `ldsoft run` through the real binary: a game script registered in a fresh client data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using CRun = ldtest::CCommandResult;

CRun Ldsoft(const std::string& args) {
    return ldtest::RunShell(std::string(LDSOFT_BIN) + " " + args);
}

class RunVerbTest : public ::testing::Test {
protected:
    // game.sh starts a background subshell and exits at once; played.txt appears only after 0.3 s,
    // in the working directory the game is run in.
    void SetUp() override {
        std::string game = m_games / "game.sh";
        ldtest::WriteFile(game, "#!/bin/sh\n(sleep 0.3; echo played > played.txt) &\nexit 0\n");
        chmod(game.c_str(), 0755);
        ASSERT_TRUE(CreateFolder(m_data / "Data"));
        // Games.dat lists three games: 7 is runnable, 8 points at gone.sh, which is never created,
        // and 9 runs long.sh.
        ASSERT_TRUE(
            WriteFileAtomic(m_data / "Data/Games.dat",
                            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                            "<MANAGER>\n"
                            "<game status=\"0\" gid=\"7\" type=\"0\" gname=\"Demo\" exeparam=\"\" installpath=\"" +
                                m_games.Path() + "\" exepath=\"" + game +
                                "\" setupath=\"\"/>\n"
                                "<game status=\"0\" gid=\"8\" type=\"0\" gname=\"Gone\" exeparam=\"\" installpath=\"" +
                                m_games.Path() + "\" exepath=\"" + m_games / "gone.sh" +
                                "\" setupath=\"\"/>\n"
                                "<game status=\"0\" gid=\"9\" type=\"0\" gname=\"Long\" exeparam=\"\" installpath=\"" +
                                m_games.Path() + "\" exepath=\"" + m_games / "long.sh" +
                                "\" setupath=\"\"/>\n"
                                "</MANAGER>\n"));
        std::string longGame = m_games / "long.sh";
        // long.sh creates started, then loops until a file named quit appears, so the test
        // controls when it ends.
        ldtest::WriteFile(longGame, "#!/bin/sh\ntouch started\nwhile [ ! -e quit ]; do sleep 0.02; done\n");
        chmod(longGame.c_str(), 0755);
    }
    // stderr is merged into stdout, so messages written to either stream can be searched in
    // run.out.
    std::string Run(const std::string& args) { return "--data-dir " + m_data.Path() + " run " + args + " 2>&1"; }

    ldtest::CTempDir m_data;
    ldtest::CTempDir m_games;
};

TEST_F(RunVerbTest, RunsTheGameWaitsForItAndRecordsItsPlayTime) {
    CRun run = Ldsoft(Run("7"));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("游戏已结束，本次游戏时间 0 分 "), std::string::npos) << run.out;
    // played.txt exists only if ldsoft waited past game.sh's own exit, until its background child
    // finished.
    EXPECT_TRUE(FileExists(m_games / "played.txt")) << "ldsoft returned before the launched game ended";
    std::string totals = ldtest::ReadFile(m_data / "Data/PlayTime.dat");
    EXPECT_EQ(totals.substr(0, 2), "7 ") << totals;
    // Only one session has been recorded, so the totals line must contain the count field " 1 ".
    EXPECT_NE(totals.find(" 1 "), std::string::npos) << "one session: " << totals;
}

// Ctrl-C ends the wait: the session is recorded up to then and the game goes on.
TEST_F(RunVerbTest, AnInterruptStopsTheWaitAndRecordsTheSession) {
    // ldsoft runs in the background with its output in out.txt. The script waits up to 1000 × 0.01
    // s for started, sends SIGINT and then prints ldsoft's exit status.
    const std::string script = std::string(LDSOFT_BIN) + " --data-dir " + m_data.Path() +
                               " run 9 > out.txt 2>&1 & pid=$!\n" +
                               "n=0; while [ ! -e started ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n" +
                               "kill -INT $pid; wait $pid; echo \"exit=$?\"\n";
    CRun run = ldtest::RunShell("cd " + m_games.Path() + " && " + script);
    // Creating quit lets long.sh, which keeps running after the interrupt, finish its loop.
    ldtest::WriteFile(m_games / "quit", "");
    const std::string out = ldtest::ReadFile(m_games / "out.txt");
    EXPECT_NE(run.out.find("exit=1"), std::string::npos) << run.out << out;
    EXPECT_NE(out.find("已停止计时"), std::string::npos) << out;
    std::string totals = ldtest::ReadFile(m_data / "Data/PlayTime.dat");
    // The interrupted session is still written to PlayTime.dat under game 9.
    EXPECT_EQ(totals.substr(0, 2), "9 ") << totals;
}

TEST_F(RunVerbTest, FailsClearly) {
    const std::tuple<std::string, int, std::string> cases[] = {
        {"99", 1, "unknown game 99"},
        {"8", 1, "missing: " + m_games / "gone.sh"},
        {"abc", 1, "not a game id"},
        {"0", 1, "not a game id"},
        {"", 2, "usage"},
    };
    // Each case checks both the exit code and a piece of the message, found in the merged stdout
    // and stderr.
    for (const auto& [args, code, message] : cases) {
        CRun run = Ldsoft(Run(args));
        EXPECT_EQ(run.exitCode, code) << args;
        EXPECT_NE(run.out.find(message), std::string::npos) << run.out;
    }
}

} // namespace
} // namespace ld
