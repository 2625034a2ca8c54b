#include "platform/SystemVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/WineRegistry.h"

namespace ld {
namespace {

TEST(SystemVersion, MaskBitsOfTheKnownSystems) {
    const struct {
        WindowsVersion version;
        int bit;
    } cases[] = {
        {{4, 0}, 1},
        {{4, 10}, 1},
        {{4, 90}, 1},
        {{4, 3}, 0},
        {{5, 0}, 2},
        {{5, 1}, 4},
        {{5, 1, false, true}, 8},
        {{5, 2}, 16},
        {{5, 3}, -1},
        {{6, 0}, 64},
        {{6, 0, true}, 256},
        {{6, 1, true}, 256},
        {{6, 1}, 1024},
        {{6, 1, false, true}, 2048},
        {{6, 2}, 0},
        {{6, 3, false, true}, 0},
        {{10, 0, false, true}, -1},
        {{3, 51}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemMaskBit(c.version), c.bit)
            << c.version.major << "." << c.version.minor << " server " << c.version.server << " 64 " << c.version.is64;
}

TEST(SystemVersion, MaskTest) {
    const WindowsVersion xp32{5, 1}, seven64{6, 1, false, true}, eight{6, 2}, ten64{10, 0, false, true};
    EXPECT_TRUE(SystemAdmitsMask(4, xp32));
    EXPECT_FALSE(SystemAdmitsMask(4, seven64)); // bit 2048 is the one tested
    EXPECT_TRUE(SystemAdmitsMask(2048 | 4, seven64));
    EXPECT_FALSE(SystemAdmitsMask(0x7FFFFFFF, eight)); // a bit of 0 never passes
    EXPECT_FALSE(SystemAdmitsMask(-1, ten64));
    EXPECT_TRUE(SystemAdmitsMask(0, ten64)); // no restriction
}

// Registry text as Wine writes it for a prefix set to a given Windows version.
std::string PrefixSystemReg(const std::string& currentVersion, const std::string& extraValues,
                            const std::string& productType, bool win64) {
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
    text += win64 ? "#arch=win64\n\n" : "#arch=win32\n\n";
    text += "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000000\n";
    text += "\"CurrentVersion\"=\"" + currentVersion + "\"\n" + extraValues + "\n";
    text += "[System\\\\CurrentControlSet\\\\Control\\\\ProductOptions] 1700000000\n";
    text += "\"ProductType\"=\"" + productType + "\"\n\n";
    if (win64) text += "[Software\\\\Wow6432Node\\\\Microsoft] 1700000000\n\n";
    return text;
}

TEST(SystemVersion, ReadFromTheWinePrefix) {
    const struct {
        std::string systemReg;
        int major, minor;
        bool server, is64;
    } cases[] = {
        {PrefixSystemReg("5.1", "", "WinNT", false), 5, 1, false, false},
        {PrefixSystemReg("6.1", "", "WinNT", true), 6, 1, false, true},
        {PrefixSystemReg("6.1", "", "ServerNT", false), 6, 1, true, false},
        {PrefixSystemReg("6.3",
                         "\"CurrentMajorVersionNumber\"=dword:0000000a\n\"CurrentMinorVersionNumber\"=dword:00000000\n",
                         "WinNT", true),
         10, 0, false, true},
        {PrefixSystemReg("garbage", "", "WinNT", false), 0, 0, false, false},
    };
    for (const auto& c : cases) {
        CWineRegistry registry;
        registry.AddHiveText(EWineHive::kMachine, c.systemReg);
        const WindowsVersion version = PresentedWindowsVersion(registry);
        EXPECT_EQ(version.major, c.major) << c.systemReg;
        EXPECT_EQ(version.minor, c.minor) << c.systemReg;
        EXPECT_EQ(version.server, c.server) << c.systemReg;
        EXPECT_EQ(version.is64, c.is64) << c.systemReg;
    }
    // A machine without a prefix gets what a new one presents, which no mask of the catalogue
    // names: the compatibility question is asked for every restricted game.
    const WindowsVersion fresh = PresentedWindowsVersion(CWineRegistry{});
    EXPECT_EQ(fresh.major, 10);
    EXPECT_FALSE(SystemAdmitsMask(1024 | 2048, fresh));
}

} // namespace
} // namespace ld
