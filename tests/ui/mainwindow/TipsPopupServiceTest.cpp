// The tips thread against a fake tips service, a fake main window and an injected clock: when
// the start tip and the timed tips are shown, how often each is fetched, and how a popup that is
// up is closed first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/TipsService.h"
#include "platform/MonoClock.h"

namespace ld {
namespace {

constexpr const char* kBase = "http://wgame/clients/ad";

template <typename Pred> bool WaitUntil(Pred pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A clock that moves only when the test moves it, and counts how often it was read, so that a
// test knows the thread has looked at the time since the last move.
class CCountingClock : public IMonoClock {
public:
    int64_t NowUs() override {
        ++m_reads;
        return m_now.load();
    }
    void SleepUs(int64_t us) override { m_now += us > 0 ? us : 0; }
    void AdvanceMs(int64_t ms) { m_now += ms * 1000; }
    int Reads() const { return m_reads.load(); }

private:
    std::atomic<int64_t> m_now{1'000'000'000};
    std::atomic<int> m_reads{0};
};

class TipsService : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_service) m_service->Stop();
    }

    void Answer(const std::string& path, const std::string& body) {
        std::lock_guard guard(m_lock);
        m_answers[kBase + path] = body;
    }
    int Asked(const std::string& path) {
        std::lock_guard guard(m_lock);
        return m_asked[kBase + path];
    }
    std::vector<CAppMessage> Posted() {
        std::lock_guard guard(m_lock);
        return m_posted;
    }
    std::vector<int64_t> Closes() {
        std::lock_guard guard(m_lock);
        return m_closes;
    }

    // `popup`: the popup that is up when the thread starts.
    void StartService(int64_t popup = 0) {
        CTipsEnv env;
        env.baseUrl = [] { return std::string(kBase); };
        env.fetch = [this](const std::string& url, std::string* body, const std::atomic<bool>&) {
            std::lock_guard guard(m_lock);
            ++m_asked[url];
            auto it = m_answers.find(url);
            if (it == m_answers.end()) return false;
            *body = it->second;
            return true;
        };
        env.now = [this] {
            ++m_nowCalls;
            return m_wall.load();
        };
        env.clock = &m_clock;
        env.mainWindowExists = [this] {
            ++m_windowChecks;
            return m_windowChecks.load() >= m_windowAppearsAt.load();
        };
        env.postToMain = [this](CAppMessage message) {
            std::lock_guard guard(m_lock);
            m_posted.push_back(std::move(message));
            return true;
        };
        env.closePopup = [this](int64_t popup) {
            std::lock_guard guard(m_lock);
            m_closes.push_back(popup);
            return m_popupAlive.load();
        };
        m_service = std::make_unique<CTipsService>(env);
        if (popup) m_service->SetCurrentPopup(popup);
        ASSERT_TRUE(m_service->Start());
    }

    // Moves the clock and waits until the thread has looked at it twice since, so that whatever
    // the new time makes due has been done.
    void Advance(int64_t ms) {
        m_clock.AdvanceMs(ms);
        const int reads = m_clock.Reads();
        ASSERT_TRUE(WaitUntil([&] { return m_clock.Reads() >= reads + 2; }));
    }

    static int32_t PostedId(const CAppMessage& message) {
        CTipRecord record;
        return TipFromMessage(message, &record) ? record.id : -1;
    }

    CCountingClock m_clock;
    std::atomic<int64_t> m_wall{TipTimeValue(2026, 12, 13, 20, 0, 0)};
    std::atomic<int> m_nowCalls{0};
    std::atomic<int> m_windowChecks{0};
    std::atomic<int> m_windowAppearsAt{0};
    std::atomic<bool> m_popupAlive{true};
    std::mutex m_lock;
    std::map<std::string, std::string> m_answers; // guarded by m_lock
    std::map<std::string, int> m_asked;           // guarded by m_lock
    std::vector<CAppMessage> m_posted;            // guarded by m_lock
    std::vector<int64_t> m_closes;                // guarded by m_lock
    std::unique_ptr<CTipsService> m_service;
};

TEST_F(TipsService, StartTipIsShownOnceAfterItsDelay) {
    Answer("", R"({"tipsid":"1","ttipsid":"0"})");
    Answer("/1", R"({"timageurl":"http://w/1.png","timagelink":"http://p/help","tshowtime":"30"})");
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return m_service->FetchedCount() == 1; }));
    Advance(29000);
    EXPECT_TRUE(Posted().empty()) << "29 s after the start";
    Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return Posted().size() == 1; }));
    EXPECT_EQ(PostedId(Posted()[0]), 1);
    EXPECT_EQ(Posted()[0].lParam, 1);
    for (int poll = 0; poll < 3; ++poll)
        Advance(CTipsService::kPollMs);
    EXPECT_EQ(Posted().size(), 1u) << "the start tip is shown once per run";
    EXPECT_EQ(Asked("/1"), 1);
}

TEST_F(TipsService, StopBeforeTheStartTipsDelayShowsNothingAndEndsAtOnce) {
    Answer("", R"({"tipsid":"1","ttipsid":"0"})");
    Answer("/1", R"({"timageurl":"http://w/1.png","tshowtime":"30"})");
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return m_service->FetchedCount() == 1; }));
    Advance(10000);
    const auto start = std::chrono::steady_clock::now();
    m_service->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(Posted().empty());
}

TEST_F(TipsService, StartTipWaitsUpToFiveSecondsForTheMainWindow) {
    const struct {
        int appearsAt; // the check at which the main window exists
        size_t posted;
        int checks;
    } cases[] = {{1, 1, 1}, {4, 1, 4}, {5, 1, 5}, {6, 0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appearsAt);
        m_windowChecks = 0;
        m_windowAppearsAt = c.appearsAt;
        {
            std::lock_guard guard(m_lock);
            m_posted.clear();
        }
        Answer("", R"({"tipsid":"2","ttipsid":"0"})");
        Answer("/2", R"({"timageurl":"http://w/2.png","tshowtime":"0"})");
        StartService();
        ASSERT_TRUE(WaitUntil([&] { return m_service->FetchedCount() == 1; }));
        for (int i = 0; i < 6; ++i)
            Advance(CTipsService::kTryMs);
        EXPECT_EQ(Posted().size(), c.posted);
        EXPECT_EQ(m_windowChecks.load(), c.checks);
        m_service->Stop();
    }
}

TEST_F(TipsService, TimedTipIsFetchedOnceAtTheNextPollAndShownAtTheFirstPollAfterItsTime) {
    Answer("", R"({"tipsid":"0","ttipsid":"0"})");
    StartService();
    ASSERT_TRUE(WaitUntil([&] { return m_nowCalls.load() == 1; }));
    EXPECT_EQ(Asked("/0"), 0) << "id 0 is no tip and is never asked for";

    // A tip for ten minutes from now appears on the service.
    const int64_t due = m_wall.load() + 600;
    Answer("", R"({"tipsid":"0","ttipsid":"5"})");
    Answer("/5", R"({"timageurl":"http://w/5.png","timagelink":"http://p/5","ttime":"2026-12-13 20:10:0"})");
    int polls = 0;
    while (Posted().empty() && polls < 40) {
        ++polls;
        m_wall += 20;
        // The thread must be in its wait, its deadline taken, before time moves: time moved
        // before that would only push the deadline on.
        const int reads = m_clock.Reads();
        ASSERT_TRUE(WaitUntil([&] { return m_clock.Reads() >= reads + 2; }));
        m_clock.AdvanceMs(CTipsService::kPollMs);
        ASSERT_TRUE(WaitUntil([&] { return m_nowCalls.load() == polls + 1; }));
        if (polls == 1) {
            EXPECT_EQ(Asked("/5"), 1) << "fetched at the next poll";
        }
        // The thread has read the time of this poll but may still be on its way to the post: at
        // its time the tip must come before the loop looks again, or time would move past it.
        if (m_wall.load() >= due) {
            ASSERT_TRUE(WaitUntil([&] { return !Posted().empty(); })) << "shown at the first poll at its time";
        }
    }
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(PostedId(Posted()[0]), 5);
    EXPECT_EQ(m_wall.load(), due) << "shown at the first poll at or after its time";
    EXPECT_EQ(Asked("/5"), 1);

    // A newer timed tip whose fetch fails counts as seen: it is not asked for again.
    Answer("", R"({"tipsid":"0","ttipsid":"6"})");
    for (int i = 0; i < 3; ++i)
        Advance(CTipsService::kPollMs);
    EXPECT_EQ(Asked("/6"), 1);
    EXPECT_EQ(Posted().size(), 1u);
}

TEST_F(TipsService, APopupThatIsUpIsClosedBeforeTheNextTipIsPosted) {
    Answer("", R"({"tipsid":"3","ttipsid":"0"})");
    Answer("/3", R"({"timageurl":"http://w/3.png","tshowtime":"0"})");
    StartService(77);
    ASSERT_TRUE(WaitUntil([&] { return Closes().size() == 1; }));
    EXPECT_EQ(Closes()[0], 77);
    EXPECT_TRUE(Posted().empty()) << "waits until the main window heard of the close";
    m_service->PopupClosed(12); // another popup's notice changes nothing
    EXPECT_EQ(m_service->CurrentPopup(), 77);
    m_service->PopupClosed(77);
    ASSERT_TRUE(WaitUntil([&] { return Posted().size() == 1; }));
    EXPECT_EQ(PostedId(Posted()[0]), 3);
}

TEST_F(TipsService, APopupWhoseWindowIsGoneIsNotWaitedFor) {
    m_popupAlive = false;
    Answer("", R"({"tipsid":"3","ttipsid":"0"})");
    Answer("/3", R"({"timageurl":"http://w/3.png","tshowtime":"0"})");
    StartService(78);
    ASSERT_TRUE(WaitUntil([&] { return Posted().size() == 1; }));
    EXPECT_EQ(m_service->CurrentPopup(), 0);
}

} // namespace
} // namespace ld
