#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ld {

using Md5Digest = std::array<uint8_t, 16>;

// An RFC 1321 MD5 context. Feed it with `update` in any split, then `finalize` once and read the
// digest. Misuse (updating or finalizing twice after `finalize`, reading before it) is reported
// on stderr and has no effect. Not thread-safe; one context per computation.
class MD5 {
public:
    MD5();

    void update(const void* data, size_t length);
    void finalize();
    // The 16 digest bytes; nullopt (after a message on stderr) when not finalized yet.
    std::optional<Md5Digest> raw_digest() const;
    // 32 lower-case hex digits, empty when not finalized.
    std::string hex_digest() const;

    // Starts a fresh computation on the same object.
    void Reset();

    // The most contexts UpdateLanes takes at once.
    static constexpr int kLanes = 4;
    // Updates `count` different contexts (no context twice), each with its own bytes, as `update`
    // would one after the other. Their whole blocks are hashed together, the steps of up to four
    // messages interleaved: MD5 is one long chain of dependent steps, so a core hashing one
    // message waits on that chain most of the time, and two messages cost it little more than one.
    static void UpdateLanes(MD5* const* contexts, const uint8_t* const* data, const size_t* lengths, int count);

private:
    void Transform(const uint8_t* blocks, size_t count);
    // Adds `length` bytes to the message length.
    void CountBytes(size_t length);

    uint32_t m_state[4];
    uint32_t m_count[2]; // message length in bits, low word first
    uint8_t m_buffer[64];
    bool m_finalized = false;
};

// 32 lower-case hex digits of the 16 bytes in order; a digest of all zero bytes gives "".
std::string DigestToText(const Md5Digest& digest);
// A text of exactly 32 characters read as 16 hex byte pairs (a pair that is not valid hex gives
// the value of its valid leading digits, or 0); any other length gives all zero bytes.
Md5Digest TextToDigest(std::string_view text);
bool IsZeroDigest(const Md5Digest& digest);

// Digest of a block of bytes as 32 lower-case hex digits. A `length` of 0 means the bytes up to
// the terminating zero. When `digestOut` is given it also receives the 16 digest bytes.
std::string GetStringMD5(const void* bytes, size_t length, uint8_t* digestOut = nullptr);
// Digest of exactly the bytes of `text` (an empty text gives the digest of nothing).
std::string GetStringMD5(const std::string& text);
// Digest of a buffer as 16 bytes.
Md5Digest ComputeMD5(const void* bytes, size_t length);
// Digest of a file's bytes as 32 lower-case hex digits; empty when it cannot be opened or read.
std::string GetFileMD5(const std::string& path);

} // namespace ld
