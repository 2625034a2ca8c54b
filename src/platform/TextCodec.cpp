#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <functional>

namespace ld {
namespace {

size_t SequenceLength(std::string_view text, size_t i);

// Converts with iconv; on an input sequence that cannot be converted, `skip(rest)` bytes are
// replaced by `replacement` (already in the target encoding) and the conversion goes on.
std::string Convert(std::string_view in, const char* to, const char* from, std::string_view replacement,
                    const std::function<size_t(std::string_view)>& skip) {
    std::string out;
    if (in.empty()) return out;
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as the handle whose bits are all ones; comparing the handle as an
    // integer says so without making a pointer out of a number.
    if (reinterpret_cast<std::intptr_t>(cd) == -1) return std::string(in);

    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, sizeof buf - dstLeft);
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a truncated sequence at the end): replace and step over it.
        out.append(replacement);
        size_t step = skip(std::string_view(src, srcLeft));
        if (step == 0 || step > srcLeft) step = srcLeft < 1 ? srcLeft : 1;
        src += step;
        srcLeft -= step;
    }
    iconv_close(cd);
    return out;
}

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not a valid sequence.
size_t SequenceLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || (len == 3 && c >= 0xF0) || i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    if (len == 3) {
        unsigned c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return 0; // overlong, surrogate
    }
    if (len == 4) {
        unsigned c1 = byte(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return 0; // overlong, > U+10FFFF
    }
    return len;
}

// UTF-8 with every invalid byte replaced, so iconv only ever meets encodable-or-not characters.
std::string SanitizeUtf8(std::string_view text, std::string_view replacement) {
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t len = SequenceLength(text, i);
        if (len == 0) {
            out.append(replacement);
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

std::function<size_t(std::string_view)> Fixed(size_t n) {
    return [n](std::string_view) { return n; };
}

} // namespace

std::string GbkToUtf8(std::string_view gbk) {
    return Convert(gbk, "UTF-8", "GBK", kUtf8Replacement, Fixed(1));
}

std::string Utf8ToGbk(std::string_view utf8) {
    // An unencodable character is one whole UTF-8 sequence; step over all of it.
    return Convert(SanitizeUtf8(utf8, "?"), "GBK", "UTF-8", "?",
                   [](std::string_view rest) { return SequenceLength(rest, 0); });
}

std::string Utf16leToUtf8(std::string_view utf16le) {
    return Convert(utf16le, "UTF-8", "UTF-16LE", kUtf8Replacement, Fixed(2));
}

std::string Utf8ToUtf16le(std::string_view utf8) {
    return Convert(SanitizeUtf8(utf8, kUtf8Replacement), "UTF-16LE", "UTF-8", std::string_view("?\0", 2),
                   [](std::string_view rest) { return SequenceLength(rest, 0); });
}

size_t CharCount(std::string_view utf8) {
    size_t count = 0;
    for (size_t i = 0; i < utf8.size(); ++count) {
        size_t len = SequenceLength(utf8, i);
        i += len ? len : 1;
    }
    return count;
}

std::string_view CharPrefix(std::string_view utf8, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < utf8.size(); ++n) {
        size_t len = SequenceLength(utf8, i);
        i += len ? len : 1;
    }
    return utf8.substr(0, i);
}

SUtf8Char DecodeUtf8(std::string_view text, size_t i) {
    if (i >= text.size()) return {};
    const size_t length = SequenceLength(text, i);
    if (length == 0) return {};
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = static_cast<unsigned char>(text[i]) & kLeadBits[length];
    for (size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {code, length};
}

std::string ValidUtf8(std::string_view text) {
    return SanitizeUtf8(text, kUtf8Replacement);
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len = SequenceLength(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string PercentEncode(std::string_view text, std::string_view alsoPlain) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' ||
                           alsoPlain.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace ld
