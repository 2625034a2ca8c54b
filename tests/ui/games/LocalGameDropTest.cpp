// Files dropped on the local game page: the uri-list, desktop launchers, and which files propose
// a game to the add-game dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "ui/games/LocalGameDrop.h"

namespace ld {
namespace {

using Paths = std::vector<std::string>;

// Each case pairs a uri-list with the local paths ParseUriList must return: lines may end in CRLF
// or LF, comment lines are skipped, percent escapes are decoded (multibyte ones into UTF-8
// characters), a localhost host and the short "file:" form are accepted, other hosts and other
// schemes are dropped, and a malformed escape is left as written; empty or blank input gives no
// paths.
TEST(LocalGameDrop, UriListGivesDecodedLocalPaths) {
    struct Case {
        std::string list;
        Paths paths;
    };
    const Case cases[] = {
        {"file:///home/u/game.exe\r\n", {"/home/u/game.exe"}},
        {"file:///a/b%20c/%E6%B8%B8%E6%88%8F.exe", {"/a/b c/游戏.exe"}},
        {"file://localhost/x/y.exe\n", {"/x/y.exe"}},
        {"# comment\r\nfile:///one\r\nfile:///two\r\n", {"/one", "/two"}},
        {"http://host/x.exe\r\nfile://otherhost/x.exe\r\nfile:///ok", {"/ok"}},
        {"file:/short/form", {"/short/form"}},
        {"file:///bad%zzescape%4", {"/bad%zzescape%4"}},
        {"", {}},
        {"\r\n\r\n", {}},
    };
    // Streaming the list into the message names the case that failed.
    for (const Case& c : cases)
        EXPECT_EQ(ParseUriList(c.list), c.paths) << c.list;
}

// The cases show that only the [Desktop Entry] section counts, even when another section comes
// first. Double quotes keep spaces in one word and a backslash escapes a quote. After an env or
// wine launcher, the word following wine is taken; wine alone is itself the program. No section or
// no Exec key gives an empty string.
TEST(LocalGameDrop, DesktopEntryProgramIsTheFirstWordOfExec) {
    struct Case {
        std::string entry;
        std::string program;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=/opt/game/run %U\n", "/opt/game/run"},
        {"[Desktop Entry]\nExec=\"/opt/my game/run\" -x\n", "/opt/my game/run"},
        {"[Desktop Entry]\nExec=\"/opt/a\\\"b/run\"\n", "/opt/a\"b/run"},
        {"[Desktop Entry]\nExec=env WINEPREFIX=/p wine \"C:/G/game.exe\"\n", "C:/G/game.exe"},
        {"[Desktop Entry]\nExec=/usr/bin/wine /g/Game.EXE\n", "/g/Game.EXE"},
        {"[Desktop Entry]\nExec=wine\n", "wine"},
        {"[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nExec=/right\n", "/right"},
        {"[Other]\nExec=/x\n", ""},
        {"[Desktop Entry]\nName=n\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntryProgram(c.entry), c.program) << c.entry;
}

class LocalGameDropFiles : public ::testing::Test {
protected:
    // Writes `text` to `name` inside the temporary folder and returns the full path; `executable`
    // sets mode 0755 so the file counts as a native program.
    std::string Make(const std::string& name, const std::string& text, bool executable = false) {
        std::string path = m_dir / name;
        ldtest::WriteFile(path, text);
        if (executable) chmod(path.c_str(), 0755);
        return path;
    }
    ldtest::CTempDir m_dir;
};

// A direct file is accepted with an empty name and its own path as the program. A launcher,
// matched case-insensitively by its .desktop extension, takes its name from the file name without
// the extension. Its program is accepted when it is executable, or when it ends in .exe even if no
// such file exists. Launchers pointing at a text file or a missing program are rejected, and so
// are folders and missing files.
TEST_F(LocalGameDropFiles, ProgramsAndLaunchersProposeAGameAndOtherFilesDoNot) {
    const std::string native = Make("native", "#!/bin/sh\n", true);
    const std::string exe = Make("game.exe", "MZ");
    const std::string upper = Make("GAME.EXE", "MZ");
    const std::string text = Make("readme.txt", "hello");
    const std::string script = Make("notes", "not executable");
    const std::string toExe = Make("My Game.desktop", "[Desktop Entry]\nExec=wine \"C:/x/game.exe\"\n");
    const std::string toNative = Make("Native.DESKTOP", "[Desktop Entry]\nExec=" + native + " --full\n");
    const std::string toText = Make("Text.desktop", "[Desktop Entry]\nExec=" + text + "\n");
    const std::string toNothing = Make("Gone.desktop", "[Desktop Entry]\nExec=/no/such/program\n");
    std::filesystem::create_directories(m_dir / "folder");

    struct Case {
        std::string path;
        bool accepted;
        std::string name;
        std::string program;
    };
    const Case cases[] = {
        {exe, true, "", exe},
        {upper, true, "", upper},
        {native, true, "", native},
        {toExe, true, "My Game", "C:/x/game.exe"},
        {toNative, true, "Native", native},
        {text, false, "", ""},
        {script, false, "", ""},
        {toText, false, "", ""},
        {toNothing, false, "", ""},
        {m_dir / "folder", false, "", ""},
        {m_dir / "missing.desktop", false, "", ""},
    };
    // ASSERT ends the test at the first wrong verdict; a rejected file has no name or path to
    // compare.
    for (const Case& c : cases) {
        const std::optional<SDroppedGame> game = ClassifyDroppedFile(c.path);
        ASSERT_EQ(game.has_value(), c.accepted) << c.path;
        if (!game) continue;
        EXPECT_EQ(game->name, c.name) << c.path;
        EXPECT_EQ(game->path, c.program) << c.path;
    }
}

} // namespace
} // namespace ld
