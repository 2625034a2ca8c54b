/*
 * Works out which Windows version a Wine prefix presents and checks it against catalogue masks.
 * PresentedWindowsVersion starts from 64-bit Windows 10 and overwrites fields with what the
 * machine hive holds. It reads them through ReadString and ReadDword, which accept only the
 * expected value types. SystemMaskBit turns the result into one mask bit, which SystemAdmitsMask
 * tests.
 */
#include "platform/SystemVersion.h"

#include <charconv>
#include <cstring>

#include "platform/TextCodec.h"
#include "platform/WineRegistry.h"

namespace ld {
namespace {

constexpr const char* kCurrentVersionKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kProductOptionsKey = "System\\CurrentControlSet\\Control\\ProductOptions";

bool ReadString(const CWineRegistry& registry, const char* key, const char* name, std::string* out) {
    RegData data;
    if (!registry.QueryValue(ERegRoot::kLocalMachine, key, name, &data)) return false;
    if (data.type != kRegSz && data.type != kRegExpandSz) return false;
    std::string text = Utf16leToUtf8(data.bytes);
    // Trailing NULs from the stored terminator survive the conversion and are trimmed so
    // comparisons such as "WinNT" match.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    *out = std::move(text);
    return true;
}

bool ReadDword(const CWineRegistry& registry, const char* key, const char* name, int* out) {
    RegData data;
    if (!registry.QueryValue(ERegRoot::kLocalMachine, key, name, &data)) return false;
    // A DWORD value of any other size is refused rather than read in part.
    if (data.type != kRegDword || data.bytes.size() != 4) return false;
    uint32_t value = 0;
    std::memcpy(&value, data.bytes.data(), 4); // little-endian, as the machines we run on
    *out = static_cast<int>(value);
    return true;
}

} // namespace

int SystemMaskBit(const WindowsVersion& version) {
    int bit = 0;
    if (version.major == 4) {
        bit = (version.minor == 0 || version.minor == 10 || version.minor == 90) ? 1 : 0;
    } else if (version.major == 5) {
        switch (version.minor) {
        case 0:
            bit = 2;
            break;
        case 1:
            bit = 4;
            break;
        case 2:
            bit = 16;
            break;
        default:
            return -1;
        }
    } else if (version.major == 6) {
        if (version.minor == 0)
            bit = version.server ? 256 : 64;
        else if (version.minor == 1)
            bit = version.server ? 256 : 1024;
        else
            bit = 0;
    } else {
        return -1;
    }
    // Doubling moves each bit to the 64-bit one beside it: 5.1 gives 4, or 8 on a 64-bit system; 0
    // stays 0.
    return version.is64 ? bit * 2 : bit;
}

bool SystemAdmitsMask(int mask, const WindowsVersion& version) {
    if (mask == 0) return true;
    const int bit = SystemMaskBit(version);
    // bit > 0 rejects the unknown -1, whose bits are all ones and would match any nonzero mask,
    // and the 0 of other minors.
    return bit > 0 && (mask & bit) != 0;
}

WindowsVersion PresentedWindowsVersion(const CWineRegistry& registry) {
    WindowsVersion version{.major = 10, .minor = 0, .server = false, .is64 = true};
    if (registry.Empty()) return version;
    // A loaded registry without Wow6432Node is taken as a 32-bit prefix.
    version.is64 = registry.KeyExists(ERegRoot::kLocalMachine, "Software\\Wow6432Node");
    // Windows 10 and later keep "6.3" in CurrentVersion for old programs and give the real
    // numbers as DWORDs beside it.
    int major = 0, minor = 0;
    std::string text;
    if (ReadDword(registry, kCurrentVersionKey, "CurrentMajorVersionNumber", &major)) {
        // A missing minor DWORD leaves minor at 0.
        ReadDword(registry, kCurrentVersionKey, "CurrentMinorVersionNumber", &minor);
        version.major = major;
        version.minor = minor;
    } else if (ReadString(registry, kCurrentVersionKey, "CurrentVersion", &text)) {
        const char* end = text.data() + text.size();
        auto [dot, ec] = std::from_chars(text.data(), end, major);
        // "6.3" gives 6 and 3; text that does not start with a number leaves both at 0, and a
        // number without a dot leaves minor at 0.
        if (ec == std::errc() && dot < end && *dot == '.') std::from_chars(dot + 1, end, minor);
        version.major = major;
        version.minor = minor;
    }
    // Without ProductType the server flag keeps its default of false.
    if (ReadString(registry, kProductOptionsKey, "ProductType", &text)) version.server = text != "WinNT";
    return version;
}

WindowsVersion RunningWindowsVersion(const std::string& configuredPrefix) {
    CWineRegistry registry;
    const std::string prefix = ResolveWinePrefix(configuredPrefix);
    if (!prefix.empty()) registry.LoadPrefix(prefix);
    return PresentedWindowsVersion(registry);
}

} // namespace ld
