#include "install/GameSetup.h"

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using Strings = std::vector<std::string>;

TEST(GameSetupTest, ReadsScriptsInUtf8AndGbk) {
    const std::string body = "<Game Startup=\"bin\\游戏.exe\" DefaultParameter=\"-win 窗口\" Alias=\"星际\">\r\n"
                             "  <Regist Filepath=\"设置.reg\"/>\r\n"
                             "  <Activex File=\"ocx\\播放器.ocx\"/>\r\n"
                             "  <Regist Filepath=\"C:\\Windows\\second.bat\"/>\r\n"
                             "</Game>\r\n";
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body},
        {"gbk", Utf8ToGbk("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n" + body)},
        {"no declaration reads as gbk", Utf8ToGbk(body)},
    };
    for (const Case& c : cases) {
        ldtest::CTempDir dir;
        ldtest::WriteFile(dir / "GameSetup.dat", c.bytes);
        CGameSetupScript script;
        ASSERT_TRUE(ReadGameSetup(dir / "GameSetup.dat", &script)) << c.what;
        EXPECT_TRUE(script.isGame) << c.what;
        EXPECT_FALSE(script.unsafePath) << c.what;
        EXPECT_EQ(script.startup, "bin/游戏.exe") << c.what;
        EXPECT_EQ(script.defaultParameter, "-win 窗口") << c.what;
        EXPECT_EQ(script.alias, "星际") << c.what;
        EXPECT_EQ(script.regist, (Strings{"设置.reg", "second.bat"})) << c.what;
        EXPECT_EQ(script.activex, (Strings{"播放器.ocx"})) << c.what;
    }
}

TEST(GameSetupTest, MissingAttributesAndOtherRoots) {
    struct Case {
        const char* what;
        const char* text;
        bool isGame;
        Strings regist;
        Strings activex;
    };
    const Case cases[] = {
        {"bare root", "<Game/>", true, {}, {}},
        {"entries without their attribute are skipped",
         "<Game><Regist/><Regist Filepath=\"\"/><Activex/><Activex File=\"a.dll\"/></Game>",
         true,
         {},
         {"a.dll"}},
        {"another root keeps its entries",
         "<Setup Alias=\"X\"><Regist Filepath=\"r.reg\"/></Setup>",
         false,
         {"r.reg"},
         {}},
        {"unknown children are ignored", "<Game><Other Filepath=\"x.reg\"/></Game>", true, {}, {}},
    };
    for (const Case& c : cases) {
        ldtest::CTempDir dir;
        ldtest::WriteFile(dir / "GameSetup.dat", std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + c.text);
        CGameSetupScript script;
        ASSERT_TRUE(ReadGameSetup(dir / "GameSetup.dat", &script)) << c.what;
        EXPECT_EQ(script.isGame, c.isGame) << c.what;
        EXPECT_EQ(script.startup, "") << c.what;
        EXPECT_EQ(script.alias, "") << c.what;
        EXPECT_EQ(script.defaultParameter, "") << c.what;
        EXPECT_EQ(script.regist, c.regist) << c.what;
        EXPECT_EQ(script.activex, c.activex) << c.what;
    }
}

TEST(GameSetupTest, UnreadableScriptsFail) {
    ldtest::CTempDir dir;
    CGameSetupScript script;
    EXPECT_FALSE(ReadGameSetup(dir / "missing.dat", &script));
    ldtest::WriteFile(dir / "broken.dat", "<?xml version=\"1.0\" encoding=\"utf-8\"?><Game><Regist></Game>");
    EXPECT_FALSE(ReadGameSetup(dir / "broken.dat", &script));
    ldtest::WriteFile(dir / "empty.dat", "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_FALSE(ReadGameSetup(dir / "empty.dat", &script));
}

TEST(GameSetupTest, HostileNamesNeverLeaveTheGameFolder) {
    struct Case {
        const char* entry;
        const char* name;
    };
    const Case names[] = {
        {"..\\..\\x.reg", "x.reg"},
        {"../../x.reg", "x.reg"},
        {"C:\\Windows\\system32\\a.ocx", "a.ocx"},
        {"/etc/passwd", "passwd"},
        {"..", ""},
        {"sub\\..", ""},
        {"x\\", ""},
        {".", ""},
        {"plain.reg", "plain.reg"},
    };
    for (const Case& c : names)
        EXPECT_EQ(SetupEntryFileName(c.entry), c.name) << c.entry;

    struct PathCase {
        const char* text;
        bool ok;
        const char* path;
    };
    const PathCase paths[] = {
        {"bin\\foo.exe", true, "bin/foo.exe"},
        {"", true, ""},
        {"..\\evil", false, ""},
        {"a\\..\\..\\b", false, ""},
        {"\\abs\\x", false, ""},
        {"/abs", false, ""},
        {"C:\\x.exe", false, ""},
        {"a..b\\c", true, "a..b/c"},
    };
    for (const PathCase& c : paths) {
        std::string out;
        EXPECT_EQ(SetupRelativePath(c.text, &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.path) << c.text;
        }
    }

    ldtest::CTempDir dir;
    ldtest::WriteFile(dir / "GameSetup.dat", "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                             "<Game Alias=\"..\\..\\home\" Startup=\"a.exe\"/>");
    CGameSetupScript script;
    ASSERT_TRUE(ReadGameSetup(dir / "GameSetup.dat", &script));
    EXPECT_TRUE(script.unsafePath);
}

} // namespace
} // namespace ld
