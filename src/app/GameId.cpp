/*
 * Turns id text into a number from 1 to kMaxGameId. ParseGameId reads decimal digits in one of
 * three forms, capping the value as it goes, and IsGameId checks the result.
 */
#include "app/GameId.h"

#include <algorithm>

namespace ld {
namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipSpace(std::string_view text, size_t pos) {
    while (pos < text.size() && IsCSpace(text[pos]))
        ++pos;
    return pos;
}

} // namespace

bool IsGameId(int64_t value) {
    return value >= 1 && value <= int64_t{kMaxGameId};
}

std::optional<uint32_t> ParseGameId(std::string_view text, EIdText form) {
    const bool loose = form != EIdText::kExact;
    size_t pos = loose ? SkipSpace(text, 0) : 0;
    bool negative = false;
    if (loose && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const size_t start = pos;
    // The value is capped just above the range, so a long run of digits cannot wrap around.
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = std::min<int64_t>(value * 10 + (text[pos] - '0'), int64_t{kMaxGameId} + 1);
    if (pos == start) return std::nullopt;
    if (form == EIdText::kNumber) pos = SkipSpace(text, pos);
    // kExact and kNumber need the whole text used, so kNumber takes " +42 " and kExact refuses it,
    // while kLeading reads "42abc" as 42.
    if (form != EIdText::kLeading && pos != text.size()) return std::nullopt;
    if (negative || !IsGameId(value)) return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace ld
