/*
 * Tests detection rules. Atoms such as RegExists, RegValue, FileExists, DirExists and FileSize are
 * evaluated against facts, and joined with & and |, with groups in parentheses. Most cases use
 * CFakeFacts: table-backed registry, macro and file answers that count their registry and file
 * queries. This lets the tests prove that pre-evaluation settles registry and macro atoms once and
 * saves the lookups later. The last test uses CSystemRuleFacts over a real temporary folder and a
 * Wine registry built from hive text.
 */
#include "library/DetectionRule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

using ld::CDetectionRule;
using ld::ERegRoot;
using ld::ERuleValue;
using ld::RegData;

// A string value is stored as UTF-16LE plus a two-byte terminator. "C:\Foo" therefore takes 6 × 2
// + 2 = 14 bytes, which is the size the RegValue type 1 cases compare.
RegData Text(const std::string& text) {
    return {ld::kRegSz, ld::Utf8ToUtf16le(text) + std::string(2, '\0')};
}
// A DWORD is stored as its four bytes in little-endian order, lowest byte first.
RegData Dword(uint32_t value) {
    return {ld::kRegDword, std::string{static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                                       static_cast<char>((value >> 16) & 0xff), static_cast<char>(value >> 24)}};
}

// Facts from tables: registry keys as "<root number>:<lower-case path>", files by exact path.
class CFakeFacts : public ld::IRuleFacts {
public:
    std::set<std::string> keys;
    std::map<std::string, RegData> values; // "<root>:<key>\\<name>"
    std::map<std::string, std::string> macros;
    std::map<std::string, int64_t> files;
    // Only RegKeyExists, RegQueryValue and FindPath add to the counters, and MacroFolder never
    // does. Tests reset the counters to measure one phase alone.
    int fileQueries = 0;
    int registryQueries = 0;

    // Lower-cases the path so key lookups ignore case. The root is written as its enum number.
    static std::string Key(ERegRoot root, const std::string& path) {
        return std::to_string(static_cast<int>(root)) + ":" + ld::ToLowerAscii(path);
    }
    bool RegKeyExists(ERegRoot root, const std::string& keyPath) override {
        ++registryQueries;
        return keys.count(Key(root, keyPath)) > 0;
    }
    bool RegQueryValue(ERegRoot root, const std::string& keyPath, const std::string& name, RegData* out) override {
        ++registryQueries;
        // The value name is lower-cased too and joined with a double backslash. An empty name
        // therefore finds the default value.
        auto found = values.find(Key(root, keyPath) + "\\\\" + ld::ToLowerAscii(name));
        if (found == values.end()) return false;
        *out = found->second;
        return true;
    }
    // Macro names are looked up exactly as given, with no change of case.
    bool MacroFolder(const std::string& name, std::string* folder) override {
        auto found = macros.find(name);
        if (found == macros.end()) return false;
        *folder = found->second;
        return true;
    }
    // Files match only by exact path, so the rule code must build paths in the same form as the
    // table.
    bool FindPath(const std::string& path, int64_t* size) override {
        ++fileQueries;
        auto found = files.find(path);
        if (found == files.end()) return false;
        *size = found->second;
        return true;
    }
};

CFakeFacts MachineFacts() {
    CFakeFacts facts;
    facts.keys = {CFakeFacts::Key(ERegRoot::kLocalMachine, "SOFTWARE\\Foo"),
                  CFakeFacts::Key(ERegRoot::kCurrentUser, "Software\\Bar"),
                  CFakeFacts::Key(ERegRoot::kClassesRoot, "FooFile")};
    facts.values[CFakeFacts::Key(ERegRoot::kLocalMachine, "SOFTWARE\\Foo") + "\\\\version"] = Text("120beta");
    facts.values[CFakeFacts::Key(ERegRoot::kLocalMachine, "SOFTWARE\\Foo") + "\\\\installed"] = Dword(1);
    facts.values[CFakeFacts::Key(ERegRoot::kLocalMachine, "SOFTWARE\\Foo") + "\\\\path"] = Text("C:\\Foo");
    // The default value of the key, stored under an empty name.
    facts.values[CFakeFacts::Key(ERegRoot::kLocalMachine, "SOFTWARE\\Foo") + "\\\\"] = Text("-7");
    // 300 bytes of binary data, used to show that values too large for the evaluator's buffer
    // compare false.
    facts.values[CFakeFacts::Key(ERegRoot::kLocalMachine, "SOFTWARE\\Foo") + "\\\\big"] = {ld::kRegBinary,
                                                                                           std::string(300, 'x')};
    facts.macros = {{"programfiles", "/pf"}, {"userdesktop", "/home/u/Desktop"}};
    facts.files = {
        {"/games/Foo/bin/foo.exe", 4096}, {"/games/Foo/data", 0}, {"/pf/Foo/foo.exe", 10}, {"/games/Foo", 0}};
    return facts;
}

// Registry misses give false, while file misses and unknown macros give undecided. In RegValue,
// type 0 compares the leading number of the data, so "120beta" matches 120. Type 1 compares a
// "(size)" prefix and the text together, so (14) matches and (12) does not. FileSize=0 is accepted
// for the 4096-byte file.
TEST(DetectionRuleTest, AtomsAgainstFakeFacts) {
    struct Case {
        const char* atom;
        ERuleValue expected;
    } cases[] = {
        {"<TRUE>", ERuleValue::kTrue},
        {"<FALSE>", ERuleValue::kFalse},
        {"RegExists:<HKEY_LOCAL_MACHINE\\SOFTWARE\\Foo>", ERuleValue::kTrue},
        {"RegExists:<HKLM\\software\\foo>", ERuleValue::kTrue},
        {"RegExists:<HKCU\\Software\\Bar>", ERuleValue::kTrue},
        {"RegExists:<HKCR\\FooFile>", ERuleValue::kTrue},      // the classes root, not the current user
        {"RegExists:<XXE\\SOFTWARE\\Foo>", ERuleValue::kTrue}, // other spellings by their last letter
        {"RegExists:<HKXX\\SOFTWARE\\Foo>", ERuleValue::kFalse},
        {"RegExists:<HKLM\\SOFTWARE\\Missing>", ERuleValue::kFalse},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Version\\0\\120>", ERuleValue::kTrue},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Version\\0\\121>", ERuleValue::kFalse},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Installed\\0\\1>", ERuleValue::kTrue},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\\\0\\-7>", ERuleValue::kTrue}, // the default value
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Path\\1\\(14)C:\\Foo>", ERuleValue::kTrue},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Path\\1\\(12)C:\\Foo>", ERuleValue::kFalse}, // size differs
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Path\\1\\(14)C:\\Fo>", ERuleValue::kFalse},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Path\\1\\14>", ERuleValue::kFalse},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Path\\2\\1>", ERuleValue::kFalse},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Big\\0\\0>", ERuleValue::kFalse}, // longer than the buffer
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\\\Version>", ERuleValue::kUndecided},
        {"RegValue:<HKLM\\SOFTWARE\\Foo\\Version\\0\\120>", ERuleValue::kFalse},
        {"FileExists:<|bin\\foo.exe>", ERuleValue::kTrue},
        {"FileExists:<bin|foo.exe>", ERuleValue::kTrue},
        {"FileExists:<|>", ERuleValue::kTrue}, // the folder itself
        {"DirExists:<|data>", ERuleValue::kTrue},
        {"FileExists:<|missing.exe>", ERuleValue::kUndecided},
        {"FileExists:<bin\\foo.exe>", ERuleValue::kFalse}, // no "|"
        {"FileSize:<|bin\\foo.exe=4096>", ERuleValue::kTrue},
        {"FileSize:<|bin\\foo.exe=4097>", ERuleValue::kFalse},
        {"FileSize:<|bin\\foo.exe=0>", ERuleValue::kTrue},
        {"FileSize:<|missing=1>", ERuleValue::kUndecided},
        {"FileExists:<{programfiles}\\Foo|foo.exe>", ERuleValue::kTrue},
        {"FileExists:<{programfiles}|foo.exe>", ERuleValue::kFalse}, // nothing after the macro
        {"FileExists:<{unknown}\\Foo|foo.exe>", ERuleValue::kUndecided},
        {"FileExists:<", ERuleValue::kFalse},
        {"Something:<x>", ERuleValue::kFalse},
        {" FileExists:<|bin\\foo.exe>", ERuleValue::kFalse}, // a blank starts another atom
        {"", ERuleValue::kFalse},
    };
    // Fresh facts for each case, so no case sees another's query counts.
    for (const Case& c : cases) {
        CFakeFacts facts = MachineFacts();
        EXPECT_EQ(CDetectionRule::EvaluateAtom(c.atom, "/games/Foo", facts), c.expected) << c.atom;
    }
}

// Evaluation runs left to right. A false result on the left of & stops the rule, so a later |
// cannot rescue it.
TEST(DetectionRuleTest, RulesCombineAsTheStackEvaluatorDoes) {
    struct Case {
        const char* rule;
        bool expected;
    } cases[] = {
        {"", false},
        {"<TRUE>", true},
        {"<FALSE>", false},
        {"<TRUE>&<TRUE>", true},
        {"<TRUE>&<FALSE>", false},
        {"<FALSE>|<TRUE>", true},
        {"<FALSE>|<FALSE>", false},
        {"<TRUE>&<TRUE>&<TRUE>", true},
        {"<TRUE>&<TRUE>&<FALSE>", false},
        {"<FALSE>&<TRUE>|<TRUE>", false}, // a failed pair ends the rule at once
        {"<TRUE>|<FALSE>&<TRUE>", true},
        {"(<FALSE>|<TRUE>)&<TRUE>", true},
        {"<TRUE>&(<FALSE>|<FALSE>)", false},
        {"((<TRUE>)", true},     // groups run to the first ")"
        {"<TRUE><FALSE>", true}, // without an operator the bottom operand decides
        {"<FALSE><TRUE>", false},
        {"<TRUE>&", true},
        {"&&|", false},
        {"(", false},
        {"FileExists:<|bin\\foo.exe>&RegExists:<HKLM\\SOFTWARE\\Foo>", true},
        {"FileExists:<|bin\\foo.exe>&RegExists:<HKLM\\SOFTWARE\\Nope>", false},
        {"FileExists:<|nope.exe>|DirExists:<|data>", true},
        {"FileExists:<|nope.exe>", false},
        {"<TRUE>", true},
    };
    for (const Case& c : cases) {
        CFakeFacts facts = MachineFacts();
        EXPECT_EQ(CDetectionRule::Evaluate(c.rule, "/games/Foo", facts), c.expected) << c.rule;
    }
}

// Pre-evaluation replaces registry atoms, and file atoms that begin with a macro, by <TRUE> or
// <FALSE>. Plain file atoms are left for the folder test. An atom without its closing > comes back
// closed.
TEST(DetectionRuleTest, PreEvaluationDecidesRegistryAndMacroAtomsOnly) {
    CFakeFacts facts = MachineFacts();
    EXPECT_EQ(CDetectionRule::PreEvaluate("RegExists:<HKLM\\SOFTWARE\\Foo>&FileExists:<|bin\\foo.exe>", facts),
              "<TRUE>&FileExists:<|bin\\foo.exe>");
    EXPECT_EQ(CDetectionRule::PreEvaluate("(RegExists:<HKLM\\Nope>|FileExists:<{programfiles}\\Foo|foo.exe>)", facts),
              "(<FALSE>|<TRUE>)");
    EXPECT_EQ(CDetectionRule::PreEvaluate("FileSize:<|a=1", facts), "FileSize:<|a=1>");

    // With the key missing the rule is false for every folder, and no file is looked at.
    std::string rule = CDetectionRule::PreEvaluate("RegExists:<HKLM\\SOFTWARE\\Missing>&FileExists:<|foo.exe>", facts);
    // The counters are reset after pre-evaluation, so only the Evaluate calls below are measured.
    // The leading <FALSE>& must settle each folder without a single lookup.
    facts.fileQueries = 0;
    facts.registryQueries = 0;
    for (const char* folder : {"/games/Foo", "/games", "/pf/Foo"})
        EXPECT_FALSE(CDetectionRule::Evaluate(rule, folder, facts));
    EXPECT_EQ(facts.fileQueries, 0);
    EXPECT_EQ(facts.registryQueries, 0);
}

// Takes an optional sign followed by digits. Leading blanks give 0, and a value too large to hold
// stops at INT64_MAX instead of wrapping.
TEST(DetectionRuleTest, LeadingNumbers) {
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {{"", 0},   {"abc", 0}, {"12", 12}, {"12ab", 12}, {"-5x", -5},
                 {"+7", 7}, {" 7", 0},  {"-", 0},   {"0012", 12}, {"99999999999999999999999", INT64_MAX}};
    for (const Case& c : cases)
        EXPECT_EQ(CDetectionRule::LeadingNumber(c.text), c.expected) << c.text;
}

TEST(DetectionRuleTest, MalformedAndHostileRulesEndQuickly) {
    CFakeFacts facts = MachineFacts();
    // 100000 open groups exceed the depth limit, so the rule is false instead of recursing that
    // deep.
    std::string deep(100000, '(');
    EXPECT_FALSE(CDetectionRule::Evaluate(deep + "<TRUE>", "/games/Foo", facts));
    // Within the depth limit groups still work.
    EXPECT_TRUE(CDetectionRule::Evaluate("(((<TRUE>)", "/games/Foo", facts));
    // A flat chain of 20001 atoms has no nesting, so it stays within the limit and evaluates true.
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "<TRUE>&";
    EXPECT_TRUE(CDetectionRule::Evaluate(many + "<TRUE>", "/games/Foo", facts));
    // Results of these malformed rules are not checked. Each call only has to return.
    for (const char* rule : {")", ")))", "<", ">", "|(|)&", "RegValue:<\\\\\\>", "FileSize:<{|}=>", "{}|>"}) {
        CDetectionRule::Evaluate(rule, "/games/Foo", facts);
        CDetectionRule::PreEvaluate(rule, facts);
    }
}

TEST(DetectionRuleTest, SystemFactsReadTheDiskAndAWineRegistry) {
    ldtest::CTempDir dir;
    std::string game = dir.Path() + "Games/Foo";
    std::filesystem::create_directories(game + "/Bin");
    ldtest::WriteFile(game + "/Bin/Foo.EXE", std::string(5, 'x'));
    // The machine hive holds key Software\Foo with value "Ver" set to the string "3". HKLM atoms
    // are answered from it.
    ld::CWineRegistry registry;
    registry.AddHiveText(ld::EWineHive::kMachine, "WINE REGISTRY Version 2\n[Software\\\\Foo] 1\n\"Ver\"=\"3\"\n");
    // The facts use the registry through a pointer and take a macro table that maps programfiles
    // to the temporary Games folder.
    ld::CSystemRuleFacts facts(&registry, {{"programfiles", dir.Path() + "Games"}});

    struct Case {
        const char* rule;
        bool expected;
    } cases[] = {
        {"FileExists:<|bin\\foo.exe>", true}, // names compare without regard to case
        {"FileSize:<|BIN\\FOO.exe=5>", true},
        {"FileSize:<|bin\\foo.exe=6>", false},
        {"FileExists:<|bin\\*.exe>", true}, // a wildcard in the last part
        {"FileExists:<|bin\\*.dll>", false},
        {"FileExists:<|*\\foo.exe>", false}, // but only there
        {"DirExists:<{programfiles}\\foo|bin>", true},
        {"RegValue:<HKLM\\SOFTWARE\\FOO\\\\ver\\0\\3>&FileExists:<|bin\\foo.exe>", true},
        {"RegExists:<HKCU\\Software\\Foo>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDetectionRule::Evaluate(c.rule, game, facts), c.expected) << c.rule;
    // A folder that is not absolute names nothing on the disk.
    EXPECT_EQ(CDetectionRule::EvaluateAtom("FileExists:<|>", "*", facts), ERuleValue::kUndecided);

    // With no registry, every registry atom is false.
    ld::CSystemRuleFacts noRegistry(nullptr, {});
    EXPECT_FALSE(CDetectionRule::Evaluate("RegExists:<HKLM\\Software\\Foo>", game, noRegistry));
}

} // namespace
