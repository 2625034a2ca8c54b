#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ld {

// Text is UTF-8 everywhere inside the program. These convert at the edges: GBK (code page 936)
// is what the files and requests of the original platform call the "ANSI code page", and
// UTF-16LE is used by a few files. Conversions never fail: bytes that cannot be decoded become
// U+FFFD, characters that cannot be encoded become "?".
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
std::string Utf16leToUtf8(std::string_view utf16le);
std::string Utf8ToUtf16le(std::string_view utf8);

// Number of characters (code points) of UTF-8 text; where the client counts characters it
// counts these, not bytes. Invalid bytes count one each.
size_t CharCount(std::string_view utf8);

// The first `count` characters of UTF-8 text (all of it when shorter).
std::string_view CharPrefix(std::string_view utf8, size_t count);

bool IsValidUtf8(std::string_view text);

// One character of UTF-8 text: its code point and its length in bytes. The length is 0 where
// text[i] does not start a valid sequence (overlong forms, surrogates, values past U+10FFFF and
// sequences cut short included).
struct SUtf8Char {
    uint32_t code = 0;
    size_t length = 0;
};
SUtf8Char DecodeUtf8(std::string_view text, size_t i);

// UTF-8 text with every byte that does not start a valid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// ASCII-only case folding, which is what the client's switch, key and path comparisons need.
std::string ToLowerAscii(std::string_view text);

// Percent-encodes text for a query or form value: letters, digits and "-._~" (and the bytes of
// `alsoPlain`) stay, every other byte becomes "%XX" (UTF-8 text byte by byte).
std::string PercentEncode(std::string_view text, std::string_view alsoPlain = {});
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace ld
