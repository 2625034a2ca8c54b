// The portal host of ldplatform: its pages, the start page's probe image, the game pictures and
// the service table entries that lead a client to them.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "PlatformFixture.h"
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

// Attribute text as the browser hands it to the script engine.
std::string UnescapeHtml(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        const std::string from = entity;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, from.size(), plain);
    }
    return text;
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

class PortalTest : public LdplatformTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start());
        m_portal = std::make_unique<httplib::Client>("127.0.0.1", m_ports["portal"]);
    }

    // Task type of every catalogue entry, from games.json.
    std::map<uint32_t, int> TaskTypes() const {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "games.json"));
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
        std::map<uint32_t, int> types;
        for (const Json::Value& item : root["games"])
            types[item["gid"].asUInt()] = item["type"].asInt();
        return types;
    }

    // GET on the portal that must answer 200; returns the body.
    std::string Page(const std::string& path, const char* type = "text/html; charset=utf-8") {
        auto res = m_portal->Get(path.c_str());
        if (!res) {
            ADD_FAILURE() << path << ": no answer";
            return {};
        }
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
        return res->body;
    }

    // Every entry of every kind of games.json.
    struct Entry {
        uint32_t gid = 0;
        int type = 0;
        std::string name;
        uint32_t forGid = 0;
    };
    std::vector<Entry> Entries() const {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "games.json"));
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
        std::vector<Entry> entries;
        for (const char* kind : {"games", "webgames", "tools", "components"})
            for (const Json::Value& item : root[kind])
                entries.push_back({item["gid"].asUInt(), item["type"].asInt(), item["name"].asString(),
                                   item.get("forgid", 0).asUInt()});
        return entries;
    }

    std::string PortalOrigin() const { return "http://127.0.0.1:" + std::to_string(m_ports.at("portal")); }

    // Signs `name` in at the user service and returns the answer's text.
    std::string SignInAnswer(const std::string& body) {
        httplib::Client user("127.0.0.1", m_ports["user"]);
        auto res = user.Post("/uapi/login", body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        return res ? res->body : std::string();
    }

    // The script addresses of an answer's `key` ("syn" or "sync").
    static std::vector<std::string> Scripts(const std::string& answer, const char* key) {
        Json::Value root;
        std::istringstream in(answer);
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << answer;
        std::vector<std::string> scripts;
        for (const Json::Value& item : root[key])
            scripts.push_back(item.asString());
        return scripts;
    }

    std::unique_ptr<httplib::Client> m_portal;
};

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

TEST_F(PortalTest, SignInScriptsSetTheCookieThatThePagesReportToTheClient) {
    const std::string answer = SignInAnswer("username=demo&password=demo&syn=script&appid=soft");
    const std::vector<std::string> syn = Scripts(answer, "syn");
    ASSERT_EQ(syn.size(), 2u) << answer;
    const std::string portal = PortalOrigin();
    ASSERT_EQ(syn[1].rfind(portal + "/uapi/setcookie?token=", 0), 0u) << syn[1];
    const std::string code = syn[1].substr(syn[1].find('=') + 1);
    ASSERT_EQ(code.size(), 32u);

    // The script sets the portal's cookie; the start page loads it as a script and waits for it.
    auto set = m_portal->Get(syn[1].substr(portal.size()).c_str());
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
    EXPECT_EQ(set->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(set->get_header_value("Set-Cookie"), "ldtoken=" + code + "; Path=/; HttpOnly");
    EXPECT_EQ(set->get_header_value("Cache-Control"), "no-store");

    const httplib::Headers cookie = {{"Cookie", "other=1; ldtoken=" + code}};
    for (const char* path : {"/?from=ldsoft", "/help.html", "/zt/"}) {
        auto home = m_portal->Get(path, cookie);
        ASSERT_TRUE(home) << path;
        const std::string text = UnescapeHtml(home->body);
        EXPECT_NE(text.find("欢迎, demo"), std::string::npos) << path;
        EXPECT_NE(text.find("window.external.GetUserToken('" + code + "');"), std::string::npos) << path;
        EXPECT_EQ(text.find("ShowLoginDialog"), std::string::npos) << path;
        EXPECT_NE(text.find("href=\"http://127.0.0.1:" + std::to_string(m_ports["user"]) + "/\""), std::string::npos)
            << "the user centre";
        EXPECT_EQ(home->get_header_value("Cache-Control"), "no-store") << path;
        EXPECT_FALSE(home->has_header("Set-Cookie")) << path;
    }

    // Codes the user service does not know set nothing.
    for (const char* token : {"0123456789abcdef0123456789abcdef", "", "0"}) {
        auto res = m_portal->Get((std::string("/uapi/setcookie?token=") + token).c_str());
        ASSERT_TRUE(res) << token;
        EXPECT_EQ(res->status, 200) << "a script error would stop the start page";
        EXPECT_FALSE(res->has_header("Set-Cookie")) << token;
    }

    // Signing out names the script that clears the cookie; a cookie whose code has ended shows
    // the page signed out and is cleared.
    httplib::Client user("127.0.0.1", m_ports["user"]);
    auto out = user.Get("/uapi/logout?syn=script&appid=soft", {{"Cookie", "ldauth=" + code}});
    ASSERT_TRUE(out);
    const std::vector<std::string> outScripts = Scripts(out->body, "syn");
    ASSERT_EQ(outScripts.size(), 2u) << out->body;
    EXPECT_EQ(outScripts[1], portal + "/uapi/clearcookie");
    auto clear = m_portal->Get("/uapi/clearcookie");
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->get_header_value("Set-Cookie"), "ldtoken=; Max-Age=0; Path=/");
    auto stale = m_portal->Get("/", cookie);
    ASSERT_TRUE(stale);
    EXPECT_NE(UnescapeHtml(stale->body).find("window.external.GetUserToken('0');"), std::string::npos);
    EXPECT_EQ(stale->body.find("欢迎, "), std::string::npos);
    EXPECT_EQ(stale->get_header_value("Set-Cookie"), "ldtoken=; Max-Age=0; Path=/");
}

TEST_F(PortalTest, UserHostScriptsSetItsOwnCookieForTheUserCentre) {
    const std::string answer = SignInAnswer("username=chenxi&password=chenxi88&syn=script&appid=soft");
    const std::vector<std::string> syn = Scripts(answer, "syn");
    ASSERT_FALSE(syn.empty());
    const std::string userOrigin = "http://127.0.0.1:" + std::to_string(m_ports["user"]);
    ASSERT_EQ(syn[0].rfind(userOrigin + "/uapi/synlogin.js?appid=soft&uid=1003&code=", 0), 0u) << syn[0];
    const std::string code = syn[0].substr(syn[0].rfind('=') + 1);
    httplib::Client user("127.0.0.1", m_ports["user"]);

    // Only the code of the named user sets the user host's cookie.
    const std::pair<std::string, bool> scripts[] = {
        {syn[0].substr(userOrigin.size()), true},
        {"/uapi/synlogin.js?appid=soft&uid=1001&code=" + code, false},
        {"/uapi/synlogin.js?appid=soft&uid=1003&code=0123456789abcdef0123456789abcdef", false},
        {"/uapi/synlogin.js?appid=soft&uid=1003", false},
    };
    for (const auto& [path, sets] : scripts) {
        auto res = user.Get(path.c_str());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Set-Cookie"), sets ? "ldauth=" + code + "; Path=/; HttpOnly" : "") << path;
    }

    // The user centre: name, level and the games of the user's list on the data service.
    const std::vector<Entry> entries = Entries();
    const Entry* listed = nullptr;
    for (const Entry& entry : entries)
        if (entry.type == 0 && !listed) listed = &entry;
    ASSERT_TRUE(listed);
    httplib::Client data("127.0.0.1", m_ports["data"]);
    auto added =
        data.Get(("/interface/userdata/gamesync/add?authcode=" + code + "&gid=" + std::to_string(listed->gid)).c_str());
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;

    auto centre = user.Get("/", {{"Cookie", "ldauth=" + code}});
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->status, 200);
    for (const std::string& part : {std::string("晨曦小筑"), std::string("chenxi"), std::string("Lv.8"), listed->name,
                                    PortalOrigin() + "/images/" + std::to_string(listed->gid) + "_logo.png",
                                    PortalOrigin() + "/guide/" + std::to_string(listed->gid * 10 + 1) + ".html"})
        EXPECT_NE(centre->body.find(part), std::string::npos) << part;
    // Other games are not listed (the listed game's card shows its tools).
    for (const Entry& entry : entries)
        if (entry.gid != listed->gid && entry.type != 2)
            EXPECT_EQ(centre->body.find(entry.name), std::string::npos) << entry.name;
    auto nobody = user.Get("/");
    ASSERT_TRUE(nobody);
    EXPECT_NE(nobody->body.find("您还没有登录"), std::string::npos);

    // The community address the service table names, formatted with the user id.
    CXmlDoc doc;
    ASSERT_TRUE(doc.Load(StateDir() + "GConfig.cfg"));
    ASSERT_TRUE(doc.FindElem("Config"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("url_usercommonunity"));
    char space[256];
    std::snprintf(space, sizeof(space), doc.GetData().c_str(), 1003u);
    ASSERT_EQ(std::string(space).rfind(userOrigin + "/", 0), 0u) << space;
    auto page = user.Get(std::string(space).substr(userOrigin.size()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << space;
    EXPECT_NE(page->body.find("晨曦小筑"), std::string::npos);
    EXPECT_NE(page->body.find(listed->name), std::string::npos);
    auto unknown = user.Get("/space/4242");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(PortalTest, GetSyncAnswersJsonpAndSetsTheCookieOfAValidCode) {
    const std::vector<std::string> syn =
        Scripts(SignInAnswer("username=demo&password=demo&syn=script&appid=soft"), "syn");
    ASSERT_EQ(syn.size(), 2u);
    const std::string code = syn[1].substr(syn[1].find('=') + 1);
    struct Case {
        std::string query;
        int status;
        std::string body;   // a regex over the whole answer
        std::string cookie; // the Set-Cookie header
    };
    const Case cases[] = {
        {"appid=soft&authcode=" + code + "&r=jsonp&callback=syncLogin", 200,
         R"(syncLogin\(\{"appauth":")" + code + R"(",.*"sync":\[.*\],"uid":"1001","username":"demo"\}\);\n)",
         "ldtoken=" + code + "; Path=/; HttpOnly"},
        {"appid=soft&authcode=0123456789abcdef0123456789abcdef&r=jsonp&callback=syncLogin", 200,
         R"(syncLogin\(\{"sync":\[\],"uid":"0"\}\);\n)", "ldtoken=; Max-Age=0; Path=/"},
        {"appid=soft&authcode=&r=jsonp&callback=ld.sync_2", 200, R"(ld\.sync_2\(\{"sync":\[\],"uid":"0"\}\);\n)",
         "ldtoken=; Max-Age=0; Path=/"},
        // Without r=jsonp the answer is the plain check.
        {"appid=soft&authcode=" + code, 200, R"(\{"appauth":".*"uid":"1001".*\})",
         "ldtoken=" + code + "; Path=/; HttpOnly"},
        // A callback that is not a name would run whatever the caller wrote.
        {"appid=soft&authcode=" + code + "&r=jsonp&callback=alert(1)//", 400, "bad callback\n", ""},
        {"appid=soft&authcode=" + code + "&r=jsonp&callback=", 400, "bad callback\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto res = m_portal->Get(("/uapi/getsync?" + c.query).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_TRUE(std::regex_match(res->body, std::regex(c.body))) << res->body;
        EXPECT_EQ(res->get_header_value("Set-Cookie"), c.cookie);
        if (c.status == 200 && c.query.find("jsonp") != std::string::npos)
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
    }
}

// The client's start page is a local file that loads the sign-in answer's scripts from the user
// service and the portal, so every cookie they set is a third party's in the browser. A real
// WebKit view (bareview) loads a page that does what the start page does, then goes to a page of
// ours on 127.0.0.1 (cookies do not tell ports apart) that reports the cookies the view sends.
TEST_F(PortalTest, AWebKitViewKeepsTheCookiesThatTheScriptsOfALocalPageSet) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test runs under Xvfb)";
    const std::vector<std::string> in =
        Scripts(SignInAnswer("username=demo&password=demo&syn=script&appid=soft"), "syn");
    ASSERT_EQ(in.size(), 2u);
    const std::string code = in[1].substr(in[1].find('=') + 1);
    httplib::Client user("127.0.0.1", m_ports["user"]);
    // The second case signs in once more and then loads the sign-out's scripts too: the sign-out
    // is asked without a cookie and so ends no code, and the cookies it clears were really set.
    const std::vector<std::string> again =
        Scripts(SignInAnswer("username=demo&password=demo&syn=script&appid=soft"), "syn");
    auto out = user.Get("/uapi/logout?syn=script&appid=soft");
    ASSERT_TRUE(out);
    const std::vector<std::string> outScripts = Scripts(out->body, "syn");

    std::mutex lock;
    std::condition_variable arrived;
    std::string cookies; // guarded by lock
    bool reported = false;
    httplib::Server reporter;
    reporter.Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        cookies = req.get_header_value("Cookie");
        reported = true;
        arrived.notify_all();
        res.set_content("<p>ok</p>", "text/html");
    });
    const int reporterPort = reporter.bind_to_any_port("127.0.0.1");
    ASSERT_GT(reporterPort, 0);
    std::thread serving([&] { reporter.listen_after_bind(); });

    auto list = [](const std::vector<std::string>& scripts) {
        std::string array = "[";
        for (const std::string& script : scripts)
            array += (array.size() > 1 ? ",'" : "'") + script + "'";
        return array + "]";
    };
    struct Case {
        const char* what;
        std::string steps; // script lists loaded one after the other
        std::vector<std::string> sent, notSent;
    };
    const Case cases[] = {
        {"sign-in", "[" + list(in) + "]", {"ldtoken=" + code, "ldauth=" + code}, {}},
        {"sign-in, then sign-out", "[" + list(again) + "," + list(outScripts) + "]", {}, {"ldtoken=", "ldauth="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path dir =
            std::filesystem::path(m_dir.Path()) / (std::string("view-") + std::to_string(&c - cases));
        std::filesystem::create_directories(dir);
        ldtest::WriteFile((dir / "start.html").string(),
                          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>\n"
                          "var steps = " +
                              c.steps +
                              ";\n"
                              "function next() {\n"
                              "  if (!steps.length) { location.href = 'http://127.0.0.1:" +
                              std::to_string(reporterPort) +
                              "/check'; return; }\n"
                              "  var list = steps.shift(), left = list.length;\n"
                              "  list.forEach(function (src) {\n"
                              "    var s = document.createElement('script'); s.src = src;\n"
                              "    s.onload = s.onerror = function () { if (--left == 0) next(); };\n"
                              "    document.body.appendChild(s);\n"
                              "  });\n"
                              "}\n"
                              "next();\n</script></body></html>\n");
        {
            std::lock_guard guard(lock);
            reported = false;
        }
        // A fresh profile for each view: no cookie from an earlier case or run.
        const std::string command = "XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CACHE_HOME='" +
                                    (dir / "cache").string() + "' exec '" BAREVIEW_BIN "' 'file://" +
                                    (dir / "start.html").string() + "' >'" + (dir / "view.log").string() + "' 2>&1";
        pid_t view = 0;
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&view, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        std::string seen;
        bool got = false;
        {
            std::unique_lock guard(lock);
            got = arrived.wait_for(guard, std::chrono::seconds(60), [&] { return reported; });
            seen = cookies;
        }
        kill(view, SIGTERM);
        waitpid(view, nullptr, 0);
        ASSERT_TRUE(got) << ldtest::ReadFile((dir / "view.log").string());
        for (const std::string& cookie : c.sent)
            EXPECT_NE(seen.find(cookie), std::string::npos) << cookie << " in \"" << seen << "\"";
        for (const std::string& cookie : c.notSent)
            EXPECT_EQ(seen.find(cookie), std::string::npos) << cookie << " in \"" << seen << "\"";
    }
    reporter.stop();
    serving.join();
}

} // namespace
} // namespace ld
