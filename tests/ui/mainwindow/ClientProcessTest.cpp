// The desktop client as users start it: the real program against the local platform on a
// display, with second starts handing their requests over and the engine inside it reached by
// ldsoft.
#include "ui/mainwindow/ClientProcessFixture.h"

namespace ld {
namespace {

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
