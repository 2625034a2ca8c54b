// The detail page in a real browser on a display (Xvfb in CI): a game of a temporary library,
// the info cache filled from the local platform, the page read back through script, and the
// page's calls into the client seen by a recording bridge.
#include "ui/mainwindow/GameDetailPage.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "app/InetFetch.h"
#include "app/ServiceTable.h"
#include "library/GameInstallManager.h"
#include "library/InfoCache.h"
#include "platform/ui/UiTestPump.h"
#include "tools/PlatformFixture.h"
#include "ui/games/FakeGamesCore.h"
#include "ui/mainwindow/BridgeLogic.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using ld::test::PumpUntil;

// WebKit starts its helper processes on first use, slowly on a busy machine.
constexpr auto kWebLimit = 30s;

// A name that would end the script string, the script element or the escaping itself.
const std::string kAwkwardName = "竹林\"邮差\"</script><b>x</b>\\";

// Turns each bridge call into one text line of its name and arguments, such as "RunGame(1001)".
// Lines are appended in the order they arrive and never cleared, which lets a test compare the
// whole list.
class CRecordingBridge : public IScriptBridge {
public:
    void ShowLoginDialog() override { calls.push_back("ShowLoginDialog()"); }
    void UpdateLevelProcess() override { calls.push_back("UpdateLevelProcess()"); }
    void RunGame(int gameId) override { calls.push_back("RunGame(" + std::to_string(gameId) + ")"); }
    void RunTool(int toolId, int gameId) override {
        calls.push_back("RunTool(" + std::to_string(toolId) + "," + std::to_string(gameId) + ")");
    }
    // The fourth argument is not recorded, so no expectation can depend on it.
    void ViewRaiders(int guideId, int gameId, const std::string& title, const std::string&) override {
        calls.push_back("ViewRaiders(" + std::to_string(guideId) + "," + std::to_string(gameId) + "," + title + ")");
    }
    void GetUserToken(const std::string& token) override { calls.push_back("GetUserToken(" + token + ")"); }
    void SkipUserCommunity(int userId) override {
        calls.push_back("SkipUserCommunity(" + std::to_string(userId) + ")");
    }
    std::vector<std::string> calls;
};

// The value of a script expression in the page, as text ("<error>" when it throws).
std::string Evaluate(CWebBrowser& browser, const std::string& expression) {
    // Kept on the heap because the callback may still fire after Evaluate has timed out and
    // returned, and it must then have somewhere to write.
    struct CResult {
        bool done = false;
        std::string text;
    };
    auto* result = new CResult;
    webkit_web_view_evaluate_javascript(
        browser.View(), expression.c_str(), static_cast<gssize>(expression.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<CResult*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                r->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            } else {
                r->text = "<error>";
            }
            if (error) g_error_free(error);
            r->done = true;
        },
        result);
    // The evaluation completes only while the main loop runs, so the loop is pumped here until the
    // callback has set `done`.
    const bool done = PumpUntil([&] { return result->done; }, kWebLimit);
    std::string text = done ? result->text : "<timeout>";
    if (done) delete result; // a run still pending keeps its result alive
    return text;
}

// SetUp builds a real library, service table and info cache over the local platform, then a fake
// games core over them. It then creates the browser settings, a host window and the page inside
// it. TearDown undoes this, the page first.
class GameDetailPageTest : public LdplatformTest {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
        // Brings up the local platform that the info cache refreshes from and that the user login
        // test posts to.
        Start();
        std::filesystem::create_directories(ClientDir() + "Cfg");
        // The configuration is copied in before the service table is built from ClientDir, so that
        // the table sees it.
        std::filesystem::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
        m_table = std::make_unique<CServiceTable>(ClientDir());

        // The library: one game with an awkward name and a web game.
        CLibraryHooks hooks;
        // Only the SGameInfoXml key gets a path; every other service key gets an empty string.
        hooks.service = [this](const std::string& key) {
            return key == "SGameInfoXml" ? ClientDir() + "Data/sgame.xml" : std::string();
        };
        std::filesystem::create_directories(ClientDir() + "Data");
        m_library = std::make_unique<CGameInstallManager>(hooks);
        ASSERT_TRUE(m_library->Load(ClientDir() + "Data/Games.dat"));
        // The awkward name goes through the real library, so the page shows what was actually
        // stored.
        ASSERT_TRUE(m_library->SetGame({.gid = 1001, .type = 0, .gname = kAwkwardName, .exepath = "/g/run.sh"}));
        ASSERT_TRUE(m_library->AddWebGame({.gid = 2001,
                                           .rect = {0, 0, 800, 600},
                                           .gamename = "萤火虫夜市",
                                           .keyboards = "鼠标点击<br>空格键换位",
                                           .flashpath = "http://w/2001.htm"}));

        CInfoCache::Options options;
        options.baseDir = ClientDir() + "GamesInfo/";
        options.serviceValue = [this](const std::string& key) { return m_table->Get(key); };
        // Refresh notifications are ignored, because the test reads the cache directly.
        options.notify = [](uint32_t) {};
        m_cache = std::make_unique<CInfoCache>(options);
        // Each game must refresh all six kinds, the same number of calls that ResourceScripts
        // makes; any other count stops the setup before a page is shown.
        for (uint32_t gid : {1001u, 2001u})
            ASSERT_EQ(m_cache->Refresh(gid), 6);

        m_core.library = m_library.get();
        // GetWebGame is asked for every game in the library, not only for the web game.
        for (const GameItem& game : m_library->GetGames())
            m_core.webGames[static_cast<uint32_t>(game.gid)] = m_library->GetWebGame(game.gid);
        m_core.tools[1001] = {{3001, 1001, "竹林邮差存档助手", "", "/t/", "a.sh"}};
        m_core.readInfo = [this](int kind, uint32_t gid) { return m_cache->ReadInfo(kind, gid); };
        // The signed-in user's play time, asked of the platform as the core asks it.
        m_core.playTime = [this](uint32_t gid, std::string* body) {
            // With no auth code, no request is made and the result is false. Tests that do not
            // sign in therefore see the not-signed-in play time text.
            return !m_authCode.empty() &&
                   CInetFetch().Fetch(PlayTimeUrl(m_table->Get("GetPlayTimeCount"), gid, m_authCode), *body);
        };

        WebBrowserSettings settings;
        settings.dataDir = ClientDir() + "Web/";
        settings.trustedOrigins = {OriginOfUrl(m_table->Get("url_homepage"))};
        settings.startPageUrl = "file://" + ClientDir() + "Data/proxy.htm";
        // The detail page's URL is the client page URL here; the last test shows that another file
        // in the same folder does not get the bridge.
        settings.clientPageUrls = {GameDetailPageUrl(ClientDir())};
        SetWebBrowserSettings(settings);

        m_page = std::make_unique<CGameDetailPage>(m_core, ClientDir(), OriginOfUrl(m_table->Get("url_commonunity")));
        // The host window is 900 by 640, and the page fills it from its top-left corner.
        ASSERT_TRUE(m_host.CreateTopLevel("detail host", MakeRect(40, 40, 900, 640)));
        m_host.Show();
        ASSERT_TRUE(m_page->Create(m_host, MakeRect(0, 0, 900, 640), &m_bridge));
        m_page->SetVisible(true);
    }

    void TearDown() override {
        // The page is destroyed while its host window still exists, and both go before the
        // platform is stopped.
        m_page.reset();
        m_host.Destroy();
        LdplatformTest::TearDown();
    }

    std::string Dom(const std::string& expression) { return Evaluate(m_page->Browser(), expression); }
    // The id is put inside single quotes without escaping; none of the ids used contains a quote.
    std::string Text(const std::string& id) { return Dom("document.getElementById('" + id + "').textContent"); }
    // Waits until the element's text is `expected`; returns what it last was.
    std::string WaitText(const std::string& id, const std::string& expected) {
        std::string last;
        PumpUntil(
            [&] {
                last = Text(id);
                return last == expected;
            },
            kWebLimit);
        return last;
    }
    // If the cache file does not parse, `rows` stays null and the loop runs zero times. The empty
    // result is then caught by the caller's ASSERT_FALSE.
    std::vector<std::string> Titles(int kind, uint32_t gid) {
        Json::Value rows;
        std::istringstream in(m_cache->ReadInfo(kind, gid));
        Json::parseFromStream(Json::CharReaderBuilder(), in, &rows, nullptr);
        std::vector<std::string> titles;
        for (const Json::Value& row : rows)
            titles.push_back(row["title"].asString());
        return titles;
    }
    // Only the latest call is compared. Bridge calls arrive through the main loop, so the loop is
    // pumped until the call shows up or kWebLimit passes.
    void ExpectCall(const std::string& call) {
        EXPECT_TRUE(PumpUntil([&] { return !m_bridge.calls.empty() && m_bridge.calls.back() == call; }, kWebLimit))
            << (m_bridge.calls.empty() ? "no call" : "last call " + m_bridge.calls.back()) << ", expected " << call;
    }

    std::unique_ptr<CServiceTable> m_table;
    std::unique_ptr<CGameInstallManager> m_library;
    std::unique_ptr<CInfoCache> m_cache;
    std::string m_authCode;
    test::CFakeGamesCore m_core; // over the test's library and info cache
    CRecordingBridge m_bridge;
    CWindow m_host;
    // Declared last, so it is destroyed first even when TearDown does not run. It holds references
    // to the core and the bridge declared above it.
    std::unique_ptr<CGameDetailPage> m_page;
};

TEST_F(GameDetailPageTest, ShowsTheGameAndCallsTheClientBack) {
    m_page->Show(1001);
    ASSERT_TRUE(PumpUntil([&] { return m_page->Ready(); }, kWebLimit))
        << "the page never completed: " << m_page->Browser().CurrentUrl() << " vs " << m_page->PageUrl();
    // The page's URL must be the same one listed as the client page in the settings.
    EXPECT_EQ(m_page->PageUrl(), GameDetailPageUrl(ClientDir()));
    EXPECT_EQ(Dom("document.title"), "我的游戏 - 乐途坊");
    // The awkward name arrives as it is, as text: no element was made from it.
    EXPECT_EQ(WaitText("gameName", kAwkwardName), kAwkwardName);
    EXPECT_EQ(Dom("document.getElementById('gameName').title"), kAwkwardName);
    // No elements under the heading means the name's "<b>x</b>" was put in as text, not parsed as
    // markup.
    EXPECT_EQ(Dom("document.querySelectorAll('#gameName *').length"), "0");

    // The tabs hold the platform's replies through the info cache.
    const std::vector<std::string> guides = Titles(CInfoCache::kRaiders, 1001);
    ASSERT_FALSE(guides.empty());
    std::string joined;
    for (const std::string& title : guides)
        joined += title;
    // The titles are joined with no separator, the way textContent reads the whole tab.
    EXPECT_EQ(WaitText("con_one_1", joined), joined);
    EXPECT_EQ(WaitText("con_one_3", "竹林邮差存档助手"), "竹林邮差存档助手");
    // Counts the list items, so it depends on how many ranking rows the cache fetched from the
    // platform.
    EXPECT_EQ(Dom("document.querySelectorAll('#userRank li').length"), "3");
    EXPECT_EQ(WaitText("toolsListNear", "竹林邮差存档助手"), "竹林邮差存档助手");
    // No guide has been viewed and no auth code is set, so both fields show their empty texts.
    EXPECT_EQ(Text("raidersListNear"), "(无攻略浏览记录)");
    EXPECT_EQ(Text("gamePlayTime"), "刚刚开始玩哦") << "nobody is signed in";

    // The page's calls reach the client with the shown game.
    ASSERT_TRUE(m_page->Browser().RunScript("document.getElementById('buttonRunGame').click()"));
    ExpectCall("RunGame(1001)");
    ASSERT_TRUE(m_page->Browser().RunScript("document.querySelector('#con_one_3 a').click()"));
    ExpectCall("RunTool(3001,1001)");
    ASSERT_TRUE(m_page->Browser().RunScript("document.querySelector('#userRank a').click()"));
    // The user id comes from the platform's ranking data, so only the name of the call is checked.
    EXPECT_TRUE(PumpUntil(
        [&] { return !m_bridge.calls.empty() && m_bridge.calls.back().starts_with("SkipUserCommunity("); }, kWebLimit));

    // Another game only runs scripts: the same document, the new game's data and gid.
    ASSERT_TRUE(m_page->Browser().RunScript("window.marker = 'same document'"));
    m_page->Show(2001);
    EXPECT_EQ(WaitText("gameName", "萤火虫夜市"), "萤火虫夜市");
    EXPECT_EQ(Dom("window.marker"), "same document");
    // In this field "<br>" becomes one element, unlike in the heading. The text reads without it.
    EXPECT_EQ(Dom("document.querySelectorAll('#keyboards br').length"), "1");
    EXPECT_EQ(Text("keyboards"), "鼠标点击空格键换位");
    // Game 2001 has no tools, so both the tools tab and the nearby tools list show their empty
    // texts.
    EXPECT_EQ(WaitText("con_one_3", "暂无数据"), "暂无数据");
    EXPECT_EQ(Text("toolsListNear"), "(无工具信息)");
    ASSERT_TRUE(m_page->Browser().RunScript("document.getElementById('gameLogoLink').click()"));
    ExpectCall("RunGame(2001)");
}

TEST_F(GameDetailPageTest, PlayTimeAndEmptyListsAsThePageFormatsThem) {
    m_page->Show(1001);
    ASSERT_TRUE(PumpUntil([&] { return m_page->Ready(); }, kWebLimit));
    // The play time is given in seconds: 59 and 60 both give the just-started text. 3700 is 1
    // hour, 1 minute and 40 seconds, shown as hours and minutes. 90061 is 86400 + 3600 + 60 + 1,
    // shown as 1 day, 1 hour and 1 minute. Exactly 86400 shows only the day. A rank row's 125
    // seconds shows as 2 minutes, and its '<i>x</i>' stays text. An object keyed by kind lists its
    // rows in the first tab, each with its kind's label in front.
    const struct {
        const char* script;
        const char* element;
        const char* text;
    } cases[] = {
        {"RES.gamePlayTime('59', '3')", "gamePlayTime", "刚刚开始玩哦"},
        {"RES.gamePlayTime('60', '3')", "gamePlayTime", "刚刚开始玩哦"},
        {"RES.gamePlayTime('3700', '4')", "gamePlayTime", "已启动：4次已运行：1小时1分钟"},
        {"RES.gamePlayTime('90061', '12')", "gamePlayTime", "已启动：12次已运行：1天1小时1分钟"},
        {"RES.gamePlayTime('86400', '1')", "gamePlayTime", "已启动：1次已运行：1天"},
        {"RES.showUserRank([])", "userRank", "虚位以待"},
        {"RES.userPlayNow([])", "userPlayNow", "暂无数据"},
        {"RES.showGameResource([], 'patch')", "con_one_4", "暂无数据"},
        {"RES.makeToolsLs([])", "toolsListNear", "(无工具信息)"},
        {"RES.makeRaidersLs([{title: '看过的', url: 'http://c/1'}])", "raidersListNear", "看过的"},
        {"RES.showGameResource({raiders: [{id: 1, title: 'a'}], patch: [{id: 2, title: 'b'}]})", "con_one_1",
         "[攻略] a[补丁] b"},
        {"RES.showUserRank([{uid: 7, username: '<i>x</i>', onlinec: 125}])", "userRank", "<i>x</i>玩了2分钟"},
    };
    // All cases run on one loaded page, so each must replace what an earlier case put into its
    // element.
    for (const auto& c : cases) {
        ASSERT_TRUE(m_page->Browser().RunScript(c.script));
        EXPECT_EQ(WaitText(c.element, c.text), c.text) << c.script;
    }
    // Only http(s) addresses become links: a row cannot put script into the page.
    ASSERT_TRUE(
        m_page->Browser().RunScript("RES.showGameResource([{id: 3, title: 'j', url: 'javascript:1'}], 'patch')"));
    EXPECT_EQ(WaitText("con_one_4", "j"), "j");
    // The row's title is shown, but the javascript: address produces no anchor.
    EXPECT_EQ(Dom("document.querySelectorAll('#con_one_4 a').length"), "0");
}

TEST_F(GameDetailPageTest, SignedInUserSeesTheirPlayTime) {
    httplib::Client users("127.0.0.1", m_ports["user"]);
    auto login = users.Post("/uapi/login", "username=demo&password=demo", "application/x-www-form-urlencoded");
    // The local platform's user service is signed in to; its "appauth" answer becomes the auth
    // code that the play-time lambda sends.
    ASSERT_TRUE(login && login->status == 200);
    Json::Value answer;
    std::istringstream in(login->body);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &answer, nullptr));
    m_authCode = answer["appauth"].asString();

    // The auth code is set before Show, so the play time of this showing is fetched signed in.
    m_page->Show(1001);
    ASSERT_TRUE(PumpUntil([&] { return m_page->Ready(); }, kWebLimit));
    std::string text;
    // The numbers come from the platform, so only the prefix of the signed-in text is checked.
    EXPECT_TRUE(PumpUntil(
        [&] {
            text = Text("gamePlayTime");
            return text.starts_with("已启动：");
        },
        kWebLimit))
        << text;
}

TEST_F(GameDetailPageTest, OtherFilesBesideThePageGetNoBridge) {
    m_page->Show(1001);
    ASSERT_TRUE(PumpUntil([&] { return m_page->Ready(); }, kWebLimit));
    // A file next to the page, in the same folder, is not the page.
    ldtest::WriteFile(ClientDir() + "Data/Other.html",
                      "<html><body><script>window.external.RunGame(9); document.title = 'other';</script></body>"
                      "</html>");
    m_page->Browser().Navigate("file://" + ClientDir() + "Data/Other.html");
    // The title is set only after the RunGame(9) line, so reaching it means that line did not
    // throw. Yet the recorded calls below show it never reached the bridge.
    ASSERT_TRUE(PumpUntil([&] { return Dom("document.title") == "other"; }, kWebLimit));
    // The page is no longer Ready once the browser shows a different file.
    EXPECT_FALSE(m_page->Ready());
    // Back on the page, a call gets through again: the first never did.
    m_page->Browser().Navigate(m_page->PageUrl() + "#back");
    ASSERT_TRUE(PumpUntil([&] { return m_page->Ready(); }, kWebLimit));
    // RES.gid still holds the gid of the game that was shown.
    ASSERT_TRUE(m_page->Browser().RunScript("window.external.RunGame(RES.gid)"));
    ExpectCall("RunGame(1001)");
    // The whole list, not just the last entry, is compared, so a recorded RunGame(9) would fail
    // the test.
    EXPECT_EQ(m_bridge.calls, std::vector<std::string>{"RunGame(1001)"});
}

} // namespace
} // namespace ld
