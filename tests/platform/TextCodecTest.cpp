#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace ld {
namespace {

// "中文" in the three encodings the client meets.
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf16 = std::string("\x2D\x4E\x87\x65", 4);

TEST(TextCodec, ConvertsBothWays) {
    struct Case {
        std::string utf8, gbk, utf16;
    };
    const Case cases[] = {
        {"", "", ""},
        {"abc", "abc", std::string("a\0b\0c\0", 6)},
        {kUtf8, kGbk, kUtf16},
        {"x" + kUtf8 + "\r\n", "x" + kGbk + "\r\n", std::string("x\0", 2) + kUtf16 + std::string("\r\0\n\0", 4)},
        {"\xF0\x9F\x98\x80", "?", std::string("\x3D\xD8\x00\xDE", 4)}, // an emoji has no GBK form but a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
        EXPECT_EQ(Utf8ToUtf16le(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16leToUtf8(c.utf16), c.utf8) << c.utf8;
        if (c.gbk != "?") {
            EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
        }
    }
}

TEST(TextCodec, BadInputIsReplacedNotDropped) {
    // A stray lead byte in GBK, broken UTF-8 and an odd UTF-16 length all keep the text around them.
    EXPECT_EQ(GbkToUtf8("a\xFF"
                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(GbkToUtf8("a\xD6"), "a\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToGbk("a\xC3(b"), "a?(b");
    EXPECT_EQ(Utf8ToGbk("\xE4\xB8"), "??"); // one mark per undecodable byte
    EXPECT_EQ(Utf16leToUtf8(std::string("a\0b", 3)), "a\xEF\xBF\xBD");
}

TEST(TextCodec, CountsCharactersNotBytes) {
    EXPECT_EQ(CharCount(""), 0u);
    EXPECT_EQ(CharCount("ab" + kUtf8), 4u);
    EXPECT_EQ(CharCount("\xFF\xFE"), 2u);
    EXPECT_EQ(CharPrefix("ab" + kUtf8, 3), "ab\xE4\xB8\xAD");
    EXPECT_EQ(CharPrefix("ab", 10), "ab");
    EXPECT_TRUE(IsValidUtf8(kUtf8));
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80")); // a surrogate encoded as UTF-8
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));     // overlong "/"
}

TEST(TextCodec, CaseInsensitiveHelpersFoldAsciiOnly) {
    EXPECT_TRUE(EqualsNoCase("/DownGame", "/downgame"));
    EXPECT_FALSE(EqualsNoCase("True", "Tru"));
    EXPECT_TRUE(StartsWithNoCase("LDSOFT://gid=1", "ldsoft://"));
    EXPECT_FALSE(StartsWithNoCase("ldsoft:", "ldsoft://"));
    EXPECT_EQ(ToLowerAscii("AutoRun" + kUtf8), "autorun" + kUtf8);
}

} // namespace
} // namespace ld
