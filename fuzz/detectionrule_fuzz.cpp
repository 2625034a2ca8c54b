// Feeds arbitrary bytes to the detection rule language, the Wine registry reader and the
// wildcard matcher. Rules come from the platform's catalogue, so whatever text a catalogue holds
// must evaluate without crashing, looping or recursing without bound, and the same facts must
// always give the same answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "library/DetectionRule.h"
#include "platform/WineRegistry.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "detectionrule_fuzz: %s\n", what);
    std::abort();
}

// Facts that answer from a hash of the question, so every path through the evaluator is taken
// without touching the disk; registry questions go to a registry parsed from the input too.
class CHashFacts : public ld::IRuleFacts {
public:
    explicit CHashFacts(const ld::CWineRegistry& registry) : m_registry(registry) {}
    bool RegKeyExists(ld::ERegRoot root, const std::string& keyPath) override {
        return m_registry.KeyExists(root, keyPath) || Bit(keyPath, 1);
    }
    bool RegQueryValue(ld::ERegRoot root, const std::string& keyPath, const std::string& name,
                       ld::RegData* out) override {
        if (m_registry.QueryValue(root, keyPath, name, out)) return true;
        if (!Bit(keyPath + name, 2)) return false;
        out->type = Bit(name, 3) ? ld::kRegDword : ld::kRegSz;
        out->bytes = out->type == ld::kRegDword ? std::string("\x0c\0\0\0", 4)
                                                : std::string("1\0"
                                                              "2\0\0\0",
                                                              6);
        return true;
    }
    bool MacroFolder(const std::string& name, std::string* folder) override {
        if (!Bit(name, 4)) return false;
        *folder = "/macro/" + name;
        return true;
    }
    bool FindPath(const std::string& path, int64_t* size) override {
        Check(path.size() < (1u << 20), "a path longer than the rule could build");
        if (path.empty() || path[0] != '/' || !Bit(path, 5)) return false;
        *size = static_cast<int64_t>(std::hash<std::string>{}(path) % 8);
        return true;
    }

private:
    static bool Bit(const std::string& text, int bit) { return (std::hash<std::string>{}(text) >> bit) & 1; }
    const ld::CWineRegistry& m_registry;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);

    ld::CWineRegistry registry;
    registry.AddHiveText(ld::EWineHive::kMachine, text);
    CHashFacts facts(registry);

    for (const char* folder : {"/games/Foo", "*"}) {
        bool first = ld::CDetectionRule::Evaluate(text, folder, facts);
        Check(ld::CDetectionRule::Evaluate(text, folder, facts) == first, "evaluation is not repeatable");
    }
    // Pre-evaluation decides what it can once; a second pass has nothing left to decide.
    std::string decided = ld::CDetectionRule::PreEvaluate(text, facts);
    Check(ld::CDetectionRule::PreEvaluate(decided, facts) == decided, "pre-evaluation is not idempotent");
    ld::CDetectionRule::Evaluate(decided, "/games/Foo", facts);
    ld::CDetectionRule::EvaluateAtom(text, "/games/Foo", facts);

    // The first line as a pattern against the rest as a name.
    size_t newline = text.find('\n');
    if (newline != std::string_view::npos && size < 4096) {
        std::string_view pattern = text.substr(0, newline);
        std::string_view name = text.substr(newline + 1);
        bool match = ld::WildcardMatch(pattern, name);
        if (!pattern.empty() && pattern.find_first_not_of('*') == std::string_view::npos)
            Check(match, "stars do not match everything");
        if (pattern.find_first_of("*?") == std::string_view::npos) Check(match == (pattern == name), "plain text");
    }
    return 0;
}
