/*
 * Computes MD5 digests. A context buffers input into 64-byte blocks and hashes each whole block
 * through the shared transform with a single chain. On finalize it appends padding and the 64-bit
 * bit count, and the four state words become the digest. Free functions wrap one context for a
 * buffer, a C string or a file read in 1 MiB pieces, and convert digests to and from 32 hex
 * digits. A context must be updated, then finalized once, then read.
 */
#include "platform/MD5.h"
#include "platform/MD5Steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ld {
namespace {

// The first padding byte is 0x80 and the rest are zero; finalize takes between 1 and 64 of them.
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
    uint32_t* const state[1] = {m_state};
    const uint8_t* const first[1] = {blocks};
    MD5TransformInterleaved<1>(state, first, count);
}

void MD5::CountBytes(size_t length) {
    // The two words are joined into one 64-bit bit count so a carry from the low word reaches the
    // high word; 64 bytes add 512.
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
    // This is taken before CountBytes, so it is the number of bytes already buffered: after 70
    // bytes the count is 560 bits, 560 >> 3 = 70, and 70 & 63 = 6.
    size_t index = (m_count[0] >> 3) & 0x3F;
    CountBytes(length);

    // Finish the partial block first; if the new bytes cannot fill it, they only join the buffer.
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
        // For 200 remaining bytes, 3 blocks (192 bytes) are hashed and the last 8 are buffered.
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
    // The bit count is saved before the padding updates change it, copied in the host's byte
    // order.
    std::memcpy(bits, &m_count[0], 4);
    std::memcpy(bits + 4, &m_count[1], 4);
    size_t index = (m_count[0] >> 3) & 0x3F;
    // The padding brings the length to 56 mod 64, so the 8 count bytes end a block: index 0 pads
    // 56 bytes, and index 60 pads 60 bytes (120 ≡ 56).
    size_t padLength = index < 56 ? 56 - index : 120 - index;
    update(kPadding, padLength);
    update(bits, 8);
    // After the last block the buffer still holds message bytes; this clears them.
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
    // Unlike raw_digest, this returns an empty text without a message on stderr.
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
        // For example, "4g" gives 4, and "g4" gives 0.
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
    // finalize has just run, so raw_digest always holds a value here.
    return *md5.raw_digest();
}

std::string GetStringMD5(const void* bytes, size_t length, uint8_t* digestOut) {
    // A null pointer with length 0 hashes nothing. An empty std::string also hashes nothing, since
    // strlen of its text is 0.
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
        // A read interrupted by a signal is retried; any other error gives an empty result.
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
