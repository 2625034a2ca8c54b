/*
 * Turns a package URL into a protected link and back: a 4-character salt prefix, then Base64 of a
 * stream cipher's output, whose plain text is 10 free characters, a 16-character check and the
 * URL. DeriveKeys makes a check key and a cipher key from the shared key and the salt. Crypt runs
 * the same keystream in both directions, and the Base64 helpers frame the bytes. Decoding
 * recomputes the check from the recovered URL and gives "" on any mismatch, so a wrong key or a
 * damaged link yields no URL rather than a garbled one.
 */
#include "download/PackageLink.h"

#include <array>
#include <cstdint>
#include <utility>

#include "platform/MD5.h"

namespace ld {
namespace {

constexpr const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The decoded text starts with 10 free characters and 16 check characters before the URL.
constexpr size_t kFreeLength = 10;
constexpr size_t kCheckLength = 16;
constexpr size_t kSaltLength = 4;

struct CLinkKeys {
    std::string b;        // check key
    std::string cryptKey; // 64 characters feeding the key schedule
};

// The key's digest is split in two: its first 16 characters lead to the cipher key and its last 16
// to the check key. The salt enters only the cipher key, so two links of one URL with different
// salts differ throughout but share the check key.
CLinkKeys DeriveKeys(const std::string& key, const std::string& salt) {
    const std::string k = GetStringMD5(key);
    const std::string a = GetStringMD5(k.substr(0, 16));
    CLinkKeys keys;
    keys.b = GetStringMD5(k.substr(16));
    keys.cryptKey = a + GetStringMD5(a + salt);
    return keys;
}

// The stream cipher is its own inverse, so encoding and decoding share it.
std::string Crypt(const std::string& cryptKey, const std::string& input) {
    std::array<uint8_t, 256> box{};
    for (int i = 0; i < 256; ++i)
        box[i] = static_cast<uint8_t>(i);
    // The key schedule walks the 256-entry permutation once, cycling through cryptKey, which must
    // not be empty (the modulo); DeriveKeys always gives it 64 characters.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + box[i] + static_cast<uint8_t>(cryptKey[i % cryptKey.size()])) % 256;
        std::swap(box[i], box[j]);
    }
    std::string output(input.size(), '\0');
    int i = 0, j = 0;
    // Each byte is XORed with the next keystream byte and the length is kept, so Crypt applied
    // twice with one key gives the input back.
    for (size_t n = 0; n < input.size(); ++n) {
        i = (i + 1) % 256;
        j = (j + box[i]) % 256;
        std::swap(box[i], box[j]);
        output[n] = static_cast<char>(static_cast<uint8_t>(input[n]) ^ box[(box[i] + box[j]) % 256]);
    }
    return output;
}

std::string EncodeBase64(const std::string& bytes) {
    std::string text;
    // 4 bytes give (4 + 2) / 3 * 4 = 8 characters: one full group, then one byte with "==".
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t n = 0; n < bytes.size(); n += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[n]) << 16;
        if (n + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[n + 1]) << 8;
        if (n + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[n + 2]);
        text += kBase64[(group >> 18) & 63];
        text += kBase64[(group >> 12) & 63];
        text += n + 1 < bytes.size() ? kBase64[(group >> 6) & 63] : '=';
        text += n + 2 < bytes.size() ? kBase64[group & 63] : '=';
    }
    return text;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64: groups of 4, "=" only in the last one, which may also come without its
// padding (some services leave the "=" out). False on anything else.
bool DecodeBase64(const std::string& given, std::string* bytes) {
    std::string padded;
    if (given.size() % 4 == 1) return false; // no group of one character exists
    // 6 characters get two "=" to reach 8, and 7 characters get one.
    if (given.size() % 4 != 0) {
        padded = given + std::string(4 - given.size() % 4, '=');
    }
    const std::string& text = padded.empty() ? given : padded;
    bytes->clear();
    for (size_t n = 0; n < text.size(); n += 4) {
        const bool last = n + 4 == text.size();
        int pad = 0;
        uint32_t group = 0;
        for (size_t m = 0; m < 4; ++m) {
            const char c = text[n + m];
            int value = Base64Value(c);
            // "=" counts only at positions 2 or 3 of the last group, and a data character after it
            // is refused: "AB==" gives one byte, "AB=C" fails.
            if (c == '=' && last && m >= 2) {
                ++pad;
                value = 0;
            } else if (value < 0 || pad > 0) {
                return false;
            }
            group = (group << 6) | static_cast<uint32_t>(value);
        }
        // Two pads leave one byte and one pad leaves two.
        bytes->push_back(static_cast<char>(group >> 16));
        if (pad < 2) bytes->push_back(static_cast<char>((group >> 8) & 0xFF));
        if (pad < 1) bytes->push_back(static_cast<char>(group & 0xFF));
    }
    return true;
}

} // namespace

std::string DecodePackageLink(const std::string& link, const std::string& key) {
    if (link.empty() || key.empty() || link.size() < kSaltLength) return "";
    const CLinkKeys keys = DeriveKeys(key, link.substr(0, kSaltLength));
    std::string sealed;
    if (!DecodeBase64(link.substr(kSaltLength), &sealed)) return "";
    const std::string text = Crypt(keys.cryptKey, sealed);
    // At least 26 decoded bytes are needed to hold the free and check parts; a shorter text cannot
    // be checked.
    if (text.size() < kFreeLength + kCheckLength) return "";
    std::string url = text.substr(kFreeLength + kCheckLength);
    const std::string check = GetStringMD5(url + keys.b).substr(0, kCheckLength);
    // Only the 16 check characters are compared with the recomputed digest; the free characters
    // are never read.
    if (text.compare(kFreeLength, kCheckLength, check) != 0) return "";
    return url;
}

std::string EncodePackageLink(const std::string& url, const std::string& key, const std::string& salt) {
    if (url.empty() || key.empty()) return "";
    const std::string prefix = salt.size() == kSaltLength ? salt : GetStringMD5(url).substr(0, kSaltLength);
    const CLinkKeys keys = DeriveKeys(key, prefix);
    // The free characters carry nothing the decoder reads; zeros keep the link reproducible.
    const std::string text = std::string(kFreeLength, '0') + GetStringMD5(url + keys.b).substr(0, kCheckLength) + url;
    return prefix + EncodeBase64(Crypt(keys.cryptKey, text));
}

} // namespace ld
