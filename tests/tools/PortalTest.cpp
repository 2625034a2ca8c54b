// The portal host of ldplatform: its pages, the start page's probe image, the game pictures and
// the service table entries that lead a client to them.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>

#include "PortalFixture.h"
#include "app/XmlDoc.h"
#include "platform/FileUtil.h"

namespace ld {
namespace {

struct PngSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

uint32_t BigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The size a PNG declares: the signature, then the IHDR chunk with width and height; the last
// chunk must be IEND, so a file cut short is caught too.
::testing::AssertionResult ReadPngSize(const std::string& png, PngSize* size) {
    static const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
    if (png.size() < 8 + 25 + 12) return ::testing::AssertionFailure() << png.size() << " bytes";
    if (png.compare(0, 8, kSignature) != 0) return ::testing::AssertionFailure() << "no PNG signature";
    if (BigEndian32(png, 8) != 13 || png.compare(12, 4, "IHDR") != 0)
        return ::testing::AssertionFailure() << "first chunk is not IHDR";
    if (png.compare(png.size() - 8, 4, "IEND") != 0) return ::testing::AssertionFailure() << "no IEND at the end";
    size->width = BigEndian32(png, 16);
    size->height = BigEndian32(png, 20);
    return ::testing::AssertionSuccess();
}

// Every call of the client's bridge in `page` other than the test for it must sit inside a block
// that first makes sure the bridge is there, or the page breaks in an ordinary browser.
::testing::AssertionResult EveryBridgeCallIsGuarded(const std::string& page, std::set<std::string>* called) {
    static const std::string kGuard = "if (window.external && window.external.GetVer) {";
    static const std::regex kCall(R"(window\.external\.([A-Za-z]+)\()");
    const std::string text = UnescapeHtml(page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kCall); it != std::sregex_iterator(); ++it) {
        const size_t at = static_cast<size_t>(it->position());
        const size_t guard = text.rfind(kGuard, at);
        if (guard == std::string::npos || text.find('}', guard) < at)
            return ::testing::AssertionFailure() << "unguarded: " << text.substr(at, 60);
        called->insert((*it)[1]);
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PortalTest, HomePageListsEveryGameWithItsLinkLogoAndPage) {
    const std::string index = Page("/");
    EXPECT_NE(index.find("#151C23"), std::string::npos) << "the start page's colours";
    EXPECT_NE(index.find("charset=\"utf-8\""), std::string::npos);
    const std::map<uint32_t, int> types = TaskTypes();
    const std::vector<Game> games = ReadCatalogue();
    ASSERT_FALSE(games.empty());
    const std::string pcGames = Page("/pcgames/");
    for (const Game& game : games) {
        SCOPED_TRACE(game.gid);
        const std::string id = std::to_string(game.gid);
        EXPECT_NE(index.find(game.name), std::string::npos);
        EXPECT_NE(index.find("src=\"/images/" + id + "_logo.png\""), std::string::npos);
        EXPECT_NE(index.find("href=\"/games/" + id + ".html\""), std::string::npos);
        const int type = types.at(game.gid);
        if (type == 0) {
            EXPECT_NE(index.find("href=\"ldsoft://gid=" + id + "\""), std::string::npos);
            EXPECT_NE(pcGames.find("href=\"ldsoft://gid=" + id + "\""), std::string::npos);
        }
        if (type == 3) {
            EXPECT_NE(index.find("href=\"ldsoft://wid=" + id + "\""), std::string::npos);
        }

        const std::string page = Page("/games/" + id + ".html");
        EXPECT_NE(page.find(game.name), std::string::npos);
        EXPECT_NE(page.find("/images/" + id + "_bg.png"), std::string::npos);
        if (type == 0) {
            EXPECT_NE(page.find("href=\"ldsoft://gid=" + id + "\""), std::string::npos);
        }
    }
    // A page of a game the catalogue does not hold is a readable 404, not an empty answer.
    for (const char* path : {"/games/99999.html", "/games/99999999999.html", "/no/such/page.html"}) {
        auto res = m_portal->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_NE(res->body.find("页面不存在"), std::string::npos) << path;
    }
}

TEST_F(PortalTest, NavigationPagesHelpAndTheStartPageProbeAnswer) {
    // The pages the client's navigation bar and menus open, and the start page's first address.
    for (const char* path :
         {"/", "/?from=ldsoft", "/index.html", "/pcgames/", "/netgames/", "/sgames/", "/newgames.html", "/zt/"}) {
        EXPECT_NE(Page(path).find("<title>"), std::string::npos) << path;
    }
    const std::string help = Page("/help.html");
    EXPECT_NE(help.find("运行游戏报错"), std::string::npos);

    // The start page loads this image with a random query to learn that the portal answers.
    const std::string gif = Page("/do_not_delete/png.gif?_=0.4711", "image/gif");
    ASSERT_GE(gif.size(), 14u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(gif.substr(6, 4), std::string("\x01\x00\x01\x00", 4)) << "1 x 1";
    EXPECT_EQ(gif.back(), ';') << "the GIF trailer";
}

TEST_F(PortalTest, GamePicturesArePngsOfTheirSizesDrawnOnceIntoTheStateFolder) {
    const std::vector<Game> games = ReadCatalogue();
    const std::string imagesDir = StateDir() + "portal/images/";
    struct Picture {
        const char* suffix;
        PngSize size;
    };
    const Picture pictures[] = {{"_logo.png", {120, 90}}, {"_bg.png", {1040, 560}}};
    std::map<std::string, std::filesystem::file_time_type> written;
    for (const Game& game : games) {
        for (const Picture& picture : pictures) {
            const std::string name = std::to_string(game.gid) + picture.suffix;
            SCOPED_TRACE(name);
            const std::string png = Page("/images/" + name, "image/png");
            PngSize size;
            ASSERT_TRUE(ReadPngSize(png, &size));
            EXPECT_EQ(size.width, picture.size.width);
            EXPECT_EQ(size.height, picture.size.height);
            EXPECT_EQ(ldtest::ReadFile(imagesDir + name), png) << "served from the state folder";
            written[name] = std::filesystem::last_write_time(imagesDir + name);
        }
    }
    // Every game has its own picture.
    EXPECT_NE(Page("/images/" + std::to_string(games[0].gid) + "_logo.png", "image/png"),
              Page("/images/" + std::to_string(games[1].gid) + "_logo.png", "image/png"));

    for (const char* path : {"/images/99999_logo.png", "/images/1001_logo.jpg", "/images/1001_icon.png",
                             "/images/..%2Fgames.json", "/images/99999999999_bg.png"}) {
        auto res = m_portal->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }

    // A second start draws nothing; a picture that went missing is drawn again.
    StopPlatform();
    const std::string removed = std::to_string(games[0].gid) + "_bg.png";
    ASSERT_EQ(std::remove((imagesDir + removed).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    for (const auto& [name, time] : written) {
        if (name == removed) continue;
        EXPECT_EQ(std::filesystem::last_write_time(imagesDir + name), time) << name << " was drawn again";
    }
    ASSERT_TRUE(FileExists(imagesDir + removed));
    PngSize size;
    ASSERT_TRUE(ReadPngSize(ldtest::ReadFile(imagesDir + removed), &size));
    EXPECT_EQ(size.width, 1040u);
}

TEST_F(PortalTest, ServiceTableLeadsToThePortalAndTheStatisticsServer) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.Load(StateDir() + "GConfig.cfg"));
    ASSERT_TRUE(doc.FindElem("Config"));
    ASSERT_TRUE(doc.IntoElem());
    std::map<std::string, std::string> table;
    while (doc.FindElem())
        table[doc.GetTagName()] = doc.GetData();

    const std::string portal = "http://127.0.0.1:" + std::to_string(m_ports["portal"]);
    EXPECT_EQ(table["url_homepage"], portal + "/");
    // Every portal address of the table is a page the portal serves.
    for (const char* key :
         {"url_homepage", "url_pcGame", "url_netGame", "url_sGame", "url_newGame", "url_specialGame"}) {
        const std::string& url = table[key];
        ASSERT_EQ(url.rfind(portal + "/", 0), 0u) << key << " = " << url;
        EXPECT_NE(Page(url.substr(portal.size())).find("<title>"), std::string::npos) << key;
    }
    EXPECT_EQ(table["StatServerHost"], "127.0.0.1");
    ASSERT_GT(StatPort(), 0) << m_servingLine;
    EXPECT_EQ(table["StatServerPort"], std::to_string(StatPort()));
}

TEST_F(PortalTest, HomePageOffersEveryGameThroughItsLinkAndTheClientBridge) {
    const std::vector<Entry> entries = Entries();
    for (const char* path : {"/?from=ldsoft", "/", "/pcgames/"}) {
        SCOPED_TRACE(path);
        const std::string page = Page(path);
        const std::string text = UnescapeHtml(page);
        std::set<std::string> called;
        EXPECT_TRUE(EveryBridgeCallIsGuarded(page, &called));
        for (const Entry& game : entries) {
            if (game.type != 0) continue;
            SCOPED_TRACE(game.gid);
            const std::string id = std::to_string(game.gid);
            const std::string link = std::string("id=\"game-").append(id).append("\" href=\"ldsoft://gid=").append(id);
            EXPECT_NE(page.find(link + "\""), std::string::npos);
            EXPECT_NE(text.find("window.external.RunGame(" + id + ");"), std::string::npos);
            // The first guide: the title the client cuts down, and the guide's own page as address.
            const std::string guide = std::to_string(game.gid * 10 + 1);
            std::string call = "window.external.ViewRaiders(" + guide;
            call.append(", ")
                .append(id)
                .append(", '[攻略] 《")
                .append(game.name)
                .append("》新手入门指南', this.href);");
            EXPECT_NE(text.find(call), std::string::npos);
            EXPECT_NE(page.find("href=\"/guide/" + guide + ".html\""), std::string::npos);
            EXPECT_NE(Page("/guide/" + guide + ".html").find(game.name), std::string::npos);
        }
        bool anyTool = false;
        for (const Entry& tool : entries) {
            if (tool.type != 2 || tool.forGid == 0) continue;
            anyTool = true;
            EXPECT_NE(text.find("window.external.RunTool(" + std::to_string(tool.gid) + ", " +
                                std::to_string(tool.forGid) + ");"),
                      std::string::npos)
                << tool.name;
        }
        EXPECT_TRUE(anyTool) << "the demo has tools for its games";
        // Signed out: the sign-in button, and the page tells the client that nobody is signed in.
        EXPECT_TRUE(called.count("ShowLoginDialog"));
        EXPECT_NE(text.find("window.external.GetUserToken('0');"), std::string::npos);
        EXPECT_EQ(text.find("欢迎, "), std::string::npos);
        // Everything the page needs comes from the portal itself.
        static const std::regex kAddress(R"re((src|href)="(?!ldsoft:)([a-z]+:)?//)re");
        EXPECT_FALSE(std::regex_search(page, kAddress));
    }
    // A game page lists all guides of its game; other guide ids have no page.
    const std::string first = std::to_string(entries.front().gid);
    const std::string gamePage = UnescapeHtml(Page("/games/" + first + ".html"));
    EXPECT_NE(gamePage.find("window.external.ViewRaiders(" + first + "2, " + first), std::string::npos);
    for (const std::string& path :
         {"/guide/" + first + "3.html", std::string("/guide/7.html"), std::string("/guide/99999999999.html")}) {
        auto res = m_portal->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

} // namespace
} // namespace ld
