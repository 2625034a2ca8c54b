/*
 * Tests the desktop shortcut helpers: finding the desktop folder from user-dirs.dirs under
 * ConfigHome, escaping file names and Exec arguments, and writing .desktop launcher and link
 * files. Tests that need user-dirs.dirs write it through CUserDirs, which removes it again when
 * destroyed.
 */
#include "platform/Shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "support/TempDir.h"

namespace ld {
namespace {

// Points user-dirs.dirs at the test's content while it lives.
class CUserDirs {
public:
    // Writes the file under ConfigHome and removes it in the destructor, so each loop case starts
    // from its own content.
    explicit CUserDirs(const std::string& text) { ldtest::WriteFile(ConfigHome() + "/user-dirs.dirs", text); }
    ~CUserDirs() { std::filesystem::remove(ConfigHome() + "/user-dirs.dirs"); }
};

TEST(Shortcut, DesktopFolderFollowsUserDirsLikeXdgUserDir) {
    const std::string home = HomeDir();
    EXPECT_EQ(DesktopDir(), home + "/Desktop"); // no user-dirs.dirs
    // Only a quoted value is read: $HOME is expanded, \" escapes a quote, and a trailing slash is
    // dropped. A relative or unquoted value falls back to home/Desktop, and comments and lines for
    // other folders are skipped.
    const std::pair<std::string, std::string> cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", home + "/桌面"},
        {"# comment\nXDG_MUSIC_DIR=\"$HOME/M\"\n  XDG_DESKTOP_DIR=\"/srv/desk/\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME/My \\\"D\\\"\"\n", home + "/My \"D\""},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
        {"XDG_DESKTOP_DIR=\"relative/x\"\n", home + "/Desktop"},
        {"XDG_DESKTOP_DIR=$HOME/unquoted\n", home + "/Desktop"},
    };
    for (const auto& [text, dir] : cases) {
        CUserDirs dirs(text);
        EXPECT_EQ(DesktopDir(), dir) << text;
    }
}

TEST(Shortcut, NamesAndExecArgumentsAreEscaped) {
    // Slashes and line breaks become underscores, and an empty name or .. becomes _, so the file
    // stays inside the folder.
    EXPECT_EQ(ShortcutFileName("a/b\nc"), "a_b_c.desktop");
    EXPECT_EQ(ShortcutFileName(""), "_.desktop");
    EXPECT_EQ(ShortcutFileName(".."), "_.desktop");
    // Exec quoting first escapes ", `, $ and \ inside the quotes, then the string value escapes
    // every backslash again; % is doubled.
    EXPECT_EQ(DesktopExecArgument("/g/a b"), "\"/g/a b\"");
    EXPECT_EQ(DesktopExecArgument("/g/$x`\"100%"), "\"/g/\\\\$x\\\\`\\\\\"100%%\"");
    // One backslash becomes two for Exec and four in the written value.
    EXPECT_EQ(DesktopExecArgument("C:\\g"), "\"C:\\\\\\\\g\"");
}

TEST(Shortcut, LaunchersAndLinksAreReplacedAndExecutable) {
    ldtest::CTempDir dir;
    std::string written;
    // written receives the path of the file made, which is the name plus .desktop inside the given
    // folder.
    ASSERT_TRUE(CreateProgramShortcut(dir / "desk", "游戏", "/opt/g/run", "/opt/g", &written));
    EXPECT_EQ(written, dir / "desk/游戏.desktop");
    EXPECT_EQ(ldtest::ReadFile(written),
              "[Desktop Entry]\nVersion=1.0\nName=游戏\nType=Application\nExec=\"/opt/g/run\"\nPath=/opt/g\n"
              "Terminal=false\n");
    struct stat st {};
    ASSERT_EQ(stat(written.c_str(), &st), 0);
    // Launchers are made executable with mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A second shortcut with the same name replaces the first. A Windows program gets wine before
    // its quoted path, and an empty working folder leaves out the Path line.
    ASSERT_TRUE(CreateProgramShortcut(dir / "desk", "游戏", "/opt/g/Game.EXE", "", &written));
    EXPECT_NE(ldtest::ReadFile(written).find("Exec=wine \"/opt/g/Game.EXE\"\nTerminal"), std::string::npos);

    ASSERT_TRUE(CreateUrlShortcut(dir / "desk", "web", "/w/7/g.swf", &written));
    EXPECT_EQ(ldtest::ReadFile(written), "[Desktop Entry]\nVersion=1.0\nName=web\nType=Link\nURL=file:///w/7/g.swf\n");
    ASSERT_TRUE(CreateUrlShortcut(dir / "desk", "web", "http://w.example/g?a=1", &written));
    EXPECT_NE(ldtest::ReadFile(written).find("URL=http://w.example/g?a=1\n"), std::string::npos);
    // Only two files exist, because each write with a name already used replaced the earlier file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "desk"), {}), 2);

    ldtest::WriteFile(dir / "file", "x");
    // dir/file is a regular file, so no folder can be made there and the write fails.
    EXPECT_FALSE(CreateUrlShortcut(dir / "file", "web", "http://x")); // the folder cannot exist
}

} // namespace
} // namespace ld
