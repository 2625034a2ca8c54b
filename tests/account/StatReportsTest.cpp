// The statistics' HTTP side: the level answer, the online and play-time rounds on a fake clock,
// the reports reaching ldplatform's user service, and a stop that a silent service cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "account/StatReports.h"
#include "account/StatService.h"
#include "app/Config.h"
#include "app/InetFetch.h"
#include "app/UsageEvents.h"
#include "support/FakeClock.h"
#include "support/SilentServer.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace {

template <typename Pred> bool WaitUntil(Pred pred, int timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(UserLevel, AnswersAreReadInOrderUntilTheFirstMissingField) {
    const CUserLevel start{3, 3, 40, 500, 9};
    const struct {
        const char* name;
        const char* answer;
        CUserLevel expected;
        bool changed;
    } cases[] = {
        {"all four as strings", R"({"lv":"5","per":"12","empiric":"900","order":"4"})", {5, 5, 12, 900, 4}, true},
        {"numbers read as text", R"({"lv":5,"per":12,"empiric":900,"order":4})", {5, 5, 12, 900, 4}, true},
        {"a full bar moves the badge on", R"({"lv":"3","per":"100","empiric":"1","order":"2"})", {3, 4, 0, 1, 2}, true},
        {"the badge stops at 31", R"({"lv":"31","per":"100"})", {31, 31, 0, 500, 9}, true},
        {"level above 31 is left alone", R"({"lv":"32","per":"41"})", {3, 3, 41, 500, 9}, true},
        {"missing per ends the reading", R"({"lv":"4","empiric":"7","order":"1"})", {4, 4, 40, 500, 9}, true},
        {"null empiric keeps experience and rank", R"({"lv":"3","per":"40","empiric":null,"order":"1"})", start, false},
        {"missing lv changes nothing", R"({"per":"10","empiric":"7"})", start, false},
        {"not JSON", "<html>busy</html>", start, false},
        {"refused code", R"({"result":0})", start, false},
        {"same values", R"({"lv":"3","per":"40","empiric":"500","order":"9"})", start, false},
    };
    for (const auto& c : cases) {
        CUserLevel level = start;
        EXPECT_EQ(level.ApplyAnswer(c.answer), c.changed) << c.name;
        EXPECT_EQ(level, c.expected) << c.name;
    }
    CUserLevel level = start;
    EXPECT_TRUE(level.ApplySignedOut());
    EXPECT_EQ(level, (CUserLevel{0, 0, 0, 500, 9}));
    EXPECT_FALSE(level.ApplySignedOut());
}

TEST(UserLevel, TravelsInItsMessage) {
    const CUserLevel level{7, 8, 0, 12345, 67};
    const CAppMessage message = LevelMessage(level);
    EXPECT_EQ(message.message, kMsgLevelChanged);
    EXPECT_EQ(message.wParam, 8);
    CUserLevel read;
    ASSERT_TRUE(LevelFromMessage(message, &read));
    EXPECT_EQ(read, level);
}

TEST(StatReports, OnlineRoundsLengthenWithTheLevel) {
    const struct {
        bool signedIn;
        int level;
        int minutes;
    } cases[] = {{true, 0, 1}, {true, 1, 4}, {true, 2, 7}, {true, 3, 10}, {true, 20, 10}, {false, 5, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CStatReports::OnlineRoundMs(c.signedIn, c.level), c.minutes * 60000) << c.level;
}

// A reports thread on a fake clock whose requests are written down instead of sent.
class ReportsFixture : public ::testing::Test {
protected:
    void StartReports() {
        CStatReportsEnv env;
        env.clock = &m_clock;
        env.service = [](const std::string& key) { return "http://user/" + key; };
        env.authCode = [this] {
            std::lock_guard guard(m_lock);
            return m_code;
        };
        env.playTime = [this] { return m_play.load(); };
        env.takePlayTime = [this] { return m_play.exchange(0); };
        env.fetch = [this](const std::string& url, std::string* body, const std::atomic<bool>&) {
            std::lock_guard guard(m_lock);
            m_urls.push_back(url);
            if (url.rfind("http://user/UserLevelInfo", 0) == 0) *body = m_levelAnswer;
            return true;
        };
        m_reports = std::make_unique<CStatReports>(env);
        m_reports->SetLevelListener([this](const CUserLevel& level) {
            std::lock_guard guard(m_lock);
            m_levels.push_back(level);
        });
        ASSERT_TRUE(m_reports->Start());
    }
    std::vector<std::string> Urls() {
        std::lock_guard guard(m_lock);
        return m_urls;
    }
    size_t Count(const std::string& url) {
        std::lock_guard guard(m_lock);
        return static_cast<size_t>(std::count(m_urls.begin(), m_urls.end(), url));
    }
    // Every round due at the clock's present time has run once this returns. Queued requests are
    // fetched at the start of a pass, before the pass looks at the clock, so the pass that fetches
    // the first marker runs the rounds, and the second marker is fetched only after them.
    void Settle() {
        for (int i = 0; i < 2; ++i) {
            const std::string marker = "http://marker/" + std::to_string(++m_markers);
            m_reports->QueueGet(marker);
            ASSERT_TRUE(WaitUntil([&] { return Count(marker) == 1; }));
        }
    }
    void SetCode(const std::string& code) {
        std::lock_guard guard(m_lock);
        m_code = code;
    }

    static constexpr const char* kLevelUrl = "http://user/UserLevelInfo?authcode=C0DE";
    static constexpr const char* kOnlineUrl = "http://user/UserTimeCount?type=soft&authcode=C0DE";
    static constexpr const char* kGameUrl = "http://user/UserTimeCount?type=game&authcode=C0DE";

    ldtest::CFakeClock m_clock;
    std::atomic<int64_t> m_play{0};
    std::mutex m_lock;
    std::string m_code = "C0DE";                                                        // guarded by m_lock
    std::string m_levelAnswer = R"({"lv":"2","per":"30","empiric":"180","order":"3"})"; // guarded by m_lock
    std::vector<std::string> m_urls;                                                    // guarded by m_lock
    std::vector<CUserLevel> m_levels;                                                   // guarded by m_lock
    std::unique_ptr<CStatReports> m_reports;
    int m_markers = 0;
};

TEST_F(ReportsFixture, SignedInUserOfLevelTwoIsReportedOnlineEverySevenMinutes) {
    StartReports();
    ASSERT_TRUE(WaitUntil([&] { return Count(kOnlineUrl) == 1; }));
    Settle();
    EXPECT_EQ(m_reports->Level(), (CUserLevel{2, 2, 30, 180, 3}));
    for (int minute = 1; minute <= 14; ++minute) {
        m_clock.AdvanceMs(60000);
        Settle();
        EXPECT_EQ(Count(kOnlineUrl), 1u + minute / 7) << "after " << minute << " minutes";
    }
}

TEST_F(ReportsFixture, PlayTimeIsReportedOnceTenMinutesGathered) {
    StartReports();
    Settle();
    const struct {
        int64_t gathered;
        size_t reports; // game reports so far, after the next minute
        int64_t left;   // play time left afterwards
    } steps[] = {{599999, 0, 599999}, {600000, 1, 0}, {0, 1, 0}, {1800000, 2, 0}};
    for (const auto& step : steps) {
        m_play.store(step.gathered);
        m_clock.AdvanceMs(CStatReports::kRoundMs);
        Settle();
        EXPECT_EQ(Count(kGameUrl), step.reports) << step.gathered;
        EXPECT_EQ(m_play.load(), step.left) << step.gathered;
    }
    // Signed out, the time keeps gathering and nothing is sent.
    SetCode("");
    m_play.store(900000);
    ASSERT_TRUE(WaitUntil([&] { return m_reports->Level().level == 0; }));
    m_clock.AdvanceMs(CStatReports::kRoundMs);
    Settle();
    EXPECT_EQ(m_play.load(), 900000);
    EXPECT_EQ(Count(kGameUrl), 2u);
}

TEST_F(ReportsFixture, LevelFollowsSignInAndTheThreeMinuteRound) {
    StartReports();
    Settle();
    const size_t before = Count(kLevelUrl);
    {
        std::lock_guard guard(m_lock);
        m_levelAnswer = R"({"lv":"2","per":"100","empiric":"300","order":"2"})";
    }
    m_clock.AdvanceMs(CStatReports::kLevelMs);
    ASSERT_TRUE(WaitUntil([&] { return m_reports->Level().shownLevel == 3; }));
    EXPECT_EQ(Count(kLevelUrl), before + 1);
    EXPECT_EQ(m_reports->Level().percent, 0);
    SetCode("");
    ASSERT_TRUE(WaitUntil([&] { return m_reports->Level() == CUserLevel{0, 0, 0, 300, 2}; }));
    std::lock_guard guard(m_lock);
    ASSERT_FALSE(m_levels.empty());
    EXPECT_EQ(m_levels.back(), (CUserLevel{0, 0, 0, 300, 2})) << "the listener hears of every change";
}

// The reports against ldplatform's user service: a signed-in demo user earns experience with an
// online report and a play-time report, and the level answer fills the level.
class StatReportsPlatform : public LdplatformTest {};

TEST_F(StatReportsPlatform, PlayTimeAndOnlineTimeReachTheUserService) {
    Start();
    httplib::Client user("127.0.0.1", m_ports["user"]);
    auto login = user.Post("/uapi/login", "username=demo&password=demo", "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    const std::string cookie = login->get_header_value("Set-Cookie");
    const std::string code = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    ASSERT_FALSE(code.empty()) << login->body;

    ldtest::CFakeClock clock;
    std::atomic<int64_t> play{0};
    CStatReportsEnv env;
    env.clock = &clock;
    const std::string origin = "http://127.0.0.1:" + std::to_string(m_ports["user"]);
    env.service = [origin](const std::string& key) {
        return origin + (key == "UserLevelInfo" ? "/api/ldclient/getUserRankPer" : "/api/ldclient/addUserEmp");
    };
    env.authCode = [code] { return std::string(code); };
    env.playTime = [&] { return play.load(); };
    env.takePlayTime = [&] { return play.exchange(0); };
    CStatReports reports(env);
    ASSERT_TRUE(reports.Start());
    const std::string log = StateDir() + "user-activity.log";
    ASSERT_TRUE(WaitUntil([&] { return ldtest::ReadFile(log).find("uid=1001 type=soft") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return reports.Level().level == 2; })) << "the demo user starts at level 2";
    EXPECT_GT(reports.Level().experience, 0);
    EXPECT_EQ(reports.Level().rank, 3) << "below the two other demo accounts";
    play.store(CStatReports::kPlayTimeThresholdMs + 1);
    clock.AdvanceMs(CStatReports::kRoundMs);
    ASSERT_TRUE(WaitUntil([&] { return ldtest::ReadFile(log).find("uid=1001 type=game") != std::string::npos; }));
    EXPECT_EQ(play.load(), 0);
    reports.Stop();
}

TEST(StatService, StopWithSilentServersEndsWithinTheSessionLimit) {
    ldtest::CSilentServer silent;
    ldtest::CTempDir dir;
    CConfig config(dir.Path());
    CStatServiceEnv env;
    env.config = &config;
    env.service = [&](const std::string& key) -> std::string {
        if (key == CStatService::kHostKey) return "127.0.0.1";
        if (key == CStatService::kPortKey) return "9";
        return silent.Url("/" + key);
    };
    env.dataOrigin = silent.Url("");
    env.authCode = [] { return std::string("code"); };
    std::atomic<bool> fetching{false};
    env.fetch = [&](const std::string& url, std::string* body, const std::atomic<bool>& cancel) {
        fetching.store(true);
        CInetFetch fetch;
        return fetch.Fetch(url, *body, &cancel);
    };
    CStatService service(env);
    ASSERT_TRUE(service.Start());
    // The level request is on its way to the silent server, and an event's request is queued.
    ReportUsageEvent(kUsageGameRecorded, 1);
    ASSERT_TRUE(WaitUntil([&] { return fetching.load(); }));
    const auto start = std::chrono::steady_clock::now();
    service.Stop();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 1500);
}

// The main window hears of the level through its message, and the window's calls reach the
// running statistics and nothing once they stopped.
TEST(StatService, LevelReachesTheMainWindowAndWindowCallsReachTheRunningService) {
    struct CWindow : IMessageTarget {
        void Post(CAppMessage message) override {
            std::lock_guard guard(lock);
            messages.push_back(std::move(message));
        }
        std::mutex lock;
        std::vector<CAppMessage> messages; // guarded by lock
    } window;
    SetMessageTarget(EAppWindow::kMain, &window);
    ldtest::CTempDir dir;
    CConfig config(dir.Path());
    std::atomic<int> levelRequests{0}, onlineReports{0};
    CStatServiceEnv env;
    env.config = &config;
    env.service = [](const std::string& key) -> std::string {
        if (key == CStatService::kHostKey) return "127.0.0.1";
        return key == CStatService::kPortKey ? "9" : "http://user/";
    };
    env.authCode = [] { return std::string("code"); };
    env.fetch = [&](const std::string& url, std::string* body, const std::atomic<bool>&) {
        if (url.find("type=soft&authcode=code") != std::string::npos) ++onlineReports;
        if (url.find("authcode=code") != std::string::npos && url.find("type=") == std::string::npos) {
            ++levelRequests;
            *body = R"({"lv":"4","per":"100","empiric":"777","order":"12"})";
        }
        return true;
    };
    EXPECT_EQ(StatCurrentLevel(), CUserLevel());
    CStatService service(env);
    ASSERT_TRUE(service.Start());
    const auto levelMessage = [&](CUserLevel* level) {
        std::lock_guard guard(window.lock);
        for (const CAppMessage& message : window.messages)
            if (LevelFromMessage(message, level)) return true;
        return false;
    };
    CUserLevel level;
    ASSERT_TRUE(WaitUntil([&] { return levelMessage(&level); }));
    EXPECT_EQ(level, (CUserLevel{4, 5, 0, 777, 12}));
    EXPECT_EQ(StatCurrentLevel(), level);
    const int before = levelRequests.load();
    StatRefreshLevel();
    EXPECT_TRUE(WaitUntil([&] { return levelRequests.load() > before; })) << "the page asked for the level";
    ASSERT_TRUE(WaitUntil([&] { return onlineReports.load() == 1; })) << "the first round's";
    StatReportOnline();
    EXPECT_TRUE(WaitUntil([&] { return onlineReports.load() == 2; })) << "a web game window's";
    service.Stop();
    EXPECT_EQ(StatCurrentLevel(), CUserLevel()) << "none runs";
    StatRefreshLevel();
    StatReportOnline();
    StatReportTipClick(1);
    EXPECT_EQ(onlineReports.load(), 2);
    SetMessageTarget(EAppWindow::kMain, nullptr);
}

// Usage events come from download, install and user-interface threads at any moment, also while
// the statistics start and stop; none may reach a service that is gone.
TEST(StatService, EventsRacingStartAndStopAreSafe) {
    ldtest::CTempDir dir;
    CConfig config(dir.Path());
    std::atomic<bool> done{false};
    std::vector<std::thread> reporters;
    reporters.reserve(3);
    for (int t = 0; t < 3; ++t)
        reporters.emplace_back([&done, t] {
            for (int id = 0; !done.load(); ++id)
                ReportUsageEvent(t == 0 ? kUsageGameStarted : kUsageGameRecorded, id);
        });
    for (int round = 0; round < 20; ++round) {
        CStatServiceEnv env;
        env.config = &config;
        env.service = [](const std::string& key) -> std::string {
            if (key == CStatService::kHostKey) return "127.0.0.1";
            return key == CStatService::kPortKey ? "9" : "";
        };
        env.dataOrigin = "http://data";
        env.gameRecordType = [](int gid) { return gid % 5; };
        env.fetch = [](const std::string&, std::string*, const std::atomic<bool>&) { return true; };
        CStatService service(env);
        ASSERT_TRUE(service.Start());
        StatSetWindowVisible(round % 2 == 0);
        StatReportTipClick(static_cast<uint32_t>(round));
    }
    done.store(true);
    for (std::thread& reporter : reporters)
        reporter.join();
}

// A clock that stands still but says it is the real one, so the reports thread waits as it does
// on the system clock while nothing it does depends on time passing.
class CStillRealClock : public ldtest::CFakeClock {
public:
    bool FollowsRealTime() const override { return true; }
};

// On the real clock an idle thread sleeps until its next round, looking at the sign-in code once a
// second, instead of waking twenty times a second; a test's clock is looked at in short steps.
TEST(StatReportsIdle, OnTheRealClockTheThreadSleepsUntilItsNextRound) {
    CStillRealClock real;
    ldtest::CFakeClock test;
    struct Case {
        IMonoClock* clock;
        int64_t leftMs;
        int64_t expected;
    } cases[] = {
        {&real, 60000, CStatReports::kCodeCheckMs}, {&real, 300, 300}, {&real, 0, 0},
        {&test, 60000, CStatReports::kStepMs},      {&test, 30, 30},   {&test, -5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStatReports::IdleWaitMs(*c.clock, c.leftMs, CStatReports::kCodeCheckMs), c.expected)
            << (c.clock == &real ? "real clock, " : "test clock, ") << c.leftMs << " ms left";
}

// A queued report wakes the idle thread: here it would otherwise sleep for an hour, and it looks
// at the sign-in code once per wake, never in between.
TEST(StatReportsIdle, AQueuedReportWakesTheSleepingThread) {
    CStillRealClock clock;
    std::atomic<int> codeReads{0};
    std::mutex lock;
    std::vector<std::string> urls;
    CStatReportsEnv env;
    env.service = [](const std::string& key) { return "http://user/" + key; };
    env.authCode = [&] {
        ++codeReads;
        return std::string();
    };
    env.fetch = [&](const std::string& url, std::string*, const std::atomic<bool>&) {
        std::lock_guard guard(lock);
        urls.push_back(url);
        return true;
    };
    env.clock = &clock;
    env.codeCheckMs = 3'600'000;
    CStatReports reports(env);
    ASSERT_TRUE(reports.Start());
    ASSERT_TRUE(WaitUntil([&] { return codeReads.load() >= 1; }));
    for (int report = 1; report <= 2; ++report) {
        const std::string url = "http://stat/event" + std::to_string(report);
        reports.QueueGet(url);
        ASSERT_TRUE(WaitUntil([&] { return codeReads.load() == 1 + report; }, 10000))
            << "the queued report did not wake the thread";
        std::lock_guard guard(lock);
        EXPECT_EQ(std::count(urls.begin(), urls.end(), url), 1);
    }
    reports.Stop();
    EXPECT_EQ(codeReads.load(), 3) << "the thread woke without anything to do";
}

} // namespace
} // namespace ld
