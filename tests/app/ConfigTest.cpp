/*
 * Tests CConfig, which keeps string values by key and reads and writes them as an XML file in the
 * Cfg folder under the given path. Load fills defaults and then file values, and always recomputes
 * ModulePath and AppVer from the running program. Set changes the value in memory and saves only
 * when its last argument is true. Save writes every key in name order, and a failed save must
 * leave the old file whole. Typed readers each parse their own key. The process-wide debug switch
 * follows Debug on Load, so TearDown turns it off for the next test.
 */
#include "app/Config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

namespace ld {
namespace {

class ConfigTest : public ::testing::Test {
protected:
    // The folder the config file goes in.
    void SetUp() override { CreateFolder(m_tmp / "Cfg"); }
    void TearDown() override { SetDebugSwitch(false); }
    std::string CfgPath() { return m_tmp / "Cfg/LDConfig.cfg"; }
    void WriteCfg(const std::string& bytes) { ldtest::WriteFile(CfgPath(), bytes); }

    ldtest::CTempDir m_tmp;
};

// The declaration the saver writes, ending in CRLF like every line of the saved file.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// With no file, only the five defaults exist, unknown keys read as empty, and nothing is written.
TEST_F(ConfigTest, FirstStartFillsDefaultsWithoutWriting) {
    CConfig config(m_tmp.Path());
    config.Load();
    EXPECT_EQ(config.Get("AutoSetup"), "True");
    EXPECT_EQ(config.Get("DownSpeed"), "False");
    EXPECT_EQ(config.Get("ModulePath"), ProgramDir());
    EXPECT_EQ(config.Get("AppVer"), ProgramVersionText());
    EXPECT_EQ(config.Get("SetupDir"), DefaultSetupDir());
    EXPECT_EQ(config.Get("Nothing"), "");
    EXPECT_FALSE(FileExists(CfgPath()));
    EXPECT_FALSE(IsDebugOn());
}

TEST_F(ConfigTest, ProgramVersionHasFourPartsAndATrailingBlank) {
    std::string version = ProgramVersionText();
    int a, b, c, d;
    char blank = 0;
    EXPECT_EQ(std::sscanf(version.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &blank), 5);
    EXPECT_EQ(blank, ' ');
    EXPECT_EQ(version.back(), ' ');
}

// Every version text is the project's one version: AppVer has all four parts, the shown name
// drops a fourth part of 0.
TEST_F(ConfigTest, VersionTextsAreTheProjectVersion) {
    const std::string project = LDSOFT_PROJECT_VERSION;
    EXPECT_EQ(ProgramVersionText(), project + " ");
    std::string name = project;
    if (name.ends_with(".0") && std::count(name.begin(), name.end(), '.') == 3) name.resize(name.size() - 2);
    EXPECT_EQ(ProgramVersionName(), name);
}

// The file's ModulePath and AppVer are ignored; the empty element <UserToken/> still loads as a
// key with an empty value.
TEST_F(ConfigTest, LoadsValuesButAlwaysRecomputesModulePathAndAppVer) {
    WriteCfg(std::string(kDecl) +
             "<Config>\r\n<AppVer>0.0.0.0 </AppVer>\r\n<AutoSetup>False</AutoSetup>\r\n<ModulePath>/elsewhere/"
             "</ModulePath>\r\n<SetupDir>/games/LDSoft/</SetupDir>\r\n<UserName>\xE7\x8E\xA9\xE5\xAE\xB6</UserName>"
             "\r\n<UserToken/>\r\n</Config>\r\n");
    CConfig config(m_tmp.Path());
    config.Load();
    EXPECT_EQ(config.Get("AutoSetup"), "False");
    EXPECT_EQ(config.Get("SetupDir"), "/games/LDSoft/");
    EXPECT_EQ(config.Get("UserName"), "\xE7\x8E\xA9\xE5\xAE\xB6");
    EXPECT_EQ(config.Get("ModulePath"), ProgramDir());
    EXPECT_EQ(config.Get("AppVer"), ProgramVersionText());
    auto values = config.Snapshot();
    ASSERT_TRUE(values.count("UserToken"));
    EXPECT_EQ(values["UserToken"], "");
}

// Empty, truncated, wrong root, binary, mismatched tags and 100000 '<' each load as the five
// defaults alone, with nothing from the file.
TEST_F(ConfigTest, BadFilesLoadAsDefaults) {
    const std::string cases[] = {
        "",
        "<C",
        std::string(kDecl) + "<Config><AutoSetup>False</AutoSetup>", // truncated
        std::string(kDecl) + "<Other><AutoSetup>False</AutoSetup></Other>",
        std::string("\x00\xFF\x13\x37<Config>\x00", 10),
        std::string(kDecl) + "<Config><AutoSetup>False</Wrong></Config>",
        std::string(100000, '<'),
    };
    for (const std::string& bytes : cases) {
        WriteCfg(bytes);
        CConfig config(m_tmp.Path());
        config.Load();
        EXPECT_EQ(config.Get("AutoSetup"), "True") << bytes.substr(0, 60);
        EXPECT_EQ(config.Snapshot().size(), 5u) << bytes.substr(0, 60);
    }
}

// Only the exact "True", with no trimming or case folding, turns debug on, and the instance and
// process-wide readers agree.
TEST_F(ConfigTest, DebugSwitchNeedsExactlyTrue) {
    const std::pair<std::string, bool> cases[] = {
        {"True", true}, {"true", false}, {"TRUE", false}, {"", false}, {"True ", false}};
    for (const auto& [value, on] : cases) {
        WriteCfg(std::string(kDecl) + "<Config>\r\n<Debug>" + value + "</Debug>\r\n</Config>\r\n");
        CConfig config(m_tmp.Path());
        config.Load();
        EXPECT_EQ(IsDebugOn(), on) << value;
        EXPECT_EQ(config.IsDebug(), on) << value;
    }
}

// Keys in byte order of their names, one per CRLF line, an empty value as a self-closing tag, and
// "<", "&" and ">" escaped; loading the file back gives the same snapshot.
TEST_F(ConfigTest, SavesEveryKeyInOrdinalOrderByteForByte) {
    CConfig config(m_tmp.Path());
    config.Load();
    config.Set("UserName", "\xE7\x8E\xA9 <&>", false);
    config.Set("UserID", "4321", false);
    config.Set("AppMin", "True", false);
    config.Set("MaxDownSpeed", "", false);
    ASSERT_TRUE(config.Save());
    std::string expected = std::string(kDecl) +
                           "<Config>\r\n"
                           "<AppMin>True</AppMin>\r\n"
                           "<AppVer>" +
                           ProgramVersionText() +
                           "</AppVer>\r\n"
                           "<AutoSetup>True</AutoSetup>\r\n"
                           "<DownSpeed>False</DownSpeed>\r\n"
                           "<MaxDownSpeed/>\r\n"
                           "<ModulePath>" +
                           ProgramDir() +
                           "</ModulePath>\r\n"
                           "<SetupDir>" +
                           DefaultSetupDir() +
                           "</SetupDir>\r\n"
                           "<UserID>4321</UserID>\r\n"
                           "<UserName>\xE7\x8E\xA9 &lt;&amp;&gt;</UserName>\r\n"
                           "</Config>\r\n";
    EXPECT_EQ(ldtest::ReadFile(CfgPath()), expected);

    CConfig again(m_tmp.Path());
    again.Load();
    EXPECT_EQ(again.Snapshot(), config.Snapshot());
}

// Set returns false when it is not asked to write and true when the write succeeds, even if the
// value did not change.
TEST_F(ConfigTest, SetWritesOnlyWhenAskedEvenIfTheValueIsUnchanged) {
    CConfig config(m_tmp.Path());
    config.Load();
    EXPECT_FALSE(config.Set("AutoSetup", "True", false));
    EXPECT_FALSE(FileExists(CfgPath()));
    EXPECT_TRUE(config.Set("AutoSetup", "True", true));
    EXPECT_TRUE(FileExists(CfgPath()));
    EXPECT_TRUE(config.Set("AutoSetup", "False", true));
    CConfig again(m_tmp.Path());
    again.Load();
    EXPECT_EQ(again.Get("AutoSetup"), "False");
}

TEST_F(ConfigTest, FailedSaveKeepsTheGoodFile) {
    CConfig config(m_tmp.Path());
    config.Load();
    ASSERT_TRUE(config.Set("UserName", "before", true));
    std::string good = ldtest::ReadFile(CfgPath());

    bool saved;
    {
        // Under this 64-byte file-size limit the 1000-byte save cannot complete, and the earlier
        // file must survive byte for byte.
        ldtest::CFileSizeLimit full(64);
        saved = config.Set("UserName", std::string(1000, 'x'), true);
    }

    EXPECT_FALSE(saved);
    EXPECT_EQ(ldtest::ReadFile(CfgPath()), good);
}

// AutoSetupForTask needs "True" exactly while AutoSetupForNotice takes any case. AutoDownload is
// on unless the value is "false" in some case, so "" and "no" count as on. DownSpeed takes any
// case, and IsLogOn needs "True" exactly.
TEST_F(ConfigTest, EachReaderComparesItsOwnWay) {
    struct Case {
        const char* key;
        const char* value;
        // A pointer to a const reader lets one table drive every bool reader.
        bool (CConfig::*read)() const;
        bool expected;
    };
    const Case cases[] = {
        {"AutoSetup", "True", &CConfig::AutoSetupForTask, true},
        {"AutoSetup", "true", &CConfig::AutoSetupForTask, false},
        {"AutoSetup", "true", &CConfig::AutoSetupForNotice, true},
        {"AutoSetup", "TRUE", &CConfig::AutoSetupForNotice, true},
        {"AutoDownload", "", &CConfig::AutoDownload, true},
        {"AutoDownload", "no", &CConfig::AutoDownload, true},
        {"AutoDownload", "false", &CConfig::AutoDownload, false},
        {"AutoDownload", "FALSE", &CConfig::AutoDownload, false},
        {"DownSpeed", "tRUE", &CConfig::DownSpeedOn, true},
        {"AppMin", "true", &CConfig::AppMinToTray, true},
        {"AppMin", "", &CConfig::AppMinToTray, false},
        {"ClickClose", "True", &CConfig::ClickCloseEnds, true},
        {"ClickClose", "yes", &CConfig::ClickCloseEnds, false},
        {"UsingBosskey", "true", &CConfig::UsingBosskey, true},
        {"LogOn", "True", &CConfig::IsLogOn, true},
        {"LogOn", "true", &CConfig::IsLogOn, false},
    };
    for (const Case& c : cases) {
        CConfig config(m_tmp.Path());
        config.Set(c.key, c.value, false);
        EXPECT_EQ((config.*c.read)(), c.expected) << c.key << "=" << c.value;
    }

    // Only the exact texts "1" and "2" give those numbers; "1 ", "01", "" and anything else read
    // as 0.
    const std::pair<const char*, int> keep[] = {{"1", 1}, {"2", 2}, {"0", 0}, {"", 0}, {"1 ", 0}, {"01", 0}};
    for (const auto& [value, expected] : keep) {
        CConfig config(m_tmp.Path());
        config.Set("KeepGameArchive", value, false);
        EXPECT_EQ(config.KeepGameArchive(), expected) << value;
    }
    // A value that is not a plain unsigned number, or does not fit 32 bits, reads as 0.
    const std::pair<const char*, unsigned> ids[] = {
        {"4321", 4321}, {"", 0}, {"abc", 0}, {"-5", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}};
    for (const auto& [value, expected] : ids) {
        CConfig config(m_tmp.Path());
        config.Set("UserID", value, false);
        EXPECT_EQ(config.UserID(), expected) << value;
    }
}

} // namespace
} // namespace ld
