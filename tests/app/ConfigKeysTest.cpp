/*
 * Tests the configuration key table and the checks on values typed in for those keys. ConfigKeys
 * must be sorted by name, and FindConfigKey must return the table's own entry. AbsoluteFolder
 * turns a path into a normalized absolute folder against a current folder. CheckConfigValue gives
 * a refusal, the value to store, and a "takes" text that is filled only on refusal.
 */
#include "app/ConfigKeys.h"

#include <gtest/gtest.h>

#include <string>

namespace ld {
namespace {

// std::string comparison orders by byte, so the table must be strictly increasing in that order;
// lookup is by exact case, as "setupdir" finds nothing.
TEST(ConfigKeys, TableIsInTheMapsOrder) {
    std::string previous;
    for (const ConfigKey& key : ConfigKeys()) {
        EXPECT_LT(previous, key.name);
        previous = key.name;
        EXPECT_EQ(FindConfigKey(key.name), &key);
    }
    EXPECT_EQ(FindConfigKey("setupdir"), nullptr);
}

// Each result ends in one "/", repeated slashes, "." and ".." are folded, and ".." at the root
// stays there. A relative path needs an absolute current folder, or the result is empty.
TEST(ConfigKeys, FoldersAreMadeAbsoluteOrRefused) {
    const struct {
        const char* path;
        const char* currentDir;
        const char* folder;
    } cases[] = {
        {"/data/Games", "", "/data/Games/"},
        {"/data//Games/./x/../", "", "/data/Games/"},
        {"/..", "", "/"},
        {"/", "/home/u", "/"},
        {"games", "/home/u", "/home/u/games/"},
        {"../games", "/home/u/", "/home/games/"},
        {".", "/home/u", "/home/u/"},
        {"games", "", ""},         // no current folder: refused
        {"games", "relative", ""}, // a current folder that is not absolute is none
        {"", "/home/u", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbsoluteFolder(c.path, c.currentDir), c.folder) << c.path << " in " << c.currentDir;
}

// Debug takes only "True" while AutoLogin takes either case. MaxDownSpeed needs a plain number of
// at least 10, and BossKey needs digits on both sides of "+". UserID must fit 32 unsigned bits.
// Folders are stored absolute and must be ASCII, but WinePrefix may be empty. ModulePath and
// AppVer can never be set.
TEST(ConfigKeys, ValuesAreThoseTheReadersRead) {
    const struct {
        const char* key;
        const char* value;
        EConfigRefusal refusal;
        const char* stored;
    } cases[] = {
        {"Debug", "True", EConfigRefusal::kNone, "True"},
        {"Debug", "maybe", EConfigRefusal::kBadValue, ""},
        {"Debug", "true", EConfigRefusal::kBadValue, ""},
        {"AppMin", "False", EConfigRefusal::kNone, "False"},
        {"AutoLogin", "true", EConfigRefusal::kNone, "true"},
        {"AutoLogin", "True", EConfigRefusal::kNone, "True"},
        {"AutoLogin", "yes", EConfigRefusal::kBadValue, ""},
        {"MaxDownSpeed", "10", EConfigRefusal::kNone, "10"},
        {"MaxDownSpeed", "1000", EConfigRefusal::kNone, "1000"},
        {"MaxDownSpeed", "9", EConfigRefusal::kBadValue, ""},
        {"MaxDownSpeed", "99999999999999999999999", EConfigRefusal::kBadValue, ""},
        {"MaxDownSpeed", "15k", EConfigRefusal::kBadValue, ""},
        {"KeepGameArchive", "0", EConfigRefusal::kNone, "0"},
        {"KeepGameArchive", "3", EConfigRefusal::kBadValue, ""},
        {"BossKey", "81+6", EConfigRefusal::kNone, "81+6"},
        {"BossKey", "81", EConfigRefusal::kBadValue, ""},
        {"BossKey", "+6", EConfigRefusal::kBadValue, ""},
        {"UserID", "4294967295", EConfigRefusal::kNone, "4294967295"},
        {"UserID", "4294967296", EConfigRefusal::kBadValue, ""},
        {"UserName", "玩家 <&>", EConfigRefusal::kNone, "玩家 <&>"},
        {"SetupDir", "games", EConfigRefusal::kNone, "/home/u/games/"},
        {"SetupDir", "/x/LDSoft/../ldsoft", EConfigRefusal::kNone, "/x/ldsoft/"},
        {"SetupDir", "", EConfigRefusal::kEmptyFolder, ""},
        {"SetupDir", "/游戏", EConfigRefusal::kNotAscii, ""},
        {"WinePrefix", "", EConfigRefusal::kNone, ""},
        {"WinePrefix", "pfx/", EConfigRefusal::kNone, "/home/u/pfx/"},
        {"ModulePath", "/opt/", EConfigRefusal::kNotSettable, ""},
        {"AppVer", "1.0.0.1 ", EConfigRefusal::kNotSettable, ""},
        {"Colour", "red", EConfigRefusal::kUnknownKey, ""},
    };
    for (const auto& c : cases) {
        const ConfigValueCheck check = CheckConfigValue(c.key, c.value, "/home/u");
        EXPECT_EQ(check.refusal, c.refusal) << c.key << "=" << c.value;
        EXPECT_EQ(check.value, c.stored) << c.key << "=" << c.value;
        // "takes" is empty exactly when the check passes.
        EXPECT_EQ(check.takes.empty(), check.Ok()) << c.key << "=" << c.value;
    }
    // Without a current folder, as in the settings dialog, a relative folder is refused.
    EXPECT_EQ(CheckConfigValue("SetupDir", "games", "").refusal, EConfigRefusal::kRelativeFolder);
    EXPECT_NE(CheckConfigValue("Colour", "red", "").takes.find("SetupDir"), std::string::npos);
}

} // namespace
} // namespace ld
