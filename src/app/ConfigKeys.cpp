/*
 * Holds the fixed table of configuration keys and the kind of value each takes, and checks a
 * proposed value against its key. CheckConfigValue finds the key with FindConfigKey and tests the
 * text by the key's kind. On refusal it returns the reason and Takes' wording of what the key
 * accepts. Folder kinds go through CheckFolder and AbsoluteFolder; NormaliseSetupDir and
 * IsAsciiOnly serve the install folder.
 */
#include "app/ConfigKeys.h"

#include <strings.h>

#include <algorithm>
#include <vector>

namespace ld {
namespace {

// Names are in byte order, the order ConfigKeys() promises, so a new key must go in at its sorted
// place.
constexpr ConfigKey kKeys[] = {
    {"AppMin", EConfigValue::kTrueFalse},       {"AppVer", EConfigValue::kLoadOnly},
    {"AutoDownload", EConfigValue::kTrueFalse}, {"AutoLogin", EConfigValue::kTrueFalseAnyCase},
    {"AutoSetup", EConfigValue::kTrueFalse},    {"BossKey", EConfigValue::kBossKey},
    {"ClickClose", EConfigValue::kTrueFalse},   {"Debug", EConfigValue::kTrueFalse},
    {"DownSpeed", EConfigValue::kTrueFalse},    {"KeepGameArchive", EConfigValue::kKeepArchive},
    {"LogOn", EConfigValue::kTrueFalse},        {"MaxDownSpeed", EConfigValue::kSpeed},
    {"ModulePath", EConfigValue::kLoadOnly},    {"RememberPasswd", EConfigValue::kTrueFalseAnyCase},
    {"SetupDir", EConfigValue::kSetupDir},      {"UserID", EConfigValue::kUnsigned},
    {"UserName", EConfigValue::kText},          {"UserToken", EConfigValue::kText},
    {"UsingBosskey", EConfigValue::kTrueFalse}, {"WinePrefix", EConfigValue::kFolder},
};

constexpr int kMinSpeed = 10;
constexpr int kMaxSpeed = 1000;

bool IsDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A whole decimal number no greater than `limit`.
bool IsNumberUpTo(std::string_view text, unsigned long long limit) {
    // Text longer than 20 digits is refused even when leading zeros keep its value small.
    if (!IsDigits(text) || text.size() > 20) return false;
    unsigned long long value = 0;
    for (char c : text) {
        // Tests before multiplying, so the value never passes the limit or wraps. With limit 255
        // and "256", after "25" the digit 6 gives (255-6)/10 = 24 < 25, refused; for "255" it is
        // 25, not above, accepted.
        if (value > (limit - (c - '0')) / 10) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

bool IsBossKey(std::string_view text) {
    // Splits at the first '+'. A second '+' or an empty side fails the digit test, so "65+2"
    // passes and "65+" and "1+2+3" do not.
    const size_t plus = text.find('+');
    return plus != std::string_view::npos && IsNumberUpTo(text.substr(0, plus), 0xFF) &&
           IsNumberUpTo(text.substr(plus + 1), 0xFF);
}

// The wording returned in ConfigValueCheck::takes on refusal; the empty return covers an enum
// value outside the listed cases.
const char* Takes(EConfigValue kind) {
    switch (kind) {
    case EConfigValue::kTrueFalse:
        return "True or False";
    case EConfigValue::kTrueFalseAnyCase:
        return "true or false, in any letter case";
    case EConfigValue::kSpeed:
        return "a speed in KB/s from 10 to 1000";
    case EConfigValue::kKeepArchive:
        return "0 (ask), 1 (keep) or 2 (delete)";
    case EConfigValue::kBossKey:
        return "KEY+FLAGS, a virtual-key code and the modifier flags (1 Shift, 2 Ctrl, 4 Alt, 8 Super)";
    case EConfigValue::kUnsigned:
        return "an unsigned decimal number";
    case EConfigValue::kSetupDir:
        return "a folder of ASCII characters, absolute or relative to the current directory";
    case EConfigValue::kFolder:
        return "a folder, absolute or relative to the current directory, or nothing for the default";
    case EConfigValue::kText:
        return "any text";
    case EConfigValue::kLoadOnly:
        return "nothing: the client sets it at every start";
    }
    return "";
}

ConfigValueCheck Refused(EConfigRefusal refusal, EConfigValue kind) {
    return {refusal, {}, Takes(kind)};
}

// Empty means the default for kFolder but is refused for the install folder. Only kSetupDir must
// be ASCII. An empty AbsoluteFolder result means a relative path with no absolute currentDir.
ConfigValueCheck CheckFolder(EConfigValue kind, const std::string& value, const std::string& currentDir) {
    if (value.empty()) {
        if (kind == EConfigValue::kFolder) return {EConfigRefusal::kNone, {}, {}};
        return Refused(EConfigRefusal::kEmptyFolder, kind);
    }
    if (kind == EConfigValue::kSetupDir && !IsAsciiOnly(value)) return Refused(EConfigRefusal::kNotAscii, kind);
    const std::string folder = AbsoluteFolder(value, currentDir);
    if (folder.empty()) return Refused(EConfigRefusal::kRelativeFolder, kind);
    return {EConfigRefusal::kNone, folder, {}};
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    return strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

} // namespace

std::span<const ConfigKey> ConfigKeys() {
    return kKeys;
}

const ConfigKey* FindConfigKey(std::string_view name) {
    for (const ConfigKey& key : kKeys)
        if (key.name == name) return &key;
    return nullptr;
}

ConfigValueCheck CheckConfigValue(std::string_view key, const std::string& value, const std::string& currentDir) {
    const ConfigKey* found = FindConfigKey(key);
    // An unknown key's refusal lists every known name, comma-separated in table order.
    if (!found) {
        std::string names;
        for (const ConfigKey& known : kKeys)
            names += (names.empty() ? "" : ", ") + std::string(known.name);
        return {EConfigRefusal::kUnknownKey, {}, names};
    }
    bool ok = false;
    switch (found->kind) {
    case EConfigValue::kTrueFalse:
        ok = value == "True" || value == "False";
        break;
    case EConfigValue::kTrueFalseAnyCase:
        ok = strcasecmp(value.c_str(), "true") == 0 || strcasecmp(value.c_str(), "false") == 0;
        break;
    case EConfigValue::kSpeed:
        // stoi cannot throw here: IsNumberUpTo has already shown the text is all digits and at
        // most 1000.
        ok = IsNumberUpTo(value, kMaxSpeed) && std::stoi(value) >= kMinSpeed;
        break;
    case EConfigValue::kKeepArchive:
        ok = value == "0" || value == "1" || value == "2";
        break;
    case EConfigValue::kBossKey:
        ok = IsBossKey(value);
        break;
    case EConfigValue::kUnsigned:
        ok = IsNumberUpTo(value, 0xFFFFFFFFull);
        break;
    case EConfigValue::kSetupDir:
    case EConfigValue::kFolder:
        // Folder kinds store the absolute, normalised folder, not the text as given; other
        // accepted values are stored unchanged, leading zeros included.
        return CheckFolder(found->kind, value, currentDir);
    case EConfigValue::kText:
        ok = true;
        break;
    case EConfigValue::kLoadOnly:
        return Refused(EConfigRefusal::kNotSettable, found->kind);
    }
    if (!ok) return Refused(EConfigRefusal::kBadValue, found->kind);
    return {EConfigRefusal::kNone, value, {}};
}

std::string AbsoluteFolder(const std::string& path, const std::string& currentDir) {
    if (path.empty()) return {};
    std::string whole = path;
    if (path.front() != '/') {
        if (currentDir.empty() || currentDir.front() != '/') return {};
        whole = currentDir + "/" + path;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = whole;
    // Empty parts (repeated or trailing slashes) and "." are dropped; ".." removes the last kept
    // part and does nothing at the root. For "../b/./c//" under "/home/u" this gives "/home/b/c/".
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string folder = "/";
    for (std::string_view part : parts)
        folder.append(part).push_back('/');
    return folder;
}

std::string NormaliseSetupDir(const std::string& folder) {
    std::string dir = folder;
    // "/opt/games/" becomes "/opt/games/LDSoft/", "/opt/ldsoft/" stays as it is, and empty text
    // becomes "/LDSoft/".
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (!EndsWithNoCase(dir, "LDSoft")) dir += "/LDSoft/";
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

bool IsAsciiOnly(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass a plain
    // test. Empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace ld
