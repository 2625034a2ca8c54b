// The navigation bar's rules without a display: which item a completed address selects, the
// search address built from what the user typed, and where the parts of the bar stand.
#include "ui/mainwindow/NavBarLogic.h"

#include <gtest/gtest.h>

#include <map>

#include "app/ServiceTable.h"

namespace ld {
namespace {

CServiceLookup TableOf(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
}

TEST(NavBarLogic, AddressSelectsTheItemOfItsSection) {
    const CServiceLookup service = TableOf(CServiceTable::Defaults("/data/"));
    const std::string portal = kPortalHost, web = kWebGameHost, user = kUserServiceHost;
    struct Case {
        std::string address;
        int index;
    };
    const Case cases[] = {
        {portal + "/", 6},
        {"HTTP://PORTAL.LDSOFT.EXAMPLE/", 6}, // the home page is compared without regard to case
        {portal + "/pcgames/", 0},
        {portal + "/pcgames/1003.html", 0},
        {portal + "/netgames/", 1},
        {web + "/clients", 2},
        {portal + "/sgames/", 3},
        {portal + "/zt/", 4},
        {portal + "/newgames.html", 5},
        {user + "/space/7", 6},
        // Other portal pages leave the selection where it is.
        {portal + "/games/1001.html", -1},
        {portal + "/?from=start", -1},
        {std::string(kContentHost) + "/search.php?typeid=1&q=abc", -1},
        {"file:///data/Data/proxy.htm", -1},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NavIndexForAddress(c.address, service), c.index) << c.address;
    EXPECT_EQ(NavIndexForAddress(portal + "/", CServiceLookup()), -1);
}

TEST(NavBarLogic, SearchTextIsSentAsUtf8PercentEscapesOnTheContentHost) {
    const CServiceLookup service = TableOf({{"GameGzsearch", "http://127.0.0.1:8102/gzsearch.php?q="}});
    const std::string base = "http://127.0.0.1:8102/search.php?typeid=1&q=";
    struct Case {
        std::string text;
        std::string query;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a b", "a%20b"}, // a space is an escape, never "+"
        {"A&B#C", "A%26B%23C"},
        {"a+b=c?d/e", "a%2Bb%3Dc%3Fd%2Fe"},
        {"-._~", "-._~"},
        {"星砂", "%E6%98%9F%E7%A0%82"},
        {"云上 面馆", "%E4%BA%91%E4%B8%8A%20%E9%9D%A2%E9%A6%86"},
        {"请输入您要搜索的游戏",
         "%E8%AF%B7%E8%BE%93%E5%85%A5%E6%82%A8%E8%A6%81%E6%90%9C%E7%B4%A2%E7%9A%84%E6%B8%B8%E6%88%8F"},
        {"100%", "100%25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NavSearchUrl(c.text, service), base + c.query) << c.text;
}

TEST(NavBarLogic, SearchHostFollowsTheTableAndFallsBackToTheContentHost) {
    EXPECT_EQ(NavSearchUrl("x", TableOf(CServiceTable::Defaults("/d/"))),
              std::string(kContentHost) + "/search.php?typeid=1&q=x");
    // A table without the value, or with a value that is no absolute URL, still gives an
    // absolute address: a relative one would resolve against whatever page the browser shows.
    for (const std::string& value : {std::string(), std::string("gzsearch.php?q="), std::string("://x")})
        EXPECT_EQ(NavSearchUrl("x", TableOf({{"GameGzsearch", value}})),
                  std::string(kContentHost) + "/search.php?typeid=1&q=x")
            << value;
    EXPECT_EQ(OriginOfUrl("http://h:1/a?b#c"), "http://h:1");
    EXPECT_EQ(OriginOfUrl("http://h:1?q"), "http://h:1");
    EXPECT_EQ(OriginOfUrl("http://"), "");
}

TEST(NavBarLogic, PartsOfTheBarStandWhereTheirImagesPutThem) {
    // An 800-pixel bar: the edit at (585, 9)-(740, 26), the button at (745, 6), the box at (575, 2).
    EXPECT_EQ(NavSearchEditRect(800), (CRect{585, 9, 740, 26}));
    EXPECT_EQ(NavSearchButtonPos(800), (CPoint{745, 6}));
    EXPECT_EQ(NavSearchBoxPos(800), (CPoint{575, 2}));
    EXPECT_EQ(NavSearchEditRect(1024).left, 1024 - 215);
    const int lefts[kNavSectionCount] = {20, 112, 204, 296, 388, 480, 572};
    for (int i = 0; i < kNavSectionCount; ++i)
        EXPECT_EQ(NavSectionLeft(i, 72), lefts[i]) << i;
}

TEST(NavBarLogic, SelectIndexesAndCommandsCorrespond) {
    // The main window's numbering, which is not the left-to-right order of the items.
    const int commands[kNavSectionCount] = {kNavCmdPcGames, kNavCmdNetGames, kNavCmdWebGames, kNavCmdSmallGames,
                                            kNavCmdTopics,  kNavCmdNewGames, kNavCmdHome};
    for (int index = 0; index < kNavSectionCount; ++index) {
        EXPECT_EQ(NavCommandOfSelectIndex(index), commands[index]);
        EXPECT_EQ(NavSelectIndexOfCommand(commands[index]), index);
        const int position = NavSectionOfCommand(commands[index]);
        ASSERT_GE(position, 0);
        EXPECT_EQ(kNavSections[position].command, commands[index]);
    }
    EXPECT_EQ(NavSectionOfCommand(kNavCmdHome), 0); // home is the leftmost
    EXPECT_EQ(NavSectionOfCommand(kNavCmdTopics), 6);
    for (int bad : {-1, 7, 100})
        EXPECT_EQ(NavCommandOfSelectIndex(bad), -1);
    EXPECT_EQ(NavSelectIndexOfCommand(kNavCmdSearch), -1);
    EXPECT_EQ(NavSectionOfCommand(kNavCmdSearch), -1);
}

} // namespace
} // namespace ld
