#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WineRegistry.h"

namespace ld {

// Case-sensitive match of a name against a pattern where "*" matches any run of characters and
// "?" zero or one character, preferring zero when the following pattern character fits. Takes
// time proportional to the product of the lengths, whatever the pattern.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// What a detection rule asks about the machine. The detector answers from the Wine registry
// and the file system; tests answer from tables.
class IRuleFacts {
public:
    virtual ~IRuleFacts() = default;
    virtual bool RegKeyExists(ERegRoot root, const std::string& keyPath) = 0;
    // The value as a registry query of at most `maxBytes` bytes returns it; false when the key or
    // value is missing or the data are longer.
    virtual bool RegQueryValue(ERegRoot root, const std::string& keyPath, const std::string& name, RegData* out) = 0;
    // The folder of a macro such as "programfiles"; false when the table does not hold it.
    virtual bool MacroFolder(const std::string& name, std::string* folder) = 0;
    // Whether an absolute "/"-separated path exists (file or folder; wildcards "*" and "?" are
    // allowed in its last part), and when it does, the size of what it names.
    virtual bool FindPath(const std::string& path, int64_t* size) = 0;
};

// The value of one atom of a rule.
enum class ERuleValue { kFalse, kTrue, kUndecided };

// The detection rule language: atoms such as FileExists:<|bin\foo.exe> joined by "&" and "|",
// with groups in parentheses. Every operation is total: any text evaluates, in time linear in
// its length (times the group depth, which is capped), without recursion beyond kMaxGroupDepth.
class CDetectionRule {
public:
    // Groups nested deeper than this evaluate to false.
    static constexpr int kMaxGroupDepth = 16;
    // The registry buffer a RegValue atom reads into.
    static constexpr size_t kValueBufferBytes = 256;

    // The value of one atom (its text up to and including ">") for the folder under test.
    static ERuleValue EvaluateAtom(std::string_view atom, const std::string& folder, IRuleFacts& facts);

    // Whether the rule holds for the folder. An empty rule does not hold.
    static bool Evaluate(std::string_view rule, const std::string& folder, IRuleFacts& facts);

    // The rule with every atom that can be decided without a folder replaced by "<TRUE>" or
    // "<FALSE>": registry atoms and file atoms with a macro path. Atoms relative to the folder
    // under test stay as they are.
    static std::string PreEvaluate(std::string_view rule, IRuleFacts& facts);

    // The decimal number at the start of a text: an optional sign, then digits; 0 without any.
    // Saturates instead of overflowing.
    static int64_t LeadingNumber(std::string_view text);

    // The registry root a rule's root name stands for; false when it is not one.
    static bool ParseRoot(std::string_view name, ERegRoot* root);
};

// Rule facts of this machine: a Wine registry (or none), the folder macro table and the disk.
// Names of files and folders on the way to a path compare without regard to ASCII case when no
// exact match exists, because rules are written for a case-insensitive file system.
class CSystemRuleFacts : public IRuleFacts {
public:
    CSystemRuleFacts(const CWineRegistry* registry, std::map<std::string, std::string> macros);

    bool RegKeyExists(ERegRoot root, const std::string& keyPath) override;
    bool RegQueryValue(ERegRoot root, const std::string& keyPath, const std::string& name, RegData* out) override;
    bool MacroFolder(const std::string& name, std::string* folder) override;
    bool FindPath(const std::string& path, int64_t* size) override;

private:
    const CWineRegistry* m_registry;
    std::map<std::string, std::string> m_macros;
};

} // namespace ld
