#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ld {

// The client's own small registry: the values the client keeps where a Windows installation
// would use the system registry (the distribution-partner number, the agent's registration).
// It is one UTF-8 text file in the form of a .reg export:
//
//     [HKEY_CLASSES_ROOT\LDSoft]
//     "UnionID"=dword:0000002a
//     @="default value"
//
// Key and value names compare without regard to ASCII case, as the system registry does; "" is
// a key's default value (written "@"). Strings escape "\" and '"' with a backslash, and line
// breaks as \n and \r. Lines that do not parse are skipped, so a damaged file reads as empty
// rather than failing.
//
// Every change re-reads the file, applies itself and saves atomically while holding an flock on
// a lock file beside it, so two processes (or two threads) changing values never lose each
// other's work. Any thread may use it.
class CRegistry {
public:
    explicit CRegistry(std::string filePath);

    // The registry file of this installation: ClientDataDir() + "Registry.reg".
    static CRegistry& Instance();

    const std::string& FilePath() const { return m_filePath; }

    // False when the key or value is missing or has the other type.
    bool GetString(const std::string& key, const std::string& name, std::string& value) const;
    bool GetDword(const std::string& key, const std::string& name, uint32_t& value) const;

    // Create the key when needed. False when the file cannot be saved (or the key name is empty
    // or holds a line break).
    bool SetString(const std::string& key, const std::string& name, const std::string& value);
    bool SetDword(const std::string& key, const std::string& name, uint32_t value);

    // True when the value (or the key, with all its subkeys) no longer exists afterwards.
    bool DeleteValue(const std::string& key, const std::string& name);
    bool DeleteKey(const std::string& key);

    struct Value {
        std::string name;
        bool isDword = false;
        std::string text;
        uint32_t dword = 0;
    };
    struct Key {
        std::string name;
        std::vector<Value> values;
    };

    // The text form of a key list and back. Parse never fails; it skips what it cannot read.
    static std::string Serialize(const std::vector<Key>& keys);
    static std::vector<Key> Parse(const std::string& text);

private:
    std::vector<Key> Load() const;
    template <typename Change> bool Modify(Change change);

    const std::string m_filePath;
};

// Where the installer leaves the distribution-partner number, and the number (0 when missing).
inline constexpr const char* kUnionIdKey = "HKEY_CLASSES_ROOT\\LDSoft";
inline constexpr const char* kUnionIdValue = "UnionID";
uint32_t ReadUnionID();

} // namespace ld
