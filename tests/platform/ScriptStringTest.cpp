// Text of any source placed into a page's script stays inside its string literal, and the UTF-8
// decoder under it agrees with the rest of the text codec on what a character is.
#include "platform/ScriptString.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/TextCodec.h"

namespace ld {
namespace {

TEST(ScriptString, EveryTextStaysInsideItsString) {
    const struct {
        const char* name;
        std::string in;
        std::string escaped;
    } cases[] = {
        {"plain", "仙剑 3", "仙剑 3"},
        {"the escaped characters", "a\tb\nc\rd\"e/f\\g'h", "a\\tb\\nc\\rd\\\"e\\/f\\\\g\\'h"},
        {"script end", "x</script><b>", "x\\u003C\\/script\\u003E\\u003Cb\\u003E"},
        {"quote breakout", "\"+alert(1)+\"", "\\\"+alert(1)+\\\""},
        {"other control characters", std::string("a\x01\bz\x7f", 5), "a\\u0001\\u0008z\\u007F"},
        {"NUL", std::string("nul\0x", 5), "nul\\u0000x"},
        {"line separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
        {"wide characters kept", "中文《》😀", "中文《》😀"},
        {"invalid UTF-8", "bad\xff\xc3", "bad\\uFFFD\\uFFFD"},
        {"overlong slash", "overlong\xC0\xAF", "overlong\\uFFFD\\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeScriptString(c.in), c.escaped) << c.name;
        EXPECT_EQ(ScriptStringLiteral(c.in), "\"" + c.escaped + "\"") << c.name;
        // What comes out is plain ASCII apart from whole valid characters.
        EXPECT_TRUE(IsValidUtf8(EscapeScriptString(c.in))) << c.name;
    }
}

TEST(ScriptString, DecoderReadsCharactersAndRejectsWhatIsNotOne) {
    const struct {
        std::string text;
        uint32_t code;
        size_t length;
    } cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"中", 0x4E2D, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC0\xAF", 0, 0},         // overlong
        {"\xE0\x80\xAF", 0, 0},     // overlong
        {"\xED\xA0\x80", 0, 0},     // surrogate
        {"\xF4\x90\x80\x80", 0, 0}, // past U+10FFFF
        {"\xE4\xB8", 0, 0},         // cut short
        {"\x80", 0, 0},             // a continuation byte
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const SUtf8Char ch = DecodeUtf8(c.text, 0);
        EXPECT_EQ(ch.code, c.code) << c.text;
        EXPECT_EQ(ch.length, c.length) << c.text;
    }
    EXPECT_EQ(ValidUtf8("a\xff\xe4\xb8\xad"), "a\xEF\xBF\xBD中");
}

} // namespace
} // namespace ld
