// The game image lookup against real files in a temporary info folder and a real HTTP server on
// loopback: the game's own picture, a picture adopted from another number, the fetch through the
// game infos or a given address with its notices, three failed attempts that leave nothing, a stop
// that ends the waits at once, one fetch per game and kind, and web games' logos fitted to the
// frame by the scaler the front end gives.
#include "library/GameImageLookup.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeClock.h"
#include "support/TempDir.h"

namespace ld {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A picture server: "/infos?gid=N" answers the JSON set for N, "/img/NAME" the bytes set for
// NAME, or a status; a held name answers only once released.
class CImageServer {
public:
    CImageServer() {
        m_server.Get("/infos", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_lock);
            auto it = m_infos.find(req.get_param_value("gid"));
            res.set_content(it == m_infos.end() ? "{}" : it->second, "application/json");
        });
        m_server.Get(R"(/img/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            {
                std::lock_guard lock(m_lock);
                ++m_requests[name];
            }
            for (int i = 0; i < 1000 && m_hold.load() && !m_release.load(); ++i)
                std::this_thread::sleep_for(5ms);
            std::lock_guard lock(m_lock);
            auto it = m_images.find(name);
            if (m_failing || it == m_images.end()) {
                res.status = 503;
                return;
            }
            res.set_content(it->second, "image/png");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop that came before the listening began would be lost, and the join would wait
        // for ever: the server is only handed out once it listens.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~CImageServer() {
        m_release = true;
        m_server.stop();
        m_thread.join();
    }

    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void SetInfos(uint32_t id, const std::string& json) {
        std::lock_guard lock(m_lock);
        m_infos[std::to_string(id)] = json;
    }
    void SetImage(const std::string& name, const std::string& bytes) {
        std::lock_guard lock(m_lock);
        m_images[name] = bytes;
    }
    void SetFailing(bool failing) {
        std::lock_guard lock(m_lock);
        m_failing = failing;
    }
    void Hold() { m_hold = true; }
    int Requests(const std::string& name) {
        std::lock_guard lock(m_lock);
        return m_requests[name];
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_lock;
    std::map<std::string, std::string> m_infos;  // guarded by m_lock
    std::map<std::string, std::string> m_images; // guarded by m_lock
    std::map<std::string, int> m_requests;       // guarded by m_lock
    bool m_failing = false;                      // guarded by m_lock
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_release{false};
};

class GameImageLookupTest : public ::testing::Test {
protected:
    GameImageLookupTest() : m_root(m_dir / "GamesInfo/") {}

    CGameImageEnv Env() {
        CGameImageEnv env;
        env.service = [this](const std::string& key) {
            if (key == "GamesInfoPath") return m_root;
            if (key == "GameInfoIF") return m_server.Origin() + "/infos?gid=";
            return std::string();
        };
        env.libraryType = [this](uint32_t id) { return m_webGames.contains(id) ? 4 : -1; };
        env.postList = [this](CAppMessage message) { Record("list", std::move(message)); };
        env.postMain = [this](CAppMessage message) { Record("main", std::move(message)); };
        env.clock = m_clock;
        env.fitPicture = [this](const std::string& path, int width, int height) {
            m_fitted.push_back(path + " " + std::to_string(width) + "x" + std::to_string(height));
            return true;
        };
        return env;
    }

    void Record(const std::string& window, CAppMessage message) {
        std::lock_guard lock(m_lock);
        m_messages.emplace_back(window, std::move(message));
    }
    std::vector<std::pair<std::string, CAppMessage>> Messages() {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    std::string Folder(uint32_t id) const { return m_root + std::to_string(id) + "/"; }
    void Put(uint32_t id, const std::string& name, const std::string& bytes) {
        fs::create_directories(Folder(id));
        ldtest::WriteFile(Folder(id) + name, bytes);
    }
    static bool WaitIdle(CGameImageLookup& lookup, uint32_t id, EGameImageKind kind) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lookup.IsFetching(id, kind)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    ldtest::CTempDir m_dir;
    std::string m_root;
    CImageServer m_server;
    ldtest::CFakeClock m_fakeClock;
    IMonoClock* m_clock = &m_fakeClock;
    std::set<uint32_t> m_webGames;
    std::vector<std::string> m_fitted; // the scaler's calls, on the test's thread
    std::mutex m_lock;
    std::vector<std::pair<std::string, CAppMessage>> m_messages; // guarded by m_lock
};

TEST_F(GameImageLookupTest, FindsTheGamesOwnPictureAndAdoptsAnotherNumbersPicture) {
    CGameImageLookup lookup(Env());
    Put(7, "7_logo.png", "own logo");
    Put(7, "8_logo.png", "stale logo");
    EXPECT_EQ(lookup.FindGameLogo(7, ""), Folder(7) + "7_logo.png");

    // The copy keeps the rest of the name after the number, and the copy is what is shown.
    Put(456, "123_logo.png", "renumbered logo");
    EXPECT_EQ(lookup.FindGameLogo(456, ""), Folder(456) + "456_logo.png");
    EXPECT_EQ(ldtest::ReadFile(Folder(456) + "456_logo.png"), "renumbered logo");
    EXPECT_TRUE(fs::exists(Folder(456) + "123_logo.png"));

    // A background is always copied to the "_bg.jpg" name.
    Put(456, "123_bg.png", "renumbered background");
    EXPECT_EQ(lookup.FindGameBackground(456), Folder(456) + "456_bg.jpg");
    EXPECT_EQ(ldtest::ReadFile(Folder(456) + "456_bg.jpg"), "renumbered background");

    // Names that are not pictures of the kind are not taken, and nothing is fetched for a found one.
    Put(9, "x9_logo.png", "no");
    Put(9, "9_logo.gif", "no");
    Put(9, "9_bg.jpg", "background");
    m_server.SetInfos(9, "{}");
    EXPECT_EQ(lookup.FindGameLogo(9, ""), "");
    EXPECT_EQ(lookup.FindGameBackground(9), Folder(9) + "9_bg.jpg");
    ASSERT_TRUE(WaitIdle(lookup, 9, EGameImageKind::kLogo));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(GameImageLookupTest, FetchWritesThePictureAndPostsTheNotices) {
    CGameImageLookup lookup(Env());
    m_server.SetInfos(21, R"({"logo":")" + m_server.Origin() + R"(/img/21.png","background":"null"})");
    m_server.SetImage("21.png", "logo bytes");
    m_server.SetImage("direct.png", "direct bytes");

    EXPECT_EQ(lookup.FindGameLogo(21, ""), "");
    ASSERT_TRUE(WaitIdle(lookup, 21, EGameImageKind::kLogo));
    const std::string target = Folder(21) + "21_logo.jpg";
    EXPECT_EQ(ldtest::ReadFile(target), "logo bytes");
    auto messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, "list");
    EXPECT_EQ(messages[0].second.message, kMsgLogoArrived);
    EXPECT_EQ(messages[0].second.wParam, 21);
    EXPECT_EQ(messages[0].second.text, target);
    EXPECT_EQ(messages[1].first, "main");
    EXPECT_EQ(messages[1].second.message, kMsgImageArrived);
    // The file is found from now on.
    EXPECT_EQ(lookup.FindGameLogo(21, ""), target);

    // "null" ends the fetch of the background without a request or a notice.
    EXPECT_EQ(lookup.FindGameBackground(21), "");
    ASSERT_TRUE(WaitIdle(lookup, 21, EGameImageKind::kBackground));
    EXPECT_FALSE(fs::exists(Folder(21) + "21_bg.jpg"));
    EXPECT_EQ(Messages().size(), 2u);

    // A given address is fetched without asking for the game infos.
    EXPECT_EQ(lookup.FindGameLogo(22, m_server.Origin() + "/img/direct.png"), "");
    ASSERT_TRUE(WaitIdle(lookup, 22, EGameImageKind::kLogo));
    EXPECT_EQ(ldtest::ReadFile(Folder(22) + "22_logo.jpg"), "direct bytes");
}

TEST_F(GameImageLookupTest, ThreeFailedAttemptsLeaveNoFileAndNoNotice) {
    CGameImageLookup lookup(Env());
    m_server.SetInfos(31, R"({"background":")" + m_server.Origin() + R"(/img/31_bg.png"})");
    m_server.SetImage("31_bg.png", "never served");
    m_server.SetFailing(true);
    const int64_t before = m_fakeClock.NowUs();
    EXPECT_EQ(lookup.FindGameBackground(31), "");
    ASSERT_TRUE(WaitIdle(lookup, 31, EGameImageKind::kBackground));
    EXPECT_EQ(m_server.Requests("31_bg.png"), 3);
    // Two waits of 3000 ms between the three attempts, on the injected clock.
    EXPECT_EQ(m_fakeClock.NowUs() - before, 6'000'000);
    EXPECT_FALSE(fs::exists(Folder(31) + "31_bg.jpg"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(GameImageLookupTest, StopEndsTheWaitBetweenAttemptsAtOnce) {
    m_clock = nullptr; // the real clock: the wait would take 3 seconds
    m_server.SetFailing(true);
    CGameImageLookup lookup(Env());
    EXPECT_EQ(lookup.FindGameLogo(41, m_server.Origin() + "/img/41.png"), "");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (m_server.Requests("41.png") < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(m_server.Requests("41.png"), 1);
    const auto start = std::chrono::steady_clock::now();
    lookup.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(lookup.IsFetching(41, EGameImageKind::kLogo));
    EXPECT_EQ(m_server.Requests("41.png"), 1);
    // A stopped lookup starts nothing new.
    EXPECT_EQ(lookup.FindGameLogo(42, m_server.Origin() + "/img/42.png"), "");
    EXPECT_FALSE(lookup.IsFetching(42, EGameImageKind::kLogo));
}

TEST_F(GameImageLookupTest, OneFetchPerGameAndKindAtATime) {
    m_server.Hold();
    m_server.SetImage("51.png", "logo");
    m_server.SetImage("51_bg.png", "background");
    m_server.SetInfos(51, R"({"background":")" + m_server.Origin() + R"(/img/51_bg.png"})");
    CGameImageLookup lookup(Env());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lookup.FindGameLogo(51, m_server.Origin() + "/img/51.png"), "");
    EXPECT_EQ(lookup.FindGameBackground(51), "");
    EXPECT_TRUE(lookup.IsFetching(51, EGameImageKind::kLogo));
    EXPECT_TRUE(lookup.IsFetching(51, EGameImageKind::kBackground));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((m_server.Requests("51.png") < 1 || m_server.Requests("51_bg.png") < 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    lookup.Stop();
    EXPECT_EQ(m_server.Requests("51.png"), 1);
    EXPECT_EQ(m_server.Requests("51_bg.png"), 1);
    // Stopped in the middle of the answer: nothing is written or announced.
    EXPECT_FALSE(fs::exists(Folder(51) + "51_logo.jpg"));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(GameImageLookupTest, WebGameLogosAreFittedToTheFrameOthersAreLeftAlone) {
    CGameImageLookup lookup(Env());
    m_webGames = {61, 16777215};
    for (uint32_t id : {61u, 62u, 16777215u})
        Put(id, std::to_string(id) + "_logo.jpg", "jpeg");
    EXPECT_EQ(lookup.FindGameLogo(61, ""), Folder(61) + "61_logo.jpg");
    EXPECT_EQ(lookup.FindGameLogo(62, ""), Folder(62) + "62_logo.jpg");
    // Ids from 16777215 on are not the catalogue's.
    EXPECT_EQ(lookup.FindGameLogo(16777215, ""), Folder(16777215) + "16777215_logo.jpg");
    // Backgrounds keep their size.
    m_webGames.insert(63);
    Put(63, "63_bg.jpg", "jpeg");
    EXPECT_EQ(lookup.FindGameBackground(63), Folder(63) + "63_bg.jpg");
    EXPECT_EQ(m_fitted, (std::vector<std::string>{Folder(61) + "61_logo.jpg 176x131"}));
}

TEST(GameImageNumberTest, OnlyNumberedPicturesOfTheKindCount) {
    const struct {
        const char* name;
        EGameImageKind kind;
        int64_t number;
    } cases[] = {
        {"123_logo.png", EGameImageKind::kLogo, 123},     {"123_logo.jpg", EGameImageKind::kLogo, 123},
        {"123_bg.jpg", EGameImageKind::kBackground, 123}, {"123_bg.png", EGameImageKind::kBackground, 123},
        {"123_bg.jpg", EGameImageKind::kLogo, -1},        {"123_logo.gif", EGameImageKind::kLogo, -1},
        {"_logo.png", EGameImageKind::kLogo, -1},         {"a1_logo.png", EGameImageKind::kLogo, -1},
        {"1_logo.png.part", EGameImageKind::kLogo, -1},   {"12345678901_logo.png", EGameImageKind::kLogo, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GameImageNumber(c.name, c.kind), c.number) << c.name;
}

} // namespace
} // namespace ld
