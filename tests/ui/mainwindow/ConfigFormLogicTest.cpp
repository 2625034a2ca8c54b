// The settings dialog without its windows: the values it opens with, the texts it derives, the
// install folder check on real folders, and the save's order and stops against a real
// configuration file.
#include "ui/mainwindow/ConfigFormLogic.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/Config.h"
#include "download/DiskCheck.h"
#include "platform/Autorun.h"
#include "support/DiskFakes.h"
#include "support/TempDir.h"
#include "ui/mainwindow/BossKey.h"
#include "ui/mainwindow/ConfigForm.h"

namespace ld {
namespace {

using Settings = std::map<std::string, std::string>;

// A key's value as the file in `dataDir` holds it, "" when the file lacks it. Read from the bytes,
// since loading would fill in defaults for absent keys.
std::string OnDisk(const std::string& dataDir, const std::string& key) {
    // A data folder whose configuration was never saved has no file at all, and every key then
    // reads as "", the same as a key the file lacks.
    if (!std::filesystem::exists(dataDir + "Cfg/LDConfig.cfg")) return "";
    const std::string text = ldtest::ReadFile(dataDir + "Cfg/LDConfig.cfg");
    const size_t open = text.find("<" + key + ">");
    if (open == std::string::npos) return "";
    // The value starts just past the opening tag: for "SetupDir" that is 8 letters plus the two
    // angle brackets, 10 characters after `open`. If no closing tag follows, find gives npos and
    // substr takes the rest of the text.
    const size_t start = open + key.size() + 2;
    return text.substr(start, text.find("</" + key + ">", start) - start);
}

// Each case puts its settings into an empty configuration in a fresh folder and compares every
// field ReadConfigFormValues fills. The autorun state is handed in rather than read from the
// system. The "nothing stored" case expects a default-built CConfigFormValues, so the struct's own
// member defaults are what an empty file opens with.
TEST(ConfigFormValues, OpenWithTheStoredSettings) {
    const struct {
        const char* name;
        Settings stored;
        bool autorun;
        CConfigFormValues expected;
    } cases[] = {
        {"nothing stored", {}, false, {}},
        {"everything on",
         {{"DownSpeed", "true"},
          {"MaxDownSpeed", "300"},
          {"AutoSetup", "TRUE"},
          {"AutoDownload", "True"},
          {"KeepGameArchive", "2"},
          {"SetupDir", "/data/LDSoft/"},
          {"AppMin", "TRUE"},
          {"ClickClose", "true"},
          {"UsingBosskey", "True"},
          {"BossKey", "81+6"}},
         true,
         {true, "300", true, true, 2, "/data/LDSoft/", true, true, true, true, 81, 6}},
        // A stored key is not loaded while the boss key is off; AutoSetup "False" unticks, and
        // only exactly "1" or "2" choose what happens to a package.
        {"everything off",
         {{"DownSpeed", "False"},
          {"AutoSetup", "False"},
          {"AutoDownload", "False"},
          {"KeepGameArchive", " 1"},
          {"AppMin", "False"},
          {"ClickClose", "no"},
          {"UsingBosskey", "False"},
          {"BossKey", "81+6"}},
         false,
         {false, "150", false, false, 0, "", false, false, false, false, 0, 0}},
        {"keep packages", {{"KeepGameArchive", "1"}}, false, {false, "150", true, false, 1}},
        {"malformed boss key",
         {{"UsingBosskey", "True"}, {"BossKey", "Q"}},
         false,
         {false, "150", true, false, 0, "", false, false, false, true, 0, 0}},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop, since the expectations are
    // the same for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ldtest::CTempDir dir;
        // A new folder per case, so no case sees keys an earlier case wrote.
        CConfig config(dir.Path());
        for (const auto& [key, value] : c.stored)
            config.Set(key, value, false);
        const CConfigFormValues v = ReadConfigFormValues(config, c.autorun);
        const CConfigFormValues& e = c.expected;
        EXPECT_EQ(v.limitSpeed, e.limitSpeed);
        EXPECT_EQ(v.speedText, e.speedText);
        EXPECT_EQ(v.autoSetup, e.autoSetup);
        EXPECT_EQ(v.autoDownload, e.autoDownload);
        EXPECT_EQ(v.keepArchive, e.keepArchive);
        EXPECT_EQ(v.setupDir, e.setupDir);
        EXPECT_EQ(v.autorun, e.autorun);
        EXPECT_EQ(v.minimiseToTray, e.minimiseToTray);
        EXPECT_EQ(v.closeEnds, e.closeEnds);
        EXPECT_EQ(v.usingBossKey, e.usingBossKey);
        EXPECT_EQ(v.bossKey, e.bossKey);
        EXPECT_EQ(v.bossFlags, e.bossFlags);
    }
}

// SpeedFromText reads the leading digits and holds the result to 10..1000. Worked cases: "12ab"
// gives 12; "ab12" has no leading digits and falls to the floor of 10, as "" does; "0000300" gives
// 300; a 23-digit number is held at 1000 rather than wrapping.
TEST(ConfigFormTexts, SpeedIsHeldToItsRange) {
    const struct {
        const char* text;
        int speed;
    } cases[] = {
        {"", 10},       {"0", 10},      {"5", 10},    {"10", 10},   {"150", 150},     {"1000", 1000},
        {"1001", 1000}, {"5000", 1000}, {"12ab", 12}, {"ab12", 10}, {"0000300", 300}, {"99999999999999999999999", 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeedFromText(c.text), c.speed) << '"' << c.text << '"';
}

// NormaliseSetupDir always ends the stored folder with '/' and appends "LDSoft/" unless the last
// part already names ldsoft in any letter case, MyLDSOFT included. An inner LDSoft does not count:
// "/data/LDSoft/x" gains another.
TEST(ConfigFormTexts, InstallFolderGainsLdsoftOnce) {
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"/data/Games", "/data/Games/LDSoft/"},
        {"/data/Games/", "/data/Games/LDSoft/"},
        {"/data/LDSoft", "/data/LDSoft/"},
        {"/data/ldsoft/", "/data/ldsoft/"},
        {"/data/MyLDSOFT", "/data/MyLDSOFT/"},
        {"/", "/LDSoft/"},
        {"/data/LDSoft/x", "/data/LDSoft/x/LDSoft/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseSetupDir(c.typed), c.stored) << c.typed;
    // Spaces pass; any byte above 0x7F fails, whether a CJK character or the two-byte UTF-8 form
    // of é in the next lines.
    EXPECT_TRUE(IsAsciiOnly("/data/Games 2/"));
    EXPECT_FALSE(IsAsciiOnly("/data/游戏/"));
    EXPECT_FALSE(IsAsciiOnly("/data/Caf\xC3\xA9/"));
}

// Stored boss keys are "<key>+<flags>" in decimal, with both parts required to be digits.
TEST(ConfigFormTexts, BossKeyIsStoredAsKeyPlusFlags) {
    int key = -1;
    int flags = -1;
    EXPECT_TRUE(ParseBossKey("81+6", &key, &flags));
    EXPECT_EQ(key, 81);
    EXPECT_EQ(flags, 6);
    // A failed parse resets both outputs to 0 even though the call before set them to 81 and 6. So
    // a malformed stored key becomes the empty key rather than keeping stale numbers.
    for (const char* bad : {"", "81", "Q+6", "+6"}) {
        EXPECT_FALSE(ParseBossKey(bad, &key, &flags)) << bad;
        EXPECT_EQ(key, 0);
        EXPECT_EQ(flags, 0);
    }
    EXPECT_EQ(FormatBossKey(81, 6), "81+6");
    // The key code is written in decimal: 0x76 is stored as "118".
    EXPECT_EQ(FormatBossKey(0x76, 3), "118+3");
}

// BossKeyFromKeyPress turns a key name plus the held modifier bits into a key code and stored
// flags. From the cases, the flags count Shift as 1, Ctrl 2, Alt 4 and Super 8. Letters are
// upper-cased ('q' becomes 'Q'); F7 maps to 0x76 and Home to 0x24. BackSpace alone clears the
// control to key 0, shown as "无"; with Ctrl it is an ordinary key.
TEST(ConfigFormTexts, KeyPressBecomesACombination) {
    const struct {
        const char* keyName;
        int held;
        bool taken;
        int key;
        int flags;
        const char* text;
    } cases[] = {
        {"q", kBossCtrl | kBossAlt, true, 'Q', 6, "Ctrl+Alt+Q"},
        {"Q", kBossShift, true, 'Q', 1, "Shift+Q"},
        {"1", kBossCtrl, true, '1', 2, "Ctrl+1"},
        {"F7", kBossCtrl | kBossShift, true, 0x76, 3, "Ctrl+Shift+F7"},
        {"Home", kBossSuper, true, 0x24, 8, "Super+Home"},
        {"F12", 0, true, 0x7B, 0, "F12"},
        {"BackSpace", kBossCtrl, true, 0x08, 2, "Ctrl+Backspace"},
        {"BackSpace", 0, true, 0, 0, "无"}, // empties the control
        {"Control_L", kBossCtrl, false, 0, 0, ""},
        {"Alt_R", kBossAlt, false, 0, 0, ""},
        {"Shift_L", kBossShift, false, 0, 0, ""},
        {"dead_acute", kBossCtrl, false, 0, 0, ""}, // no key the boss key could grab
        {"", kBossCtrl, false, 0, 0, ""},
    };
    // Refused keys (lone modifiers, dead keys, an empty name) must leave the outputs untouched, so
    // both start at -1 to show whether they were written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyName);
        int key = -1;
        int flags = -1;
        // ASSERT rather than EXPECT: when the taken/refused answer is wrong, the remaining checks
        // of this case would compare meaningless outputs.
        ASSERT_EQ(BossKeyFromKeyPress(c.keyName, c.held, &key, &flags), c.taken);
        if (!c.taken) {
            EXPECT_EQ(key, -1) << "a refused key leaves the combination alone";
            continue;
        }
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(BossKeyText(key, flags), c.text);
        // Whatever the control takes, the main window can grab (or it is the empty key).
        if (key != 0) EXPECT_FALSE(CBossKey::AcceleratorOf(flags, key).empty());
    }
}

// DriveLineText finds the volume holding the folder and prints its file system, total and free
// space. The fake volumes report one GiB more in total than free: ext4 given 20 GiB shows 21 total
// and 20 free. vfat gains kNoLargeFilesNote, and an empty file-system name drops the "格式" part.
// The folder need not exist: "/media/stick/Games" still resolves to the stick's volume.
TEST(ConfigFormTexts, DriveLineNamesTheFileSystemAndItsSpace) {
    using ldtest::kGiB;
    using ldtest::MakeVolume;
    ldtest::CFakeVolumes volumes({MakeVolume("/", "ext4", 20 * kGiB), MakeVolume("/media/stick", "vfat", 3 * kGiB),
                                  MakeVolume("/srv", "", 5 * kGiB)},
                                 "/home/u/Games/LDSoft/");
    const struct {
        const char* folder;
        std::string line;
    } cases[] = {
        {"/home/u/Games/LDSoft/",
         "选中分区格式：ext4 总大小：" + FormatSizeG(21 * kGiB) + " 剩余空间：" + FormatSizeG(20 * kGiB)},
        {"/media/stick/Games", "选中分区格式：vfat 总大小：" + FormatSizeG(4 * kGiB) + " 剩余空间：" +
                                   FormatSizeG(3 * kGiB) + kNoLargeFilesNote},
        {"/srv/x", "选中分区总大小：" + FormatSizeG(6 * kGiB) + " 剩余空间：" + FormatSizeG(5 * kGiB)},
        {"Games/LDSoft/", kDriveErrorText},
        {"", kDriveErrorText},
    };
    // A relative or empty folder has no volume to name and gives kDriveErrorText.
    for (const auto& c : cases)
        EXPECT_EQ(DriveLineText(c.folder, volumes), c.line) << c.folder;
    // A machine whose volumes cannot be read at all.
    ldtest::CFakeVolumes none({}, "/home/u/Games/LDSoft/");
    EXPECT_EQ(DriveLineText("/home/u/Games/", none), kDriveErrorText);
}

// PrepareInstallFolder makes every missing level of an absolute path and accepts a folder that
// already exists. It refuses a regular file, a path below one, a relative path and the empty
// string, all as kCannotCreate.
TEST(InstallFolderCheck, MakesMissingFoldersAndRefusesWhatCannotHoldFiles) {
    ldtest::CTempDir dir;
    ldtest::WriteFile(dir / "file", "x");
    const struct {
        std::string folder;
        EFolderCheck result;
    } cases[] = {
        {dir / "a/b/c", EFolderCheck::kOk},
        {dir.Path(), EFolderCheck::kOk},
        {dir / "file", EFolderCheck::kCannotCreate},
        {dir / "file/below", EFolderCheck::kCannotCreate},
        {"relative/folder", EFolderCheck::kCannotCreate},
        {"", EFolderCheck::kCannotCreate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(PrepareInstallFolder(c.folder), c.result);
    }
    // The nested folder exists after the check, and the check's probe file was removed from it.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
    // The probe file does not stay behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a/b/c"));
    // A relative folder is refused without being made below the test's current directory.
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

// A folder on a read-only file system. Root writes through permission bits, so a real read-only
// mount is the fault that matters; where mounting is not permitted an ordinary user's read-only
// folder stands in, and root without mount rights has nothing to test with.
TEST(InstallFolderCheck, RefusesAFolderOnAReadOnlyFileSystem) {
    ldtest::CTempDir dir;
    const std::string mountPoint = dir / "ro";
    ASSERT_TRUE(std::filesystem::create_directory(mountPoint));
    // Mounting a tmpfs needs privileges; mount returns 0 only on success, and on failure the test
    // falls back to a permission-bit folder.
    const bool mounted = mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
    if (!mounted) {
        // For root, mode 0555 would not stop writes, so without a mount there is no read-only
        // fault to produce.
        if (geteuid() == 0) GTEST_SKIP() << "root without the right to mount: no read-only file system to test with";
        ASSERT_EQ(chmod(mountPoint.c_str(), 0555), 0);
    }
    // An existing folder that cannot take a file is kNotWritable, while a missing folder below it
    // cannot be made at all and is kCannotCreate.
    EXPECT_EQ(PrepareInstallFolder(mountPoint), EFolderCheck::kNotWritable);
    EXPECT_EQ(PrepareInstallFolder(mountPoint + "/Games"), EFolderCheck::kCannotCreate);
    // Undo the mount or the permission change before the temporary folder is removed.
    if (mounted)
        EXPECT_EQ(umount(mountPoint.c_str()), 0);
    else
        chmod(mountPoint.c_str(), 0755);
}

// The save against a real configuration file, with hooks that record what they were asked and
// what the file held at that moment.
class ConfigFormSave : public ::testing::Test {
public: // the cases below change the fixture through a reference to it
    // Each hook appends to m_calls in the order SaveConfigForm calls it. The boss-key and folder
    // hooks answer from m_bossKeyFree and m_folderCheck, so a case can produce each stop without
    // touching the system.
    void SetUp() override {
        m_hooks.applySpeedLimit = [this] {
            m_calls.push_back("speed");
            // Reads the file at the moment of the call, showing whether MaxDownSpeed was already
            // saved when the limit is applied.
            m_speedAtApply = Stored("MaxDownSpeed");
        };
        m_hooks.registerBossKey = [this](int flags, int key) {
            m_calls.push_back("register " + std::to_string(key) + "+" + std::to_string(flags));
            return m_bossKeyFree;
        };
        m_hooks.clearBossKey = [this] { m_calls.push_back("clear"); };
        // setAutorun updates m_autorun, so a second save sees the entry as already matching the
        // choice.
        m_hooks.autorunQuery = [this] { return m_autorun; };
        m_hooks.setAutorun = [this](bool on) {
            m_calls.push_back(on ? "autorun on" : "autorun off");
            m_autorun = on;
            return true;
        };
        m_hooks.prepareFolder = [this](const std::string& folder) {
            m_calls.push_back("folder " + folder);
            return m_folderCheck;
        };
        // A complete, valid set of choices. Each case starts from it and changes one thing. 'Q'
        // with Ctrl and Alt is stored as "81+6".
        m_values.limitSpeed = true;
        m_values.speedText = "300";
        m_values.autoSetup = false;
        m_values.autoDownload = true;
        m_values.keepArchive = 1;
        m_values.setupDir = "/data/Games";
        m_values.autorun = true;
        m_values.minimiseToTray = true;
        m_values.closeEnds = true;
        m_values.usingBossKey = true;
        m_values.bossKey = 'Q';
        m_values.bossFlags = kBossCtrl | kBossAlt;
    }

    // Reads the file's bytes, not m_config, so only what the save actually wrote counts.
    std::string Stored(const std::string& key) const { return OnDisk(m_dir.Path(), key); }

    ldtest::CTempDir m_dir;
    // Declared after m_dir, so members are initialised in that order and the folder exists before
    // the configuration is built on its path.
    CConfig m_config{m_dir.Path()};
    ConfigFormHooks m_hooks;
    CConfigFormValues m_values;
    std::vector<std::string> m_calls;
    std::string m_speedAtApply;
    bool m_autorun = false;
    bool m_bossKeyFree = true;
    EFolderCheck m_folderCheck = EFolderCheck::kOk;
};

TEST_F(ConfigFormSave, WritesEverySettingAndActsInOrder) {
    ASSERT_EQ(SaveConfigForm(m_values, m_config, m_hooks), ESaveStop::kNone);
    const Settings expected = {
        {"AppMin", "True"},       {"ClickClose", "True"},   {"DownSpeed", "True"},
        {"KeepGameArchive", "1"}, {"UsingBosskey", "True"}, {"MaxDownSpeed", "300"},
        {"AutoSetup", "False"},   {"AutoDownload", "True"}, {"SetupDir", "/data/Games/LDSoft/"},
        {"BossKey", "81+6"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(Stored(key), value) << key;
    // The limit is applied from the saved speed, and the folder tested is the one typed.
    EXPECT_EQ(m_speedAtApply, "300");
    // The order is autorun, speed, folder check, boss key. The folder hook receives the text as
    // typed, while SetupDir stores the normalised "/data/Games/LDSoft/".
    EXPECT_EQ(m_calls, (std::vector<std::string>{"autorun on", "speed", "folder /data/Games", "register 81+6"}));

    // Saving the same choices again leaves the autorun entry alone.
    m_calls.clear();
    // m_autorun is now true from the first save's setAutorun, so the autorun query matches and the
    // entry is not written again.
    ASSERT_EQ(SaveConfigForm(m_values, m_config, m_hooks), ESaveStop::kNone);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"speed", "folder /data/Games", "register 81+6"}));
}

// The dialog follows the configuration's rule for the install folder: with no current directory
// the user knows of, a relative folder is refused before anything is made for it (even when the
// folder check would take it), and an absolute one is stored normalised.
TEST_F(ConfigFormSave, InstallFolderIsAbsoluteAndNormalised) {
    const struct {
        const char* typed;
        ESaveStop stop;
        const char* stored;
    } cases[] = {
        {"relative/dir", ESaveStop::kFolderCannotCreate, "/before/LDSoft/"},
        {"./Games", ESaveStop::kFolderCannotCreate, "/before/LDSoft/"},
        {"/data//x/../Games/.", ESaveStop::kNone, "/data/Games/LDSoft/"},
    };
    for (const auto& c : cases) {
        // Each case starts from a known stored folder, so a refused save shows "/before/LDSoft/"
        // kept.
        m_config.Set("SetupDir", "/before/LDSoft/", true);
        m_calls.clear();
        m_values.setupDir = c.typed;
        EXPECT_EQ(SaveConfigForm(m_values, m_config, m_hooks), c.stop) << c.typed;
        EXPECT_EQ(Stored("SetupDir"), c.stored) << c.typed;
        if (c.stop != ESaveStop::kNone) {
            // The relative folder never reached the folder hook: the refusal comes before the
            // check that would make it.
            EXPECT_EQ(std::count(m_calls.begin(), m_calls.end(), "folder " + std::string(c.typed)), 0) << c.typed;
        }
    }
}

// The stops show the save's order. The autorun and tick-box settings are written before the speed
// is checked. The speed values and the speed hook come before the folder checks, and SetupDir
// comes before the boss key. A taken boss key stops the save after BossKey is already on disk.
TEST_F(ConfigFormSave, EachStopKeepsTheEarlierStepsSaved) {
    const struct {
        const char* name;
        std::function<void(ConfigFormSave&)> change;
        ESaveStop stop;
        // The file's keys are compared against this list only; keys it does not name are not
        // checked.
        Settings stored; // "" for a key that must not be on disk
        std::vector<std::string> calls;
    } cases[] = {
        {"speed empty",
         [](ConfigFormSave& t) { t.m_values.speedText = ""; },
         ESaveStop::kSpeedEmpty,
         {{"DownSpeed", "True"}, {"UsingBosskey", "True"}, {"AppMin", "True"}, {"MaxDownSpeed", ""}, {"AutoSetup", ""}},
         {"autorun on"}},
        {"folder empty",
         [](ConfigFormSave& t) { t.m_values.setupDir = ""; },
         ESaveStop::kFolderEmpty,
         {{"MaxDownSpeed", "300"}, {"AutoSetup", "False"}, {"SetupDir", ""}, {"BossKey", ""}},
         {"autorun on", "speed"}},
        {"folder not ASCII",
         [](ConfigFormSave& t) { t.m_values.setupDir = "/data/游戏"; },
         ESaveStop::kFolderNotAscii,
         {{"MaxDownSpeed", "300"}, {"AutoDownload", "True"}, {"SetupDir", ""}},
         {"autorun on", "speed"}},
        {"folder cannot be made",
         [](ConfigFormSave& t) { t.m_folderCheck = EFolderCheck::kCannotCreate; },
         ESaveStop::kFolderCannotCreate,
         {{"AutoSetup", "False"}, {"SetupDir", ""}},
         {"autorun on", "speed", "folder /data/Games"}},
        {"folder read-only",
         [](ConfigFormSave& t) { t.m_folderCheck = EFolderCheck::kNotWritable; },
         ESaveStop::kFolderNotWritable,
         {{"AutoSetup", "False"}, {"SetupDir", ""}, {"BossKey", ""}},
         {"autorun on", "speed", "folder /data/Games"}},
        {"boss key taken",
         [](ConfigFormSave& t) { t.m_bossKeyFree = false; },
         ESaveStop::kBossKeyTaken,
         {{"SetupDir", "/data/Games/LDSoft/"}, {"BossKey", "81+6"}},
         {"autorun on", "speed", "folder /data/Games", "register 81+6"}},
        {"boss key off",
         [](ConfigFormSave& t) { t.m_values.usingBossKey = false; },
         ESaveStop::kNone,
         {{"UsingBosskey", "False"}, {"BossKey", ""}},
         {"autorun on", "speed", "folder /data/Games", "clear"}},
        {"boss key on but empty",
         [](ConfigFormSave& t) {
             t.m_values.bossKey = 0;
             t.m_values.bossFlags = 0;
         },
         ESaveStop::kNone,
         {{"UsingBosskey", "True"}, {"BossKey", ""}},
         {"autorun on", "speed", "folder /data/Games"}},
        // The speed edit is disabled with its box unticked: whatever it holds is saved in range.
        {"limit off, edit empty",
         [](ConfigFormSave& t) {
             t.m_values.limitSpeed = false;
             t.m_values.speedText = "";
         },
         ESaveStop::kNone,
         {{"DownSpeed", "False"}, {"MaxDownSpeed", "10"}},
         {"autorun on", "speed", "folder /data/Games", "register 81+6"}},
        {"speed too low",
         [](ConfigFormSave& t) { t.m_values.speedText = "5"; },
         ESaveStop::kNone,
         {{"MaxDownSpeed", "10"}},
         {"autorun on", "speed", "folder /data/Games", "register 81+6"}},
        {"speed too high",
         [](ConfigFormSave& t) { t.m_values.speedText = "5000"; },
         ESaveStop::kNone,
         {{"MaxDownSpeed", "1000"}},
         {"autorun on", "speed", "folder /data/Games", "register 81+6"}},
        {"autorun off while on",
         [](ConfigFormSave& t) {
             t.m_autorun = true;
             t.m_values.autorun = false;
         },
         ESaveStop::kNone,
         {},
         {"autorun off", "speed", "folder /data/Games", "register 81+6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ldtest::CTempDir dir;
        CConfig config(dir.Path());
        m_calls.clear();
        m_autorun = false;
        m_bossKeyFree = true;
        m_folderCheck = EFolderCheck::kOk;
        // SetUp again restores the hooks and the default values after the previous case's change;
        // the flags above are reset first because SetUp leaves them alone.
        SetUp();
        c.change(*this);
        // Saves into this case's fresh configuration rather than m_config, so no case inherits
        // keys from another.
        EXPECT_EQ(SaveConfigForm(m_values, config, m_hooks), c.stop);
        for (const auto& [key, value] : c.stored)
            EXPECT_EQ(OnDisk(dir.Path(), key), value) << key;
        EXPECT_EQ(m_calls, c.calls);
        // Every stop has a notice text for the dialog to show.
        if (c.stop != ESaveStop::kNone) EXPECT_STRNE(SaveStopText(c.stop), "");
    }
}

// The configuration file is replaced, never rewritten in place: a second name for the old file
// still shows the old text after the save, and no temporary file is left in the folder.
TEST_F(ConfigFormSave, ReplacesTheFileInOneStep) {
    // Saved first so the file exists with known content before the save replaces it.
    ASSERT_TRUE(m_config.Set("UserName", "chenxi", true));
    const std::string path = m_config.FilePath();
    const std::string before = ldtest::ReadFile(path);
    const std::string link = m_dir / "old.cfg";
    // The local string named link hides the POSIX function, so ::link is needed to reach it. The
    // hard link keeps a second name for the old file's contents.
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    ASSERT_EQ(SaveConfigForm(m_values, m_config, m_hooks), ESaveStop::kNone);
    // The old name still shows the text from before, so the save wrote a new file and put it in
    // place instead of overwriting the old bytes.
    EXPECT_EQ(ldtest::ReadFile(link), before);
    EXPECT_NE(ldtest::ReadFile(path).find("<MaxDownSpeed>300</MaxDownSpeed>"), std::string::npos);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "Cfg"))
        names.push_back(entry.path().filename().string());
    // Only the configuration file remains: no temporary file from the replacement is left behind.
    EXPECT_EQ(names, std::vector<std::string>{"LDConfig.cfg"});
}

// The system hooks: the autostart entry is written and removed for real (below a private
// XDG_CONFIG_HOME), and a folder that cannot be made stops the save.
TEST_F(ConfigFormSave, SystemHooksWriteTheAutostartEntry) {
    ldtest::CTempDir home;
    // The caller's value is kept so the environment can be restored at the end, or the variable
    // removed if it was unset.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    // CompleteConfigFormHooks fills the hooks left empty with the system ones, so autorun and the
    // folder check act for real. The recording speed and boss-key hooks stay in place.
    ConfigFormHooks hooks = CompleteConfigFormHooks(
        {.applySpeedLimit = m_hooks.applySpeedLimit, .registerBossKey = m_hooks.registerBossKey});
    m_values.setupDir = m_dir / "games";
    EXPECT_EQ(SaveConfigForm(m_values, m_config, hooks), ESaveStop::kNone);
    EXPECT_TRUE(IsAutorunOn());
    EXPECT_TRUE(std::filesystem::exists(AutorunEntryPath()));
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "games"));
    EXPECT_EQ(Stored("SetupDir"), m_dir / "games/LDSoft/");

    m_values.autorun = false;
    // A path below the configuration file, which is a regular file, cannot be made.
    m_values.setupDir = m_dir / "Cfg/LDConfig.cfg/below";
    EXPECT_EQ(SaveConfigForm(m_values, m_config, hooks), ESaveStop::kFolderCannotCreate);
    // The autorun entry was already removed when the folder stop came, since autorun is the save's
    // first step.
    EXPECT_FALSE(IsAutorunOn());
    EXPECT_FALSE(std::filesystem::exists(AutorunEntryPath()));
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace ld
