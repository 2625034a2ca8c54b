/*
 * Evaluates detection rules: atoms such as "FileExists:<...>" or "RegValue:<...>" joined by "&"
 * and "|", with parenthesised groups. Each atom yields true, false or undecided through an
 * IRuleFacts, which answers registry, macro-folder and path questions. CSystemRuleFacts answers
 * them from a CWineRegistry, a macro map and the file system, matching path parts without regard
 * to case and the last part by wildcard. PreEvaluate replaces atoms that need no folder with
 * "<TRUE>" or "<FALSE>", keeping the rest. Evaluate can then run the remainder once per candidate
 * folder; an undecided atom counts as false there.
 */
#include "library/DetectionRule.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/TextCodec.h"

namespace ld {

namespace {

// These literal atoms are answered by EvaluateAtom before any fact is asked, so pre-evaluated
// rules cost nothing to re-run.
constexpr std::string_view kTrueAtom = "<TRUE>";
constexpr std::string_view kFalseAtom = "<FALSE>";

bool IsOperator(char c) {
    return c == '&' || c == '|' || c == '(' || c == ')';
}

// An atom runs up to and including the next ">"; an atom that the text ends inside gets one.
std::string ReadAtom(std::string_view rule, size_t* pos) {
    // The atom runs through its ">", so "&" or "|" inside an atom's text belong to the atom, not
    // to the rule.
    size_t end = rule.find('>', *pos);
    std::string atom;
    if (end == std::string_view::npos) {
        atom = std::string(rule.substr(*pos)) + ">";
        *pos = rule.size();
    } else {
        atom = std::string(rule.substr(*pos, end - *pos + 1));
        *pos = end + 1;
    }
    return atom;
}

std::string WithSlashes(std::string_view text) {
    // Rules write paths with Windows backslashes; the file system needs "/".
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

ERuleValue FromBool(bool value) {
    return value ? ERuleValue::kTrue : ERuleValue::kFalse;
}

// "ROOT\key path" of RegExists.
ERuleValue EvaluateRegExists(std::string_view content, IRuleFacts& facts) {
    // With no backslash the whole content is the root name and the key path is empty.
    size_t slash = content.find('\\');
    ERegRoot root;
    if (!CDetectionRule::ParseRoot(content.substr(0, slash), &root)) return ERuleValue::kFalse;
    std::string path = slash == std::string_view::npos ? std::string() : std::string(content.substr(slash + 1));
    return FromBool(facts.RegKeyExists(root, path));
}

// The text a registry value holds as a number: a DWORD by its value, anything else by the
// digits its data start with when read as UTF-16 text.
int64_t ValueAsNumber(const RegData& data) {
    if (data.type == kRegDword && data.bytes.size() == 4) {
        // The DWORD is little-endian: bytes 2A 00 00 00 give 42.
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(data.bytes[static_cast<size_t>(i)]);
        return value;
    }
    size_t end = 0;
    // Walks whole UTF-16 code units up to the first 00 00 pair; an odd trailing byte is dropped.
    // Example: "12a" in UTF-16LE gives 12.
    while (end + 1 < data.bytes.size() && (data.bytes[end] != 0 || data.bytes[end + 1] != 0))
        end += 2;
    return CDetectionRule::LeadingNumber(Utf16leToUtf8(std::string_view(data.bytes).substr(0, end)));
}

// "(count)data": the value's data are count bytes long and equal the first count bytes of the
// data text in UTF-16LE with its terminating NUL (zero bytes past the end of the text).
bool DataMatches(const RegData& data, std::string_view payload) {
    size_t close = payload.find(')');
    // "()" with no digits is rejected, as is a payload not starting with "(".
    if (payload.empty() || payload[0] != '(' || close == std::string_view::npos || close == 1) return false;
    size_t count = 0;
    for (char c : payload.substr(1, close - 1)) {
        // Accumulation stops once the count exceeds the buffer size, so a long digit run cannot
        // overflow size_t.
        if (c < '0' || c > '9' || count > CDetectionRule::kValueBufferBytes) return false;
        count = count * 10 + static_cast<size_t>(c - '0');
    }
    if (count > CDetectionRule::kValueBufferBytes || data.bytes.size() != count) return false;
    std::string expected = Utf8ToUtf16le(payload.substr(close + 1));
    // Example: "(6)ab" expects 'a',0,'b',0,0,0; "(2)ab" expects only 'a',0.
    expected.resize(count, '\0');
    return data.bytes == expected;
}

// "ROOT\key path\\value name\form\payload" of RegValue.
ERuleValue EvaluateRegValue(std::string_view content, IRuleFacts& facts) {
    size_t slash = content.find('\\');
    ERegRoot root;
    if (slash == std::string_view::npos || !CDetectionRule::ParseRoot(content.substr(0, slash), &root))
        return ERuleValue::kFalse;
    // Example: "HKLM\Software\X\\Version\0\5" gives root HKLM, key "Software\X", name "Version",
    // form '0' and payload "5".
    size_t keyEnd = content.find("\\\\", slash + 1);
    if (keyEnd == std::string_view::npos) return ERuleValue::kFalse;
    size_t nameEnd = content.find('\\', keyEnd + 2);
    // Without the separator after the value name the atom cannot be judged and stays undecided.
    if (nameEnd == std::string_view::npos) return ERuleValue::kUndecided;
    if (content.size() < nameEnd + 3 || content[nameEnd + 2] != '\\') return ERuleValue::kFalse;
    char form = content[nameEnd + 1];
    if (form != '0' && form != '1') return ERuleValue::kFalse;
    RegData data;
    std::string key(content.substr(slash + 1, keyEnd - slash - 1));
    std::string name(content.substr(keyEnd + 2, nameEnd - keyEnd - 2));
    // A value whose data exceed kValueBufferBytes counts as not matching.
    if (!facts.RegQueryValue(root, key, name, &data) || data.bytes.size() > CDetectionRule::kValueBufferBytes)
        return ERuleValue::kFalse;
    std::string_view payload = content.substr(nameEnd + 3);
    // Form '0' compares numbers: a DWORD 5, or string data "5x", both match payload "5".
    if (form == '0') return FromBool(ValueAsNumber(data) == CDetectionRule::LeadingNumber(payload));
    return FromBool(DataMatches(data, payload));
}

// "first|second" or "first|second=size" of DirExists, FileExists and FileSize.
ERuleValue EvaluateFileAtom(std::string_view content, bool checkSize, const std::string& folder, IRuleFacts& facts) {
    size_t bar = content.find('|');
    if (bar == std::string_view::npos) return ERuleValue::kFalse;
    std::string_view first = content.substr(0, bar);
    std::string_view rest = content.substr(bar + 1);
    size_t equals = rest.find('=');
    std::string_view second = rest.substr(0, equals);
    std::string_view sizeText = equals == std::string_view::npos ? std::string_view() : rest.substr(equals + 1);

    std::string path;
    std::string macroFolder;
    // A "{name}" prefix is a macro folder only when the facts know the name; otherwise the text is
    // taken as a path under `folder`.
    size_t close = first.find('}');
    if (!first.empty() && first[0] == '{' && close != std::string_view::npos &&
        facts.MacroFolder(std::string(first.substr(1, close - 1)), &macroFolder)) {
        // A macro with nothing after its "}" names no path and is false.
        if (close + 1 >= first.size()) return ERuleValue::kFalse;
        // Example: macro "Data" = "/games" and first "{Data}\sub" with second "a.exe" give
        // "/games/sub/a.exe".
        path = macroFolder + WithSlashes(first.substr(close + 1));
    } else {
        path = folder;
        if (!first.empty()) path += "/" + WithSlashes(first);
    }
    if (!second.empty()) path += "/" + WithSlashes(second);

    int64_t size = 0;
    // A path not found stays undecided, so PreEvaluate keeps it for the real folder.
    if (!facts.FindPath(path, &size)) return ERuleValue::kUndecided;
    // A missing or zero size accepts any size; DirExists and FileExists pass checkSize false and
    // only need the path to be found.
    int64_t wanted = checkSize ? CDetectionRule::LeadingNumber(sizeText) : 0;
    return FromBool(wanted == 0 || size == wanted);
}

bool EvaluateAt(std::string_view rule, const std::string& folder, IRuleFacts& facts, int depth) {
    auto holds = [&](const std::string& atom) {
        // Undecided counts as false here.
        return CDetectionRule::EvaluateAtom(atom, folder, facts) == ERuleValue::kTrue;
    };
    std::vector<std::string> operands;
    std::vector<char> operators;
    size_t pos = 0;
    while (pos < rule.size()) {
        char c = rule[pos];
        if (c == '&' || c == '|') {
            // Reduce the last pair first; a pair that fails ends the whole rule at once.
            // Atoms have no side effects, so the left operand is asked first and the right one only
            // when it still matters: a rule whose registry part failed never touches the disk.
            if (operands.size() >= 2 && !operators.empty()) {
                std::string right = std::move(operands.back());
                operands.pop_back();
                bool isAnd = operators.back() == '&';
                bool left = holds(operands.back());
                bool pair = isAnd ? left && holds(right) : left || holds(right);
                if (!pair) return false;
                // A pair that held becomes "<TRUE>", so it is not evaluated again when the next
                // operator reduces it.
                operands.back() = kTrueAtom;
                operators.pop_back();
            }
            operators.push_back(c);
            ++pos;
        } else if (c == '(') {
            // Groups do not nest: a group runs to the first ")".
            size_t close = rule.find(')', pos + 1);
            std::string_view inner = rule.substr(pos + 1, close == std::string_view::npos ? close : close - pos - 1);
            // Past kMaxGroupDepth a group counts as false without being evaluated.
            bool value = depth < CDetectionRule::kMaxGroupDepth && EvaluateAt(inner, folder, facts, depth + 1);
            operands.emplace_back(value ? kTrueAtom : kFalseAtom);
            // An unclosed "(" takes the rest of the rule as its group.
            pos = close == std::string_view::npos ? rule.size() : close + 1;
        } else {
            operands.push_back(ReadAtom(rule, &pos));
        }
    }
    // An empty rule, or one with only operators, is false.
    if (operands.empty()) return false;
    if (!operators.empty() && operands.size() >= 2) {
        // Example: "A&B|C" reduces A&B at the "|" and then combines that result with C here.
        bool left = holds(operands[operands.size() - 2]);
        return operators.back() == '&' ? left && holds(operands.back()) : left || holds(operands.back());
    }
    // Without an operator left (or with nothing to combine), the bottom operand decides.
    return holds(operands.front());
}

} // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    // match[n] tells whether pattern[p..] matches name[n..]; the rows are built from the end of
    // the pattern backwards. A run of "*" and "?" refers to the row after the run (`afterRun`).
    const size_t count = name.size();
    // next is the row for the pattern suffix after p; next[count] = 1 because an empty pattern
    // matches only an empty rest of the name.
    std::vector<char> next(count + 1, 0);
    std::vector<char> current(count + 1, 0);
    next[count] = 1;
    std::vector<char> afterRun = next;
    bool onlyWildcardsFollow = true;
    for (size_t p = pattern.size(); p-- > 0;) {
        char c = pattern[p];
        bool wildcard = c == '*' || c == '?';
        onlyWildcardsFollow = onlyWildcardsFollow && wildcard;
        // A pattern suffix matches an empty rest of the name only when it is all "*" and "?".
        current[count] = onlyWildcardsFollow;
        bool any = afterRun[count] != 0; // "*" may leave the whole rest of the name to the run's end
        for (size_t n = count; n-- > 0;) {
            if (c == '*') {
                // Scanning n downwards, `any` tells whether the run's end matches at n or at any
                // later position, so "*" may take any number of characters.
                any = any || afterRun[n];
                current[n] = any;
            } else if (c == '?') {
                bool nextFits = p + 1 < pattern.size() && name[n] == pattern[p + 1];
                current[n] = nextFits ? next[n] : next[n + 1];
            } else {
                current[n] = c == name[n] && next[n + 1];
            }
        }
        // afterRun moves only past literal characters, so every "*" in a run looks to the row
        // after the whole run.
        if (!wildcard) afterRun = current;
        std::swap(next, current);
    }
    return next[0] != 0;
}

int64_t CDetectionRule::LeadingNumber(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    // No blanks are skipped, unlike ParseAtoi: " 5" gives 0, while "-7x" gives -7.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        int digit = text[pos] - '0';
        // Overflow clamps to INT64_MAX, or -INT64_MAX with a minus sign.
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

bool CDetectionRule::ParseRoot(std::string_view name, ERegRoot* root) {
    static constexpr std::pair<std::string_view, ERegRoot> kNames[] = {
        {"HKEY_LOCAL_MACHINE", ERegRoot::kLocalMachine},
        {"HKLM", ERegRoot::kLocalMachine},
        {"HKEY_CURRENT_USER", ERegRoot::kCurrentUser},
        {"HKCU", ERegRoot::kCurrentUser},
        {"HKEY_CLASSES_ROOT", ERegRoot::kClassesRoot},
        {"HKCR", ERegRoot::kClassesRoot},
        {"HKEY_USERS", ERegRoot::kUsers},
        {"HKU", ERegRoot::kUsers},
        {"HKEY_CURRENT_CONFIG", ERegRoot::kCurrentConfig},
        {"HKCC", ERegRoot::kCurrentConfig},
    };
    for (const auto& [text, value] : kNames) {
        // The table is matched without regard to case: "hklm" and "Hkey_Users" both resolve.
        if (EqualsNoCase(name, text)) {
            *root = value;
            return true;
        }
    }
    // Other spellings are known by their last letter, as the full names end.
    if (name.empty()) return false;
    // Example: "LOCAL_MACHINE" ends in 'E' and resolves to the local machine. The check is
    // case-sensitive, so "machine" fails.
    switch (name.back()) {
    case 'E':
        *root = ERegRoot::kLocalMachine;
        return true;
    case 'G':
        *root = ERegRoot::kCurrentConfig;
        return true;
    case 'R':
        *root = ERegRoot::kCurrentUser;
        return true;
    case 'S':
        *root = ERegRoot::kUsers;
        return true;
    case 'T':
        *root = ERegRoot::kClassesRoot;
        return true;
    default:
        return false;
    }
}

ERuleValue CDetectionRule::EvaluateAtom(std::string_view atom, const std::string& folder, IRuleFacts& facts) {
    if (atom == kTrueAtom) return ERuleValue::kTrue;
    // Every real atom ends in ">", which ReadAtom guarantees; anything else is false.
    if (atom == kFalseAtom || atom.empty() || atom.back() != '>') return ERuleValue::kFalse;
    static constexpr std::string_view kKinds[] = {"RegExists:<", "RegValue:<", "DirExists:<", "FileExists:<",
                                                  "FileSize:<"};
    for (size_t kind = 0; kind < std::size(kKinds); ++kind) {
        if (atom.rfind(kKinds[kind], 0) != 0) continue;
        // The content drops the kind prefix, which includes the "<", and the final ">".
        std::string_view content = atom.substr(kKinds[kind].size(), atom.size() - kKinds[kind].size() - 1);
        switch (kind) {
        case 0:
            return EvaluateRegExists(content, facts);
        case 1:
            return EvaluateRegValue(content, facts);
        default:
            // Kinds 2 to 4 share the path check; only FileSize, kind 4, compares a size.
            return EvaluateFileAtom(content, kind == 4, folder, facts);
        }
    }
    return ERuleValue::kFalse;
}

bool CDetectionRule::Evaluate(std::string_view rule, const std::string& folder, IRuleFacts& facts) {
    return EvaluateAt(rule, folder, facts, 0);
}

std::string CDetectionRule::PreEvaluate(std::string_view rule, IRuleFacts& facts) {
    // "*" names no folder, so atoms relative to the folder under test stay undecided.
    static const std::string kNoFolder = "*";
    std::string out;
    size_t pos = 0;
    // Parentheses and operators are copied as they stand, so the output keeps the rule's shape for
    // Evaluate.
    while (pos < rule.size()) {
        if (IsOperator(rule[pos])) {
            out.push_back(rule[pos++]);
            continue;
        }
        std::string atom = ReadAtom(rule, &pos);
        switch (EvaluateAtom(atom, kNoFolder, facts)) {
        case ERuleValue::kTrue:
            out += kTrueAtom;
            break;
        case ERuleValue::kFalse:
            out += kFalseAtom;
            break;
        case ERuleValue::kUndecided:
            out += atom;
            break;
        }
    }
    return out;
}

CSystemRuleFacts::CSystemRuleFacts(const CWineRegistry* registry, std::map<std::string, std::string> macros)
    : m_registry(registry), m_macros(std::move(macros)) {}

bool CSystemRuleFacts::RegKeyExists(ERegRoot root, const std::string& keyPath) {
    // Without a registry every registry atom is false rather than undecided.
    return m_registry && m_registry->KeyExists(root, keyPath);
}

bool CSystemRuleFacts::RegQueryValue(ERegRoot root, const std::string& keyPath, const std::string& name, RegData* out) {
    return m_registry && m_registry->QueryValue(root, keyPath, name, out);
}

bool CSystemRuleFacts::MacroFolder(const std::string& name, std::string* folder) {
    auto found = m_macros.find(name);
    if (found == m_macros.end()) return false;
    *folder = found->second;
    return true;
}

namespace {

// The entry of `folder` whose name equals `name` without regard to ASCII case, or whose
// lower-cased name matches the lower-cased wildcard pattern; empty when there is none.
std::string FindEntryNoCase(const std::string& folder, const std::string& name, bool wildcard) {
    // Both sides are lowered, so the wildcard match is case-insensitive too.
    std::string wanted = ToLowerAscii(name);
    std::string found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    while (dirent* entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        std::string lower = ToLowerAscii(entryName);
        // The first match in readdir order wins; that order is not sorted.
        if (wildcard ? WildcardMatch(wanted, lower) : lower == wanted) {
            found = entryName;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

bool CSystemRuleFacts::FindPath(const std::string& path, int64_t* size) {
    if (path.empty() || path[0] != '/') return false;
    std::vector<std::string> parts;
    // Empty parts are skipped: "/a//b/" gives "a" and "b".
    for (size_t pos = 1; pos <= path.size();) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    std::string current;
    struct stat info {};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string folder = current.empty() ? "/" : current;
        // Wildcards count only in the last part; "*" or "?" earlier in the path are matched as
        // literal names.
        bool wildcard = i + 1 == parts.size() && part.find_first_of("*?") != std::string::npos;
        std::string candidate = current;
        candidate += '/';
        candidate += part;
        // The exact name is tried first with stat; the folder is scanned only when it is not
        // found, and later parts build on the real entry name.
        if (!wildcard && stat(candidate.c_str(), &info) == 0) {
            current = std::move(candidate);
            continue;
        }
        std::string entry = FindEntryNoCase(folder, part, wildcard);
        if (entry.empty()) return false;
        current += "/" + entry;
    }
    if (stat(current.empty() ? "/" : current.c_str(), &info) != 0) return false;
    *size = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
    return true;
}

} // namespace ld
