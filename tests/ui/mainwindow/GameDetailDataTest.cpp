// The detail page's RES calls built from a fake games core: what each kind of game puts into the page,
// and that no stored text or service reply can leave the script string or value it belongs in.
#include "ui/mainwindow/GameDetailData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "library/InfoCache.h"
#include "support/TempDir.h"
#include "ui/games/FakeGamesCore.h"
#include "ui/mainwindow/GameDetailPage.h"

namespace ld {
namespace {

// The page's files come out of the program's own resources, whole.
TEST(GameDetailDataTest, PageIsWrittenFromTheCompiledInResources) {
    // The page is written into a fresh temporary folder, so every file read below can only have
    // come from this call; `folder` ends in a slash because the file names are appended straight
    // onto it.
    ldtest::CTempDir dir;
    const std::string folder = dir.Path() + "/Data/";
    // Only a non-empty URL is required of the result; what was written is checked by reading the
    // files back.
    const std::string url = WriteGameDetailPage(folder, "http://127.0.0.1:1234");
    EXPECT_FALSE(url.empty());
    // Reads a whole file into a string. A missing file gives an empty string rather than an error,
    // so each expectation below fails on its own and shows what was read.
    const auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string html = read(folder + "GameShow.html");
    // On failure the first 200 characters are printed, enough to see whether an empty or a
    // different page was written.
    EXPECT_NE(html.find("gameName"), std::string::npos) << html.substr(0, 200);
    EXPECT_NE(html.find("我的游戏 - 乐途坊"), std::string::npos);
    // The script must mention RES, the object on which every generated call in the tests below is
    // made.
    EXPECT_NE(read(folder + "js/GameShow.js").find("RES"), std::string::npos);
    EXPECT_FALSE(read(folder + "style/GameShow.css").empty());
}

TEST(GameDetailDataTest, EscapeScriptStringKeepsEveryTextInsideItsString) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "仙剑 3", "仙剑 3"},
        {"the six characters", "a\tb\nc\rd\"e/f\\g", "a\\tb\\nc\\rd\\\"e\\/f\\\\g"},
        {"script end", "x</script><script>alert(1)</script>", "x<\\/script><script>alert(1)<\\/script>"},
        {"quote breakout", "\"+alert(1)+\"", "\\\"+alert(1)+\\\""},
        {"other control characters", std::string("a\x01\bz\x7f", 5), "a\\u0001\\u0008z\\u007F"},
        {"line separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"invalid UTF-8", "a\xff\xc3", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeScriptString(c.in), c.out) << c.name;
}

TEST(GameDetailDataTest, FileUrlsUseSlashesAndStayOneUrl) {
    const struct {
        std::string path;
        std::string url;
    } cases[] = {
        {"C:\\ProgramData\\x\\1_logo.jpg", "file://C:/ProgramData/x/1_logo.jpg"},
        {"/home/u/LDSoft/GamesInfo/1001/1001_logo.png", "file:///home/u/LDSoft/GamesInfo/1001/1001_logo.png"},
        {"/a b/#1?%\".jpg", "file:///a%20b/%231%3F%25%22.jpg"},
        {"/游戏/1.jpg", "file:///%E6%B8%B8%E6%88%8F/1.jpg"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUrlOfPath(c.path), c.url) << c.path;
}

// A library of three games and the stores around them.
void FillFakeCore(test::CFakeGamesCore& core) {
    // Game 1001 has a name with quotes and a script end, to be escaped on the way into the script.
    // 2001 is the web game with a store entry below. 1005 has an empty name, so its heading must
    // come from `catalogue`.
    core.games = {{1001, 0, 0, "竹林\"邮差\"</script>", "", "/g/", "/g/run.sh", ""},
                  {2001, 4, 0, "萤火虫夜市", "", "", "/w/f.htm", ""},
                  {1005, 1, 0, "", "", "", "/x/run.sh", ""}};
    WebGameItem web;
    web.gid = 2001;
    web.description = "在夜市里\"捉\"萤火虫";
    web.keyboards = "鼠标点击<br>空格键\n换位";
    core.webGames[2001] = web;
    // The backslash in the first tool name has to come out doubled in the script.
    core.tools[1001] = {{3001, 1001, "存档\\助手", "", "/t/", "a.sh"}, {3004, 1001, "地图", "", "/t2/", "b.sh"}};
    // Quotes in the title and the URL, and the URL's slashes, must all be escaped in the generated
    // call.
    core.guides[1001] = {{100120, "新手\"入门\"", "http://c/x?a=1&b=\"2\"", 1001}};
    core.catalogue[1005] = "云上面馆";
    core.logos[1001] = "/d/GamesInfo/1001/1001_logo.jpg";
    core.backgrounds[1001] = "/d/GamesInfo/1001/1001_bg.jpg";
}

// Each expected script is RES.initGameInfo(gid, {name, description, keyboards, logo, background},
// " ", tools, guides). Tools appear with only name and id; their paths are dropped. A logo path
// becomes a file URL first and is then escaped, so every slash turns into \/. The web game's
// "<br>" stays as it is while its newline becomes \n: escaping here removes no markup.
TEST(GameDetailDataTest, InitGameInfoCarriesEachKindOfGame) {
    test::CFakeGamesCore core;
    FillFakeCore(core);
    const struct {
        const char* what;
        uint32_t gid;
        std::string script;
    } cases[] = {
        {"a game with tools, a viewed guide, logo and background", 1001,
         R"(RES.initGameInfo(1001, {name: "竹林\"邮差\"<\/script>",description: "",keyboards: "",)"
         R"(logo: "file:\/\/\/d\/GamesInfo\/1001\/1001_logo.jpg",background: "file:\/\/\/d\/GamesInfo\/1001\/1001_bg.jpg"}, )"
         R"(" ", [{name:"存档\\助手", id:3001 },{name:"地图", id:3004 }] , )"
         R"([{title:"新手\"入门\"", url:"http:\/\/c\/x?a=1&b=\"2\"" }]);)"},
        {"a web game: description and keyboards from the web-game store, nothing else", 2001,
         R"(RES.initGameInfo(2001, {name: "萤火虫夜市",description: "在夜市里\"捉\"萤火虫",)"
         R"(keyboards: "鼠标点击<br>空格键\n换位",logo: "",background: ""}, " ", [] , []);)"},
        {"a game without a library name takes the version library's", 1005,
         R"(RES.initGameInfo(1005, {name: "云上面馆",description: "",keyboards: "",logo: "",background: ""}, )"
         R"(" ", [] , []);)"},
        {"a game nobody knows gets an empty heading", 4242,
         R"(RES.initGameInfo(4242, {name: "",description: "",keyboards: "",logo: "",background: ""}, " ", [] , []);)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InitGameInfoScript(GatherGameDetail(c.gid, core)), c.script) << c.what;
}

// With an empty core and no reader at all, every field is empty and every list is [], and
// ResourceScripts still gives its six calls, the first for the raiders kind.
TEST(GameDetailDataTest, EmptySourcesGiveAnEmptyGameRatherThanACrash) {
    test::CFakeGamesCore emptyCore;
    EXPECT_EQ(
        InitGameInfoScript(GatherGameDetail(7, emptyCore)),
        R"(RES.initGameInfo(7, {name: "",description: "",keyboards: "",logo: "",background: ""}, " ", [] , []);)");
    const std::vector<std::string> scripts = ResourceScripts(nullptr);
    ASSERT_EQ(scripts.size(), 6u);
    EXPECT_EQ(scripts[0], "RES.showGameResource([], \"raiders\");");
}

// A reply is parsed as JSON and written back compactly (whitespace dropped) only when its top
// level is an array. Anything else, including text that merely starts like an array and goes on
// with more, becomes "[]". Inside strings, text is kept as is, apart from invalid UTF-8, which is
// replaced with U+FFFD.
TEST(GameDetailDataTest, RepliesReachTheScriptOnlyAsJsonArrays) {
    const struct {
        const char* what;
        std::string raw;
        std::string value;
    } cases[] = {
        {"an array of rows", R"([ {"id": 5, "title": "新手"} ])", R"([{"id":5,"title":"新手"}])"},
        {"missing or empty file", "", "[]"},
        {"script instead of data", "[]);window.external.RunGame(1);(", "[]"},
        {"an object", R"({"id": 1})", "[]"},
        {"not JSON at all", "<html>502</html>", "[]"},
        {"a title with a script end stays a string", R"([{"title":"</script><script>x()</script>"}])",
         R"([{"title":"</script><script>x()</script>"}])"},
        {"invalid UTF-8 inside a string is replaced", "[\"a\xff\"]", "[\"a\xEF\xBF\xBD\"]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplyArrayScript(c.raw), c.value) << c.what;
}

// All six kinds are in the map, so `files[kind]` never adds an entry. The order is raiders,
// modifier, tool, patch, ranking, then playing users. The ranking row comes back with its keys
// sorted ("onlinec" before "uid"), which shows it is written back, not passed through. The empty
// playing-users file gives [] followed by a CRLF and a play time of '0'.
TEST(GameDetailDataTest, ResourceScriptsReadEachKindInOrder) {
    std::map<int, std::string> files = {
        {CInfoCache::kRaiders, R"([{"id":1,"title":"攻"}])"},
        {CInfoCache::kModifier, R"([{"id":2}])"},
        {CInfoCache::kTools, R"([{"id":3}])"},
        {CInfoCache::kPatch, R"([{"id":4}])"},
        {CInfoCache::kRanking, R"([{"uid":5,"onlinec":9}])"},
        {CInfoCache::kPlayingUsers, ""},
    };
    const std::vector<std::string> expected = {
        R"(RES.showGameResource([{"id":1,"title":"攻"}], "raiders");)",
        R"(RES.showGameResource([{"id":2}], "modifier");)",
        R"(RES.showGameResource([{"id":3}], "tool");)",
        R"(RES.showGameResource([{"id":4}], "patch");)",
        R"(RES.showUserRank([{"onlinec":9,"uid":5}]))",
        "RES.userPlayNow([]);\r\nRES.gamePlayTime('0');",
    };
    EXPECT_EQ(ResourceScripts([&](int kind) { return files[kind]; }), expected);
}

// The template takes the gid through %u or %d and the percent-encoded auth code through %s, in
// whichever order they appear: "ab c&d" becomes ab%20c%26d.
TEST(GameDetailDataTest, PlayTimeRequestAndAnswer) {
    EXPECT_EQ(PlayTimeUrl("http://u/api/ldclient/onlineactive?gid=%u&authcode=%s&return=yes", 1001, "ab c&d"),
              "http://u/api/ldclient/onlineactive?gid=1001&authcode=ab%20c%26d&return=yes");
    EXPECT_EQ(PlayTimeUrl("http://u/x?authcode=%s&gid=%d", 7, "k"), "http://u/x?authcode=k&gid=7");

    // Each member may be text or a number. At most the first 10 characters are read, and only the
    // leading digits are kept: "2x" gives '2', "1');x('" gives '1', and "'" with no digit gives
    // '0'. One missing member counts as 0, but with both missing, or a body that is not a JSON
    // object, there is no script at all.
    const struct {
        const char* what;
        std::string body;
        std::optional<std::string> script;
    } cases[] = {
        {"text members", R"({"totaltime":"3700","times":"4"})", "RES.gamePlayTime('3700', '4');"},
        {"number members", R"({"totaltime":59,"times":1})", "RES.gamePlayTime('59', '1');"},
        {"one member missing counts as 0", R"({"totaltime":"3700"})", "RES.gamePlayTime('3700', '0');"},
        {"only the first 10 characters are read", R"({"totaltime":"12345678901234","times":"2x"})",
         "RES.gamePlayTime('1234567890', '2');"},
        {"quotes in a member cannot reach the script", R"({"totaltime":"1');x('","times":"'"})",
         "RES.gamePlayTime('1', '0');"},
        {"no body", "", std::nullopt},
        {"not JSON", "Service Unavailable", std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
        {"neither member", R"({"result":0})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayTimeScript(c.body), c.script) << c.what;
}

} // namespace
} // namespace ld
