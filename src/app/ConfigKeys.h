// Which keys the client configuration has and which values each one takes, so that a front end
// (the settings dialog, `ldsoft config set`) stores only what the readers of the setting can
// read. The readers themselves are CConfig's accessors and the code that calls Get().
//
// Thread: any; the table is constant.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ld {

// The kinds of value a key takes.
enum class EConfigValue {
    kTrueFalse,        // "True" or "False" (readers compare with "True", some of them exactly)
    kTrueFalseAnyCase, // "true" or "false" in any letter case (the sign-in settings)
    kSpeed,            // KB/s in decimal, 10 to 1000
    kKeepArchive,      // "0" ask, "1" keep, "2" delete
    kBossKey,          // "<virtual key>+<modifier flags>", both decimal
    kUnsigned,         // an unsigned decimal number
    kSetupDir,         // the install folder: absolute, ASCII only, ending in "/"
    kFolder,           // an absolute folder ending in "/"; empty for none
    kText,             // any text
    kLoadOnly,         // set by every load of the configuration: a stored value would be replaced
};

struct ConfigKey {
    std::string_view name;
    EConfigValue kind;
};

// Every key of the client configuration, in the map's (ordinal) order.
std::span<const ConfigKey> ConfigKeys();

// The key named exactly `name`, or null.
const ConfigKey* FindConfigKey(std::string_view name);

// Why a value is refused.
enum class EConfigRefusal {
    kNone,
    kUnknownKey,
    kNotSettable,    // a kLoadOnly key
    kBadValue,       // the key's readers cannot read it
    kEmptyFolder,    // the install folder is empty
    kNotAscii,       // the install folder holds characters some setup programs cannot take
    kRelativeFolder, // a relative folder without a current folder to take it from
};

// A value checked for a key: the text to store, or why it was refused and what the key takes.
struct ConfigValueCheck {
    EConfigRefusal refusal = EConfigRefusal::kNone;
    std::string value; // the stored form (folders made absolute and normalised); when accepted
    std::string takes; // the values the key takes, in words; when refused
    bool Ok() const { return refusal == EConfigRefusal::kNone; }
};

// Checks `value` for `key`. Folders are made absolute against `currentDir` (an absolute folder,
// the caller's current directory at the moment of setting) and normalised lexically ("." and ".."
// resolved, repeated "/" dropped); with an empty `currentDir` a relative folder is refused.
ConfigValueCheck CheckConfigValue(std::string_view key, const std::string& value, const std::string& currentDir);

// `path` as an absolute, lexically normalised folder ending with "/" ("/" for the root); a
// relative path is taken from `currentDir`. Empty when the path is empty, or relative while
// `currentDir` is not absolute.
std::string AbsoluteFolder(const std::string& path, const std::string& currentDir);

// An install folder as it is stored: one trailing "/" dropped, "/LDSoft/" appended unless the
// name already ends in "LDSoft" (any case), ending with "/".
std::string NormaliseSetupDir(const std::string& folder);

// Whether a folder text holds only ASCII characters, which part of the games' setup programs
// need in their paths.
bool IsAsciiOnly(std::string_view text);

} // namespace ld
