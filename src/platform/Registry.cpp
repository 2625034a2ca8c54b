/*
 * Keeps string and DWORD values under named keys in one text file in the client data folder. Each
 * read loads and parses the whole file. Each change goes through Modify, which holds an flock on a
 * side lock file while it loads, applies the change and writes through WriteFileAtomic, so writers
 * in separate processes do not lose each other's updates. Key and value names match regardless of
 * case, and the first spelling is kept. Serialize and Parse are the two halves of the text format,
 * using Escape and ReadQuoted for quoted text and ParseDword for hex numbers.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr const char* kHeader = "; LDSoft client registry\r\n";

// An exclusive flock on "<file>.lock" for the lifetime of the object. The registry file itself
// is replaced by rename on every save, so it cannot carry the lock.
class CFileLock {
public:
    explicit CFileLock(const std::string& path) {
        // O_CREAT lets the first writer create the lock file.
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) return;
        // Blocks until other holders close their descriptors, and repeats on EINTR. Any other
        // error leaves the lock unheld, and Modify then fails.
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~CFileLock() {
        if (m_fd >= 0) close(m_fd); // Closing releases the lock.
    }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Escapes backslash, quote, LF and CR so each value stays on one line inside its quotes. Example:
// a"b becomes a\"b, which ReadQuoted turns back.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reads a quoted, escaped text starting at line[pos] == '"'. On success `pos` is just past the
// closing quote.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    out.clear();
    for (size_t i = pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (++i >= line.size()) return false;
            char e = line[i];
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return false;
}

bool ParseDword(const std::string& digits, uint32_t& value) {
    // At most 8 hex digits, so the value always fits in 32 bits. Example: "0000002a" gives 42.
    if (digits.empty() || digits.size() > 8) return false;
    value = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// One `"Name"=...` or `@=...` line.
bool ParseValueLine(const std::string& line, CRegistry::Value& value) {
    size_t pos = 0;
    // line[0] can be read because Parse skips empty lines. '@' is the unnamed value.
    if (line[0] == '@') {
        value.name.clear();
        pos = 1;
    } else if (!ReadQuoted(line, pos, value.name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    // compare stops at the end of the line, so a short line simply fails to match. Everything
    // after "dword:" must be hex, or the line is rejected.
    if (line.compare(pos, 6, "dword:") == 0) {
        value.isDword = true;
        return ParseDword(line.substr(pos + 6), value.dword);
    }
    value.isDword = false;
    // The closing quote must end the line, so trailing text rejects it.
    return ReadQuoted(line, pos, value.text) && pos == line.size();
}

std::vector<CRegistry::Key>::iterator FindKey(std::vector<CRegistry::Key>& keys, const std::string& name) {
    return std::find_if(keys.begin(), keys.end(), [&](const CRegistry::Key& k) { return EqualsNoCase(k.name, name); });
}

std::vector<CRegistry::Value>::iterator FindValue(CRegistry::Key& key, const std::string& name) {
    return std::find_if(key.values.begin(), key.values.end(),
                        [&](const CRegistry::Value& v) { return EqualsNoCase(v.name, name); });
}

const CRegistry::Value* Lookup(const std::vector<CRegistry::Key>& keys, const std::string& key,
                               const std::string& name) {
    for (const CRegistry::Key& k : keys) {
        if (!EqualsNoCase(k.name, key)) continue;
        for (const CRegistry::Value& v : k.values)
            if (EqualsNoCase(v.name, name)) return &v;
        // The search stops at the first matching key. Parse and Store merge keys of the same name,
        // so there is only one.
        return nullptr;
    }
    return nullptr;
}

bool IsUsableKeyName(const std::string& key) {
    // A CR or LF in a key name would split its header line on saving.
    return !key.empty() && key.find_first_of("\r\n") == std::string::npos;
}

void Store(std::vector<CRegistry::Key>& keys, const std::string& key, CRegistry::Value value) {
    auto k = FindKey(keys, key);
    if (k == keys.end()) {
        // New keys and values are appended, so the file keeps its order. push_back can move the
        // vector's elements.
        keys.push_back({key, {}});
        k = keys.end() - 1;
    }
    auto v = FindValue(*k, value.name);
    if (v == k->values.end()) {
        k->values.push_back(std::move(value));
    } else {
        value.name = v->name; // The first spelling of a name is kept.
        *v = std::move(value);
    }
}

} // namespace

CRegistry::CRegistry(std::string filePath) : m_filePath(std::move(filePath)) {}

CRegistry& CRegistry::Instance() {
    // Created on first use, which also prepares the client data folder. It is never deleted, so it
    // stays usable during static destruction.
    static CRegistry* registry = new CRegistry(ClientDataDir() + "Registry.reg");
    return *registry;
}

// Uses CRLF line endings with a blank line before each header. DWORDs are written as 8 lowercase
// hex digits; 42 becomes dword:0000002a.
std::string CRegistry::Serialize(const std::vector<Key>& keys) {
    std::string out = kHeader;
    for (const Key& key : keys) {
        out += "\r\n[" + key.name + "]\r\n";
        for (const Value& value : key.values) {
            // A value with an empty name is written as @, which Parse reads back as an empty name.
            out += value.name.empty() ? std::string("@") : "\"" + Escape(value.name) + "\"";
            if (value.isDword) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08x", value.dword);
                out += std::string("=dword:") + hex + "\r\n";
            } else {
                out += "=\"" + Escape(value.text) + "\"\r\n";
            }
        }
    }
    return out;
}

std::vector<CRegistry::Key> CRegistry::Parse(const std::string& text) {
    std::vector<Key> keys;
    Key* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The CR is dropped, so files with LF and CRLF endings both parse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            current = nullptr;
            // close < 2 rejects "[]". Values up to the next header are dropped, because `current`
            // stays null.
            if (close == std::string::npos || close < 2) continue; // A damaged header: skip its values.
            std::string name = line.substr(1, close - 1);
            // A repeated header merges into the first key of that name.
            auto k = FindKey(keys, name);
            if (k == keys.end()) {
                keys.push_back({name, {}});
                k = keys.end() - 1;
            }
            current = &*k;
            continue;
        }
        Value value;
        // Store() adds no key here (the current one exists), so `current` stays valid.
        if (current && ParseValueLine(line, value)) Store(keys, current->name, std::move(value));
    }
    return keys;
}

std::vector<CRegistry::Key> CRegistry::Load() const {
    std::string text;
    if (!ReadWholeFile(m_filePath, text)) return {};
    return Parse(text);
}

template <typename Change> bool CRegistry::Modify(Change change) {
    CFileLock lock(m_filePath + ".lock");
    if (!lock.Held()) return false;
    std::vector<Key> keys = Load();
    // A change that returns false skips the write, and Modify still reports success.
    if (!change(keys)) return true; // Nothing to change.
    return WriteFileAtomic(m_filePath, Serialize(keys));
}

bool CRegistry::GetString(const std::string& key, const std::string& name, std::string& value) const {
    std::vector<Key> keys = Load();
    const Value* found = Lookup(keys, key, name);
    // A value of the other type fails, and `value` is left untouched.
    if (!found || found->isDword) return false;
    value = found->text;
    return true;
}

bool CRegistry::GetDword(const std::string& key, const std::string& name, uint32_t& value) const {
    std::vector<Key> keys = Load();
    const Value* found = Lookup(keys, key, name);
    if (!found || !found->isDword) return false;
    value = found->dword;
    return true;
}

bool CRegistry::SetString(const std::string& key, const std::string& name, const std::string& value) {
    // An unusable key name fails before any lock or file access.
    if (!IsUsableKeyName(key)) return false;
    return Modify([&](std::vector<Key>& keys) {
        Store(keys, key, Value{name, false, value, 0});
        return true;
    });
}

bool CRegistry::SetDword(const std::string& key, const std::string& name, uint32_t value) {
    if (!IsUsableKeyName(key)) return false;
    return Modify([&](std::vector<Key>& keys) {
        Store(keys, key, Value{name, true, {}, value});
        return true;
    });
}

bool CRegistry::DeleteValue(const std::string& key, const std::string& name) {
    return Modify([&](std::vector<Key>& keys) {
        auto k = FindKey(keys, key);
        if (k == keys.end()) return false;
        auto v = FindValue(*k, name);
        if (v == k->values.end()) return false;
        k->values.erase(v);
        return true;
    });
}

bool CRegistry::DeleteKey(const std::string& key) {
    return Modify([&](std::vector<Key>& keys) {
        // Example: DeleteKey("A") removes "a" and "A\B" but not "AB".
        std::string prefix = key + "\\";
        size_t before = keys.size();
        std::erase_if(keys,
                      [&](const Key& k) { return EqualsNoCase(k.name, key) || StartsWithNoCase(k.name, prefix); });
        // When nothing matched, nothing is written.
        return keys.size() != before;
    });
}

uint32_t ReadUnionID() {
    uint32_t id = 0;
    // Gives 0 when the value is missing or stored as a string, the same as a stored 0.
    return CRegistry::Instance().GetDword(kUnionIdKey, kUnionIdValue, id) ? id : 0;
}

} // namespace ld
