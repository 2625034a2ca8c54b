/*
 * Loads the text registry files of a Wine prefix into memory and answers key and value lookups
 * against them. AddHiveText parses one file into a Hive: a key per bracketed section with its path
 * lowercased and stripped of outer backslashes, every ancestor path recorded in existing, and
 * values stored under lowercased names. Keys marked #link get a linkTarget once the whole text has
 * been read. A lookup goes through Locate, which maps a root and path onto one or two (hive, inner
 * path) places, and then FollowLinks rewrites the path through link keys before FindKey or
 * PathExists consult the maps. ResolveWinePrefix and WinePathToUnix map a prefix and a
 * drive-letter path onto the Unix file system.
 */
#include "platform/WineRegistry.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

// Bounds the rewriting in FollowLinks, so a cycle of links stops after eight rewrites.
constexpr int kMaxLinkHops = 8;

// Returns -1 for any non-hex character, which callers use as their stop or failure test.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the low byte first, as UTF-16LE needs; units from DecodeEscape never exceed 0xFFFF.
void AppendUnit(std::string* utf16le, unsigned unit) {
    utf16le->push_back(static_cast<char>(unit & 0xff));
    utf16le->push_back(static_cast<char>((unit >> 8) & 0xff));
}

// Decodes one escape sequence starting after its backslash; returns the UTF-16 code unit.
unsigned DecodeEscape(std::string_view s, size_t* pos) {
    // Consumes the character after the backslash; ParseEscaped only calls this when *pos is in
    // range.
    char c = s[(*pos)++];
    switch (c) {
    case 'a':
        return 7;
    case 'b':
        return 8;
    case 't':
        return 9;
    case 'n':
        return 10;
    case 'v':
        return 11;
    case 'f':
        return 12;
    case 'r':
        return 13;
    case 'e':
        return 27;
    case 'x': {
        unsigned unit = 0;
        int digits = 0;
        while (digits < 4 && *pos < s.size() && HexDigit(s[*pos]) >= 0) {
            unit = unit * 16 + static_cast<unsigned>(HexDigit(s[(*pos)++]));
            ++digits;
        }
        // A "\x" with no hex digit after it yields the letter x itself; at most four digits are
        // taken, so "\x41z" gives 0x41 and leaves "z" as a literal.
        return digits ? unit : 'x';
    }
    default:
        break;
    }
    // Up to three octal digits, the first one already consumed: "\101" gives 65.
    if (c >= '0' && c <= '7') {
        unsigned unit = static_cast<unsigned>(c - '0');
        for (int digits = 1; digits < 3 && *pos < s.size() && s[*pos] >= '0' && s[*pos] <= '7'; ++digits)
            unit = unit * 8 + static_cast<unsigned>(s[(*pos)++] - '0');
        return unit;
    }
    // Any other escaped character stands for itself, so an escaped quote, bracket or backslash
    // gives that character.
    return static_cast<unsigned char>(c);
}

// Reads an escaped text from `*pos` up to the unescaped `terminator` (consumed) as UTF-16LE.
// Literal bytes are UTF-8. False when the line ends first.
bool ParseEscaped(std::string_view s, size_t* pos, char terminator, std::string* utf16le) {
    // Plain bytes gather in literal and are converted as one run, so a multibyte UTF-8 sequence is
    // never split by Utf8ToUtf16le.
    std::string literal;
    while (*pos < s.size()) {
        char c = s[*pos];
        if (c == terminator) {
            ++*pos;
            *utf16le += Utf8ToUtf16le(literal);
            return true;
        }
        ++*pos;
        // A backslash at the very end of the text is kept as a literal character.
        if (c != '\\' || *pos >= s.size()) {
            literal.push_back(c);
            continue;
        }
        *utf16le += Utf8ToUtf16le(literal);
        literal.clear();
        AppendUnit(utf16le, DecodeEscape(s, pos));
    }
    return false;
}

// UTF-16LE to UTF-8, up to the first NUL.
std::string Utf16ToText(const std::string& utf16le) {
    size_t end = 0;
    // Steps two bytes at a time; a trailing odd byte is not converted.
    while (end + 1 < utf16le.size() && (utf16le[end] != 0 || utf16le[end + 1] != 0))
        end += 2;
    return Utf16leToUtf8(std::string_view(utf16le).substr(0, end));
}

std::string NormalizePath(std::string_view path) {
    std::string lower = ToLowerAscii(path);
    size_t begin = lower.find_first_not_of('\\');
    if (begin == std::string::npos) return {};
    size_t end = lower.find_last_not_of('\\');
    return lower.substr(begin, end - begin + 1);
}

bool ParseHexBytes(std::string_view text, std::string* bytes) {
    size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        // Commas, blanks and continuation backslashes between byte pairs are skipped; a lone or
        // non-hex digit makes the whole parse fail.
        if (c == ',' || c == ' ' || c == '\t' || c == '\\') {
            ++pos;
            continue;
        }
        if (pos + 1 >= text.size() || HexDigit(c) < 0 || HexDigit(text[pos + 1]) < 0) return false;
        bytes->push_back(static_cast<char>(HexDigit(c) * 16 + HexDigit(text[pos + 1])));
        pos += 2;
    }
    return true;
}

// The data after "=": a quoted string, str(N):"...", dword:XXXXXXXX, hex:.. or hex(N):..
bool ParseData(std::string_view text, RegData* out) {
    // A quoted string is stored as kRegSz in UTF-16LE, with a two-byte NUL terminator appended.
    if (!text.empty() && text[0] == '"') {
        size_t pos = 1;
        out->type = kRegSz;
        if (!ParseEscaped(text, &pos, '"', &out->bytes)) return false;
        out->bytes.append(2, '\0');
        return true;
    }
    // The number in parentheses is the type, read as hex, so hex(7): gives type 7; str(N) data are
    // a quoted string and hex(N) data a byte list.
    if (text.rfind("str(", 0) == 0 || text.rfind("hex(", 0) == 0) {
        size_t close = text.find("):");
        if (close == std::string_view::npos) return false;
        char* end = nullptr;
        std::string number(text.substr(4, close - 4));
        out->type = static_cast<uint32_t>(std::strtoul(number.c_str(), &end, 16));
        // An empty number or any non-hex text before "):" fails.
        if (number.empty() || *end != '\0') return false;
        std::string_view rest = text.substr(close + 2);
        if (text[0] == 'h') return ParseHexBytes(rest, &out->bytes);
        size_t pos = 1;
        if (rest.empty() || rest[0] != '"' || !ParseEscaped(rest, &pos, '"', &out->bytes)) return false;
        out->bytes.append(2, '\0');
        return true;
    }
    if (text.rfind("dword:", 0) == 0) {
        std::string digits(text.substr(6));
        char* end = nullptr;
        unsigned long value = std::strtoul(digits.c_str(), &end, 16);
        // A trailing blank after the digits is allowed. The value is stored as four little-endian
        // bytes: dword:00000102 gives 02 01 00 00.
        if (digits.empty() || (*end != '\0' && *end != ' ')) return false;
        out->type = kRegDword;
        for (int shift = 0; shift < 32; shift += 8)
            out->bytes.push_back(static_cast<char>((value >> shift) & 0xff));
        return true;
    }
    if (text.rfind("hex:", 0) == 0) {
        out->type = kRegBinary;
        return ParseHexBytes(text.substr(4), &out->bytes);
    }
    return false;
}

// The path inside the hive that a SymbolicLinkValue names, or empty when it points elsewhere.
std::string LinkTargetPath(const RegData& data, EWineHive hive, const std::string& userSid) {
    std::string target = NormalizePath(Utf16ToText(data.bytes));
    // Link values hold a full native path; only targets inside the same hive are kept, made
    // relative to its root. For the user hive the prefix includes the lowercased SID from the file
    // header.
    std::string prefix = hive == EWineHive::kMachine ? "registry\\machine\\" : "registry\\user\\" + userSid + "\\";
    if (target.rfind(prefix, 0) != 0) return {};
    return target.substr(prefix.size());
}

} // namespace

// Parses one .reg text into a hive, merging with keys already there. key and keyPath track the
// current section, and links collects the #link keys so their targets can be resolved after the
// loop.
void CWineRegistry::AddHiveText(EWineHive hive, std::string_view text) {
    Hive& target = m_hives[static_cast<int>(hive)];
    Key* key = nullptr;
    std::string keyPath;
    std::set<std::string> links;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string line(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        // Hex data continue on the next line after a trailing backslash.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        // Only lines containing "=hex" are joined. The trailing backslash is dropped and the next
        // raw line appended, so "hex:01,02,\" followed by "  03" reads as hex:01,02,  03, whose
        // blanks ParseHexBytes skips.
        while (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos &&
               lineStart < text.size()) {
            lineEnd = text.find('\n', lineStart);
            if (lineEnd == std::string_view::npos) lineEnd = text.size();
            line.pop_back();
            line += text.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
        }
        static constexpr std::string_view kUserHeader = ";; All keys relative to \\\\User\\\\";
        // The user.reg header names the user's SID, lowercased so it can match link targets and
        // the Users root in Locate.
        if (hive == EWineHive::kUser && line.rfind(kUserHeader, 0) == 0) {
            m_userSid = ToLowerAscii(line.substr(kUserHeader.size()));
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t pos = 1;
            std::string name;
            // key is reset first, so values after a malformed section header are dropped rather
            // than filed under the previous key.
            key = nullptr;
            if (!ParseEscaped(line, &pos, ']', &name)) continue;
            keyPath = NormalizePath(Utf16ToText(name));
            key = &target.keys[keyPath];
            // Records the key and its ancestors in existing: "a\b\c" adds "a\b\c", "a\b" and "a".
            // The walk stops at the first path already recorded, because its ancestors were
            // recorded with it, or at a top-level name.
            for (std::string path = keyPath;; path.resize(path.rfind('\\'))) {
                if (!target.existing.insert(path).second || path.find('\\') == std::string::npos) break;
            }
            continue;
        }
        if (!key) continue;
        // A link's target can only be resolved once its SymbolicLinkValue and the SID are known,
        // which may be after this line.
        if (line == "#link") {
            links.insert(keyPath);
            continue;
        }
        std::string valueName;
        size_t pos = 0;
        // "@" is the default value, stored under the empty name.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            pos = 1;
            std::string utf16;
            if (!ParseEscaped(line, &pos, '"', &utf16)) continue;
            // Value names are lowercased so that QueryValue matches them case-insensitively.
            valueName = ToLowerAscii(Utf16ToText(utf16));
        } else {
            continue;
        }
        RegData data;
        // A line whose data do not parse is skipped, leaving any earlier value of that name in
        // place; a later parsed duplicate replaces it at the next line.
        if (pos >= line.size() || line[pos] != '=' || !ParseData(std::string_view(line).substr(pos + 1), &data))
            continue;
        key->values[valueName] = std::move(data);
    }
    // A link without a usable target keeps an empty linkTarget and behaves as an ordinary key.
    for (const std::string& path : links) {
        Key& link = target.keys[path];
        auto value = link.values.find("symboliclinkvalue");
        if (value != link.values.end()) link.linkTarget = LinkTargetPath(value->second, hive, m_userSid);
    }
}

bool CWineRegistry::LoadPrefix(const std::string& prefix) {
    static constexpr std::pair<const char*, EWineHive> kFiles[] = {{"/system.reg", EWineHive::kMachine},
                                                                   {"/user.reg", EWineHive::kUser},
                                                                   {"/userdef.reg", EWineHive::kDefaultUser}};
    // True when at least one of the three files could be read; missing files are skipped.
    bool any = false;
    for (const auto& [name, hive] : kFiles) {
        std::string text;
        if (!ReadWholeFile(prefix + name, text)) continue;
        AddHiveText(hive, text);
        any = true;
    }
    return any;
}

bool CWineRegistry::Empty() const {
    // True only when no hive holds any key.
    for (const Hive& hive : m_hives)
        if (!hive.keys.empty()) return false;
    return true;
}

// Translates a root and a Windows path into (hive, inner path) places in lookup order; false when
// no place applies.
bool CWineRegistry::Locate(ERegRoot root, std::string_view path,
                           std::vector<std::pair<const Hive*, std::string>>* places) const {
    std::string normal = NormalizePath(path);
    // An empty path maps to the base key itself: ClassesRoot with "" gives software\classes.
    auto join = [&normal](const char* base) { return normal.empty() ? std::string(base) : base + ("\\" + normal); };
    const Hive& machine = m_hives[static_cast<int>(EWineHive::kMachine)];
    const Hive& user = m_hives[static_cast<int>(EWineHive::kUser)];
    switch (root) {
    case ERegRoot::kLocalMachine:
        places->emplace_back(&machine, normal);
        break;
    case ERegRoot::kCurrentUser:
        places->emplace_back(&user, normal);
        break;
    case ERegRoot::kClassesRoot:
        // The merged view: the user's classes take precedence over the machine's.
        places->emplace_back(&user, join("software\\classes"));
        places->emplace_back(&machine, join("software\\classes"));
        break;
    case ERegRoot::kCurrentConfig:
        // CurrentConfig is the machine's current hardware profile key.
        places->emplace_back(&machine, join("system\\currentcontrolset\\hardware profiles\\current"));
        break;
    case ERegRoot::kUsers: {
        size_t slash = normal.find('\\');
        std::string first = normal.substr(0, slash);
        std::string rest = slash == std::string::npos ? std::string() : normal.substr(slash + 1);
        // Users accepts only .default, served by userdef.reg, and the SID from the user.reg
        // header; any other first component yields no place.
        if (first == ".default")
            places->emplace_back(&m_hives[static_cast<int>(EWineHive::kDefaultUser)], rest);
        else if (!m_userSid.empty() && first == m_userSid)
            places->emplace_back(&user, rest);
        break;
    }
    }
    return !places->empty();
}

std::string CWineRegistry::FollowLinks(const Hive& hive, std::string path) const {
    // Checks each prefix of the path from the shortest, ending with the whole path. The first
    // prefix that is a link is replaced by its target with the remainder kept, and the scan
    // restarts. With a link "a" to "x\y", "a\b" becomes "x\y\b".
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        bool rewritten = false;
        for (size_t end = path.find('\\');; end = path.find('\\', end + 1)) {
            auto key = hive.keys.find(path.substr(0, end));
            if (key != hive.keys.end() && !key->second.linkTarget.empty()) {
                path = key->second.linkTarget + (end == std::string::npos ? "" : path.substr(end));
                rewritten = true;
                break;
            }
            if (end == std::string::npos) break;
        }
        if (!rewritten) break;
    }
    return path;
}

const CWineRegistry::Key* CWineRegistry::FindKey(const Hive& hive, std::string path) const {
    auto key = hive.keys.find(FollowLinks(hive, std::move(path)));
    return key == hive.keys.end() ? nullptr : &key->second;
}

bool CWineRegistry::PathExists(const Hive& hive, std::string path) const {
    // An empty path asks whether the hive holds any key at all; existing also knows intermediate
    // keys that have no section of their own.
    if (path.empty()) return !hive.keys.empty();
    return hive.existing.count(FollowLinks(hive, std::move(path))) > 0;
}

bool CWineRegistry::KeyExists(ERegRoot root, std::string_view path) const {
    std::vector<std::pair<const Hive*, std::string>> places;
    if (!Locate(root, path, &places)) return false;
    // The key exists if any place has it, so for ClassesRoot either the user or the machine
    // classes suffice.
    for (auto& [hive, inner] : places)
        if (PathExists(*hive, inner)) return true;
    return false;
}

bool CWineRegistry::QueryValue(ERegRoot root, std::string_view path, std::string_view name, RegData* out) const {
    std::vector<std::pair<const Hive*, std::string>> places;
    if (!Locate(root, path, &places)) return false;
    std::string lowerName = ToLowerAscii(name);
    // Places are tried in Locate's order, so for ClassesRoot a user value hides the machine's; a
    // key that lacks the value falls through to the next place.
    for (auto& [hive, inner] : places) {
        const Key* key = FindKey(*hive, inner);
        if (!key) continue;
        auto value = key->values.find(lowerName);
        if (value == key->values.end()) continue;
        *out = value->second;
        return true;
    }
    return false;
}

std::string ResolveWinePrefix(const std::string& configured) {
    std::string prefix = configured;
    // Order: the configured path, then a non-empty WINEPREFIX, then ~/.wine when that folder
    // exists; otherwise "".
    if (prefix.empty()) {
        const char* env = std::getenv("WINEPREFIX");
        if (env && *env) prefix = env;
    }
    if (prefix.empty()) {
        std::string home = HomeDir();
        if (!home.empty() && IsDirectory(WithTrailingSlash(home) + ".wine")) prefix = WithTrailingSlash(home) + ".wine";
    }
    // Trailing slashes go, except in "/" itself.
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    return prefix;
}

std::string WinePathToUnix(const std::string& prefix, std::string_view windowsPath) {
    // Needs a drive letter and colon at the start, such as "D:\Games", which becomes prefix +
    // "/dosdevices/d:/Games"; the rest keeps its case and any other input gives "".
    if (prefix.empty() || windowsPath.size() < 2 || windowsPath[1] != ':') return {};
    char drive = static_cast<char>(ToLowerAscii(windowsPath.substr(0, 1))[0]);
    if (drive < 'a' || drive > 'z') return {};
    std::string rest(windowsPath.substr(2));
    for (char& c : rest)
        if (c == '\\') c = '/';
    return prefix + "/dosdevices/" + drive + ":" + rest;
}

} // namespace ld
