// The play-time records: a running session on disk, totals per game, recovery after a crash.
#include "library/PlaySession.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace ld {
namespace {

// Awake time and calendar time move apart only when the test says so: a suspend moves the
// calendar and leaves the awake clock where it was.
class CFakePlayClock : public IPlayClock {
public:
    int64_t AwakeMs() override { return m_awakeMs.load(); }
    int64_t WallSeconds() override { return m_wall.load(); }
    void Play(int64_t ms) {
        m_awakeMs += ms;
        m_wall += ms / 1000;
    }
    void Suspend(int64_t seconds) { m_wall += seconds; }

private:
    std::atomic<int64_t> m_awakeMs{987'654'321};
    std::atomic<int64_t> m_wall{1'800'000'000};
};

std::string Field(const std::string& path, const std::string& key) {
    std::string text = ldtest::ReadFile(path);
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

class PlaySessionTest : public ::testing::Test {
protected:
    ldtest::CTempDir m_dir;
    CPlaySessions m_records{m_dir.Path()};
    CFakePlayClock m_clock;
};

TEST_F(PlaySessionTest, KeepsTheRunningSessionOnDiskAndAddsItToTheTotalAtTheEnd) {
    CPlaySession session(m_records, 7, 4242, m_clock);
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(FileExists(session.FilePath()));
    EXPECT_EQ(Field(session.FilePath(), "played"), "0");

    m_clock.Play(60'000);
    ASSERT_TRUE(session.Update());
    EXPECT_EQ(Field(session.FilePath(), "played"), "60000");
    EXPECT_EQ(Field(session.FilePath(), "updated"), std::to_string(m_clock.WallSeconds()));
    EXPECT_EQ(m_records.GetTotal(7).playedMs, 0) << "a running session is not in the total yet";

    m_clock.Play(5'000);
    EXPECT_EQ(session.Finish(), 65'000);
    EXPECT_FALSE(FileExists(session.FilePath()));
    EXPECT_EQ(session.Finish(), 65'000) << "a second finish counts nothing again";

    CPlaySession again(m_records, 7, 4243, m_clock);
    again.Start();
    m_clock.Play(1'500);
    again.Finish();
    CPlayTotal total = m_records.GetTotal(7);
    EXPECT_EQ(total.playedMs, 66'500);
    EXPECT_EQ(total.sessions, 2);
    EXPECT_EQ(total.lastEnded, m_clock.WallSeconds());
    EXPECT_EQ(m_records.GetTotal(8).playedMs, 0);
}

TEST_F(PlaySessionTest, CountsNoTimeWhileTheMachineSleeps) {
    CPlaySession session(m_records, 7, 1, m_clock);
    session.Start();
    m_clock.Play(30'000);
    m_clock.Suspend(3 * 3600);
    session.Update();
    EXPECT_EQ(session.PlayedMs(), 30'000);
    m_clock.Suspend(600);
    m_clock.Play(10'000);
    EXPECT_EQ(session.Finish(), 40'000);
    EXPECT_EQ(m_records.GetTotal(7).playedMs, 40'000);
}

// A real crash: a child process plays, saves once a minute and dies without finishing. The next
// start counts the session up to its last save, not up to the moment the file was last touched
// by the calendar, and never counts it twice.
TEST_F(PlaySessionTest, RecoversASessionLeftByACrashUpToItsLastSave) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CPlaySessions records(m_dir.Path());
        CPlaySession session(records, 9, 777, m_clock);
        session.Start();
        m_clock.Play(60'000);
        session.Update();
        m_clock.Suspend(7200);
        m_clock.Play(60'000);
        session.Update();
        m_clock.Play(45'000); // never saved: lost with the crash
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));

    // A session of this (running) process is left alone.
    CPlaySession mine(m_records, 9, 778, m_clock);
    mine.Start();

    EXPECT_EQ(m_records.RecoverCrashed(), 1);
    EXPECT_EQ(m_records.GetTotal(9).playedMs, 120'000);
    EXPECT_EQ(m_records.GetTotal(9).sessions, 1);
    EXPECT_TRUE(FileExists(mine.FilePath()));
    EXPECT_EQ(m_records.RecoverCrashed(), 0);
    EXPECT_EQ(m_records.GetTotal(9).playedMs, 120'000);
}

TEST_F(PlaySessionTest, DropsUnreadableSessionFilesAndSkipsBadTotalLines) {
    ASSERT_TRUE(CreateFolder(m_records.SessionDir()));
    ldtest::WriteFile(m_records.SessionDir() + "5-1.session", "garbage");
    ldtest::WriteFile(m_records.SessionDir() + "5-2.session", "gid=5\nowner=x\nplayed=-4\n");
    ldtest::WriteFile(m_records.SessionDir() + "notes.txt", "gid=5\nplayed=1000\n");
    ldtest::WriteFile(m_records.TotalsPath(), "3 1000 1 5\nnonsense line\n4 -7 1 1\n6 2000\n");
    EXPECT_EQ(m_records.RecoverCrashed(), 0);
    EXPECT_FALSE(FileExists(m_records.SessionDir() + "5-1.session"));
    EXPECT_FALSE(FileExists(m_records.SessionDir() + "5-2.session"));
    EXPECT_TRUE(FileExists(m_records.SessionDir() + "notes.txt"));
    EXPECT_EQ(m_records.GetTotal(3).playedMs, 1000);
    EXPECT_EQ(m_records.GetTotal(4).playedMs, 0);
    EXPECT_EQ(m_records.GetTotal(6).playedMs, 0);
    ASSERT_TRUE(m_records.AddSession(3, 500, 9));
    EXPECT_EQ(m_records.GetTotal(3).playedMs, 1500);
    EXPECT_EQ(m_records.GetTotal(3).sessions, 2);
}

// Two record objects over one folder stand for the client and ldsoft: only the lock file keeps
// their read-change-write cycles of the totals apart.
TEST_F(PlaySessionTest, ConcurrentWritersLoseNoSession) {
    CPlaySessions other(m_dir.Path());
    auto add = [](CPlaySessions& records) {
        for (int i = 0; i < 40; ++i)
            records.AddSession(11, 1000, i);
    };
    std::thread a(add, std::ref(m_records)), b(add, std::ref(other));
    a.join();
    b.join();
    EXPECT_EQ(m_records.GetTotal(11).sessions, 80);
    EXPECT_EQ(m_records.GetTotal(11).playedMs, 80'000);
}

TEST(PlaySessions, TotalPlayTimeReadsTheClientDataFolder) {
    const int64_t before = CPlaySessions::TotalPlayTime(123);
    ASSERT_TRUE(CPlaySessions::Instance().AddSession(123, 4321, 1));
    EXPECT_EQ(CPlaySessions::TotalPlayTime(123), before + 4321);
    EXPECT_TRUE(FileExists(ClientDataDir() + "Data/PlayTime.dat"));
}

} // namespace
} // namespace ld
