// The game library against real files in a temporary folder: load rules, write-through, order,
// removal of files through the trash, shortcuts and the user game list requests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/UsageEvents.h"
#include "library/GameInstallManager.h"
#include "library/UserGameList.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/Shortcut.h"
#include "platform/Trash.h"
#include "support/FaultServer.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace ld {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";

std::string Store(const std::string& games) {
    return std::string(kHead) + "<MANAGER>\n" + games + "</MANAGER>\n";
}

// Builds one element with a four-space indent and the attributes in the order the library writes
// them. The name is "G" plus the id, so GameLine(7, 1) carries gname="G7". Values are pasted in
// without escaping, so callers pass only plain text.
std::string GameLine(int gid, int type, int status = 0, const std::string& installpath = "",
                     const std::string& setupath = "") {
    return "    <game status=\"" + std::to_string(status) + "\" gid=\"" + std::to_string(gid) + "\" type=\"" +
           std::to_string(type) + "\" gname=\"G" + std::to_string(gid) + "\" exeparam=\"\" installpath=\"" +
           installpath + "\" exepath=\"\" setupath=\"" + setupath + "\"/>\n";
}

// Records usage events while it lives.
class CEventLog {
public:
    // The sink is process-wide, so only one log should live at a time. The destructor clears the
    // sink so that nothing calls into a destroyed log.
    CEventLog() {
        SetUsageEventSink([this](int code, int id) {
            // The lock covers calls that arrive from threads other than the test's own.
            std::lock_guard lock(m_lock);
            m_events.emplace_back(code, id);
        });
    }
    ~CEventLog() { SetUsageEventSink(nullptr); }
    // Returns a snapshot taken under the lock, so comparisons never see a half-appended vector.
    std::vector<std::pair<int, int>> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, int>> m_events;
};

// A library over its own Games.dat and sgame.xml, with a catalogue, folder scan, sign-in and
// service table of the test's making.
class GameLibrary : public ::testing::Test {
protected:
    CLibraryHooks Hooks() {
        CLibraryHooks hooks;
        hooks.gameInfo = [this](int gid) {
            ++m_infoLookups;
            auto it = m_catalogue.find(gid);
            return it == m_catalogue.end() ? GameInfoItem{} : it->second;
        };
        hooks.startFolderScan = [this] { ++m_scans; };
        hooks.authCode = [this] { return m_authCode; };
        hooks.service = [this](const std::string& key) {
            if (key == "SGameInfoXml") return m_dir / "sgame.xml";
            // count() before operator[] keeps a lookup of an unknown key from inserting an empty
            // entry.
            return m_services.count(key) ? m_services[key] : std::string();
        };
        return hooks;
    }

    // Empty content leaves whatever Games.dat is already on disk, or none at all. A fresh Open()
    // therefore rereads what an earlier library saved. A failed load is only an EXPECT, so the
    // library is still returned for further checks.
    std::unique_ptr<CGameInstallManager> Open(const std::string& content = "") {
        if (!content.empty()) ldtest::WriteFile(GamesDat(), content);
        auto library = std::make_unique<CGameInstallManager>(Hooks());
        EXPECT_TRUE(library->Load(GamesDat())) << library->LastError();
        return library;
    }

    std::string GamesDat() const { return m_dir / "Games.dat"; }
    std::string Text() const { return ldtest::ReadFile(GamesDat()); }
    // Ids in the library's list order, which the order checks compare against.
    static std::vector<int> Gids(CGameInstallManager& library) {
        std::vector<int> gids;
        for (const GameItem& game : library.GetGames())
            gids.push_back(game.gid);
        return gids;
    }
    // Background work is shared across managers, hence the static call. Waiting here lets trash
    // moves and requests started by one test finish before the next test begins.
    void TearDown() override { EXPECT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000)); }

    ldtest::CTempDir m_dir;
    std::map<int, GameInfoItem> m_catalogue;
    std::map<std::string, std::string> m_services;
    std::string m_authCode;
    // Atomic because the hooks may be called from worker threads.
    std::atomic<int> m_scans{0};
    std::atomic<int> m_infoLookups{0};
};

TEST_F(GameLibrary, DamagedFileIsKeptAsideAndAnEmptyStoreStarts) {
    // Cutting the store to 90 characters ends it inside the first game element, which makes the
    // XML unreadable.
    const std::string damaged = Store(GameLine(7, 0)).substr(0, 90);
    auto library = Open(damaged);
    EXPECT_EQ(Text(), std::string(kHead) + "<MANAGER/>\n");
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad"), damaged);
    EXPECT_TRUE(library->GetGames().empty());
    EXPECT_EQ(m_scans, 1);

    // A second damaged file does not overwrite the first copy.
    library = Open("<MANAGER><game gid=");
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad"), damaged);
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad.1"), "<MANAGER><game gid=");

    // A missing file is simply created; nothing is set aside.
    fs::remove(GamesDat());
    fs::remove(GamesDat() + ".bad");
    library = Open();
    EXPECT_EQ(Text(), std::string(kHead) + "<MANAGER/>\n");
    EXPECT_FALSE(FileExists(GamesDat() + ".bad"));
}

TEST_F(GameLibrary, DuplicatesKeepTheFirstElementAndTheFileIsRewritten) {
    // The second gid 7, with type 0, is dropped. The first, with type 1, is kept, and the
    // rewritten file no longer holds the duplicate.
    auto library = Open(Store(GameLine(7, 1) + GameLine(8, 1) + GameLine(7, 0) + GameLine(9, 1)));
    EXPECT_EQ(Gids(*library), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(library->GetGame(7).type, 1);
    EXPECT_EQ(Text(), Store(GameLine(7, 1) + GameLine(8, 1) + GameLine(9, 1)));
    EXPECT_EQ(m_scans, 0);
}

TEST_F(GameLibrary, AttributesThatAreMissingOrNotNumbersReadAsZeroOrEmpty) {
    // "12abc" reads as 12 and " -3x" as -3, so leading blanks are skipped and a sign is kept. "x"
    // and an empty status read as 0.
    auto library =
        Open(Store("<game gid=\"12abc\" type=\" -3x\"/><game gid=\"x\" status=\"\" type=\"1\" gname=\"n\"/>"));
    std::vector<GameItem> games = library->GetGames();
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].gid, 12);
    EXPECT_EQ(games[0].type, -3);
    EXPECT_EQ(games[0].gname, "");
    EXPECT_EQ(games[1].gid, 0);
    EXPECT_EQ(games[1].status, 0);
    // An item without an id never takes over the entry read without one.
    ASSERT_TRUE(library->SetGame({.gid = 0, .type = 1, .gname = "new"}));
    EXPECT_EQ(library->GetGames()[1].gname, "n");
    EXPECT_EQ(library->GetGames()[2].gid, GameItem::kFirstLocalGid);
}

TEST_F(GameLibrary, RemovalMarkersMoveFoldersToTheTrashExceptForUserAddedGames) {
    // Status 2 marks an entry for removal. Entries 15 (type 0, subfolder), 16 (type 3, folder
    // named after its gid) and 17 (type 1) cover the cases. Entry 18 is an ordinary game.
    const std::string games = m_dir / "LDSoft/Games/";
    for (const char* sub : {"15/Game/", "16/", "17/Keep/"})
        ASSERT_TRUE(CreateFolder(games + sub));
    ldtest::WriteFile(games + "15/Game/game.bin", "data");
    const std::string file = Store(GameLine(15, 0, 2, games + "15/Game/") + GameLine(16, 3, 2, games + "16/") +
                                   GameLine(17, 1, 2, games + "17/Keep/") + GameLine(18, 0, 0));
    auto library = Open(file);
    // Moves to the trash run in the background, so the checks wait for them first.
    ASSERT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000));
    EXPECT_EQ(Gids(*library), (std::vector<int>{18}));
    EXPECT_FALSE(fs::exists(games + "15/Game"));
    EXPECT_FALSE(fs::exists(games + "16")); // named after its gid: the folder itself goes
    EXPECT_TRUE(fs::exists(games + "17/Keep"));
    EXPECT_EQ(Text(), file); // the markers stay
    // The trash follows the freedesktop layout: contents under files/ and a .trashinfo record
    // under info/ whose Path has no trailing slash.
    EXPECT_EQ(ldtest::ReadFile(HomeTrashDir() + "/files/Game/game.bin"), "data");
    std::string info = ldtest::ReadFile(HomeTrashDir() + "/info/Game.trashinfo");
    EXPECT_NE(info.find("Path=" + games + "15/Game\n"), std::string::npos) << info;
    EXPECT_EQ(m_scans, 1); // one entry listed
}

TEST_F(GameLibrary, RemovalFoldersThatCouldNeverBeAGamesAreRefused) {
    // The folder root, /tmp, relative paths, home, the client data folder, home's parent and a
    // path that climbs out with ".." are refused. Deeper absolute paths are accepted, with or
    // without a trailing slash.
    const std::pair<std::string, bool> cases[] = {
        {"/", false},
        {"/tmp", false},
        {"relative/games/1", false},
        {HomeDir(), false},
        {ClientDataDir(), false},
        {"/srv/games/../../etc", false},
        {fs::path(HomeDir()).parent_path().string(), false},
        {HomeDir() + "/Games/LDSoft/Games/3", true},
        {"/srv/games/12/", true},
    };
    for (const auto& [folder, ok] : cases)
        EXPECT_EQ(IsRemovableGameFolder(folder), ok) << folder;
    // A path whose last part equals the gid loses its trailing slash. Deeper paths, and parts such
    // as "3x" that only begin with the gid, come back unchanged. An empty path gives "".
    EXPECT_EQ(PendingRemovalFolder({.gid = 3, .installpath = "/g/Games/3/"}), "/g/Games/3");
    EXPECT_EQ(PendingRemovalFolder({.gid = 3, .installpath = "/g/Games/3/Name/"}), "/g/Games/3/Name/");
    EXPECT_EQ(PendingRemovalFolder({.gid = 3, .installpath = "/g/Games/3x/"}), "/g/Games/3x/");
    EXPECT_EQ(PendingRemovalFolder({.gid = 3}), "");
}

TEST_F(GameLibrary, TypeCorrectionFollowsTheCatalogue) {
    // Only gid 1 changes, from type 1 to 0. Gid 2 (upper-case launcher), gid 3 (no md5) and gid 4
    // (type 4) keep their types.
    m_catalogue[1] = {.gid = 1, .name = "a", .launcher = "a.exe", .md5 = "00"};
    m_catalogue[2] = {.gid = 2, .name = "b", .launcher = "B.EXE", .md5 = "00"};
    m_catalogue[3] = {.gid = 3, .name = "c", .launcher = "c.exe"};
    m_catalogue[4] = {.gid = 4, .name = "d", .launcher = "d.exe", .md5 = "00"};
    CEventLog events;
    auto library = Open(Store(GameLine(1, 1) + GameLine(2, 1) + GameLine(3, 3) + GameLine(4, 4)));
    std::vector<int> types;
    for (const GameItem& game : library->GetGames())
        types.push_back(game.type);
    EXPECT_EQ(types, (std::vector<int>{0, 1, 3, 4}));
    // The correction records the same event code, 2, that SetGame records. The corrected type is
    // written back to the file.
    EXPECT_EQ(events.Events(), (std::vector<std::pair<int, int>>{{2, 1}}));
    EXPECT_NE(Text().find("<game status=\"0\" gid=\"1\" type=\"0\""), std::string::npos);
}

TEST_F(GameLibrary, SetGameWritesTheAttributesInTheirOrderAndUpdatesInPlace) {
    CEventLog events;
    auto library = Open();
    GameItem game{.gid = 5,
                  .type = 0,
                  .gname = "游戏 <&\">",
                  .exeparam = "-w",
                  .installpath = "/g/5/",
                  .exepath = "/g/5/a.exe",
                  .setupath = "/g/5.rar"};
    ASSERT_TRUE(library->SetGame(game));
    const std::string added =
        "    <game status=\"0\" gid=\"5\" type=\"0\" gname=\"游戏 &lt;&amp;&quot;&gt;\" exeparam=\"-w\" "
        "installpath=\"/g/5/\" exepath=\"/g/5/a.exe\" setupath=\"/g/5.rar\"/>\n";
    EXPECT_EQ(Text(), Store(added));

    ASSERT_TRUE(library->SetGame({.gid = 0, .type = 1, .gname = "x"}));
    ASSERT_TRUE(library->SetGame({.gid = -4, .type = 1, .gname = "y"}));
    // Gid 0 and the negative gid each take the next free local id in turn: 16777216, then
    // 16777217.
    EXPECT_EQ(Gids(*library), (std::vector<int>{5, 16777216, 16777217}));

    // An update keeps the element's place and the order its attributes already have.
    ldtest::WriteFile(GamesDat(),
                      Store("    <game gid=\"5\" type=\"0\" status=\"0\" gname=\"old\"/>\n" + GameLine(6, 1)));
    library = Open();
    game.gname = "new";
    ASSERT_TRUE(library->SetGame(game));
    // Existing attributes keep their order and get new values. Missing ones are appended in the
    // standard order, and the element stays ahead of gid 6.
    EXPECT_EQ(Text(), Store("    <game gid=\"5\" type=\"0\" status=\"0\" gname=\"new\" exeparam=\"-w\" "
                            "installpath=\"/g/5/\" exepath=\"/g/5/a.exe\" setupath=\"/g/5.rar\"/>\n" +
                            GameLine(6, 1)));
    EXPECT_EQ(library->GetGame(5).gname, "new");
    // One code-2 event per SetGame call, the update included.
    EXPECT_EQ(events.Events(), (std::vector<std::pair<int, int>>{{2, 5}, {2, 16777216}, {2, 16777217}, {2, 5}}));
}

TEST_F(GameLibrary, ChangesFailWithTheirTextsWhenTheFileCannotTakeThem) {
    auto library = Open(Store(GameLine(5, 1)));
    // The file is broken after the load. SetGame rereads the file before changing it, so it fails
    // with the load error.
    ldtest::WriteFile(GamesDat(), "not xml");
    EXPECT_FALSE(library->SetGame({.gid = 6, .type = 1}));
    EXPECT_EQ(library->LastError(), "load file error, file=" + GamesDat());

    // The library still lists gid 5, but the file no longer has its element, so updating it fails
    // to find the node.
    ldtest::WriteFile(GamesDat(), Store(""));
    EXPECT_FALSE(library->SetGame({.gid = 5, .type = 0}));
    EXPECT_EQ(library->LastError(), "get nodes value error");
}

TEST_F(GameLibrary, SavesAreAtomic) {
    auto library = Open(Store(GameLine(5, 1)));
    const std::string before = Text();
    {
        ldtest::CFileSizeLimit full(before.size() + 10); // the new file cannot be written whole
        EXPECT_FALSE(library->SetGame({.gid = 6, .type = 1, .gname = std::string(200, 'x')}));
    }
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(library->LastError(), "save file error, file=" + GamesDat());
    // Nothing but the two copies of each store and the library's last good generation (the
    // unchanged file) remains in the folder.
    std::vector<std::string> names;
    // The names are sorted because directory_iterator order is unspecified. The list shows that no
    // partly written file is left behind.
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Games.dat", "Games.dat.copy", "Games.dat.last", "sgame.xml",
                                               "sgame.xml.copy"}));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), before);
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".copy"), before);
}

TEST_F(GameLibrary, GetGameFillsAMissingNameFromTheCatalogueOnly) {
    m_catalogue[5] = {.gid = 5, .name = "五"};
    m_catalogue[16777216] = {.gid = 16777216, .name = "never"};
    auto library = Open(Store("<game gid=\"5\" type=\"0\"/><game gid=\"16777216\" type=\"1\"/>"));
    // Loading may already have consulted the catalogue, so the count restarts here.
    m_infoLookups = 0;
    EXPECT_EQ(library->GetGame(5).gname, "五");
    EXPECT_NE(Text().find("gname=\"五\""), std::string::npos);
    EXPECT_EQ(library->GetGame(16777216).gname, "");
    EXPECT_EQ(m_infoLookups, 1);
    EXPECT_TRUE(library->GetGame(99).Empty());
    // An unknown gid gives an empty item whose type is -1.
    EXPECT_EQ(library->GetGame(99).type, -1);
}

TEST_F(GameLibrary, GetGamesIsACopy) {
    auto library = Open(Store(GameLine(1, 1) + GameLine(2, 1)));
    std::vector<GameItem> copy = library->GetGames();
    // The copy taken before the removal keeps both games.
    ASSERT_TRUE(library->DelGame(1));
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(Gids(*library), (std::vector<int>{2}));
}

TEST_F(GameLibrary, DelGameRemovesTheEntryAndTheFilesOfClientGamesOnly) {
    const std::string root = m_dir / "LDSoft/Games/";
    for (const char* sub : {"1/", "2/", "3/"})
        ldtest::WriteFile((CreateFolder(root + sub), root + sub + "pkg.rar"), "p");
    CEventLog events;
    auto library = Open(Store(GameLine(1, 0, 0, "", root + "1/pkg.rar") + GameLine(2, 1, 0, "", root + "2/pkg.rar") +
                              GameLine(3, 3, 0, "", root + "3/pkg.rar")));
    // An unknown gid fails with the message below and records no event.
    EXPECT_FALSE(library->DelGame(42));
    EXPECT_EQ(library->LastError(), "can't find gameid");
    for (int gid : {1, 2, 3})
        EXPECT_TRUE(library->DelGame(gid)) << gid;
    ASSERT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000));
    // Types 0 and 3 lose their whole gid folder. Type 1 is user-added and keeps its files.
    EXPECT_FALSE(fs::exists(root + "1"));
    EXPECT_TRUE(fs::exists(root + "2/pkg.rar")); // the user's own files stay
    EXPECT_FALSE(fs::exists(root + "3"));
    EXPECT_TRUE(library->GetGames().empty());
    EXPECT_EQ(Text(), std::string(kHead) + "<MANAGER/>\n");
    // Each successful DelGame records code 3 with its gid.
    EXPECT_EQ(events.Events(), (std::vector<std::pair<int, int>>{{3, 1}, {3, 2}, {3, 3}}));
    // Nobody is signed in: no request, and the removal still succeeded.
    EXPECT_EQ(library->LastError(), "UserDelGame error , params is illegal");
}

TEST_F(GameLibrary, DelGameHandsTheFilesToTheInstalledRemoval) {
    std::vector<std::pair<int, int>> removed; // gid, type
    SetGameFileRemoval([&removed](const GameItem& item) { removed.emplace_back(item.gid, item.type); });
    const std::string root = m_dir / "LDSoft/Games/";
    ldtest::WriteFile((CreateFolder(root + "1/"), root + "1/pkg.rar"), "p");
    auto library = Open(Store(GameLine(1, 0, 0, "", root + "1/pkg.rar") + GameLine(2, 1, 0, "", root + "2/pkg.rar")));
    EXPECT_TRUE(library->DelGame(1));
    EXPECT_TRUE(library->DelGame(2));
    SetGameFileRemoval(nullptr);
    // Only the client game's files are handed over, and the library did not trash them itself.
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{1, 0}}));
    // Waiting first means any trash move the library had started would have finished before the
    // check.
    ASSERT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000));
    EXPECT_TRUE(fs::exists(root + "1/pkg.rar"));
}

TEST_F(GameLibrary, MoveGameReordersListAndFile) {
    struct Case {
        int from, to;
        std::vector<int> order;
    };
    // Each case takes the item at index `from` out and inserts it at `to`. For {2, 0}, gid 3
    // leaves [1,2,3] and goes to the front, giving [3,1,2].
    const Case cases[] = {{2, 0, {3, 1, 2}}, {0, 2, {2, 3, 1}}, {1, 2, {1, 3, 2}}, {1, 0, {2, 1, 3}}};
    for (const Case& c : cases) {
        auto library = Open(Store(GameLine(1, 1) + GameLine(2, 1) + GameLine(3, 1)));
        ASSERT_TRUE(library->MoveGame(c.from, c.to));
        EXPECT_EQ(Gids(*library), c.order) << c.from << "->" << c.to;
        // Reopening shows that the file order matches the list order.
        EXPECT_EQ(Gids(*Open()), c.order) << c.from << "->" << c.to;
    }
    auto library = Open(Store(GameLine(1, 1) + GameLine(2, 1)));
    const std::string before = Text();
    // Refused cases: equal indexes, negatives, and any index equal to or past the size. For two
    // items, 2 counts as out of range for `to`.
    for (auto [from, to] : {std::pair{1, 1}, {-1, 0}, {0, -1}, {0, 2}, {5, 0}}) {
        EXPECT_FALSE(library->MoveGame(from, to));
        EXPECT_EQ(library->LastError(), "Invalid Parameter");
    }
    EXPECT_EQ(Gids(*library), (std::vector<int>{1, 2}));
    EXPECT_EQ(Text(), before);
}

TEST_F(GameLibrary, MoveGameLeavesRemovalMarkersAlone) {
    const std::string marker = GameLine(9, 1, 2, "/nowhere/9/");
    // The removal marker is hidden from the list, so indexes 1 and 0 name gids 2 and 1. The marker
    // keeps its first place in the file.
    auto library = Open(Store(marker + GameLine(1, 1) + GameLine(2, 1)));
    ASSERT_TRUE(library->MoveGame(1, 0));
    EXPECT_EQ(Text(), Store(marker +
                            "    <game status=\"0\" gid=\"2\" type=\"1\" gname=\"G2\" exeparam=\"\" installpath=\"\" "
                            "exepath=\"\" setupath=\"\"/>\n" +
                            GameLine(1, 1)));
}

TEST_F(GameLibrary, NewLocalGidTakesTheFirstFreeIdFromTwoToTheTwentyFour) {
    // Gid 3 lies below the local range and is ignored. 16777217 is the first gap between the taken
    // ids.
    auto library = Open(Store(GameLine(16777216, 1) + GameLine(16777218, 1) + GameLine(3, 0)));
    // NewLocalGid only reports an id. SetGame with gid 0 takes that id, so the next free one is
    // 16777219.
    EXPECT_EQ(library->NewLocalGid(), 16777217);
    ASSERT_TRUE(library->SetGame({.gid = 0, .type = 1}));
    EXPECT_EQ(library->NewLocalGid(), 16777219);
}

TEST_F(GameLibrary, ShortcutsAreDesktopEntriesInTheUsersDesktopFolder) {
    // The desktop folder comes from user-dirs.dirs, with $HOME expanded to the home folder.
    ldtest::WriteFile(ConfigHome() + "/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    auto library =
        Open(Store("<game gid=\"1\" type=\"0\" gname=\"A/B\" exeparam=\"-x\" exepath=\"/g/1/Game Dir/run.exe\"/>"
                   "<game gid=\"2\" type=\"4\" gname=\"网页\" exepath=\"http://w.example/2.swf\"/>"));
    const std::string desktop = HomeDir() + "/桌面/";
    ASSERT_TRUE(library->CreateShortcut(1));
    // The '/' in the name becomes '_' in the file name only. The path with a space is quoted in
    // Exec, and Path is the exe's folder.
    EXPECT_EQ(ldtest::ReadFile(desktop + "A_B.desktop"),
              "[Desktop Entry]\nVersion=1.0\nName=A/B\nType=Application\nExec=wine \"/g/1/Game Dir/run.exe\"\n"
              "Path=/g/1/Game Dir\nTerminal=false\n");
    ASSERT_TRUE(library->CreateShortcut(2));
    // Type 4 with a URL exe path becomes a Link entry.
    EXPECT_EQ(ldtest::ReadFile(desktop + "网页.desktop"),
              "[Desktop Entry]\nVersion=1.0\nName=网页\nType=Link\nURL=http://w.example/2.swf\n");
    // Gid 3 is not in the library, so no shortcut is made.
    EXPECT_FALSE(library->CreateShortcut(3));
    // The config file is removed so later tests see the default desktop folder.
    fs::remove(ConfigHome() + "/user-dirs.dirs");
}

TEST_F(GameLibrary, UserListRequestsReachTheDataService) {
    ldtest::CFaultServer server;
    // Only the add path is served. The del path answers 404.
    server.AddFile("/interface/userdata/gamesync/add", "{\"errcode\":1}");
    m_services["UserAddGame"] = server.Url("/interface/userdata/gamesync/add");
    m_services["UserDelGame"] = server.Url("/interface/userdata/gamesync/del");
    auto library = Open(Store(GameLine(7, 1)));

    // An empty code or gid 0 is refused before any request is sent.
    EXPECT_FALSE(library->UserAddGame(7, ""));
    EXPECT_EQ(library->LastError(), "UserAddGame error , params is illegal");
    EXPECT_FALSE(library->UserDelGame(0, "code"));
    EXPECT_EQ(library->LastError(), "UserDelGame error , params is illegal");

    // The code is percent-encoded as UTF-8: '+' becomes %2B, space %20, '/' %2F and 'é' %C3%A9.
    EXPECT_TRUE(library->UserAddGame(7, "a+b c/é"));
    m_authCode = "tok";
    EXPECT_TRUE(library->DelGame(7)); // a 404 answer is not reported
    ASSERT_TRUE(CGameInstallManager::WaitForBackgroundWork(10000));
    std::vector<std::string> paths;
    for (const auto& request : server.Requests())
        paths.push_back(request.path);
    // Requests run in the background and may arrive in any order, so the paths are sorted before
    // comparing.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/interface/userdata/gamesync/add?authcode=a%2Bb%20c%2F%C3%A9&gid=7",
                                               "/interface/userdata/gamesync/del?authcode=tok&gid=7"}));
}

TEST_F(GameLibrary, ConcurrentChangesAllReachTheFile) {
    auto library = Open(Store(GameLine(1, 1) + GameLine(2, 1)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&library, t] {
            for (int i = 0; i < 20; ++i) {
                // The four threads use disjoint gids 100 to 179. Together with gids 1 and 2 that
                // makes 82 entries.
                library->SetGame({.gid = 100 + t * 20 + i, .type = 1});
                library->GetGame(1);
                library->GetGames();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(library->GetGames().size(), 82u);
    // A fresh load sees all 82, so no concurrent save overwrote another's entry.
    EXPECT_EQ(Open()->GetGames().size(), 82u);
}

} // namespace
} // namespace ld
