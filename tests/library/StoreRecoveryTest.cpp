// Damaged record files: every save writes the current generation twice and keeps the previous
// good generation beside the file; a load that meets a damaged file keeps it aside, puts the
// first whole copy in its place and leaves a notice for the front end; when no copy is whole the
// game library finds the installed games again with the folder scan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/GameDetector.h"
#include "library/GameInstallManager.h"
#include "library/RaiderManager.h"
#include "library/ToolManager.h"
#include "library/WebGameManager.h"
#include "platform/FileUtil.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

namespace ld {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";

constexpr char kGarbage[] = "\x89PNG\r\n\x1a\n\0\0\xff\xfe garbage";

struct DamageShape {
    const char* name;
    std::string bytes;
};

const DamageShape kShapes[] = {
    {"truncated XML", std::string(kHead) + "<MANAGER>\n    <game status=\"0\" gid=\"7\" type=\"1\" gna"},
    {"garbage bytes", std::string(kGarbage, sizeof kGarbage - 1)},
    {"empty file", ""},
    {"wrong root element", std::string(kHead) + "<TASKS>\n    <game gid=\"7\" type=\"1\"/>\n</TASKS>\n"},
};

int64_t ModifiedAt(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

// The folder scan over one install folder of the test's own, with a catalogue that knows one game.
CGameDetector::Environment ScanEnvironment(const std::string& installFolder) {
    CGameDetector::Environment env;
    env.volumes = [] { return std::vector<VolumeInfo>{}; };
    env.winePrefix = [] { return std::string(); };
    env.shellFolder = [](int, const std::string&) { return std::string(); };
    env.gameInfo = [](int gid) {
        return gid == 1234 ? GameInfoItem{.gid = 1234, .name = "G1234", .launcher = "game.exe"} : GameInfoItem{};
    };
    env.setGame = [](const GameItem&) { return false; }; // the library records what the scan finds
    env.installFolders = [installFolder] { return std::vector<std::string>{installFolder}; };
    return env;
}

class StoreRecovery : public ::testing::Test {
protected:
    CLibraryHooks Hooks() {
        return {.service = [this](const std::string&) { return m_dir / "sgame.xml"; },
                .findInstalledGames = [this] { return m_detector.FindInstalledGames(); }};
    }
    std::unique_ptr<CGameInstallManager> Open() {
        auto library = std::make_unique<CGameInstallManager>(Hooks());
        EXPECT_TRUE(library->Load(GamesDat())) << library->LastError();
        return library;
    }
    static std::vector<int> Gids(CGameInstallManager& library) {
        std::vector<int> gids;
        for (const GameItem& game : library.GetGames())
            gids.push_back(game.gid);
        return gids;
    }
    static GameItem Game(int gid) { return {.gid = gid, .type = 1, .gname = "G" + std::to_string(gid)}; }
    std::string GamesDat() const { return m_dir / "Games.dat"; }
    void TearDown() override { EXPECT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000)); }

    ldtest::CTempDir m_dir;
    CGameDetector m_detector{ScanEnvironment(m_dir / "setup")};
};

TEST_F(StoreRecovery, EverySaveWritesTwoCopiesAndKeepsThePreviousGeneration) {
    auto library = Open();
    const std::string empty = ldtest::ReadFile(GamesDat());
    const std::string copy = CbaseManager::SecondCopyPath(GamesDat());
    EXPECT_EQ(ldtest::ReadFile(copy), empty);
    EXPECT_FALSE(FileExists(CbaseManager::LastGoodPath(GamesDat()))) << "a new store has no earlier generation";
    ASSERT_TRUE(library->SetGame(Game(7)));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), empty);
    const std::string withSeven = ldtest::ReadFile(GamesDat());
    EXPECT_EQ(ldtest::ReadFile(copy), withSeven);
    ASSERT_TRUE(library->SetGame(Game(8)));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), withSeven);
    const std::string withBoth = ldtest::ReadFile(GamesDat());
    EXPECT_EQ(ldtest::ReadFile(copy), withBoth);
    ASSERT_TRUE(library->MoveGame(0, 1));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), withBoth);
    EXPECT_EQ(ldtest::ReadFile(copy), ldtest::ReadFile(GamesDat()));
    ASSERT_TRUE(library->DelGame(8));
    EXPECT_NE(ldtest::ReadFile(GamesDat() + ".last").find("gid=\"8\""), std::string::npos);
    EXPECT_EQ(ldtest::ReadFile(copy), ldtest::ReadFile(GamesDat()));
    EXPECT_TRUE(library->TakeNotices().empty());
}

// Which of the three files a case damages (cuts short, fills with garbage, empties, gives another
// root) or removes, and what the next load must make of it. Before each case the file and its
// second copy hold games 7 and 8, the last good generation game 7 alone, and game 1234 is
// installed in the install folder.
struct DamageCase {
    const char* name;
    bool damageFile;
    bool damageCopy;
    bool damageLast;
    bool removeFile;
    std::vector<int> gids;    // the library after the load
    const char* restoredFrom; // the notice's source (a suffix of Games.dat); null: no notice
};

const DamageCase kDamageCases[] = {
    {"the file", true, false, false, false, {7, 8}, ".copy"},
    {"the second copy", false, true, false, false, {7, 8}, nullptr},
    {"the file removed, its copy whole", false, false, false, true, {7, 8}, nullptr},
    {"both copies", true, true, false, false, {7}, ".last"},
    {"the copy, the file removed", false, true, false, true, {7}, ".last"},
    {"all three", true, true, true, false, {1234}, ""},
};

TEST_F(StoreRecovery, ADamagedLibraryComesBackFromTheFirstWholeCopy) {
    const std::string copy = CbaseManager::SecondCopyPath(GamesDat());
    const std::string last = CbaseManager::LastGoodPath(GamesDat());
    for (const DamageCase& c : kDamageCases) {
        for (const DamageShape& shape : kShapes) {
            SCOPED_TRACE(std::string(c.name) + " damaged: " + shape.name);
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(m_dir.Path()))
                files.push_back(entry.path());
            for (const fs::path& file : files)
                fs::remove_all(file);
            fs::create_directories(m_dir / "setup/1234/bin");
            ldtest::WriteFile(m_dir / "setup/1234/bin/game.exe", "MZ");
            {
                auto first = Open();
                ASSERT_TRUE(first->SetGame(Game(7)));
                ASSERT_TRUE(first->SetGame(Game(8)));
            }
            if (c.damageFile) ldtest::WriteFile(GamesDat(), shape.bytes);
            if (c.removeFile) fs::remove(GamesDat());
            if (c.damageCopy) ldtest::WriteFile(copy, shape.bytes);
            if (c.damageLast) ldtest::WriteFile(last, shape.bytes);

            auto library = Open();
            EXPECT_EQ(Gids(*library), c.gids);
            std::vector<CStoreNotice> notices = library->TakeNotices();
            if (!c.restoredFrom) {
                EXPECT_TRUE(notices.empty());
            } else {
                ASSERT_EQ(notices.size(), 1u);
                EXPECT_EQ(notices[0].path, GamesDat());
                EXPECT_EQ(notices[0].keptAs, GamesDat() + (c.damageFile ? ".bad" : ".copy.bad"));
                EXPECT_EQ(ldtest::ReadFile(notices[0].keptAs), shape.bytes) << "the damaged file was not kept";
                EXPECT_EQ(notices[0].restoredFrom, *c.restoredFrom ? GamesDat() + c.restoredFrom : "");
                if (*c.restoredFrom) EXPECT_EQ(notices[0].restoredTime, ModifiedAt(notices[0].restoredFrom));
            }
            // Both copies hold what was loaded, and a reload without a scan reads it again.
            EXPECT_EQ(ldtest::ReadFile(copy), ldtest::ReadFile(GamesDat()));
            CGameInstallManager reloaded(CLibraryHooks{.service = Hooks().service});
            ASSERT_TRUE(reloaded.Load(GamesDat()));
            EXPECT_EQ(Gids(reloaded), c.gids);

            // The next change writes a library that still holds what came back, and no damaged
            // file ever becomes the last good generation.
            ASSERT_TRUE(library->SetGame(Game(9)));
            std::vector<int> after = c.gids;
            after.push_back(9);
            EXPECT_EQ(Gids(*Open()), after);
            EXPECT_NE(ldtest::ReadFile(last), shape.bytes);
        }
    }
}

// A file written before the second copy existed loads as it is and gains its copy.
TEST_F(StoreRecovery, ALibraryWithoutASecondCopyLoads) {
    const std::string text =
        std::string(kHead) + "<MANAGER>\n    <game status=\"0\" gid=\"7\" type=\"1\"/>\n</MANAGER>\n";
    ldtest::WriteFile(GamesDat(), text);
    EXPECT_EQ(Gids(*Open()), std::vector<int>{7});
    EXPECT_EQ(ldtest::ReadFile(CbaseManager::SecondCopyPath(GamesDat())), text);

    // Damaged, with only a last good generation beside it.
    fs::remove(CbaseManager::SecondCopyPath(GamesDat()));
    ldtest::WriteFile(CbaseManager::LastGoodPath(GamesDat()), text);
    ldtest::WriteFile(GamesDat(), "<MANAGER><game gid=\"8\"");
    auto library = Open();
    EXPECT_EQ(Gids(*library), std::vector<int>{7});
    EXPECT_EQ(library->TakeNotices().at(0).restoredFrom, CbaseManager::LastGoodPath(GamesDat()));
}

TEST_F(StoreRecovery, ADamagedFileIsNeverKeptAsTheLastGoodGeneration) {
    auto library = Open();
    ASSERT_TRUE(library->SetGame(Game(7)));
    ASSERT_TRUE(library->SetGame(Game(8)));
    const std::string lastGood = ldtest::ReadFile(GamesDat() + ".last");

    // Damaged behind the store's back: its changes refuse to write over it.
    ldtest::WriteFile(GamesDat(), "<MANAGER><game gid=");
    EXPECT_FALSE(library->SetGame(Game(9)));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), lastGood);

    // A save over a damaged file (another writer, a later load that could not move it) still
    // leaves the last good generation alone.
    tinyxml2::XMLDocument doc;
    doc.Parse("<MANAGER/>");
    ASSERT_TRUE(CbaseManager::SaveFile(doc, GamesDat()));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), lastGood);
}

TEST_F(StoreRecovery, ADamagedLastGoodCopyIsNotRestored) {
    ldtest::WriteFile(GamesDat(), "garbage");
    ldtest::WriteFile(GamesDat() + ".last", "<MANAGER><game");
    auto library = Open();
    EXPECT_TRUE(library->GetGames().empty());
    std::vector<CStoreNotice> notices = library->TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].restoredFrom, "");
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad"), "garbage");
    // An older damaged copy already kept aside stays as it is.
    ldtest::WriteFile(GamesDat(), "again");
    library = Open();
    EXPECT_EQ(library->TakeNotices().at(0).keptAs, GamesDat() + ".bad.1");
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad"), "garbage");
}

// The companion stores recover the same way: a damaged file comes back whole from its second
// copy, and when both copies are damaged the last good generation takes their place. The
// web-game store's notice reaches the front end through the library that owns it.
TEST_F(StoreRecovery, TheCompanionStoresRecoverFromTheirCopies) {
    {
        auto library = Open();
        ASSERT_TRUE(library->AddWebGame({.gid = 5, .gamename = "w5", .flashpath = "http://f/5.swf"}));
        ASSERT_TRUE(library->WebGames()->SetWebGame({.gid = 6, .gamename = "w6", .flashpath = "http://f/6.swf"}));
        CToolManager tools([](const std::string&, const std::string&, const std::string&) { return true; });
        ASSERT_TRUE(tools.Load(m_dir / "Tools.dat"));
        ASSERT_TRUE(tools.SetTool({1, 5, "t1", "", "/t/", "t"}));
        ASSERT_TRUE(tools.SetTool({2, 5, "t2", "", "/t/", "t"}));
        CRaiderManager raiders;
        ASSERT_TRUE(raiders.Load(m_dir / "Raiders.dat"));
        ASSERT_TRUE(raiders.AddRaider(1, 5, "r1", "http://r1"));
        ASSERT_TRUE(raiders.AddRaider(2, 5, "r2", "http://r2"));
    }
    struct Case {
        bool damageCopy;
        size_t count; // items of game 5 in each store after the load
        const char* restoredFrom;
    } cases[] = {{false, 2, ".copy"}, {true, 1, ".last"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damageCopy ? "both copies damaged" : "the file damaged");
        const std::string web = m_dir / "sgame.xml";
        for (const std::string& file : {web, m_dir / "Tools.dat", m_dir / "Raiders.dat"}) {
            ldtest::WriteFile(file, "<MANAGER><game gid=\"5\"");
            if (c.damageCopy) ldtest::WriteFile(CbaseManager::SecondCopyPath(file), "");
        }
        auto library = Open();
        EXPECT_EQ(library->WebGames()->GetWebGames().size(), c.count);
        EXPECT_EQ(library->WebGames()->GetWebGameItem(5).gamename, "w5");
        std::vector<CStoreNotice> notices = library->TakeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].path, web);
        EXPECT_EQ(notices[0].restoredFrom, web + c.restoredFrom);
        CToolManager tools;
        ASSERT_TRUE(tools.Load(m_dir / "Tools.dat"));
        EXPECT_EQ(tools.GetTools(5).size(), c.count);
        EXPECT_EQ(tools.TakeNotices().at(0).restoredFrom, m_dir / "Tools.dat" + c.restoredFrom);
        CRaiderManager raiders;
        ASSERT_TRUE(raiders.Load(m_dir / "Raiders.dat"));
        EXPECT_EQ(raiders.GetRaiders(5).size(), c.count);
        EXPECT_EQ(raiders.TakeNotices().at(0).restoredFrom, m_dir / "Raiders.dat" + c.restoredFrom);
    }
}

// Root renames in read-only folders, so a test run as root loads the library as nobody.
TEST_F(StoreRecovery, ADamagedFileThatCannotBeMovedIsLeftAsItIs) {
    ldtest::CSharedTempDir shared;
    ASSERT_TRUE(shared.Ok());
    const std::string folder = shared / "locked";
    fs::create_directories(folder);
    ldtest::WriteFile(folder + "/Games.dat", "garbage");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const int status = ldtest::RunUnprivileged([&] {
        CGameInstallManager library({.service = [&](const std::string&) { return folder + "/sgame.xml"; }});
        if (library.Load(folder + "/Games.dat")) return 1;
        return library.TakeNotices().empty() ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: the load claimed success; 2: it left a notice of a recovery it did not make";
    EXPECT_EQ(ldtest::ReadFile(folder + "/Games.dat"), "garbage");
    EXPECT_FALSE(FileExists(folder + "/Games.dat.bad"));
}

} // namespace
} // namespace ld
