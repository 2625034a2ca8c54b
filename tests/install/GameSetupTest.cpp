/*
 * These tests cover the reader of a game's GameSetup.dat script and the path rules that keep its
 * entries inside the game's package. ReadGameSetup decodes UTF-8 or GBK and fills a
 * CGameSetupScript with the root's attributes and its Regist and Activex entries. It sets
 * unsafePath when a name climbs out of the folder. SetupEntryFileName cuts an entry to its last
 * component, and SetupRelativePath turns a backslash path into a relative '/' path or refuses it.
 * SetupPathsStayInside checks on disk, following links, that the alias folder, startup program and
 * registry files stay inside the package.
 */
#include "install/GameSetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using Strings = std::vector<std::string>;

TEST(GameSetupTest, ReadsScriptsInUtf8AndGbk) {
    // Startup keeps its folders, with '/' in place of '\'. Regist and Activex entries keep only
    // the file name, so C:\Windows\second.bat becomes second.bat and ocx\播放器.ocx becomes 播放器.ocx.
    const std::string body = "<Game Startup=\"bin\\游戏.exe\" DefaultParameter=\"-win 窗口\" Alias=\"星际\">\r\n"
                             "  <Regist Filepath=\"设置.reg\"/>\r\n"
                             "  <Activex File=\"ocx\\播放器.ocx\"/>\r\n"
                             "  <Regist Filepath=\"C:\\Windows\\second.bat\"/>\r\n"
                             "</Game>\r\n";
    struct Case {
        const char* what;
        std::string bytes;
    };
    // A script with no XML declaration is read as GBK, so the third case is the GBK text with
    // nothing in front of it.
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
    // Entries without their attribute, or with it empty, are dropped. A root other than Game sets
    // isGame false but still has its entries collected. Children not named Regist or Activex are
    // ignored.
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
    // Three unreadable scripts follow: a file that does not exist, an unclosed Regist that makes
    // the XML malformed, and a declaration with no root element.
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
    // Both separators split a name. When "..", "." or a trailing separator is the last component,
    // the result is empty, so such an entry names no file.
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
    // A ".." component that climbs above the start is refused, even after a deeper folder as in
    // a\..\..\b. A leading separator or a drive letter counts as absolute. In "a..b" the dots are
    // part of a name, not a component, so it is accepted.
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
    // An alias that climbs out marks the script unsafe, even though Startup itself is harmless.
    EXPECT_TRUE(script.unsafePath);
}

// A package unpacks links as well as files, so a script's harmless-looking paths may lead
// anywhere once the links are followed.
TEST(GameSetupTest, PathsThatLeaveThroughLinksAreRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* alias;
        const char* startup;
        Strings regist;
        std::function<void(const std::string& pkg, const std::string& outside)> links;
        bool inside;
    };
    // Each case starts with pkg/Game/bin/game, pkg/Game/a.reg, and an outside/run script beside
    // pkg. Alias names a folder in pkg and the other paths are relative to it. Paths that do not
    // exist yet pass. A dangling link fails, since its target would lie outside once it appears. A
    // self-referring link cannot be resolved and fails too.
    const Case cases[] = {
        {"plain files", "Game", "bin/game", {"a.reg"}, nullptr, true},
        {"program not there yet", "Game", "bin/later", {}, nullptr, true},
        {"game folder not there yet", "Later", "bin/game", {}, nullptr, true},
        {"program linked inside the game folder",
         "Game",
         "start",
         {},
         [](const std::string& pkg, const std::string&) { fs::create_symlink("bin/game", pkg + "Game/start"); },
         true},
        {"game folder linked to another inside the package",
         "Link",
         "bin/game",
         {},
         [](const std::string& pkg, const std::string&) { fs::create_directory_symlink("Game", pkg + "Link"); },
         true},
        {"program linked to a program of the machine",
         "Game",
         "start",
         {},
         [](const std::string& pkg, const std::string&) { fs::create_symlink("/bin/sh", pkg + "Game/start"); },
         false},
        {"program in a folder linked outside",
         "Game",
         "tools/run",
         {},
         [](const std::string& pkg, const std::string& outside) {
             // The tools folder resolves to outside, so tools/run is the outside script.
             fs::create_directory_symlink(outside, pkg + "Game/tools");
         },
         false},
        {"chain of relative links",
         "Game",
         "esc/outside/run",
         {},
         [](const std::string& pkg, const std::string&) {
             // Followed link by link, d is Game itself, so d/.. is pkg and the last ".." is the
             // temporary folder. That makes esc/outside/run the outside script. Cancelling d/.. as
             // text would instead land inside pkg.
             fs::create_directory_symlink(".", pkg + "Game/d");
             fs::create_directory_symlink("d/../..", pkg + "Game/esc");
         },
         false},
        {"dangling link to a program that may appear later",
         "Game",
         "start",
         {},
         [](const std::string& pkg, const std::string& outside) {
             fs::create_symlink(outside + "/not-yet", pkg + "Game/start");
         },
         false},
        {"game folder linked outside",
         "Game2",
         "run",
         {},
         [](const std::string& pkg, const std::string& outside) {
             fs::create_directory_symlink(outside, pkg + "Game2");
         },
         false},
        {"registry file linked outside",
         "Game",
         "bin/game",
         {"a.reg"},
         [](const std::string& pkg, const std::string& outside) {
             fs::remove(pkg + "Game/a.reg");
             fs::create_symlink(outside + "/run", pkg + "Game/a.reg");
         },
         false},
        {"loop",
         "Game",
         "loop/x",
         {},
         [](const std::string& pkg, const std::string&) { fs::create_directory_symlink("loop", pkg + "Game/loop"); },
         false},
    };
    for (const Case& c : cases) {
        ldtest::CTempDir dir;
        const std::string pkg = dir / "pkg/";
        fs::create_directories(pkg + "Game/bin");
        fs::create_directories(dir / "outside");
        ldtest::WriteFile(pkg + "Game/bin/game", "#!/bin/sh\n");
        ldtest::WriteFile(pkg + "Game/a.reg", "");
        ldtest::WriteFile(dir / "outside/run", "#!/bin/sh\n");
        // Links are made after the regular files, so a case can replace one of them; the registry
        // case deletes a.reg before linking its name outside.
        if (c.links) c.links(pkg, dir / "outside");
        CGameSetupScript script;
        script.isGame = true;
        script.alias = c.alias;
        script.startup = c.startup;
        script.regist = c.regist;
        std::string why;
        // why explains a refusal and is empty exactly for accepted cases, as the next check
        // requires.
        EXPECT_EQ(SetupPathsStayInside(pkg, script, &why), c.inside) << c.what << ": " << why;
        EXPECT_EQ(why.empty(), c.inside) << c.what;
    }
}

} // namespace
} // namespace ld
