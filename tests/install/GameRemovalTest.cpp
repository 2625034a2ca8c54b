// Removing an installed game's files: the package folder goes to the trash with everything in
// it, registered controls are unregistered first, and no entry can make it remove anything that
// is not a game's own folder.
#include "install/GameRemoval.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "install/InstallFakes.h"
#include "library/GameInstallManager.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "support/TempDir.h"

namespace ld {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class GameRemovalTest : public ::testing::Test {
protected:
    // setupDir ends in '/' because the paths below are built by plain string concatenation. The
    // runner is the fake, so regsvr32 calls are recorded rather than run.
    void SetUp() override {
        m_setupDir = m_dir / "LDSoft/";
        m_env = CRemovalEnv::System();
        m_env.runner = &m_runner;
        m_env.setupDir = m_setupDir;
        m_env.gamesInfoPath = m_dir / "GamesInfo/";
    }

    // A game installed from a package below SetupDir/Games/<gid>/, as the installer leaves it.
    GameItem Installed(int gid) {
        // The layout is the package game.rar at the top of Games/<gid>/, the game under Foo/, a
        // program in Foo/bin, and a control p.ocx in Foo.
        std::string folder = m_setupDir + "Games/" + std::to_string(gid) + "/";
        fs::create_directories(folder + "Foo/bin");
        ldtest::WriteFile(folder + "game.rar", "package");
        ldtest::WriteFile(folder + "Foo/bin/foo.exe", "program");
        ldtest::WriteFile(folder + "Foo/p.ocx", "control");
        GameItem item;
        item.gid = gid;
        item.type = 0;
        item.installpath = folder + "Foo/";
        item.exepath = folder + "Foo/bin/foo.exe";
        item.setupath = folder + "game.rar";
        return item;
    }

    ldtest::CTempDir m_dir;
    std::string m_setupDir;
    ldtest::CFakeWineRunner m_runner;
    CRemovalEnv m_env;
};

TEST_F(GameRemovalTest, RemovesThePackageFolderAndUnregistersItsControls) {
    GameItem item = Installed(123);
    fs::create_directories(m_dir / "GamesInfo/123");
    // The second Activex entry tries to climb out of the folder. The expected commands show it cut
    // to the name evil.ocx inside the install folder.
    ldtest::WriteFile(m_dir / "GamesInfo/123/GameSetup.dat",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><Game Alias=\"Foo\"><Activex File=\"p.ocx\"/>"
                      "<Activex File=\"..\\..\\evil.ocx\"/></Game>");
    ldtest::WriteFile(m_dir / "GamesInfo/123/info.json", "{}");

    EXPECT_EQ(RemoveGameFiles(item, m_env), ERemovalResult::kRemoved);
    EXPECT_FALSE(fs::exists(m_setupDir + "Games/123")) << "the package folder is left behind";
    EXPECT_TRUE(fs::exists(m_setupDir + "Games")) << "only the game's own folder goes";
    std::string ocx = m_setupDir + "Games/123/Foo/";
    // Each control is unregistered silently with wine regsvr32 /u /s, using the Wine form of its
    // path, in script order.
    EXPECT_EQ(m_runner.Commands(), (Strings{"wine regsvr32 /u /s " + UnixToWinePath(ocx + "p.ocx"),
                                            "wine regsvr32 /u /s " + UnixToWinePath(ocx + "evil.ocx")}));
    EXPECT_FALSE(FileExists(m_dir / "GamesInfo/123/GameSetup.dat"));
    EXPECT_TRUE(FileExists(m_dir / "GamesInfo/123/info.json")) << "the info cache is not the removal's";
    // Restorable from the trash.
    bool inTrash = false;
    // The whole tree under the trash's files folder is searched, so the test does not depend on
    // the name the trash gives the removed folder.
    for (const auto& entry : fs::recursive_directory_iterator(HomeTrashDir() + "/files"))
        inTrash |= entry.path().filename() == "foo.exe";
    EXPECT_TRUE(inTrash);
}

TEST_F(GameRemovalTest, WebGamesAndGamesWithoutControls) {
    GameItem game = Installed(7);
    EXPECT_EQ(RemoveGameFiles(game, m_env), ERemovalResult::kRemoved);
    EXPECT_TRUE(m_runner.Commands().empty());
    // The first call already removed the folder, so the second finds nothing to remove.
    EXPECT_EQ(RemoveGameFiles(game, m_env), ERemovalResult::kNothing) << "a second removal finds nothing";

    GameItem web;
    web.gid = 2001;
    // A type 4 item has no package. The folder holding exepath is what goes.
    web.type = 4;
    web.exepath = m_setupDir + "sgame/2001/sgame2001.htm";
    // The comma operator creates sgame/2001 before the file path is passed to WriteFile.
    ldtest::WriteFile((fs::create_directories(m_setupDir + "sgame/2001"), web.exepath), "<html/>");
    EXPECT_EQ(RemoveGameFiles(web, m_env), ERemovalResult::kRemoved);
    EXPECT_FALSE(fs::exists(m_setupDir + "sgame/2001"));
}

TEST_F(GameRemovalTest, RefusesFoldersThatAreNotTheGames) {
    const std::string home = HomeDir();
    const std::string outside = m_dir / "Elsewhere/";
    fs::create_directories(outside + "42/Game");
    fs::create_directories(outside + "Shared/Game");
    struct Case {
        const char* what;
        int type;
        std::string setupath;
        std::string installpath;
        ERemovalResult result;
    };
    // A package outside SetupDir is removable only when its folder is named after the gid. An
    // install path naming that folder's parent, the home folder or the client data folder is
    // refused. A package at the root and a game of type 1 give kNothing rather than a refusal.
    const Case cases[] = {
        {"package at the file system root", 0, "/x.rar", "", ERemovalResult::kNothing},
        {"package in the home folder", 0, home + "/x.rar", home + "/", ERemovalResult::kRefused},
        {"package directly in SetupDir", 0, m_setupDir + "x.rar", m_setupDir + "x/", ERemovalResult::kRefused},
        {"relative package path", 0, "Games/1/x.rar", "", ERemovalResult::kRefused},
        {"climbing out of SetupDir", 0, m_setupDir + "Games/../../x/y.rar", "", ERemovalResult::kRefused},
        {"outside SetupDir, shared folder", 0, outside + "Shared/x.rar", outside + "Shared/Game/",
         ERemovalResult::kRefused},
        {"outside SetupDir, folder named after the gid", 0, outside + "42/x.rar", outside + "42/Game/",
         ERemovalResult::kRemoved},
        {"an install path that claims a folder of the user", 0, outside + "Shared/x.rar", outside + "Shared/",
         ERemovalResult::kRefused},
        {"the client data folder", 0, ClientDataDir() + "Data/x.rar", ClientDataDir() + "Data/",
         ERemovalResult::kRefused},
        {"a game the user added", 1, m_setupDir + "Games/5/x.rar", "", ERemovalResult::kNothing},
    };
    // Every case uses gid 42, so only Elsewhere/42 qualifies by name.
    for (const Case& c : cases) {
        GameItem item;
        item.gid = 42;
        item.type = c.type;
        item.setupath = c.setupath;
        item.installpath = c.installpath;
        EXPECT_EQ(RemoveGameFiles(item, m_env), c.result) << c.what;
    }
    // After all cases, the refused folders must still exist and only Elsewhere/42 is gone.
    EXPECT_TRUE(fs::exists(home));
    EXPECT_TRUE(fs::exists(outside + "Shared/Game"));
    EXPECT_FALSE(fs::exists(outside + "42"));
    // A refusal is written to the day's log together with the folder it declined.
    EXPECT_NE(ldtest::TodaysLog().find("refused to remove " + outside + "Shared"), std::string::npos);
}

TEST_F(GameRemovalTest, RunsOnAThreadOfItsOwnAsALibraryJob) {
    // The system environment: SetupDir is the default one below the test's home folder.
    m_setupDir = DefaultSetupDir();
    // m_setupDir is switched to the default before Installed, so the files land where
    // StartGameRemoval's system environment looks. m_env plays no part here.
    GameItem item = Installed(99);
    StartGameRemoval(item);
    // The removal runs as background work of CGameInstallManager, so the check waits for it, with
    // a limit of 20000, before looking at the folder.
    ASSERT_TRUE(CGameInstallManager::WaitForBackgroundWork(20000));
    EXPECT_FALSE(fs::exists(m_setupDir + "Games/99"));
}

} // namespace
} // namespace ld
