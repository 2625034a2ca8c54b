#include "platform/WineRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

using ld::CWineRegistry;
using ld::ERegRoot;
using ld::EWineHive;
using ld::RegData;

// The shape Wine writes: escaped backslashes in key names, a timestamp after the key, metadata
// lines, continued hex data and a symbolic link key.
const char* const kSystemReg = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Classes\\foofile\\shell] 1700000000
#time=1da0000000000000
@="open"

[Software\\LDGames\\Foo] 1700000000
#time=1da0000000000000
"InstallPath"="C:\\Games\\Foo"
"Version"=dword:0000007b
"Quote"="say \"hi\"\tnow"
"Name"="\x4e2d\x6587"
"Expand"=str(2):"%ProgramFiles%\\Foo"
"Blob"=hex:01,02,03,\
  04,05
"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00
broken line without equals
"Bad"=dword:zz

[System\\ControlSet001\\Control\\Foo] 1700000000
"Set"=dword:00000001

[System\\CurrentControlSet] 1700000000
#link
"SymbolicLinkValue"=hex(6):5c,00,52,00,45,00,47,00,49,00,53,00,54,00,52,00,59,00,5c,00,4d,00,61,00,63,00,\
  68,00,69,00,6e,00,65,00,5c,00,53,00,79,00,73,00,74,00,65,00,6d,00,5c,00,43,00,6f,00,6e,00,74,00,72,00,\
  6f,00,6c,00,53,00,65,00,74,00,30,00,30,00,31,00
)";

const char* const kUserReg = "WINE REGISTRY Version 2\r\n"
                             ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\r\n"
                             "\r\n"
                             "[Software\\\\Classes\\\\foofile\\\\shell] 1700000000\r\n"
                             "@=\"edit\"\r\n"
                             "[Software\\\\Bar] 1700000000\r\n"
                             "\"Level\"=\"7\"\r\n";

std::string Utf16z(const std::string& text) {
    return ld::Utf8ToUtf16le(text) + std::string(2, '\0');
}

CWineRegistry Fixture() {
    CWineRegistry registry;
    registry.AddHiveText(EWineHive::kMachine, kSystemReg);
    registry.AddHiveText(EWineHive::kUser, kUserReg);
    registry.AddHiveText(EWineHive::kDefaultUser, "[Control Panel\\\\Desktop] 1\n\"Wallpaper\"=\"\"\n");
    return registry;
}

TEST(WineRegistryTest, KeysExistWithTheirAncestorsWithoutRegardToCase) {
    CWineRegistry registry = Fixture();
    struct Case {
        ERegRoot root;
        const char* path;
        bool exists;
    } cases[] = {
        {ERegRoot::kLocalMachine, "Software\\LDGames\\Foo", true},
        {ERegRoot::kLocalMachine, "SOFTWARE\\ldgames\\FOO\\", true},
        {ERegRoot::kLocalMachine, "\\Software\\LDGames", true}, // only listed through its subkey
        {ERegRoot::kLocalMachine, "Software\\LDGames\\Fo", false},
        {ERegRoot::kLocalMachine, "Software\\Bar", false},
        {ERegRoot::kCurrentUser, "Software\\Bar", true},
        {ERegRoot::kClassesRoot, "foofile\\shell", true},
        {ERegRoot::kUsers, "S-1-5-21-0-0-0-1000\\Software\\Bar", true},
        {ERegRoot::kUsers, ".DEFAULT\\Control Panel\\Desktop", true},
        {ERegRoot::kUsers, "S-1-5-18\\Software\\Bar", false},
        {ERegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\Foo", true}, // through the link
        {ERegRoot::kLocalMachine, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registry.KeyExists(c.root, c.path), c.exists) << c.path;
}

TEST(WineRegistryTest, ValuesComeBackAsTheSystemReturnsThem) {
    CWineRegistry registry = Fixture();
    const std::string foo = "Software\\LDGames\\Foo";
    struct Case {
        ERegRoot root;
        std::string key;
        const char* name;
        uint32_t type;
        std::string bytes;
    } cases[] = {
        {ERegRoot::kLocalMachine, foo, "installpath", ld::kRegSz, Utf16z("C:\\Games\\Foo")},
        {ERegRoot::kLocalMachine, foo, "Version", ld::kRegDword, std::string("\x7b\0\0\0", 4)},
        {ERegRoot::kLocalMachine, foo, "Quote", ld::kRegSz, Utf16z("say \"hi\"\tnow")},
        {ERegRoot::kLocalMachine, foo, "Name", ld::kRegSz, Utf16z("中文")},
        {ERegRoot::kLocalMachine, foo, "Expand", ld::kRegExpandSz, Utf16z("%ProgramFiles%\\Foo")},
        {ERegRoot::kLocalMachine, foo, "Blob", ld::kRegBinary, std::string("\1\2\3\4\5", 5)},
        {ERegRoot::kLocalMachine, foo, "Multi", ld::kRegMultiSz, std::string("a\0\0\0b\0\0\0\0\0", 10)},
        // The user's classes win over the machine's.
        {ERegRoot::kClassesRoot, "FOOFILE\\shell", "", ld::kRegSz, Utf16z("edit")},
        {ERegRoot::kLocalMachine, "Software\\Classes\\foofile\\shell", "", ld::kRegSz, Utf16z("open")},
        {ERegRoot::kLocalMachine, "System\\CurrentControlSet\\Control\\Foo", "Set", ld::kRegDword,
         std::string("\1\0\0\0", 4)},
    };
    for (const Case& c : cases) {
        RegData data;
        ASSERT_TRUE(registry.QueryValue(c.root, c.key, c.name, &data)) << c.name;
        EXPECT_EQ(data.type, c.type) << c.name;
        EXPECT_EQ(data.bytes, c.bytes) << c.name;
    }
    RegData data;
    EXPECT_FALSE(registry.QueryValue(ERegRoot::kLocalMachine, foo, "Bad", &data));
    EXPECT_FALSE(registry.QueryValue(ERegRoot::kLocalMachine, foo, "Missing", &data));
    EXPECT_FALSE(registry.QueryValue(ERegRoot::kCurrentUser, foo, "Version", &data));
}

TEST(WineRegistryTest, LoadsAPrefixAndFindsIt) {
    ldtest::CTempDir dir;
    std::string prefix = dir.Path() + "prefix";
    std::filesystem::create_directories(prefix);
    CWineRegistry none;
    EXPECT_FALSE(none.LoadPrefix(prefix));
    EXPECT_TRUE(none.Empty());
    ldtest::WriteFile(prefix + "/system.reg", kSystemReg);
    CWineRegistry registry;
    EXPECT_TRUE(registry.LoadPrefix(prefix));
    EXPECT_TRUE(registry.KeyExists(ERegRoot::kLocalMachine, "Software\\LDGames\\Foo"));

    EXPECT_EQ(ld::ResolveWinePrefix("/configured/"), "/configured");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    EXPECT_EQ(ld::ResolveWinePrefix(""), prefix);
    unsetenv("WINEPREFIX");
    std::string home = std::getenv("HOME");
    EXPECT_EQ(ld::ResolveWinePrefix(""), "");
    std::filesystem::create_directories(home + "/.wine");
    EXPECT_EQ(ld::ResolveWinePrefix(""), home + "/.wine");
    std::filesystem::remove(home + "/.wine");

    EXPECT_EQ(ld::WinePathToUnix("/p", "C:\\Games\\Foo"), "/p/dosdevices/c:/Games/Foo");
    EXPECT_EQ(ld::WinePathToUnix("/p", "Games\\Foo"), "");
}

TEST(WineRegistryTest, DamagedTextNeverFails) {
    CWineRegistry registry;
    for (const char* text : {"[", "[\\", "\"a\"=", "\"a", "@=hex:1", "@=str(:\"", "[k]\n\"v\"=\"\\x", "[k]\n@=hex:\\"})
        registry.AddHiveText(EWineHive::kMachine, text);
    EXPECT_FALSE(registry.KeyExists(ERegRoot::kLocalMachine, "x"));
}

} // namespace
