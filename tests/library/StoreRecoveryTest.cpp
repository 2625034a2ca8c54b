// Damaged record files: every save keeps the previous good generation beside the file, and a load
// that meets a damaged file keeps it aside, puts the last good generation in its place and leaves
// a notice for the front end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/GameInstallManager.h"
#include "library/RaiderManager.h"
#include "library/ToolManager.h"
#include "library/WebGameManager.h"
#include "platform/FileUtil.h"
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

class StoreRecovery : public ::testing::Test {
protected:
    CLibraryHooks Hooks() {
        return {.service = [this](const std::string&) { return m_dir / "sgame.xml"; }};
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
};

TEST_F(StoreRecovery, EverySaveKeepsThePreviousGenerationBesideTheFile) {
    auto library = Open();
    const std::string empty = ldtest::ReadFile(GamesDat());
    EXPECT_FALSE(FileExists(CbaseManager::LastGoodPath(GamesDat()))) << "a new store has no earlier generation";
    ASSERT_TRUE(library->SetGame(Game(7)));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), empty);
    const std::string withSeven = ldtest::ReadFile(GamesDat());
    ASSERT_TRUE(library->SetGame(Game(8)));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), withSeven);
    const std::string withBoth = ldtest::ReadFile(GamesDat());
    ASSERT_TRUE(library->MoveGame(0, 1));
    EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".last"), withBoth);
    ASSERT_TRUE(library->DelGame(8));
    EXPECT_NE(ldtest::ReadFile(GamesDat() + ".last").find("gid=\"8\""), std::string::npos);
    EXPECT_TRUE(library->TakeNotices().empty());
}

// The shapes a damaged file takes, each with and without an earlier good generation beside it.
TEST_F(StoreRecovery, ADamagedLibraryIsKeptAsideAndItsLastGoodGenerationComesBack) {
    for (const DamageShape& shape : kShapes) {
        for (bool withLastGood : {true, false}) {
            SCOPED_TRACE(std::string(shape.name) + (withLastGood ? ", with a last good copy" : ", without"));
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(m_dir.Path()))
                files.push_back(entry.path());
            for (const fs::path& file : files)
                fs::remove(file);
            if (withLastGood) {
                auto first = Open();
                ASSERT_TRUE(first->SetGame(Game(7)));
                ASSERT_TRUE(first->SetGame(Game(8))); // Games.dat.last now holds game 7 alone
            }
            ldtest::WriteFile(GamesDat(), shape.bytes);

            auto library = Open();
            EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad"), shape.bytes) << "the damaged file was not kept";
            std::vector<CStoreNotice> notices = library->TakeNotices();
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].path, GamesDat());
            EXPECT_EQ(notices[0].keptAs, GamesDat() + ".bad");
            EXPECT_TRUE(library->TakeNotices().empty()) << "a notice is handed out once";
            if (withLastGood) {
                EXPECT_EQ(Gids(*library), std::vector<int>{7});
                EXPECT_EQ(notices[0].restoredFrom, GamesDat() + ".last");
                EXPECT_EQ(notices[0].restoredTime, ModifiedAt(GamesDat() + ".last"));
            } else {
                EXPECT_TRUE(library->GetGames().empty());
                EXPECT_EQ(notices[0].restoredFrom, "");
            }

            // The next change writes a library that still holds what came back, and the damaged
            // file never becomes the last good generation.
            ASSERT_TRUE(library->SetGame(Game(9)));
            EXPECT_EQ(Gids(*Open()), withLastGood ? (std::vector<int>{7, 9}) : (std::vector<int>{9}));
            EXPECT_NE(ldtest::ReadFile(GamesDat() + ".last"), shape.bytes);
            EXPECT_EQ(ldtest::ReadFile(GamesDat() + ".bad"), shape.bytes);
        }
    }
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

// The companion stores recover the same way; the web-game store's notice reaches the front end
// through the library that owns it.
TEST_F(StoreRecovery, TheCompanionStoresRecoverTheirLastGoodGeneration) {
    {
        auto library = Open();
        ASSERT_TRUE(library->AddWebGame({.gid = 5, .gamename = "w5", .flashpath = "http://f/5.swf"}));
        ASSERT_TRUE(library->WebGames()->SetWebGame({.gid = 6, .gamename = "w6", .flashpath = "http://f/6.swf"}));
    }
    ldtest::WriteFile(m_dir / "sgame.xml", "<MANAGER><game gid=\"5\"");
    auto library = Open();
    EXPECT_EQ(library->WebGames()->GetWebGameItem(5).gamename, "w5");
    EXPECT_TRUE(library->WebGames()->GetWebGameItem(6).Empty());
    std::vector<CStoreNotice> notices = library->TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].path, m_dir / "sgame.xml");
    EXPECT_EQ(notices[0].restoredFrom, m_dir / "sgame.xml.last");

    {
        CToolManager tools([](const std::string&, const std::string&, const std::string&) { return true; });
        ASSERT_TRUE(tools.Load(m_dir / "Tools.dat"));
        ASSERT_TRUE(tools.SetTool({1, 5, "t1", "", "/t/", "t"}));
        ASSERT_TRUE(tools.SetTool({2, 5, "t2", "", "/t/", "t"}));
        CRaiderManager raiders;
        ASSERT_TRUE(raiders.Load(m_dir / "Raiders.dat"));
        ASSERT_TRUE(raiders.AddRaider(1, 5, "r1", "http://r1"));
        ASSERT_TRUE(raiders.AddRaider(2, 5, "r2", "http://r2"));
    }
    ldtest::WriteFile(m_dir / "Tools.dat", "");
    ldtest::WriteFile(m_dir / "Raiders.dat", "<html><body>not a store</body></html>");
    CToolManager tools;
    ASSERT_TRUE(tools.Load(m_dir / "Tools.dat"));
    EXPECT_EQ(tools.GetTools(5).size(), 1u);
    EXPECT_EQ(tools.TakeNotices().at(0).restoredFrom, m_dir / "Tools.dat.last");
    CRaiderManager raiders;
    ASSERT_TRUE(raiders.Load(m_dir / "Raiders.dat"));
    EXPECT_EQ(raiders.GetRaiders(5).size(), 1u);
    EXPECT_EQ(ldtest::ReadFile(m_dir / "Raiders.dat.bad"), "<html><body>not a store</body></html>");
}

TEST_F(StoreRecovery, ADamagedFileThatCannotBeMovedIsLeftAsItIs) {
    if (geteuid() == 0) GTEST_SKIP() << "root renames in read-only folders";
    const std::string folder = m_dir / "locked";
    fs::create_directories(folder);
    ldtest::WriteFile(folder + "/Games.dat", "garbage");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    CGameInstallManager library(Hooks());
    EXPECT_FALSE(library.Load(folder + "/Games.dat"));
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(ldtest::ReadFile(folder + "/Games.dat"), "garbage");
    EXPECT_TRUE(library.TakeNotices().empty());
}

} // namespace
} // namespace ld
