#include "account/StatLevel.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace ld {
namespace {

// A member as text, "null" when absent or null: numbers and strings read alike, as the service
// sends either.
std::string TextOf(const Json::Value& root, const char* name) {
    const Json::Value& value = root[name];
    if (value.isNull()) return "null";
    if (value.isString()) return value.asString();
    if (value.isIntegral()) return std::to_string(value.asLargestInt());
    if (value.isDouble()) return std::to_string(static_cast<long long>(value.asDouble()));
    if (value.isBool()) return value.asBool() ? "1" : "0";
    return "null";
}

int Number(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

} // namespace

bool CUserLevel::ApplyAnswer(std::string_view answer) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(answer.data(), answer.data() + answer.size(), &root, &errors) || !root.isObject()) return false;
    const CUserLevel before = *this;
    ApplyFields(root);
    return *this != before;
}

void CUserLevel::ApplyFields(const Json::Value& root) {
    const std::string lv = TextOf(root, "lv");
    if (lv == "null") return;
    if (const int value = Number(lv); value >= 0 && value <= kMaxLevel) level = shownLevel = value;
    const std::string per = TextOf(root, "per");
    if (per == "null") return;
    if (const int value = Number(per); value != percent) {
        // A full bar means the level is reached before the service counts it: the badge moves
        // on and the bar starts again.
        if (value > 99) {
            shownLevel = std::min(shownLevel + 1, kMaxLevel);
            percent = 0;
        } else {
            percent = std::max(value, 0);
        }
    }
    const std::string empiric = TextOf(root, "empiric");
    if (empiric == "null") return;
    experience = Number(empiric);
    const std::string order = TextOf(root, "order");
    if (order == "null") return;
    rank = Number(order);
}

bool CUserLevel::ApplySignedOut() {
    const CUserLevel before = *this;
    level = shownLevel = percent = 0;
    return *this != before;
}

} // namespace ld
