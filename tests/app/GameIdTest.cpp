/*
 * Checks the game id rules. IsGameId accepts 1 through 2147483647 only. ParseGameId reads text in
 * three modes, the default exact one, kNumber and kLeading, and each mode is bounded by that same
 * range.
 */
#include "app/GameId.h"

#include <gtest/gtest.h>

#include <string>

namespace ld {
namespace {

using Id = std::optional<uint32_t>;

TEST(GameId, RangeIsThatOfTheStoredFiles) {
    EXPECT_FALSE(IsGameId(0));
    EXPECT_FALSE(IsGameId(-1));
    EXPECT_TRUE(IsGameId(1));
    EXPECT_TRUE(IsGameId(2147483647));
    // 2147483648 is one past the signed 32-bit maximum, so it fails, and the large unsigned values
    // below fail as well.
    EXPECT_FALSE(IsGameId(2147483648));
    EXPECT_FALSE(IsGameId(4294967295));
    EXPECT_FALSE(IsGameId(4294967291));
}

TEST(GameId, ParsesEachFormWithOneRange) {
    struct Case {
        std::string text;
        Id exact, number, leading;
    };
    // none marks a rejected text. The exact mode rejects signs and blanks. kNumber allows a
    // leading plus and surrounding blanks. kLeading also stops at the first non-digit, so "1.5"
    // gives 1 and "15abc" gives 15.
    const Id none;
    const Case cases[] = {
        {"15", 15, 15, 15},
        {"1", 1, 1, 1},
        {"2147483647", 2147483647, 2147483647, 2147483647},
        {"2147483648", none, none, none},
        {"4294967295", none, none, none},
        {"4294967291", none, none, none},
        {"99999999999999999999999", none, none, none}, // no wrap-around into the range
        {"0", none, none, none},
        {"00", none, none, none},
        {"007", 7, 7, 7},
        {"-5", none, none, none},
        {"-0", none, none, none},
        {"-2147483648", none, none, none},
        {"+7", none, 7, 7},
        {" 15", none, 15, 15},
        {"15 ", none, 15, 15},
        {"15abc", none, none, 15},
        {"15 abc", none, none, 15},
        {"abc", none, none, none},
        {"", none, none, none},
        {"-", none, none, none},
        {"1.5", none, none, 1},
        {"0x10", none, none, none},
    };
    // Each text is tried in all three modes and printed in brackets on failure, so leading and
    // trailing blanks stay visible.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseGameId(c.text), c.exact) << "[" << c.text << "]";
        EXPECT_EQ(ParseGameId(c.text, EIdText::kNumber), c.number) << "[" << c.text << "]";
        EXPECT_EQ(ParseGameId(c.text, EIdText::kLeading), c.leading) << "[" << c.text << "]";
    }
}

} // namespace
} // namespace ld
