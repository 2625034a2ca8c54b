/*
 * Tests CServiceTable, the map of service addresses and data paths read from Cfg/GConfig.cfg under
 * a base folder. Without a usable file, the table holds 40 default entries built from the base
 * path and the fixed service hosts. A file is taken only when it holds at least two entries, and
 * then it replaces the defaults completely. FromFile tells which source is in use.
 */
#include "app/ServiceTable.h"

#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "support/TempDir.h"

namespace ld {
namespace {

constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

class ServiceTableTest : public ::testing::Test {
protected:
    // The Cfg folder is created first so WriteTable can put the file there.
    void SetUp() override { CreateFolder(m_tmp / "Cfg"); }
    void WriteTable(const std::string& entries) {
        ldtest::WriteFile(m_tmp / "Cfg/GConfig.cfg", std::string(kDecl) + "<Config>\r\n" + entries + "</Config>\r\n");
    }
    ldtest::CTempDir m_tmp;
};

TEST_F(ServiceTableTest, DefaultsWithoutAFile) {
    CServiceTable table(m_tmp.Path());
    EXPECT_FALSE(table.FromFile());
    // Path defaults are joined onto the base folder given to the constructor.
    EXPECT_EQ(table.Get("NewGDataPath"), m_tmp / "Data/Games.dat");
    EXPECT_EQ(table.Get("GamesInfoPath"), m_tmp / "GamesInfo/");
    EXPECT_EQ(table.Get("GameInfoIF"), std::string(kDataServiceHost) + "/interface/ldsoft/getgameinfo?gid=");
    EXPECT_EQ(table.Get("url_commonunity"), kUserServiceHost);
    EXPECT_EQ(table.Get("PlayTimeCountIF"),
              std::string(kUserServiceHost) + "/api/ldclient/onlineactive?gid=%u&authcode=%s");
    EXPECT_EQ(table.Get("NoSuchKey"), "");
    EXPECT_EQ(table.DataServiceOrigin(), kDataServiceHost);
    EXPECT_EQ(CServiceTable::Defaults(m_tmp.Path()).size(), 40u);
}

TEST_F(ServiceTableTest, OneEntryIsIgnoredTwoEntriesReplaceEverything) {
    WriteTable("<GameInfoIF>http://127.0.0.1:1/x?gid=</GameInfoIF>\r\n");
    {
        CServiceTable table(m_tmp.Path());
        EXPECT_FALSE(table.FromFile());
        EXPECT_EQ(table.Get("GameInfoIF"), std::string(kDataServiceHost) + "/interface/ldsoft/getgameinfo?gid=");
        EXPECT_EQ(table.Get("url_homepage"), std::string(kPortalHost) + "/");
    }
    WriteTable("<GameInfoIF>http://127.0.0.1:8123/x?gid=</GameInfoIF>\r\n<url_homepage>http://127.0.0.1:8124/"
               "</url_homepage>\r\n");
    CServiceTable table(m_tmp.Path());
    EXPECT_TRUE(table.FromFile());
    EXPECT_EQ(table.Get("GameInfoIF"), "http://127.0.0.1:8123/x?gid=");
    EXPECT_EQ(table.Get("url_homepage"), "http://127.0.0.1:8124/");
    // A key the file lacks gives an empty string, even when a default exists for it.
    EXPECT_EQ(table.Get("GetVerLibIF"), "");
    EXPECT_EQ(table.DataServiceOrigin(), "http://127.0.0.1:8123");
}

TEST_F(ServiceTableTest, UnreadableFileMeansDefaults) {
    // Two control bytes ahead of the XML make these 26 bytes unreadable, so the defaults are kept
    // even though two entries appear.
    ldtest::WriteFile(m_tmp / "Cfg/GConfig.cfg", std::string("\x01\x02<Config><a>1</a><b>2</b>", 26));
    CServiceTable table(m_tmp.Path());
    EXPECT_FALSE(table.FromFile());
    EXPECT_EQ(table.Get("url_pcGame"), std::string(kPortalHost) + "/pcgames/");
}

} // namespace
} // namespace ld
