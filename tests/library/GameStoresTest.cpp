// The store base and the tool, guide and web-game stores against real files in a temporary folder.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/ServiceTable.h"
#include "app/UsageEvents.h"
#include "library/BaseManager.h"
#include "library/GameInstallManager.h"
#include "library/RaiderManager.h"
#include "library/ToolManager.h"
#include "library/WebGameManager.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace ld {
namespace {

// The XML declaration every store file begins with.
constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";

// Wraps element lines in the MANAGER root, the layout the stores write.
std::string Store(const std::string& items) {
    return std::string(kHead) + "<MANAGER>\n" + items + "</MANAGER>\n";
}

TEST(StoreBase, LoadCreatesAnEmptyStoreAndTheBaseLoadsNothing) {
    ldtest::CTempDir dir;
    CbaseManager base;
    // Loading a file that does not exist creates it with an empty MANAGER root. The base store
    // still returns false with "LoadIntoMem error", because it reads no items itself.
    EXPECT_FALSE(base.Load(dir / "x.dat"));
    EXPECT_EQ(base.LastError(), "LoadIntoMem error");
    EXPECT_EQ(ldtest::ReadFile(dir / "x.dat"), std::string(kHead) + "<MANAGER/>\n");
    EXPECT_EQ(base.FilePath(), dir / "x.dat");

    // The file cannot be created when its folder is missing.
    EXPECT_FALSE(base.Load(dir / "missing/folder/x.dat"));
    EXPECT_EQ(base.LastError(), "create xml error");

    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* e = doc.NewElement("game");
    // Writing an attribute fails with an error text when the node, the name or the value is null.
    // An empty string counts as a value.
    EXPECT_FALSE(base.WriteInt(nullptr, "gid", 1));
    EXPECT_EQ(base.LastError(), "node or attname is null");
    EXPECT_FALSE(base.WriteText(e, "gname", nullptr));
    EXPECT_EQ(base.LastError(), "node or attname or value is null");
    EXPECT_TRUE(base.WriteText(e, "gname", ""));
    EXPECT_EQ(base.LastError(), "node or attname or value is null"); // a success clears nothing
    doc.DeleteNode(e);
}

TEST(StoreBase, IntegersReadLikeAtoi) {
    // Parsing follows atoi: leading spaces and a sign are accepted, reading stops at the first
    // non-digit, a null or non-numeric start gives 0, and values past the int range clamp to its
    // limits. The lowest value is written as -2147483647 - 1 to keep it an int literal.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 0},
        {"", 0},
        {"12", 12},
        {"  -7", -7},
        {"+5x", 5},
        {"x5", 0},
        {"3.9", 3},
        {"-", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(CbaseManager::ParseAtoi(text), value) << (text ? text : "null");
}

TEST(StoreBase, RemoveItemByGidRemovesTheFirstMatchOnly) {
    ldtest::CTempDir dir;
    // "03" parses as 3 too, so two game elements share gid 3 here.
    ldtest::WriteFile(dir / "s.xml", Store("<game gid=\"3\" n=\"a\"/><game gid=\"03\" n=\"b\"/><other gid=\"4\"/>"));
    CbaseManager base;
    base.RemoveItemByGid(dir / "s.xml", 3);
    // Only the first gid-3 game is removed, and the file is written back with each element
    // indented by four spaces.
    EXPECT_EQ(ldtest::ReadFile(dir / "s.xml"), Store("    <game gid=\"03\" n=\"b\"/>\n    <other gid=\"4\"/>\n"));
    base.RemoveItemByGid(dir / "s.xml", 4); // only elements named "game" follow the first
    EXPECT_NE(ldtest::ReadFile(dir / "s.xml").find("other"), std::string::npos);
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Records every usage event as (code, id) so each test can check the exact sequence.
        SetUsageEventSink([this](int code, int id) { m_events.emplace_back(code, id); });
    }
    void TearDown() override { SetUsageEventSink(nullptr); }

    ldtest::CTempDir m_dir;
    std::vector<std::pair<int, int>> m_events;
};

TEST_F(StoreTest, ToolsAreAddedAndUpdatedInPlace) {
    struct Launch {
        std::string program, params, dir;
    };
    std::vector<Launch> launches;
    // Launches go through this hook instead of starting a program, so the test sees the program,
    // the arguments and the folder.
    CToolManager tools([&](const std::string& p, const std::string& a, const std::string& d) {
        launches.push_back({p, a, d});
        return true;
    });
    ASSERT_TRUE(tools.Load(m_dir / "Tools.dat"));
    // The fields are, in order: tool id, game id, name, parameters, folder and program name, as
    // the written file shows.
    ASSERT_TRUE(tools.SetTool({1, 10, "修改器", "-a", "/t/1/", "x.exe"}));
    ASSERT_TRUE(tools.SetTool({2, 10, "b", "", "/t/2/", "y.exe"}));
    // A tool whose id already exists is replaced where it stands, so tool 1 stays first in the
    // file and moves to game 11.
    ASSERT_TRUE(tools.SetTool({1, 11, "c", "-b", "/t/9/", "z.exe"}));
    EXPECT_EQ(
        ldtest::ReadFile(m_dir / "Tools.dat"),
        Store(
            "    <tool toolid=\"1\" gameid=\"11\" toolname=\"c\" toolpath=\"/t/9/\" params=\"-b\" exename=\"z.exe\"/>\n"
            "    <tool toolid=\"2\" gameid=\"10\" toolname=\"b\" toolpath=\"/t/2/\" params=\"\" "
            "exename=\"y.exe\"/>\n"));
    EXPECT_EQ(tools.GetTools(10).size(), 1u);
    EXPECT_EQ(tools.GetTools(11)[0].toolname, "c");

    EXPECT_TRUE(tools.RunTool(1));
    EXPECT_FALSE(tools.RunTool(3));
    ASSERT_EQ(launches.size(), 1u);
    // A tool runs as its folder followed by its program name, with its parameters, and its folder
    // as the working folder.
    EXPECT_EQ(launches[0].program, "/t/9/z.exe");
    EXPECT_EQ(launches[0].params, "-b");
    EXPECT_EQ(launches[0].dir, "/t/9/");
    // Each SetTool sends code 7 with the tool id. Each RunTool sends code 8, even for tool 3,
    // which does not exist.
    EXPECT_EQ(m_events, (std::vector<std::pair<int, int>>{{7, 1}, {7, 2}, {7, 1}, {8, 1}, {8, 3}}));

    // A reload reads every element child, whatever its name.
    ldtest::WriteFile(m_dir / "Tools.dat", Store("<x toolid=\"5\" gameid=\"1\"/><y toolid=\"6\" gameid=\"1\"/>"));
    CToolManager reloaded;
    ASSERT_TRUE(reloaded.Load(m_dir / "Tools.dat"));
    EXPECT_EQ(reloaded.GetTools(1).size(), 2u);
}

TEST_F(StoreTest, SetToolReportsItsEventEvenWhenTheFileIsDamaged) {
    CToolManager tools;
    ASSERT_TRUE(tools.Load(m_dir / "Tools.dat"));
    // The file is damaged after loading, so the next change cannot read it back before writing.
    ldtest::WriteFile(m_dir / "Tools.dat", "<broken");
    EXPECT_FALSE(tools.SetTool({4, 1, "t", "", "/t/", "t"}));
    EXPECT_EQ(tools.LastError(), "load file error, file=" + m_dir / "Tools.dat");
    // The event for tool 4 is still sent although the save failed.
    EXPECT_EQ(m_events, (std::vector<std::pair<int, int>>{{7, 4}}));
}

TEST_F(StoreTest, StartProgramRunsANativeToolInItsFolder) {
    const std::string dir = m_dir / "tool/";
    std::filesystem::create_directories(dir);
    // The script writes its working folder and then its two arguments, so the output shows both
    // the folder it ran in and how the parameters were split.
    ldtest::WriteFile(dir + "t.sh", "#!/bin/sh\npwd > out.txt\necho \"$1|$2\" >> out.txt\n");
    std::filesystem::permissions(dir + "t.sh", std::filesystem::perms::owner_all);
    // The parameter string is split like a shell line: the quoted "a b" stays one argument.
    ASSERT_TRUE(StartProgram(dir + "t.sh", "\"a b\" c", dir));
    // The program runs on its own, so the output is polled for up to about two seconds.
    for (int i = 0; i < 200 && ldtest::ReadFile(dir + "out.txt").find('|') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ldtest::ReadFile(dir + "out.txt"), m_dir / "tool\na b|c\n");
    EXPECT_FALSE(StartProgram(dir + "missing", "", dir));
}

TEST_F(StoreTest, GuidesAreUniqueByIdAndByUrlInAnyCase) {
    CRaiderManager raiders;
    ASSERT_TRUE(raiders.Load(m_dir / "Raiders.dat"));
    ASSERT_TRUE(raiders.AddRaider(1, 10, "攻略", "http://p.example/Guide?a=1"));
    // A guide whose URL matches an existing one when case is ignored is refused, and so is a
    // reused guide id (1).
    EXPECT_FALSE(raiders.AddRaider(2, 10, "x", "HTTP://P.EXAMPLE/guide?A=1"));
    EXPECT_EQ(raiders.LastError(), "exist Raider");
    EXPECT_FALSE(raiders.AddRaider(1, 11, "y", "http://other"));
    ASSERT_TRUE(raiders.AddRaider(3, 11, "z", "http://z"));
    EXPECT_EQ(ldtest::ReadFile(m_dir / "Raiders.dat"),
              Store("    <raider gid=\"1\" name=\"攻略\" url=\"http://p.example/Guide?a=1\" gameid=\"10\"/>\n"
                    "    <raider gid=\"3\" name=\"z\" url=\"http://z\" gameid=\"11\"/>\n"));
    EXPECT_EQ(raiders.GetRaiders(10).size(), 1u);

    // A damaged file still gains the guide for this session.
    ldtest::WriteFile(m_dir / "Raiders.dat", "garbage");
    // The save fails, but the guide is still added to the list in memory.
    EXPECT_FALSE(raiders.AddRaider(4, 10, "w", "http://w"));
    EXPECT_EQ(raiders.LastError(), "load file error, file=" + m_dir / "Raiders.dat");
    EXPECT_EQ(raiders.GetRaiders(10).size(), 2u);

    // The loader reads the first element and the following "raider" elements.
    ldtest::WriteFile(m_dir / "Raiders.dat",
                      Store("<r gid=\"1\" gameid=\"5\"/><x gid=\"2\" gameid=\"5\"/><raider gid=\"3\" gameid=\"5\"/>"));
    CRaiderManager reloaded;
    ASSERT_TRUE(reloaded.Load(m_dir / "Raiders.dat"));
    // "r" is read because it is the first element, and "raider" is read by name; "x" is skipped,
    // which gives 2.
    EXPECT_EQ(reloaded.GetRaiders(5).size(), 2u);
}

TEST_F(StoreTest, WebGamesKeepTheirWindowSize) {
    CWebGameManager games;
    ASSERT_TRUE(games.Load(m_dir / "sgame.xml"));
    WebGameItem item{.gid = 7,
                     .rect = {0, 0, 800, 600},
                     .homeurl = "http://h",
                     .gamename = "网页游戏",
                     .keyboards = "WASD",
                     .description = "d",
                     .flashpath = "/w/7/g.swf"};
    ASSERT_TRUE(games.SetWebGame(item));
    // The window rectangle is stored only as winwidth and winheight.
    EXPECT_EQ(ldtest::ReadFile(m_dir / "sgame.xml"),
              Store("    <game gid=\"7\" flashpath=\"/w/7/g.swf\" homeurl=\"http://h\" gamename=\"网页游戏\" "
                    "keyboards=\"WASD\" description=\"d\" winwidth=\"800\" winheight=\"600\"/>\n"));
    item.rect = {10, 20, 650, 500};
    item.gamename = "new";
    ASSERT_TRUE(games.SetWebGame(item));

    CWebGameManager reloaded;
    ASSERT_TRUE(reloaded.Load(m_dir / "sgame.xml"));
    WebGameItem read = reloaded.GetWebGameItem(7);
    EXPECT_EQ(read.gamename, "new");
    EXPECT_EQ(read.rect.left, 0);
    EXPECT_EQ(read.rect.top, 0);
    // After the update to {10, 20, 650, 500}, the stored size is 640 by 480. Reloading gives back
    // a rectangle at the origin, because the position is not kept.
    EXPECT_EQ(read.rect.right, 640);
    EXPECT_EQ(read.rect.bottom, 480);
    EXPECT_TRUE(reloaded.GetWebGameItem(8).Empty());

    EXPECT_FALSE(reloaded.DelWebGame(8));
    EXPECT_EQ(reloaded.LastError(), "can't find gameid");
    EXPECT_TRUE(reloaded.DelWebGame(7));
    // Removing the last web game leaves an empty MANAGER root.
    EXPECT_EQ(ldtest::ReadFile(m_dir / "sgame.xml"), std::string(kHead) + "<MANAGER/>\n");
}

// A change the file cannot take (here a full disk) is refused as a whole: the list in memory
// and the file both stay as they were, so what the store answers is what a restart reads.
TEST_F(StoreTest, AChangeTheFileCannotTakeLeavesTheListAsItWas) {
    CToolManager tools([](const std::string&, const std::string&, const std::string&) { return true; });
    ASSERT_TRUE(tools.Load(m_dir / "Tools.dat"));
    ASSERT_TRUE(tools.SetTool({1, 10, "t1", "", "/t/1/", "x.exe"}));
    CWebGameManager games;
    ASSERT_TRUE(games.Load(m_dir / "sgame.xml"));
    ASSERT_TRUE(games.SetWebGame({.gid = 7, .gamename = "w7", .flashpath = "/w/7.swf"}));
    auto toolNames = [&] {
        std::string names;
        for (const ToolItem& tool : tools.GetTools(10))
            names += std::to_string(tool.toolid) + tool.toolname + ";";
        return names;
    };
    auto gameNames = [&] {
        std::string names;
        for (const WebGameItem& game : games.GetWebGames())
            names += std::to_string(game.gid) + game.gamename + ";";
        return names;
    };
    // Each case is a change to one store together with that store, so the check can find the right
    // file and error text.
    struct Case {
        const char* name;
        std::function<bool()> change;
        CbaseManager* store;
    } cases[] = {
        {"a new tool",
         [&] {
             return tools.SetTool({2, 10, "t2", "", "/t/2/", "y.exe"});
         },
         &tools},
        {"a changed tool",
         [&] {
             return tools.SetTool({1, 10, "renamed", "", "/t/1/", "x.exe"});
         },
         &tools},
        {"a new web game", [&] { return games.SetWebGame({.gid = 8, .gamename = "w8", .flashpath = "/w/8"}); }, &games},
        {"a changed web game", [&] { return games.SetWebGame({.gid = 7, .gamename = "renamed", .flashpath = "/w"}); },
         &games},
        {"a removed web game", [&] { return games.DelWebGame(7); }, &games},
    };
    const std::string toolsBefore = toolNames();
    const std::string gamesBefore = gameNames();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is read before the size limit starts, so the comparison uses what was on disk.
        const std::string fileBefore = ldtest::ReadFile(c.store->FilePath());
        {
            // The limit holds only inside this block, so the checks after it can read and compare
            // freely.
            ldtest::CFileSizeLimit full(16); // no store file fits
            EXPECT_FALSE(c.change());
        }
        EXPECT_EQ(c.store->LastError(), "save file error, file=" + c.store->FilePath());
        EXPECT_EQ(ldtest::ReadFile(c.store->FilePath()), fileBefore);
        // Both lists in memory are compared for every case, so a refused change to one store must
        // not touch the other either.
        EXPECT_EQ(toolNames(), toolsBefore);
        EXPECT_EQ(gameNames(), gamesBefore);
    }
}

TEST_F(StoreTest, TheLibraryRecordsWebGamesInBothStores) {
    CLibraryHooks hooks;
    // Only the "SGameInfoXml" key leads to the web-game file; every other key gives "".
    hooks.service = [this](const std::string& key) { return key == "SGameInfoXml" ? m_dir / "sgame.xml" : ""; };
    CGameInstallManager library(hooks);
    ASSERT_TRUE(library.Load(m_dir / "Games.dat"));
    // A web game needs a file path and a non-zero id. Both refused adds leave the game store and
    // the web-game store empty.
    EXPECT_FALSE(library.AddWebGame({.gid = 9, .gamename = "no file"}));
    EXPECT_FALSE(library.AddWebGame({.gid = 0, .flashpath = "http://f"}));
    EXPECT_TRUE(library.GetGames().empty());
    EXPECT_TRUE(library.WebGames()->GetWebGames().empty());

    ASSERT_TRUE(
        library.AddWebGame({.gid = 9, .rect = {0, 0, 800, 600}, .gamename = "w", .flashpath = "http://f/9.swf"}));
    GameItem game = library.GetGame(9);
    // An added web game becomes a type 4 game whose program path is its file path.
    EXPECT_EQ(game.type, 4);
    EXPECT_EQ(game.exepath, "http://f/9.swf");
    EXPECT_EQ(library.GetWebGame(9).rect.Width(), 800);

    // A game of another type never answers as a web game.
    ASSERT_TRUE(library.SetGame({.gid = 10, .type = 0}));
    ASSERT_TRUE(library.WebGames()->SetWebGame({.gid = 10, .flashpath = "x"}));
    // Game 10 has a web-game entry but is type 0, so the library does not return it as a web game.
    EXPECT_TRUE(library.GetWebGame(10).Empty());

    // Removing the web game removes it from both stores; a URL has no folder to remove.
    EXPECT_TRUE(library.DelGame(9));
    EXPECT_TRUE(library.WebGames()->GetWebGameItem(9).Empty());
    EXPECT_EQ(ldtest::ReadFile(m_dir / "sgame.xml").find("gid=\"9\""), std::string::npos);
    // Deleting a game may leave work running in the background, so the test waits for it before
    // the temporary folder goes away.
    EXPECT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000));
}

} // namespace
} // namespace ld

namespace ld {
namespace {

// The process-wide stores live in the test run's client data folder; a store of one's own over
// the same file reads what they recorded.
TEST(ProcessWideStores, LoadFromTheServiceTablePaths) {
    CGameInstallManager& library = CGameInstallManager::Instance();
    // The shared library instance keeps its file under the client data folder at Data/Games.dat.
    EXPECT_EQ(library.FilePath(), ClientDataDir() + "Data/Games.dat");
    ASSERT_TRUE(library.SetGame({.gid = 31, .type = 1, .gname = "g"}));
    // A second library over the same file reads what the shared instance saved.
    CGameInstallManager own({.service = [](const std::string& key) { return CServiceTable::Instance().Get(key); }});
    ASSERT_TRUE(own.Load(library.FilePath()));
    EXPECT_EQ(own.GetGame(31).gname, "g");
    // The game is deleted again so that it does not stay in the shared client data for later
    // tests.
    EXPECT_TRUE(library.DelGame(31));

    ASSERT_TRUE(CToolManager::Instance().SetTool({3, 31, "t", "", "/t/", "t"}));
    EXPECT_EQ(CToolManager::Instance().FilePath(), ClientDataDir() + "Data/Tools.dat");
    CToolManager ownTools;
    ASSERT_TRUE(ownTools.Load(CToolManager::Instance().FilePath()));
    EXPECT_EQ(ownTools.GetTools(31).size(), 1u);

    ASSERT_TRUE(CRaiderManager::Instance().AddRaider(1, 31, "r", "http://r"));
    EXPECT_EQ(CRaiderManager::Instance().FilePath(), ClientDataDir() + "Data/Raiders.dat");
    CRaiderManager ownRaiders;
    ASSERT_TRUE(ownRaiders.Load(CRaiderManager::Instance().FilePath()));
    EXPECT_EQ(ownRaiders.GetRaiders(31).size(), 1u);
    // The shared library's background work is awaited before the test ends.
    EXPECT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000));
}

} // namespace
} // namespace ld
