// The navigation bar against the local platform: every address the bar opens, built from the
// service table ldplatform writes, answers with a page, and the search finds demo games by a part
// of their Chinese names. Fetched over loopback from a started ldplatform.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <regex>
#include <set>

#include "app/ServiceTable.h"
#include "platform/Paths.h"
#include "tools/PlatformFixture.h"
#include "ui/mainwindow/NavBarLogic.h"

namespace ld {
namespace {

class NavBarSearch : public LdplatformTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start());
        PrepareClientDataDir(ClientDir());
        ldtest::WriteFile(ClientDir() + "Cfg/GConfig.cfg", ldtest::ReadFile(StateDir() + "GConfig.cfg"));
        m_table = std::make_unique<CServiceTable>(ClientDir());
        ASSERT_TRUE(m_table->FromFile());
    }

    CServiceLookup Service() {
        return [this](const std::string& key) { return m_table->Get(key); };
    }
    std::string Origin(const char* role) { return "http://127.0.0.1:" + std::to_string(m_ports[role]); }

    // GET of an absolute URL that must answer 200 with a page; returns the body.
    std::string Page(const std::string& url) {
        const std::string origin = OriginOfUrl(url);
        if (origin.empty()) {
            ADD_FAILURE() << "not absolute: " << url;
            return {};
        }
        httplib::Client client(origin);
        auto res = client.Get(url.substr(origin.size()).c_str());
        if (!res) {
            ADD_FAILURE() << url << ": no answer";
            return {};
        }
        EXPECT_EQ(res->status, 200) << url;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << url;
        return res->body;
    }
    // The ids of the cards on a page.
    static std::set<int> Cards(const std::string& page) {
        static const std::regex kCard(R"re(class="card" data-gid="(\d+)")re");
        std::set<int> gids;
        for (auto it = std::sregex_iterator(page.begin(), page.end(), kCard); it != std::sregex_iterator(); ++it)
            gids.insert(std::stoi((*it)[1]));
        return gids;
    }

    std::unique_ptr<CServiceTable> m_table;
};

TEST_F(NavBarSearch, EverySectionTheBarOpensIsAPage) {
    for (const CNavItemSpec& item : kNavSections) {
        const std::string url = m_table->Get(item.serviceKey);
        const std::string page = Page(url);
        EXPECT_NE(page.find("<html"), std::string::npos) << item.serviceKey;
        // A completed load of the page selects the item it was opened from.
        EXPECT_EQ(NavCommandOfSelectIndex(NavIndexForAddress(url, Service())), item.command) << url;
    }
    // The web-game section lives on the web-game host and shows the web games with the portal's
    // pictures, and no sign-in bar that would report "nobody" to the client.
    const std::string web = Page(m_table->Get("url_webGame"));
    EXPECT_EQ(Cards(web), (std::set<int>{2001, 2002, 2003}));
    EXPECT_NE(web.find("src=\"" + Origin("portal") + "/images/"), std::string::npos);
    EXPECT_EQ(web.find("src=\"/images/"), std::string::npos);
    EXPECT_EQ(web.find("GetUserToken"), std::string::npos);
    EXPECT_NE(web.find("ldsoft://wid=2001"), std::string::npos);
}

TEST_F(NavBarSearch, SearchFindsDemoGamesByPartsOfTheirNames) {
    struct Case {
        std::string text;
        std::set<int> gids;
    };
    const Case cases[] = {
        {"砂小", {1011}},                 // 星砂小农场
        {"雾港", {1003, 3002}},           // the game and the tool made for it
        {"邮", {1001, 1008, 3001}},       // 竹林邮差, 海底邮局物语 and the tool 竹林邮差存档助手
        {"竹林 助手", {3001}},            // every word must be in the name
        {"竹林\u3000邮差", {1001, 3001}}, // the ideographic space separates words too
        {"纸", {1002, 2002}},             // a client game and a web game
        {"组件", {}},                     // runtime components are no games
        {"不存在的游戏", {}},
    };
    for (const Case& c : cases) {
        const std::string url = NavSearchUrl(c.text, Service());
        ASSERT_EQ(url.rfind(Origin("content") + "/search.php?typeid=1&q=", 0), 0u) << url;
        const std::string page = Page(url);
        EXPECT_EQ(Cards(page), c.gids) << c.text;
        if (c.gids.empty())
            EXPECT_NE(page.find("没有找到与“" + c.text + "”相关的游戏"), std::string::npos) << c.text;
        else
            EXPECT_NE(page.find("找到 <b>" + std::to_string(c.gids.size()) + "</b> 款"), std::string::npos) << c.text;
        // The search box of the page holds the text again.
        EXPECT_NE(page.find("name=\"q\" maxlength=\"24\" value=\"" + c.text + "\""), std::string::npos) << c.text;
    }
}

TEST_F(NavBarSearch, EmptySearchesShowTheClientGamesAndThePageLeadsToThePortal) {
    for (const std::string text : {"", "请输入您要搜索的游戏", " "}) {
        const std::string page = Page(NavSearchUrl(text, Service()));
        EXPECT_NE(page.find("请输入游戏名称进行搜索"), std::string::npos) << "[" << text << "]";
        const std::set<int> cards = Cards(page);
        EXPECT_EQ(cards.size(), 12u);
        EXPECT_EQ(cards.count(1001), 1u);
        EXPECT_EQ(cards.count(2001), 0u);
    }
    // Markup in the text comes back as text.
    const std::string page = Page(NavSearchUrl("<b>&\"", Service()));
    EXPECT_EQ(page.find("<b>&\""), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;"), std::string::npos);
    // Off the portal, game pages and pictures are the portal's and the form searches here again.
    const std::string found = Page(NavSearchUrl("星砂", Service()));
    EXPECT_NE(found.find("href=\"" + Origin("portal") + "/games/1011.html\""), std::string::npos);
    EXPECT_EQ(found.find("href=\"/games/"), std::string::npos);
    EXPECT_NE(found.find("action=\"/search.php\""), std::string::npos);
    EXPECT_EQ(found.find("<!--ld-signin-->"), std::string::npos);
    // The portal answers the same search with its own sign-in bar.
    const std::string onPortal = Page(Origin("portal") + "/search.php?typeid=1&q=%E6%98%9F%E7%A0%82");
    EXPECT_EQ(Cards(onPortal), (std::set<int>{1011}));
    EXPECT_NE(onPortal.find("GetUserToken"), std::string::npos);
}

} // namespace
} // namespace ld
