/*
 * Tests the game detector, which finds installed games by matching catalogue launchers against
 * files on fixed drives and install folders. It also follows desktop shortcuts and checks each
 * game's detection rule while walking up from the shortcut's target. CFakeWorld supplies every
 * outside dependency through the detector's Environment callbacks: volumes, shell folders,
 * catalogue entries, a recorder for found games, and install folders. Helpers for wildcards, file
 * walks, drive lists, desktop entries and XDG shell folders are also tested on their own. The
 * folder scan posts to the main window's message target, which a test sets before the scan and
 * clears after the detector is gone.
 */
#include "library/GameDetector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MessageTarget.h"
#include "platform/ShellFolders.h"
#include "support/TempDir.h"

namespace {

using ld::CGameDetector;

// Creates every missing parent folder before writing the file.
void MakeFile(const std::string& path, const std::string& bytes = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ldtest::WriteFile(path, bytes);
}

// Records the number of every posted message under a lock, because a detector scan may post from
// another thread.
class CMessages : public ld::IMessageTarget {
public:
    void Post(ld::CAppMessage message) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_numbers.push_back(message.message);
    }
    std::vector<uint32_t> Numbers() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_numbers;
    }

private:
    std::mutex m_lock;
    std::vector<uint32_t> m_numbers;
};

// Every volume gets 1000 free bytes, and whether it can hold large files follows from its file
// system type.
ld::VolumeInfo Volume(const std::string& mountPoint, bool usb = false, bool removable = false,
                      const std::string& fsType = "ext4") {
    ld::VolumeInfo volume;
    volume.mountPoint = mountPoint;
    volume.fsType = fsType;
    volume.usb = usb;
    volume.removable = removable;
    volume.canHoldLargeFiles = ld::CanHoldLargeFiles(fsType);
    volume.freeBytes = 1000;
    return volume;
}

// A detector over fake volumes, a fake catalogue and a recording game library.
struct CFakeWorld {
    std::vector<ld::VolumeInfo> volumes;
    std::map<int, ld::GameInfoItem> catalogue;
    std::map<std::string, std::string> shellFolders; // by macro-free id text
    std::vector<ld::GameItem> recorded;
    std::vector<std::string> installFolders;

    // The callbacks capture this, so the world must outlive any detector built from the
    // environment.
    CGameDetector::Environment Environment() {
        CGameDetector::Environment env;
        env.volumes = [this] { return volumes; };
        env.winePrefix = [] { return std::string(); };
        // Shell folders are looked up by the CSIDL number as text. The second argument is ignored.
        env.shellFolder = [this](int csidl, const std::string&) {
            auto found = shellFolders.find(std::to_string(csidl));
            return found == shellFolders.end() ? std::string() : found->second;
        };
        // An unknown gid gives a default item, which the detector treats as a game it does not
        // know.
        env.gameInfo = [this](int gid) {
            auto found = catalogue.find(gid);
            return found == catalogue.end() ? ld::GameInfoItem{} : found->second;
        };
        env.setGame = [this](const ld::GameItem& item) {
            recorded.push_back(item);
            return true;
        };
        env.installFolders = [this] { return installFolders; };
        // Three checks 1 ms apart keep the wait for the main window short in tests, and the pause
        // between families is removed.
        env.windowChecks = 3;
        env.windowCheckInterval = std::chrono::milliseconds(1);
        env.familyPause = std::chrono::milliseconds(0);
        return env;
    }
    // Each game's name is "Game " plus its gid, which is what the found items must carry as gname.
    void AddGame(int gid, const std::string& launcher, const std::string& gamescan = "") {
        ld::GameInfoItem item;
        item.gid = gid;
        item.name = "Game " + std::to_string(gid);
        item.launcher = launcher;
        item.gamescan = gamescan;
        catalogue[gid] = item;
    }
};

// Matching is case-sensitive. A '?' matches one character or none, so "a?c" accepts both "ac" and
// "abc", and "?" accepts the empty name. A '?' in the name is matched like any other character.
TEST(GameDetectorTest, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool expected;
    } cases[] = {
        {"*.lnk", "Game.lnk", true},
        {"*.lnk", "Game.lnk2", false},
        {"a?c", "ac", true},
        {"a?c", "abc", true},
        {"a?c", "abbc", false},
        {"A*", "abc", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"?", "", true},
        {"?", "a", true},
        {"??", "ab", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*?*", "abc", true},
        {"foo.exe", "foo.exe", true},
        {"foo.exe", "Foo.exe", false},
        {"*a", "baba", true},
        {"a*?", "a", true},
        {"*.exe", ".exe", true},
        {"a?b", "a?b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ld::WildcardMatch(c.pattern, c.name), c.expected) << c.pattern << " / " << c.name;
    // A pattern full of stars against a long name stays quick.
    EXPECT_FALSE(ld::WildcardMatch(std::string(2000, '*') + "b", std::string(2000, 'a')));
}

TEST(GameDetectorTest, FileWalksAreBreadthFirstAndSkipHiddenAndLinkedFolders) {
    ldtest::CTempDir dir;
    std::string root = dir.Path() + "walk";
    MakeFile(root + "/a/deep/game.exe");
    MakeFile(root + "/b/game.exe");
    MakeFile(root + "/.hidden/game.exe");
    MakeFile(root + "/skip/game.exe");
    MakeFile(root + "/readme.txt");
    // The symlink points back at the root, so a walk that followed it would never end.
    ASSERT_EQ(symlink(root.c_str(), (root + "/a/loop").c_str()), 0);

    // The walk is breadth-first, so b/game.exe at depth 2 wins over a/deep/game.exe at depth 3.
    // Hidden folders and the linked folder are not entered.
    EXPECT_EQ(ld::FindFile(root, "game.exe"), root + "/b/game.exe"); // the shallower one first
    EXPECT_EQ(ld::FindFile(root + "/", "*.txt"), root + "/readme.txt");
    EXPECT_EQ(ld::FindFile(root, ""), "");
    EXPECT_EQ(ld::FindFile(root + "/missing", "*"), "");

    // The skip list is given as "SKIP" but still excludes the folder named "skip", so the match
    // ignores case.
    std::vector<std::string> all = ld::FindFiles(root, "*.exe", {root + "/SKIP"});
    std::vector<std::string> expected = {root + "/b/game.exe", root + "/a/deep/game.exe"};
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);

    // Only the top-level folders are listed, without the hidden folder or the file.
    std::vector<std::string> folders = ld::ListSubfolders(root);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{root + "/a", root + "/b", root + "/skip"}));
}

TEST(GameDetectorTest, FixedDrivesLeaveOutRemovableUsbSmallAndFullVolumes) {
    std::vector<ld::VolumeInfo> volumes = {Volume("/"), Volume("/media/stick", true),
                                           Volume("/media/card", false, true),
                                           Volume("/boot/efi", false, false, "vfat"), Volume("/data")};
    volumes[4].freeBytes = 5000;
    volumes[0].readOnly = false;
    // USB and removable volumes never appear. Mount points other than "/" get a trailing slash.
    EXPECT_EQ(ld::ListFixedDrives(volumes, false, 0), (std::vector<std::string>{"/", "/boot/efi/", "/data/"}));
    // The second argument drops volumes that cannot hold large files, here the vfat one.
    EXPECT_EQ(ld::ListFixedDrives(volumes, true, 0), (std::vector<std::string>{"/", "/data/"}));
    // The minimum must be exceeded: volumes with exactly 1000 free bytes are left out, and /data
    // with 5000 stays.
    EXPECT_EQ(ld::ListFixedDrives(volumes, true, 1000), (std::vector<std::string>{"/data/"})); // more than the minimum
    volumes[4].readOnly = true;
    EXPECT_TRUE(ld::ListFixedDrives(volumes, true, 1000).empty());
}

TEST(GameDetectorTest, FolderScanRecordsGamesFoundInInstallFolders) {
    ldtest::CTempDir dir;
    std::string disk = dir.Path() + "disk";
    std::string stick = dir.Path() + "stick";
    std::string setup = dir.Path() + "setup/";
    MakeFile(disk + "/LDSoft/1234/Foo/bin/foo.exe");
    MakeFile(disk + "/LDSoft/abc/foo.exe");
    MakeFile(disk + "/LDSoft/Games/0012/x.exe");
    MakeFile(disk + "/LDSoft/77/other.exe"); // the launcher is not there
    MakeFile(disk + "/LDSoft/88/y.exe");     // a gid the catalogue does not know
    MakeFile(stick + "/LDSoft/55/z.exe");
    MakeFile(setup + "Games/66/w.exe");

    CFakeWorld world;
    world.volumes = {Volume(disk), Volume(stick, true)};
    // The empty install folder adds nothing.
    world.installFolders = {setup, ""};
    world.AddGame(1234, "foo.exe");
    world.AddGame(12, "x*.exe");
    world.AddGame(77, "seven.exe");
    world.AddGame(55, "z.exe");
    world.AddGame(66, "w.exe");
    CMessages messages;
    ld::SetMessageTarget(ld::EAppWindow::kMain, &messages);
    {
        CGameDetector detector(world.Environment());
        detector.StartFolderScan();
        detector.WaitForFolderScan();
    }
    ld::SetMessageTarget(ld::EAppWindow::kMain, nullptr);

    std::map<int, ld::GameItem> byGid;
    for (const ld::GameItem& item : world.recorded)
        byGid[item.gid] = item;
    // Only three games are recorded. 55 is on the USB stick, "abc" is not a gid, 77's launcher is
    // missing and 88 is not in the catalogue. "0012" reads as gid 12, and "x*.exe" matches as a
    // wildcard.
    ASSERT_EQ(byGid.size(), 3u);
    // The install path is the folder where the launcher was found, not the gid folder.
    EXPECT_EQ(byGid[1234].installpath, disk + "/LDSoft/1234/Foo/bin/");
    EXPECT_EQ(byGid[1234].exepath, disk + "/LDSoft/1234/Foo/bin/foo.exe");
    EXPECT_EQ(byGid[1234].gname, "Game 1234");
    EXPECT_EQ(byGid[1234].type, 0);
    EXPECT_EQ(byGid[1234].status, 0);
    EXPECT_TRUE(byGid[1234].exeparam.empty() && byGid[1234].setupath.empty());
    EXPECT_EQ(byGid[12].exepath, disk + "/LDSoft/Games/0012/x.exe");
    EXPECT_EQ(byGid[66].exepath, setup + "Games/66/w.exe");
    // Exactly one message is posted after a scan.
    EXPECT_EQ(messages.Numbers(), std::vector<uint32_t>{1149});
}

// The background scan waits for the main window; the walk the game library asks for when its
// file was lost runs at once, and hands the games back without recording them.
TEST(GameDetectorTest, FolderScanWithoutMainWindowScansNothingButFindInstalledGamesDoes) {
    ldtest::CTempDir dir;
    MakeFile(dir.Path() + "disk/LDSoft/1234/foo.exe");
    MakeFile(dir.Path() + "setup/Games/66/w.exe");
    CFakeWorld world;
    world.volumes = {Volume(dir.Path() + "disk")};
    world.installFolders = {dir.Path() + "setup"};
    world.AddGame(1234, "foo.exe");
    world.AddGame(66, "w.exe");
    // No message target is set for the main window here, so the background scan gives up after its
    // checks.
    CGameDetector detector(world.Environment());
    detector.RunFolderScan();
    EXPECT_TRUE(world.recorded.empty());

    std::vector<ld::GameItem> found = detector.FindInstalledGames();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].gid, 66); // install folders come before the drives
    EXPECT_EQ(found[0].exepath, dir.Path() + "setup/Games/66/w.exe");
    EXPECT_EQ(found[1].gid, 1234);
    EXPECT_EQ(found[1].installpath, dir.Path() + "disk/LDSoft/1234/");
    EXPECT_EQ(found[1].gname, "Game 1234");
    EXPECT_TRUE(world.recorded.empty());
}

TEST(GameDetectorTest, DesktopEntries) {
    struct Case {
        const char* text;
        bool ok;
        const char* target;
        const char* folder;
    } cases[] = {
        {"[Desktop Entry]\nExec=/opt/foo/foo %U\nPath=/opt/foo/\n", true, "/opt/foo/foo", "/opt/foo"},
        {"[Desktop Entry]\nExec=\"/opt/my game/run\" --x\n", true, "/opt/my game/run", ""},
        {"[Desktop Action x]\nExec=/nope\n[Desktop Entry]\nName=n\n", false, "", ""},
        {"[Desktop Entry]\nExec=env WINEPREFIX=\"/w\" wine C:\\\\\\\\windows\\\\\\\\command\\\\\\\\start.exe /Unix "
         "/w/dosdevices/c:/users/Public/Desktop/Foo\\\\ Game.lnk\nPath=/w/dosdevices/c:/Games/Foo\n",
         true, "/w/dosdevices/c:/users/Public/Desktop/Foo Game.lnk", "/w/dosdevices/c:/Games/Foo"},
        {"[Desktop Entry]\nExec=wine \"C:\\\\Games\\\\Foo\\\\foo.exe\"\n", true, "/p/dosdevices/c:/Games/Foo/foo.exe",
         ""},
        {"[Desktop Entry]\nExec=env A=1\n", false, "", ""},
    };
    // Only the [Desktop Entry] group counts. Field codes such as %U are dropped, quotes are
    // removed and a trailing slash is cut from Path. A "C:" path after wine is placed under the
    // prefix given as the second argument. An env line that sets variables but names no program
    // gives false.
    for (const Case& c : cases) {
        std::string target;
        std::string folder;
        ASSERT_EQ(CGameDetector::ReadDesktopEntry(c.text, "/p", &target, &folder), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(target, c.target) << c.text;
        EXPECT_EQ(folder, c.folder) << c.text;
    }
}

TEST(GameDetectorTest, FindInstalledGameTestsTheShortcutFoldersUpwards) {
    ldtest::CTempDir dir;
    std::string desktop = dir.Path() + "Desktop";
    std::string apps = dir.Path() + "apps";
    std::string games = dir.Path() + "Games";
    MakeFile(games + "/Foo/bin/foo.exe");
    MakeFile(games + "/Bar/data/bar.exe");
    MakeFile(desktop + "/foo.desktop", "[Desktop Entry]\nExec=" + games + "/Foo/bin/foo.exe\n");
    // The target lies outside the working folder: the folder plus the launcher's name is tried.
    MakeFile(apps + "/sub/bar.desktop", "[Desktop Entry]\nExec=/usr/bin/launch-bar\nPath=" + games + "/Bar/data\n");

    CFakeWorld world;
    world.shellFolders[std::to_string(ld::kCsidlDesktopDirectory)] = desktop;
    world.shellFolders[std::to_string(ld::kCsidlPrograms)] = apps;
    world.AddGame(1, "foo.exe", "FileExists:<|bin\\foo.exe>");
    world.AddGame(2, "bin\\bar.exe", "DirExists:<|data>&FileExists:<|data\\bar.exe>");
    world.AddGame(3, "baz.exe", "FileExists:<|baz.exe>");
    world.AddGame(4, "foo.exe", "RegExists:<HKLM\\Software\\Foo>&FileExists:<|bin\\foo.exe>");
    CGameDetector detector(world.Environment());

    std::string folder;
    std::string program;
    // Without Refresh there is no macro table, so the lookup fails even though the shortcut
    // exists.
    EXPECT_FALSE(detector.FindInstalledGame(1, &folder, &program)); // no macro table before the refresh
    detector.Refresh();
    // The shortcut target is games/Foo/bin/foo.exe. The bin folder fails the rule, which asks for
    // bin\foo.exe beneath it, and games/Foo passes. The program is then given relative to that
    // folder, with forward slashes.
    ASSERT_TRUE(detector.FindInstalledGame(1, &folder, &program));
    EXPECT_EQ(folder, games + "/Foo");
    EXPECT_EQ(program, "bin/foo.exe");

    // The target /usr/bin/launch-bar lies outside the working folder, so games/Bar/data/bar.exe is
    // tried. The data folder fails DirExists <|data>, and games/Bar passes with data/bar.exe.
    ASSERT_TRUE(detector.FindInstalledGame(2, &folder, &program));
    EXPECT_EQ(folder, games + "/Bar");
    EXPECT_EQ(program, "data/bar.exe");

    EXPECT_FALSE(detector.FindInstalledGame(3, &folder, &program));
    // The environment gives an empty Wine prefix, so the registry part of the rule cannot hold.
    EXPECT_FALSE(detector.FindInstalledGame(4, &folder, &program));  // no registry without a Wine prefix
    EXPECT_FALSE(detector.FindInstalledGame(99, &folder, &program)); // unknown gid: empty rule

    // The folder argument may end with a slash; the rule is checked with the folder as given.
    EXPECT_TRUE(detector.EvaluateRule("FileExists:<|bin\\foo.exe>", games + "/Foo/"));
    EXPECT_FALSE(detector.EvaluateRule("FileExists:<|bin\\foo.exe>", games));
}

TEST(GameDetectorTest, MacroTableIsFilledOnceFromTheShellFolders) {
    CFakeWorld world;
    world.shellFolders[std::to_string(ld::kCsidlProgramFiles)] = "/pf/";
    world.shellFolders[std::to_string(ld::kCsidlDesktopDirectory)] = "/home/u/Desktop";
    CGameDetector detector(world.Environment());
    detector.Refresh();
    // The Windows folder added after the first Refresh never shows up, because the table is filled
    // only once. The trailing slash of "/pf/" is cut off.
    world.shellFolders[std::to_string(ld::kCsidlWindows)] = "/win";
    detector.Refresh();
    std::map<std::string, std::string> expected = {{"programfiles", "/pf"}, {"userdesktop", "/home/u/Desktop"}};
    EXPECT_EQ(detector.Macros(), expected);
}

} // namespace

namespace {

// The folder macros come from the shell folders: XDG folders for what a desktop has, the Wine
// prefix's drive_c for Windows-only folders, nothing where neither exists.
TEST(GameDetectorTest, ShellFoldersMapToXdgFoldersAndThePrefix) {
    ldtest::CTempDir dir;
    std::string home = dir.Path() + "home";
    std::string prefix = dir.Path() + "wine";
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(prefix + "/drive_c/users/someone");
    // The desktop path is given relative to $HOME and the templates path is absolute with a
    // trailing slash. The comment line and the line without "=" must be skipped.
    ldtest::WriteFile(home + "/.config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                      "XDG_TEMPLATES_DIR=\"/srv/templates/\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Public\"\nbroken\n");
    ld::CShellFolders::Places places;
    places.home = home;
    places.configHome = home + "/.config";
    places.dataHome = home + "/.local/share";
    ld::CShellFolders plain(places);
    // Adding a prefix changes only the folders that have a Windows place under drive_c. The user
    // folder is taken from drive_c/users.
    places.winePrefix = prefix;
    ld::CShellFolders wine(places);

    struct Case {
        int csidl;
        std::string withoutPrefix;
        std::string withPrefix;
    } cases[] = {
        {ld::kCsidlDesktopDirectory, home + "/桌面", home + "/桌面"},
        {ld::kCsidlTemplates, "/srv/templates", "/srv/templates"},
        {ld::kCsidlPrograms, home + "/.local/share/applications", home + "/.local/share/applications"},
        {ld::kCsidlCommonPrograms, "/usr/share/applications", "/usr/share/applications"},
        {ld::kCsidlStartup, home + "/.config/autostart", home + "/.config/autostart"},
        {ld::kCsidlAppData, home + "/.config", prefix + "/drive_c/users/someone/AppData/Roaming"},
        {ld::kCsidlCommonDocuments, home + "/Public", prefix + "/drive_c/users/Public/Documents"},
        {ld::kCsidlProgramFiles, "", prefix + "/drive_c/Program Files"},
        {ld::kCsidlSystem, "", prefix + "/drive_c/windows/system32"},
        {ld::kCsidlCommonDesktopDirectory, "", prefix + "/drive_c/users/Public/Desktop"},
        {99, "", ""},
    };
    // Folders with no mapping, such as CSIDL 99, give an empty path, both with the prefix and
    // without it.
    for (const Case& c : cases) {
        EXPECT_EQ(plain.Path(c.csidl), c.withoutPrefix) << c.csidl;
        EXPECT_EQ(wine.Path(c.csidl), c.withPrefix) << c.csidl;
    }
}

} // namespace
