#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ld {

// The predefined registry roots a detection rule can name.
enum class ERegRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers, kCurrentConfig };

// The hive files of a Wine prefix: system.reg holds HKEY_LOCAL_MACHINE, user.reg the current
// user's keys and userdef.reg those of HKEY_USERS\.Default.
enum class EWineHive { kMachine, kUser, kDefaultUser };

// Registry value types, numbered as the system numbers them.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// One value as a registry query returns it: its type and its raw data. Strings are UTF-16LE
// with their terminating NUL, DWORDs four little-endian bytes.
struct RegData {
    uint32_t type = 0;
    std::string bytes;
};

// A read-only view of a Wine prefix's registry, parsed from the text files Wine keeps:
//
//     WINE REGISTRY Version 2
//     ;; All keys relative to \\Machine
//     [Software\\Foo] 1700000000
//     #time=1da...
//     "Path"="C:\\Games\\Foo"
//     "Installed"=dword:00000001
//     "Blob"=hex:01,02,03      (long hex data go on after a trailing backslash)
//     @="default value"
//
// Key and value names compare without regard to ASCII case, as the system registry does. Lines
// that do not parse are skipped, so a damaged file gives fewer keys rather than a failure. A
// key exists when it is listed or when any key below it is (Wine does not write keys that hold
// nothing but subkeys). Keys marked "#link" with a SymbolicLinkValue (such as
// System\CurrentControlSet) are followed, at most a few levels deep. Not thread-safe to change;
// a loaded object may be read from any thread.
class CWineRegistry {
public:
    // Reads system.reg, user.reg and userdef.reg of the prefix. False when none of them could
    // be read; whatever was read stays.
    bool LoadPrefix(const std::string& prefix);

    // Adds the keys of one hive file's text.
    void AddHiveText(EWineHive hive, std::string_view text);

    bool Empty() const;

    // `path` is the key path below the root, "\"-separated, without leading "\".
    bool KeyExists(ERegRoot root, std::string_view path) const;
    // `name` empty is the key's default value. False when the key or the value is missing.
    bool QueryValue(ERegRoot root, std::string_view path, std::string_view name, RegData* out) const;

private:
    struct Key {
        std::map<std::string, RegData> values; // by lower-cased name
        std::string linkTarget;                // lower-cased path in the same hive, for link keys
    };
    struct Hive {
        std::map<std::string, Key> keys; // by lower-cased path
        std::set<std::string> existing;  // every listed path and all of its ancestors
    };

    // Maps a root and path to a hive and a path inside it; false when the root has no hive here.
    bool Locate(ERegRoot root, std::string_view path, std::vector<std::pair<const Hive*, std::string>>* places) const;
    const Key* FindKey(const Hive& hive, std::string path) const;
    bool PathExists(const Hive& hive, std::string path) const;
    std::string FollowLinks(const Hive& hive, std::string path) const;

    Hive m_hives[3];
    std::string m_userSid; // lower-cased, from user.reg's header
};

// The Wine prefix whose registry detection rules read: `configured` (the client configuration
// value WinePrefix) when not empty, else $WINEPREFIX, else ~/.wine when that folder exists;
// empty when there is none. No trailing "/".
std::string ResolveWinePrefix(const std::string& configured);

// The Unix path of a Windows path inside a prefix ("C:\Games\x" → <prefix>/dosdevices/c:/Games/x);
// empty when the text does not start with a drive letter.
std::string WinePathToUnix(const std::string& prefix, std::string_view windowsPath);

} // namespace ld
