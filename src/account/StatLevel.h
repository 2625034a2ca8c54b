#pragma once

#include <string_view>

namespace Json {
class Value;
}

namespace ld {

// The signed-in user's level as the level bar shows it. All zero while nobody is signed in.
struct CUserLevel {
    static constexpr int kMaxLevel = 31;

    int level = 0;      // 0 to 31, as the service says
    int shownLevel = 0; // the badge; one ahead of `level` after the percent passed 99
    int percent = 0;    // 0 to 99, progress to the next level
    int experience = 0;
    int rank = 0;

    bool operator==(const CUserLevel&) const = default;

    // Applies the level service's answer (UTF-8 JSON). "lv", "per", "empiric" and "order" are
    // read in this order, each as text, and the first one that is missing or null ends the
    // reading, so the fields after it keep their values; an answer that is not JSON changes
    // nothing. A percent above 99 moves the shown level on by one and the percent to 0. True
    // when anything the bar or its popup shows changed.
    bool ApplyAnswer(std::string_view answer);

    // Nobody is signed in: level, shown level and percent become 0; experience and rank stay for
    // the next sign-in's answer to replace. True when anything changed.
    bool ApplySignedOut();

private:
    void ApplyFields(const Json::Value& root);
};

} // namespace ld
