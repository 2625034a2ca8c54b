// The ids that reach the client from outside: the command line, the hand-off channel, links in
// pages, the task control socket and ldsoft's arguments. Every one of them names a game, a
// component, a tool or a task, and the stored task and library files keep such an id in 31 bits,
// so 1 to 2147483647 is the whole range. Anything else is refused where it comes in, before a
// task or a question can be made for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ld {

inline constexpr uint32_t kMaxGameId = 2147483647;

// How much text around the number a caller accepts.
enum class EIdText {
    kExact,   // decimal digits and nothing else (arguments, socket requests)
    kNumber,  // a number as "%d%s" reads it: white space and a sign before it, white space after
    kLeading, // the leading number of the text, read as "%d" would; whatever follows is ignored
};

// True for 1 to kMaxGameId.
bool IsGameId(int64_t value);

// The id written in `text`, or none when the text does not hold a number of the given form or
// the number lies outside 1 to kMaxGameId ("0", "-5", "4294967295" and "99999999999" are none).
std::optional<uint32_t> ParseGameId(std::string_view text, EIdText form = EIdText::kExact);

} // namespace ld
