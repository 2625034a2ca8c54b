#include "platform/MD5.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ld {
namespace {

// The four round functions in the forms with the shortest dependency chains: F and G select
// without a NOT, and G is split into two disjoint terms that are added one after the other, so
// the processor can start on them before the previous step's result is known.
#define LD_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define LD_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define LD_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define LD_MD5_STEP_F(a, b, c, d, k, s, t)                                                                             \
    (a) += LD_MD5_F(b, c, d) + (k) + (t);                                                                              \
    (a) = std::rotl((a), (s)) + (b);
#define LD_MD5_STEP_G(a, b, c, d, k, s, t)                                                                             \
    (a) += (k) + (t) + (~(d) & (c));                                                                                   \
    (a) += ((d) & (b));                                                                                                \
    (a) = std::rotl((a), (s)) + (b);
#define LD_MD5_STEP_H(a, b, c, d, k, s, t)                                                                             \
    (a) += LD_MD5_H(b, c, d) + (k) + (t);                                                                              \
    (a) = std::rotl((a), (s)) + (b);
#define LD_MD5_STEP_I(a, b, c, d, k, s, t)                                                                             \
    (a) += LD_MD5_I(b, c, d) + (k) + (t);                                                                              \
    (a) = std::rotl((a), (s)) + (b);

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4); // little-endian host (checked in DownUnits.h), so no byte swap
    return v;
}

const uint8_t kPadding[64] = {0x80};

} // namespace

MD5::MD5() {
    Reset();
}

void MD5::Reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_count[0] = m_count[1] = 0;
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_finalized = false;
}

void MD5::Transform(const uint8_t* blocks, size_t count) {
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (; count > 0; --count, blocks += 64) {
        const uint32_t x0 = Load32(blocks), x1 = Load32(blocks + 4), x2 = Load32(blocks + 8), x3 = Load32(blocks + 12),
                       x4 = Load32(blocks + 16), x5 = Load32(blocks + 20), x6 = Load32(blocks + 24),
                       x7 = Load32(blocks + 28), x8 = Load32(blocks + 32), x9 = Load32(blocks + 36),
                       x10 = Load32(blocks + 40), x11 = Load32(blocks + 44), x12 = Load32(blocks + 48),
                       x13 = Load32(blocks + 52), x14 = Load32(blocks + 56), x15 = Load32(blocks + 60);
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        LD_MD5_STEP_F(a, b, c, d, x0, 7, 0xd76aa478)
        LD_MD5_STEP_F(d, a, b, c, x1, 12, 0xe8c7b756)
        LD_MD5_STEP_F(c, d, a, b, x2, 17, 0x242070db)
        LD_MD5_STEP_F(b, c, d, a, x3, 22, 0xc1bdceee)
        LD_MD5_STEP_F(a, b, c, d, x4, 7, 0xf57c0faf)
        LD_MD5_STEP_F(d, a, b, c, x5, 12, 0x4787c62a)
        LD_MD5_STEP_F(c, d, a, b, x6, 17, 0xa8304613)
        LD_MD5_STEP_F(b, c, d, a, x7, 22, 0xfd469501)
        LD_MD5_STEP_F(a, b, c, d, x8, 7, 0x698098d8)
        LD_MD5_STEP_F(d, a, b, c, x9, 12, 0x8b44f7af)
        LD_MD5_STEP_F(c, d, a, b, x10, 17, 0xffff5bb1)
        LD_MD5_STEP_F(b, c, d, a, x11, 22, 0x895cd7be)
        LD_MD5_STEP_F(a, b, c, d, x12, 7, 0x6b901122)
        LD_MD5_STEP_F(d, a, b, c, x13, 12, 0xfd987193)
        LD_MD5_STEP_F(c, d, a, b, x14, 17, 0xa679438e)
        LD_MD5_STEP_F(b, c, d, a, x15, 22, 0x49b40821)

        LD_MD5_STEP_G(a, b, c, d, x1, 5, 0xf61e2562)
        LD_MD5_STEP_G(d, a, b, c, x6, 9, 0xc040b340)
        LD_MD5_STEP_G(c, d, a, b, x11, 14, 0x265e5a51)
        LD_MD5_STEP_G(b, c, d, a, x0, 20, 0xe9b6c7aa)
        LD_MD5_STEP_G(a, b, c, d, x5, 5, 0xd62f105d)
        LD_MD5_STEP_G(d, a, b, c, x10, 9, 0x02441453)
        LD_MD5_STEP_G(c, d, a, b, x15, 14, 0xd8a1e681)
        LD_MD5_STEP_G(b, c, d, a, x4, 20, 0xe7d3fbc8)
        LD_MD5_STEP_G(a, b, c, d, x9, 5, 0x21e1cde6)
        LD_MD5_STEP_G(d, a, b, c, x14, 9, 0xc33707d6)
        LD_MD5_STEP_G(c, d, a, b, x3, 14, 0xf4d50d87)
        LD_MD5_STEP_G(b, c, d, a, x8, 20, 0x455a14ed)
        LD_MD5_STEP_G(a, b, c, d, x13, 5, 0xa9e3e905)
        LD_MD5_STEP_G(d, a, b, c, x2, 9, 0xfcefa3f8)
        LD_MD5_STEP_G(c, d, a, b, x7, 14, 0x676f02d9)
        LD_MD5_STEP_G(b, c, d, a, x12, 20, 0x8d2a4c8a)

        LD_MD5_STEP_H(a, b, c, d, x5, 4, 0xfffa3942)
        LD_MD5_STEP_H(d, a, b, c, x8, 11, 0x8771f681)
        LD_MD5_STEP_H(c, d, a, b, x11, 16, 0x6d9d6122)
        LD_MD5_STEP_H(b, c, d, a, x14, 23, 0xfde5380c)
        LD_MD5_STEP_H(a, b, c, d, x1, 4, 0xa4beea44)
        LD_MD5_STEP_H(d, a, b, c, x4, 11, 0x4bdecfa9)
        LD_MD5_STEP_H(c, d, a, b, x7, 16, 0xf6bb4b60)
        LD_MD5_STEP_H(b, c, d, a, x10, 23, 0xbebfbc70)
        LD_MD5_STEP_H(a, b, c, d, x13, 4, 0x289b7ec6)
        LD_MD5_STEP_H(d, a, b, c, x0, 11, 0xeaa127fa)
        LD_MD5_STEP_H(c, d, a, b, x3, 16, 0xd4ef3085)
        LD_MD5_STEP_H(b, c, d, a, x6, 23, 0x04881d05)
        LD_MD5_STEP_H(a, b, c, d, x9, 4, 0xd9d4d039)
        LD_MD5_STEP_H(d, a, b, c, x12, 11, 0xe6db99e5)
        LD_MD5_STEP_H(c, d, a, b, x15, 16, 0x1fa27cf8)
        LD_MD5_STEP_H(b, c, d, a, x2, 23, 0xc4ac5665)

        LD_MD5_STEP_I(a, b, c, d, x0, 6, 0xf4292244)
        LD_MD5_STEP_I(d, a, b, c, x7, 10, 0x432aff97)
        LD_MD5_STEP_I(c, d, a, b, x14, 15, 0xab9423a7)
        LD_MD5_STEP_I(b, c, d, a, x5, 21, 0xfc93a039)
        LD_MD5_STEP_I(a, b, c, d, x12, 6, 0x655b59c3)
        LD_MD5_STEP_I(d, a, b, c, x3, 10, 0x8f0ccc92)
        LD_MD5_STEP_I(c, d, a, b, x10, 15, 0xffeff47d)
        LD_MD5_STEP_I(b, c, d, a, x1, 21, 0x85845dd1)
        LD_MD5_STEP_I(a, b, c, d, x8, 6, 0x6fa87e4f)
        LD_MD5_STEP_I(d, a, b, c, x15, 10, 0xfe2ce6e0)
        LD_MD5_STEP_I(c, d, a, b, x6, 15, 0xa3014314)
        LD_MD5_STEP_I(b, c, d, a, x13, 21, 0x4e0811a1)
        LD_MD5_STEP_I(a, b, c, d, x4, 6, 0xf7537e82)
        LD_MD5_STEP_I(d, a, b, c, x11, 10, 0xbd3af235)
        LD_MD5_STEP_I(c, d, a, b, x2, 15, 0x2ad7d2bb)
        LD_MD5_STEP_I(b, c, d, a, x9, 21, 0xeb86d391)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}

void MD5::CountBytes(size_t length) {
    const uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) + (static_cast<uint64_t>(length) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);
}

void MD5::update(const void* data, size_t length) {
    if (m_finalized) {
        std::fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
        return;
    }
    const auto* input = static_cast<const uint8_t*>(data);
    size_t index = (m_count[0] >> 3) & 0x3F;
    CountBytes(length);

    if (index != 0) {
        size_t take = 64 - index;
        if (length < take) {
            std::memcpy(m_buffer + index, input, length);
            return;
        }
        std::memcpy(m_buffer + index, input, take);
        Transform(m_buffer, 1);
        input += take;
        length -= take;
    }
    // Whole blocks are hashed straight from the caller's memory, without copying.
    if (length >= 64) {
        Transform(input, length / 64);
        input += length & ~size_t{63};
        length &= 63;
    }
    if (length > 0) std::memcpy(m_buffer, input, length);
}

void MD5::finalize() {
    if (m_finalized) {
        std::fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    uint8_t bits[8];
    std::memcpy(bits, &m_count[0], 4);
    std::memcpy(bits + 4, &m_count[1], 4);
    size_t index = (m_count[0] >> 3) & 0x3F;
    size_t padLength = index < 56 ? 56 - index : 120 - index;
    update(kPadding, padLength);
    update(bits, 8);
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_finalized = true;
}

std::optional<Md5Digest> MD5::raw_digest() const {
    if (!m_finalized) {
        std::fputs("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n", stderr);
        return std::nullopt;
    }
    Md5Digest out;
    std::memcpy(out.data(), m_state, 16);
    return out;
}

std::string MD5::hex_digest() const {
    if (!m_finalized) return {};
    Md5Digest out;
    std::memcpy(out.data(), m_state, 16);
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        text[2 * i] = kHex[out[i] >> 4];
        text[2 * i + 1] = kHex[out[i] & 15];
    }
    return text;
}

bool IsZeroDigest(const Md5Digest& digest) {
    for (uint8_t b : digest)
        if (b != 0) return false;
    return true;
}

std::string DigestToText(const Md5Digest& digest) {
    if (IsZeroDigest(digest)) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    return text;
}

namespace {

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

} // namespace

Md5Digest TextToDigest(std::string_view text) {
    Md5Digest digest{};
    if (text.size() != 32) return digest;
    for (size_t i = 0; i < 16; ++i) {
        // Like a number parse of the pair: the valid leading digits count, the rest is ignored.
        int hi = HexValue(text[2 * i]);
        int lo = HexValue(text[2 * i + 1]);
        if (hi < 0)
            digest[i] = 0;
        else if (lo < 0)
            digest[i] = static_cast<uint8_t>(hi);
        else
            digest[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return digest;
}

Md5Digest ComputeMD5(const void* bytes, size_t length) {
    MD5 md5;
    md5.update(bytes, length);
    md5.finalize();
    return *md5.raw_digest();
}

std::string GetStringMD5(const void* bytes, size_t length, uint8_t* digestOut) {
    if (length == 0 && bytes != nullptr) length = std::strlen(static_cast<const char*>(bytes));
    MD5 md5;
    if (length > 0) md5.update(bytes, length);
    md5.finalize();
    if (digestOut != nullptr) std::memcpy(digestOut, md5.raw_digest()->data(), 16);
    return md5.hex_digest();
}

std::string GetStringMD5(const std::string& text) {
    return GetStringMD5(text.c_str(), text.size());
}

std::string GetFileMD5(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // Large reads keep the system-call cost per byte far below the hashing cost.
    constexpr size_t kReadSize = 1 << 20;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadSize]);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    MD5 md5;
    for (;;) {
        ssize_t n = ::read(fd, buffer.get(), kReadSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0) break;
        md5.update(buffer.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    md5.finalize();
    return md5.hex_digest();
}

} // namespace ld
