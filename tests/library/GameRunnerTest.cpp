// Running games with real game programs: small sh scripts registered in the game library that
// run until the test drops a "quit" file into their folder.
#include "library/GameRunner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "app/UsageEvents.h"
#include "library/GameInstallManager.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

// Polls `done` every 5 ms until it holds, returning false once `limit` has passed. The tests use
// it because the runner's watcher thread and the sh scripts act on their own time, so their
// effects show up only after a delay.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A play clock the test moves by hand with Play(), so played time is exact. The runner can only
// see time pass when the test calls Play(), never from the real clock. The counter is atomic
// because the watcher thread reads it while the test thread adds to it.
class CFakePlayClock : public IPlayClock {
public:
    int64_t AwakeMs() override { return m_awakeMs.load(); }
    int64_t WallSeconds() override { return 1'800'000'000 + m_awakeMs.load() / 1000; }
    void Play(int64_t ms) { m_awakeMs += ms; }

private:
    std::atomic<int64_t> m_awakeMs{50'000'000};
};

// Stands in for both window services and records what the runner asks of them. m_calls is guarded
// by m_lock because the watcher thread can call ShowProcessWindow while a test lambda reads the
// list. m_webGamesShown starts at -1 so a test can tell "never called" apart from hide (0) and
// show (1).
class CFakeWindows : public IProcessWindows, public IWebGameWindows {
public:
    bool ShowProcessWindow(const std::vector<pid_t>& pids, EWindowMode mode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back({pids, mode});
        return true;
    }
    bool OpenWebGame(int gid) override {
        m_openedWebGame = gid;
        return true;
    }
    void ShowWebGames(bool show) override { m_webGamesShown = show ? 1 : 0; }

    std::mutex m_lock;
    std::vector<std::pair<std::vector<pid_t>, EWindowMode>> m_calls;
    int m_openedWebGame = 0;
    int m_webGamesShown = -1;
};

class GameRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_library.Load(m_data / "Games.dat"));
        // Only events with code 5 are kept, by game id; the tests compare this list with their
        // start requests.
        SetUsageEventSink([this](int code, int id) {
            if (code == 5) m_startEvents.push_back(id);
        });
    }
    void TearDown() override {
        SetUsageEventSink(nullptr);
        // Dropping the quit file ends any script still running, including one a test deliberately
        // left running after Shutdown, so no process outlives the test's folder.
        ldtest::WriteFile(m_dir / "quit", "");
        m_runner.Shutdown();
    }

    // Registers a game whose program is an sh script in the test folder. The script notes each
    // start in "starts" and runs `body` (by default: wait for the quit file).
    GameItem AddGame(int gid, const std::string& body = "") {
        // Each game gets its own script in the shared test folder. The "starts" and "quit" files
        // are shared by every game in that folder, so one quit file ends all of them.
        std::string program = m_dir / ("game" + std::to_string(gid) + ".sh");
        ldtest::WriteFile(
            program, "#!/bin/sh\necho start >> starts\n" +
                         (body.empty() ? "while [ ! -e quit ] && [ -e \"$0\" ]; do sleep 0.02; done\n" : body + "\n"));
        // The script must be executable to start. ExplainsWhyAGameDoesNotStart sets this back to
        // 0644 to make the start fail with "Permission denied".
        chmod(program.c_str(), 0755);
        GameItem game;
        game.gid = gid;
        game.type = 0;
        game.gname = "game " + std::to_string(gid);
        game.installpath = m_dir.Path();
        game.exepath = program;
        EXPECT_TRUE(m_library.SetGame(game));
        return game;
    }

    // Reads one field from the runner's live session file, Data/PlaySessions/<gid>-<pid>.session,
    // and returns "" when the file or the key is absent. The search looks for "\n<key>=", so a key
    // on the file's first line is never found. For example, in "gid=7\nplayed=61000\n", the match
    // for "played" is at 5. The value then starts at 5+6+2=13 and runs up to the next newline,
    // giving "61000".
    std::string SessionField(int gid, pid_t pid, const std::string& key) {
        std::string text;
        ReadWholeFile(
            m_data.Path() + "Data/PlaySessions/" + std::to_string(gid) + "-" + std::to_string(pid) + ".session", text);
        size_t at = text.find("\n" + key + "=");
        return at == std::string::npos
                   ? ""
                   : text.substr(at + key.size() + 2, text.find('\n', at + 1) - at - key.size() - 2);
    }

    ldtest::CTempDir m_dir;
    ldtest::CTempDir m_data;
    CFakePlayClock m_clock;
    CFakeWindows m_windows;
    std::vector<int> m_startEvents;
    // The test's own library in its own folder; the runner finds its games there.
    CGameInstallManager m_library{{.service = [this](const std::string&) { return m_data / "sgame.xml"; }}};
    // The runner keeps its session files under the data folder, reads time only from the fake
    // clock, and looks games up in m_library.
    CGameRunner m_runner{{m_data.Path(), &m_clock, 10, [this](int gid) { return m_library.GetGame(gid); }}};
};

TEST_F(GameRunnerTest, RunsAGameOnceSavesItsSessionAndAccumulatesPlayTime) {
    AddGame(7);
    std::atomic<int> reports{0};
    m_runner.SetOnlineActivitySender([&](int gid) { reports += gid == 7; });
    m_runner.SetProcessWindows(&m_windows);

    CRunOutcome first = m_runner.Run(7);
    ASSERT_EQ(first.result, ERunResult::kStarted) << first.error;
    // Run returns before the script has necessarily begun; the "starts" file shows that the script
    // is really running.
    ASSERT_TRUE(WaitFor([&] { return FileExists(m_dir / "starts"); }));
    EXPECT_EQ(m_runner.GetRunningGames(), std::vector<int>{7});

    // A second request for a running game does not start it again. It reports the existing pid and
    // brings that game's window to the front, which is the single kFront call checked below.
    CRunOutcome second = m_runner.Run(7);
    EXPECT_EQ(second.result, ERunResult::kAlreadyRunning);
    EXPECT_FALSE(second.Ok());
    EXPECT_EQ(second.pid, first.pid);
    ASSERT_EQ(m_windows.m_calls.size(), 1u);
    EXPECT_EQ(m_windows.m_calls[0].second, EWindowMode::kFront);
    EXPECT_EQ(m_windows.m_calls[0].first.front(), first.pid);

    m_clock.Play(61'000);
    // At 61,000 ms the session file must already hold the played time, without the game having
    // ended.
    EXPECT_TRUE(WaitFor([&] { return SessionField(7, first.pid, "played") == "61000"; })) << "saved every minute";
    m_clock.Play(600'000);
    // 61,000 + 600,000 = 661,000 ms. One report for gid 7 follows once the ten-minute mark has
    // been passed.
    ASSERT_TRUE(WaitFor([&] { return m_runner.AccumulatedPlayTime() == 661'000; }));
    EXPECT_TRUE(WaitFor([&] { return reports == 1; }));
    // TakeAccumulatedPlayTime hands over the running total and resets it to zero. Time played
    // afterwards starts a new count.
    EXPECT_EQ(m_runner.TakeAccumulatedPlayTime(), 661'000);
    EXPECT_EQ(m_runner.AccumulatedPlayTime(), 0);

    m_clock.Play(4'000);
    ldtest::WriteFile(m_dir / "quit", "");
    // WaitForGame returns this session's played time: 661,000 + 4,000 = 665,000. Of that, only the
    // 4,000 played after the take remains accumulated.
    EXPECT_EQ(m_runner.WaitForGame(7, 5000), 665'000);
    EXPECT_FALSE(m_runner.IsRunning(7));
    EXPECT_EQ(ldtest::ReadFile(m_dir / "starts"), "start\n") << "the second request must not start the game again";
    EXPECT_EQ(m_runner.AccumulatedPlayTime(), 4'000) << "the rest after the last ten-minute step is kept";
    EXPECT_EQ(reports, 1);
    // Both Run calls raised a start event, including the one that found the game already running.
    EXPECT_EQ(m_startEvents, (std::vector<int>{7, 7}));
    EXPECT_EQ(CPlaySessions(m_data.Path()).GetTotal(7).playedMs, 665'000);
    EXPECT_EQ(SessionField(7, first.pid, "played"), "") << "the session file is gone";

    // Once it has ended the game starts again.
    unlink((m_dir / "quit").c_str());
    ASSERT_EQ(m_runner.Run(7).result, ERunResult::kStarted);
    m_clock.Play(1'000);
    ldtest::WriteFile(m_dir / "quit", "");
    // WaitForGame reports only the new session's 1,000 ms, while the stored totals now count two
    // sessions.
    EXPECT_EQ(m_runner.WaitForGame(7, 5000), 1'000);
    EXPECT_EQ(CPlaySessions(m_data.Path()).GetTotal(7).sessions, 2);
}

// A launcher that starts the real game and exits: the game keeps being watched.
TEST_F(GameRunnerTest, WatchesTheGameALauncherLeavesBehind) {
    // The script starts a background loop and exits at once. The loop is the process that has to
    // be watched, and it writes "ended" when the quit file appears.
    AddGame(8, "(while [ ! -e quit ] && [ -e \"$0\" ]; do sleep 0.02; done; touch ended) &\nexit 0");
    CRunOutcome started = m_runner.Run(8);
    ASSERT_EQ(started.result, ERunResult::kStarted) << started.error;
    ASSERT_TRUE(WaitFor([&] { return !IsProcessAlive(started.pid); }));
    // The watcher has looked at the processes after the launcher ended once the window search is
    // given the game alone; a watcher that followed only the launcher has ended by then.
    m_runner.SetProcessWindows(&m_windows);
    // Each probe asks the runner to show its games. It succeeds once the pid handed to the window
    // search is no longer the launcher's, which shows that the watcher moved on to the process
    // left behind.
    auto lookedAfterLauncher = [&] {
        m_runner.ShowRunningGames(false);
        std::lock_guard<std::mutex> guard(m_windows.m_lock);
        return !m_windows.m_calls.empty() && !m_windows.m_calls.back().first.empty() &&
               m_windows.m_calls.back().first.front() != started.pid;
    };
    // The watcher picks up the new process on its own schedule, so the probe is retried until it
    // succeeds.
    EXPECT_TRUE(WaitFor(lookedAfterLauncher));
    EXPECT_TRUE(m_runner.IsRunning(8));
    m_clock.Play(2'000);
    ldtest::WriteFile(m_dir / "quit", "");
    EXPECT_EQ(m_runner.WaitForGame(8, 5000), 2'000);
    EXPECT_TRUE(FileExists(m_dir / "ended"));
}

// Games added by hand are watched for the local records, but earn nothing on the platform.
TEST_F(GameRunnerTest, LocalGamesAreRecordedButNotReported) {
    // kFirstLocalGid is the first id of games added by hand.
    GameItem game = AddGame(GameItem::kFirstLocalGid);
    std::atomic<int> reports{0};
    m_runner.SetOnlineActivitySender([&](int) { ++reports; });
    ASSERT_EQ(m_runner.Run(game.gid).result, ERunResult::kStarted);
    EXPECT_EQ(m_runner.Run(game.gid).result, ERunResult::kAlreadyRunning);
    m_clock.Play(700'000);
    ldtest::WriteFile(m_dir / "quit", "");
    EXPECT_EQ(m_runner.WaitForGame(game.gid, 5000), 700'000);
    // A local game's 700,000 ms goes into the local totals only. It adds nothing to the
    // accumulated time and sends no report, even though it passes the ten-minute mark.
    EXPECT_EQ(m_runner.AccumulatedPlayTime(), 0);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(CPlaySessions(m_data.Path()).GetTotal(game.gid).playedMs, 700'000);
}

TEST_F(GameRunnerTest, ExplainsWhyAGameDoesNotStart) {
    GameItem missing = AddGame(21);
    missing.exepath = m_dir / "gone.sh";
    ASSERT_TRUE(m_library.SetGame(missing));
    GameItem noProgram = AddGame(22);
    noProgram.exepath.clear();
    ASSERT_TRUE(m_library.SetGame(noProgram));
    GameItem notExecutable = AddGame(23);
    chmod(notExecutable.exepath.c_str(), 0644);
    GameItem windows = AddGame(24);
    windows.exepath = m_dir / "Game.exe";
    ldtest::WriteFile(windows.exepath, "MZ");
    ASSERT_TRUE(m_library.SetGame(windows));
    GameItem web = AddGame(25);
    web.type = 4;
    ASSERT_TRUE(m_library.SetGame(web));

    // Only PATH is changed so that no wine program can be found. It is restored after the loop so
    // that later tests see the real PATH.
    const std::string oldPath = getenv("PATH");
    setenv("PATH", m_dir.Path().c_str(), 1); // no wine here
    // Each case pairs a game id with the expected result and a part of the error text. Game 20 was
    // never added; 24 is an .exe file starting with "MZ"; 25 is type 4, a web game, while no
    // web-game window service is set yet.
    const std::tuple<int, ERunResult, std::string> cases[] = {
        {20, ERunResult::kUnknownGame, "not in the game library"},
        {21, ERunResult::kNoProgram, "missing: " + m_dir / "gone.sh"},
        {22, ERunResult::kNoProgram, "names no program"},
        {23, ERunResult::kStartFailed, "Permission denied"},
        {24, ERunResult::kStartFailed, "Wine is not installed"},
        {25, ERunResult::kStartFailed, "web game"},
    };
    for (const auto& [gid, result, message] : cases) {
        CRunOutcome outcome = m_runner.Run(gid);
        EXPECT_EQ(outcome.result, result) << gid;
        EXPECT_FALSE(outcome.Ok());
        EXPECT_NE(outcome.error.find(message), std::string::npos) << outcome.error;
    }
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_TRUE(m_runner.GetRunningGames().empty());
    // None of the failed requests ran a script.
    EXPECT_FALSE(FileExists(m_dir / "starts"));

    m_runner.SetWebGameWindows(&m_windows);
    // Once a web-game window service is set, the same web game opens there instead of failing.
    EXPECT_EQ(m_runner.Run(25).result, ERunResult::kWebGame);
    EXPECT_EQ(m_windows.m_openedWebGame, 25);
    // 6 failed requests plus the web-game run make 7 start events, so a start event is reported
    // even when the start fails.
    EXPECT_EQ(m_startEvents.size(), 7u) << "every start request reports the start event";
}

TEST_F(GameRunnerTest, BossKeyHidesAndShowsEveryRunningGame) {
    AddGame(31);
    AddGame(32);
    m_runner.SetProcessWindows(&m_windows);
    m_runner.SetWebGameWindows(&m_windows);
    // Both games are started and their pids kept, in order to check the order of the window calls.
    pid_t a = m_runner.Run(31).pid, b = m_runner.Run(32).pid;
    m_runner.ShowRunningGames(true);
    EXPECT_TRUE(m_runner.GamesHidden());
    EXPECT_EQ(m_windows.m_webGamesShown, 0);
    m_runner.ShowRunningGames(false);
    EXPECT_EQ(m_windows.m_webGamesShown, 1);
    // Hiding and then showing calls the window service once per game for each action, in start
    // order: two hide calls, then two front calls.
    ASSERT_EQ(m_windows.m_calls.size(), 4u);
    const std::pair<pid_t, EWindowMode> expected[] = {
        {a, EWindowMode::kHide}, {b, EWindowMode::kHide}, {a, EWindowMode::kFront}, {b, EWindowMode::kFront}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m_windows.m_calls[i].first.front(), expected[i].first) << i;
        EXPECT_EQ(m_windows.m_calls[i].second, expected[i].second) << i;
    }
}

// At exit the client stops watching: the sessions are recorded up to then; the games go on.
TEST_F(GameRunnerTest, ShutdownRecordsRunningSessions) {
    AddGame(41);
    CRunOutcome started = m_runner.Run(41);
    ASSERT_EQ(started.result, ERunResult::kStarted);
    m_clock.Play(90'000);
    // Shutdown stops watching without ending the game. The 90,000 ms played so far is stored, the
    // script stays alive until TearDown drops the quit file, and the runner refuses new starts.
    m_runner.Shutdown();
    EXPECT_EQ(CPlaySessions(m_data.Path()).GetTotal(41).playedMs, 90'000);
    EXPECT_TRUE(IsProcessAlive(started.pid));
    EXPECT_EQ(m_runner.Run(41).result, ERunResult::kStartFailed);
}

// The system refuses the watcher thread: the game runs unwatched and its session is recorded at once.
TEST_F(GameRunnerTest, AGameWhoseWatcherCannotBeMadeIsRecordedOnce) {
    AddGame(45);
    CGameRunnerOptions options{m_data.Path(), &m_clock, 10, [this](int gid) { return m_library.GetGame(gid); }};
    // Making the watcher thread fails as when the system is out of threads. The game still starts,
    // but it is not tracked as running, and its session is recorded once at once and its file
    // removed.
    options.startThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    CGameRunner refused(options);
    CRunOutcome started = refused.Run(45);
    ASSERT_EQ(started.result, ERunResult::kStarted) << started.error;
    EXPECT_FALSE(refused.IsRunning(45));
    EXPECT_EQ(CPlaySessions(m_data.Path()).GetTotal(45).sessions, 1);
    EXPECT_EQ(SessionField(45, started.pid, "played"), "") << "the session file is gone";
}

// A client that crashed left its running session behind; the next runner counts it once.
TEST_F(GameRunnerTest, CountsASessionACrashLeftBehind) {
    // A session file is laid out as the runner writes it, with a pid (999) of a process that is
    // not the runner's own game.
    ASSERT_TRUE(CreateFolder(m_data.Path() + "Data/PlaySessions"));
    ldtest::WriteFile(m_data.Path() + "Data/PlaySessions/51-999.session",
                      "gid=51\nowner=1\nownerstart=1\nstarted=1\nupdated=2\nplayed=180000\n");
    // The game lookup is left empty because recovering a leftover session needs only the data
    // folder.
    CGameRunner restarted({m_data.Path(), &m_clock, 10, {}});
    EXPECT_EQ(CPlaySessions(m_data.Path()).GetTotal(51).playedMs, 180'000);
    // A second runner over the same folder must not count the recovered session again, so the
    // count stays at 1.
    CGameRunner again({m_data.Path(), &m_clock, 10, {}});
    EXPECT_EQ(CPlaySessions(m_data.Path()).GetTotal(51).sessions, 1);
}

TEST(GameRunnerText, OnlineActivityUrlAndPlayTimeText) {
    // The pattern must hold %u for the game id and then %s for the auth code. The auth code is
    // percent-encoded, so "a b/+" becomes "a%20b%2F%2B".
    const std::string pattern = "http://u.example/api/ldclient/onlineactive?gid=%u&authcode=%s";
    EXPECT_EQ(OnlineActivityUrl(pattern, 7, "a b/+"),
              "http://u.example/api/ldclient/onlineactive?gid=7&authcode=a%20b%2F%2B");
    // Any other pattern yields "": an empty one, one missing %s, one with the fields swapped, or
    // one with an extra conversion.
    EXPECT_EQ(OnlineActivityUrl("", 7, "x"), "");
    EXPECT_EQ(OnlineActivityUrl("http://u/?gid=%u", 7, "x"), "");
    EXPECT_EQ(OnlineActivityUrl("http://u/?authcode=%s&gid=%u", 7, "x"), "") << "fields in another order";
    EXPECT_EQ(OnlineActivityUrl("http://u/%n?gid=%u&authcode=%s", 7, "x"), "");

    // Play time is shown in whole seconds, rounded down, with the hour part only from one hour up.
    // For example, 3,700,000 ms is 3,700 s, which is 1 h, 1 min and 40 s. Negative input shows as
    // zero.
    const std::pair<int64_t, const char*> times[] = {
        {0, "0 分 0 秒"},
        {999, "0 分 0 秒"},
        {65'000, "1 分 5 秒"},
        {3'599'999, "59 分 59 秒"},
        {3'700'000, "1 小时 1 分 40 秒"},
        {-5, "0 分 0 秒"},
    };
    for (const auto& [ms, text] : times)
        EXPECT_EQ(FormatPlayTime(ms), text) << ms;
}

} // namespace
} // namespace ld
