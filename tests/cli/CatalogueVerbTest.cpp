// `ldsoft catalogue`, run as the real binary against a loopback data service.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "platform/Paths.h"
#include "support/FaultServer.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using CRun = ldtest::CCommandResult;

// Runs ldsoft with `args` (already shell-quoted), capturing stdout; stderr goes to the test log.
CRun Ldsoft(const std::string& args) {
    // LDSOFT_BIN is supplied at build time; args are appended unquoted, so redirections in them
    // apply in the shell.
    std::string command = std::string(LDSOFT_BIN) + " " + args;
    return ldtest::RunShell(command);
}

// The MANAGER version attribute is what the verb compares with the service's lastversion, and the
// two GAME entries are the game count it reports.
std::string Catalogue(int version) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MANAGER version=\"" + std::to_string(version) +
           "\">\n  <GAME gid=\"77\" name=\"\xE6\x96\xB0\xE6\xB8\xB8\xE6\x88\x8F\" launcher=\"start.sh\" "
           "launchersize=\"120\" md5=\"0123456789abcdef0123456789abcdef\" osint=\"0\" components=\"\" gamescan=\"\" "
           "/>\n"
           "  <GAME gid=\"78\" name=\"other\" />\n</MANAGER>\n";
}

class CatalogueVerbTest : public ::testing::Test {
protected:
    // The service answers /getgamelib with lastversion 3 and the URL of the catalogue; GConfig.cfg
    // points the client at that service and at the local catalogue path, so every run stays inside
    // the temporary data directory.
    void SetUp() override {
        m_server.AddFile("/new.xml", Catalogue(3));
        m_server.AddFile("/getgamelib", "{\"lastversion\":\"3\",\"url\":\"" + m_server.Url("/new.xml") + "\"}");
        PrepareClientDataDir(m_dir.Path());
        ldtest::WriteFile(m_dir / "Cfg/GConfig.cfg",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Config>\r\n<GetVerLibIF>" +
                              m_server.Url("/getgamelib") + "</GetVerLibIF>\r\n<ldccGameInfoXml>" + CataloguePath() +
                              "</ldccGameInfoXml>\r\n</Config>\r\n");
    }
    std::string CataloguePath() const { return m_dir / "Data/ldccGameInfo.xml"; }
    CRun Run(const std::string& args) { return Ldsoft("--data-dir " + m_dir.Path() + " catalogue " + args); }

    ldtest::CFaultServer m_server;
    ldtest::CTempDir m_dir;
};

TEST_F(CatalogueVerbTest, UpdateDownloadsANewerCatalogueOnceAndShowReadsIt) {
    // With no local file the first update downloads version 3 and stores the served bytes
    // unchanged.
    CRun first = Run("update");
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.out, "local catalogue:    none (" + CataloguePath() + ")\n" + "platform catalogue: version 3 (" +
                             m_server.Url("/new.xml") + ")\n" + "downloaded version 3; 2 games in the catalogue\n");
    EXPECT_EQ(ldtest::ReadFile(CataloguePath()), Catalogue(3));

    // The local version now equals lastversion, so nothing is downloaded.
    CRun second = Run("update");
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.out.find("local catalogue:    version 3 ("), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("up to date; 2 games in the catalogue\n"), std::string::npos) << second.out;

    CRun show = Run("show 77");
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_NE(show.out.find("name:         \xE6\x96\xB0\xE6\xB8\xB8\xE6\x88\x8F\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("md5:          0123456789abcdef0123456789abcdef\n"), std::string::npos) << show.out;
    // Exit 1 for an unknown gid; exit 2 for a non-numeric or zero gid, no subcommand or an unknown
    // one.
    const std::pair<const char*, int> failures[] = {{"show 99 2>/dev/null", 1},
                                                    {"show abc 2>/dev/null", 2},
                                                    {"show 0 2>/dev/null", 2},
                                                    {"2>/dev/null", 2},
                                                    {"frob 2>/dev/null", 2}};
    for (const auto& [args, code] : failures)
        EXPECT_EQ(Run(args).exitCode, code) << args;
}

TEST_F(CatalogueVerbTest, FailedChecksSayWhyAndKeepTheLocalFile) {
    // A local version newer than the platform's (5 against 3) is a failure with exit 1, and the
    // file is left as it was.
    ldtest::WriteFile(CataloguePath(), Catalogue(5));
    CRun newer = Run("update 2>/dev/null");
    EXPECT_EQ(newer.exitCode, 1);
    EXPECT_NE(newer.out.find("local catalogue:    version 5"), std::string::npos) << newer.out;
    EXPECT_EQ(ldtest::ReadFile(CataloguePath()), Catalogue(5));

    m_server.SetFault("/getgamelib", {.status = 503});
    // stderr is merged into the captured output so the failure message can be checked alongside
    // the unknown platform version.
    CRun down = Run("update 2>&1");
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_NE(down.out.find("platform catalogue: unknown (" + m_server.Url("/getgamelib") + ")"), std::string::npos)
        << down.out;
    EXPECT_NE(down.out.find("ldsoft: catalogue check failed: Download error,URL:"), std::string::npos) << down.out;

    // A damaged local catalogue is kept aside and replaced.
    m_server.ClearFaults();
    // A truncated catalogue is moved to a ".bad" file and a fresh copy is downloaded.
    ldtest::WriteFile(CataloguePath(), "<MANAGER");
    EXPECT_EQ(Run("update").exitCode, 0);
    EXPECT_EQ(ldtest::ReadFile(CataloguePath() + ".bad"), "<MANAGER");
    EXPECT_EQ(ldtest::ReadFile(CataloguePath()), Catalogue(3));
}

} // namespace
} // namespace ld
