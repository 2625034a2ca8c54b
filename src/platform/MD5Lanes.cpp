// Four MD5 computations side by side in the four 32-bit lanes of SSE2 registers (part of every
// x86-64 processor). Each step is the scalar step of MD5.cpp done on four lanes at once; the
// message words of a block are transposed so that lane i holds the words of context i.
#include "platform/MD5.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ld {
namespace {

#define LD_ROTL4(v, s) _mm_or_si128(_mm_slli_epi32((v), (s)), _mm_srli_epi32((v), 32 - (s)))
#define LD_STEP4(fn, a, b, c, d, x, s, t)                                                                              \
    (a) =                                                                                                              \
        _mm_add_epi32(_mm_add_epi32((a), fn((b), (c), (d))), _mm_add_epi32((x), _mm_set1_epi32(static_cast<int>(t)))); \
    (a) = _mm_add_epi32(LD_ROTL4((a), (s)), (b));
#define LD_F4(x, y, z) _mm_xor_si128((z), _mm_and_si128((x), _mm_xor_si128((y), (z))))
#define LD_G4(x, y, z) _mm_or_si128(_mm_and_si128((z), (x)), _mm_andnot_si128((z), (y)))
#define LD_H4(x, y, z) _mm_xor_si128(_mm_xor_si128((x), (y)), (z))
#define LD_I4(x, y, z) _mm_xor_si128((y), _mm_or_si128((x), _mm_xor_si128((z), _mm_set1_epi32(-1))))

// Loads block word j of each lane's block into X[j] (lane i = context i).
inline void LoadBlocks(const uint8_t* const blocks[4], __m128i x[16]) {
    for (int q = 0; q < 4; ++q) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0] + 16 * q));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[1] + 16 * q));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[2] + 16 * q));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[3] + 16 * q));
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1); // w0(0) w0(1) w1(0) w1(1)
        const __m128i t1 = _mm_unpacklo_epi32(r2, r3); // w0(2) w0(3) w1(2) w1(3)
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1); // w2(0) w2(1) w3(0) w3(1)
        const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
        x[4 * q + 0] = _mm_unpacklo_epi64(t0, t1);
        x[4 * q + 1] = _mm_unpackhi_epi64(t0, t1);
        x[4 * q + 2] = _mm_unpacklo_epi64(t2, t3);
        x[4 * q + 3] = _mm_unpackhi_epi64(t2, t3);
    }
}

// One block of each lane; the state of a lane whose `keep` mask is all ones is left as it was.
inline void TransformLanes(__m128i& sa, __m128i& sb, __m128i& sc, __m128i& sd, const uint8_t* const blocks[4],
                           __m128i keep) {
    __m128i x[16];
    LoadBlocks(blocks, x);
    __m128i a = sa, b = sb, c = sc, d = sd;

    LD_STEP4(LD_F4, a, b, c, d, x[0], 7, 0xd76aa478)
    LD_STEP4(LD_F4, d, a, b, c, x[1], 12, 0xe8c7b756)
    LD_STEP4(LD_F4, c, d, a, b, x[2], 17, 0x242070db)
    LD_STEP4(LD_F4, b, c, d, a, x[3], 22, 0xc1bdceee)
    LD_STEP4(LD_F4, a, b, c, d, x[4], 7, 0xf57c0faf)
    LD_STEP4(LD_F4, d, a, b, c, x[5], 12, 0x4787c62a)
    LD_STEP4(LD_F4, c, d, a, b, x[6], 17, 0xa8304613)
    LD_STEP4(LD_F4, b, c, d, a, x[7], 22, 0xfd469501)
    LD_STEP4(LD_F4, a, b, c, d, x[8], 7, 0x698098d8)
    LD_STEP4(LD_F4, d, a, b, c, x[9], 12, 0x8b44f7af)
    LD_STEP4(LD_F4, c, d, a, b, x[10], 17, 0xffff5bb1)
    LD_STEP4(LD_F4, b, c, d, a, x[11], 22, 0x895cd7be)
    LD_STEP4(LD_F4, a, b, c, d, x[12], 7, 0x6b901122)
    LD_STEP4(LD_F4, d, a, b, c, x[13], 12, 0xfd987193)
    LD_STEP4(LD_F4, c, d, a, b, x[14], 17, 0xa679438e)
    LD_STEP4(LD_F4, b, c, d, a, x[15], 22, 0x49b40821)

    LD_STEP4(LD_G4, a, b, c, d, x[1], 5, 0xf61e2562)
    LD_STEP4(LD_G4, d, a, b, c, x[6], 9, 0xc040b340)
    LD_STEP4(LD_G4, c, d, a, b, x[11], 14, 0x265e5a51)
    LD_STEP4(LD_G4, b, c, d, a, x[0], 20, 0xe9b6c7aa)
    LD_STEP4(LD_G4, a, b, c, d, x[5], 5, 0xd62f105d)
    LD_STEP4(LD_G4, d, a, b, c, x[10], 9, 0x02441453)
    LD_STEP4(LD_G4, c, d, a, b, x[15], 14, 0xd8a1e681)
    LD_STEP4(LD_G4, b, c, d, a, x[4], 20, 0xe7d3fbc8)
    LD_STEP4(LD_G4, a, b, c, d, x[9], 5, 0x21e1cde6)
    LD_STEP4(LD_G4, d, a, b, c, x[14], 9, 0xc33707d6)
    LD_STEP4(LD_G4, c, d, a, b, x[3], 14, 0xf4d50d87)
    LD_STEP4(LD_G4, b, c, d, a, x[8], 20, 0x455a14ed)
    LD_STEP4(LD_G4, a, b, c, d, x[13], 5, 0xa9e3e905)
    LD_STEP4(LD_G4, d, a, b, c, x[2], 9, 0xfcefa3f8)
    LD_STEP4(LD_G4, c, d, a, b, x[7], 14, 0x676f02d9)
    LD_STEP4(LD_G4, b, c, d, a, x[12], 20, 0x8d2a4c8a)

    LD_STEP4(LD_H4, a, b, c, d, x[5], 4, 0xfffa3942)
    LD_STEP4(LD_H4, d, a, b, c, x[8], 11, 0x8771f681)
    LD_STEP4(LD_H4, c, d, a, b, x[11], 16, 0x6d9d6122)
    LD_STEP4(LD_H4, b, c, d, a, x[14], 23, 0xfde5380c)
    LD_STEP4(LD_H4, a, b, c, d, x[1], 4, 0xa4beea44)
    LD_STEP4(LD_H4, d, a, b, c, x[4], 11, 0x4bdecfa9)
    LD_STEP4(LD_H4, c, d, a, b, x[7], 16, 0xf6bb4b60)
    LD_STEP4(LD_H4, b, c, d, a, x[10], 23, 0xbebfbc70)
    LD_STEP4(LD_H4, a, b, c, d, x[13], 4, 0x289b7ec6)
    LD_STEP4(LD_H4, d, a, b, c, x[0], 11, 0xeaa127fa)
    LD_STEP4(LD_H4, c, d, a, b, x[3], 16, 0xd4ef3085)
    LD_STEP4(LD_H4, b, c, d, a, x[6], 23, 0x04881d05)
    LD_STEP4(LD_H4, a, b, c, d, x[9], 4, 0xd9d4d039)
    LD_STEP4(LD_H4, d, a, b, c, x[12], 11, 0xe6db99e5)
    LD_STEP4(LD_H4, c, d, a, b, x[15], 16, 0x1fa27cf8)
    LD_STEP4(LD_H4, b, c, d, a, x[2], 23, 0xc4ac5665)

    LD_STEP4(LD_I4, a, b, c, d, x[0], 6, 0xf4292244)
    LD_STEP4(LD_I4, d, a, b, c, x[7], 10, 0x432aff97)
    LD_STEP4(LD_I4, c, d, a, b, x[14], 15, 0xab9423a7)
    LD_STEP4(LD_I4, b, c, d, a, x[5], 21, 0xfc93a039)
    LD_STEP4(LD_I4, a, b, c, d, x[12], 6, 0x655b59c3)
    LD_STEP4(LD_I4, d, a, b, c, x[3], 10, 0x8f0ccc92)
    LD_STEP4(LD_I4, c, d, a, b, x[10], 15, 0xffeff47d)
    LD_STEP4(LD_I4, b, c, d, a, x[1], 21, 0x85845dd1)
    LD_STEP4(LD_I4, a, b, c, d, x[8], 6, 0x6fa87e4f)
    LD_STEP4(LD_I4, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    LD_STEP4(LD_I4, c, d, a, b, x[6], 15, 0xa3014314)
    LD_STEP4(LD_I4, b, c, d, a, x[13], 21, 0x4e0811a1)
    LD_STEP4(LD_I4, a, b, c, d, x[4], 6, 0xf7537e82)
    LD_STEP4(LD_I4, d, a, b, c, x[11], 10, 0xbd3af235)
    LD_STEP4(LD_I4, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    LD_STEP4(LD_I4, b, c, d, a, x[9], 21, 0xeb86d391)

    // Lanes that had no block this time keep their state: (old & keep) | (new & ~keep).
    sa = _mm_or_si128(_mm_and_si128(keep, sa), _mm_andnot_si128(keep, _mm_add_epi32(sa, a)));
    sb = _mm_or_si128(_mm_and_si128(keep, sb), _mm_andnot_si128(keep, _mm_add_epi32(sb, b)));
    sc = _mm_or_si128(_mm_and_si128(keep, sc), _mm_andnot_si128(keep, _mm_add_epi32(sc, c)));
    sd = _mm_or_si128(_mm_and_si128(keep, sd), _mm_andnot_si128(keep, _mm_add_epi32(sd, d)));
}

#define LD_STEP5(imm, a, b, c, d, x, s, t)                                                                             \
    (a) = _mm_add_epi32(_mm_add_epi32((a), _mm_ternarylogic_epi32((b), (c), (d), (imm))),                              \
                        _mm_add_epi32((x), _mm_set1_epi32(static_cast<int>(t))));                                      \
    (a) = _mm_add_epi32(_mm_rol_epi32((a), (s)), (b));
// The four round functions as truth tables of (b, c, d) for the three-input logic instruction:
// 0xCA is F, 0xE4 is G, 0x96 is H and 0x39 is I.

// The same on processors with AVX-512: a rotation is one instruction and each round function one
// three-input logic instruction, and twice the registers keep the message words out of memory.
__attribute__((target("avx512f,avx512vl"))) void
TransformLanesAvx512(__m128i& sa, __m128i& sb, __m128i& sc, __m128i& sd, const uint8_t* const blocks[4], __m128i keep) {
    __m128i x[16];
    LoadBlocks(blocks, x);
    __m128i a = sa, b = sb, c = sc, d = sd;

    LD_STEP5(0xCA, a, b, c, d, x[0], 7, 0xd76aa478)
    LD_STEP5(0xCA, d, a, b, c, x[1], 12, 0xe8c7b756)
    LD_STEP5(0xCA, c, d, a, b, x[2], 17, 0x242070db)
    LD_STEP5(0xCA, b, c, d, a, x[3], 22, 0xc1bdceee)
    LD_STEP5(0xCA, a, b, c, d, x[4], 7, 0xf57c0faf)
    LD_STEP5(0xCA, d, a, b, c, x[5], 12, 0x4787c62a)
    LD_STEP5(0xCA, c, d, a, b, x[6], 17, 0xa8304613)
    LD_STEP5(0xCA, b, c, d, a, x[7], 22, 0xfd469501)
    LD_STEP5(0xCA, a, b, c, d, x[8], 7, 0x698098d8)
    LD_STEP5(0xCA, d, a, b, c, x[9], 12, 0x8b44f7af)
    LD_STEP5(0xCA, c, d, a, b, x[10], 17, 0xffff5bb1)
    LD_STEP5(0xCA, b, c, d, a, x[11], 22, 0x895cd7be)
    LD_STEP5(0xCA, a, b, c, d, x[12], 7, 0x6b901122)
    LD_STEP5(0xCA, d, a, b, c, x[13], 12, 0xfd987193)
    LD_STEP5(0xCA, c, d, a, b, x[14], 17, 0xa679438e)
    LD_STEP5(0xCA, b, c, d, a, x[15], 22, 0x49b40821)

    LD_STEP5(0xE4, a, b, c, d, x[1], 5, 0xf61e2562)
    LD_STEP5(0xE4, d, a, b, c, x[6], 9, 0xc040b340)
    LD_STEP5(0xE4, c, d, a, b, x[11], 14, 0x265e5a51)
    LD_STEP5(0xE4, b, c, d, a, x[0], 20, 0xe9b6c7aa)
    LD_STEP5(0xE4, a, b, c, d, x[5], 5, 0xd62f105d)
    LD_STEP5(0xE4, d, a, b, c, x[10], 9, 0x02441453)
    LD_STEP5(0xE4, c, d, a, b, x[15], 14, 0xd8a1e681)
    LD_STEP5(0xE4, b, c, d, a, x[4], 20, 0xe7d3fbc8)
    LD_STEP5(0xE4, a, b, c, d, x[9], 5, 0x21e1cde6)
    LD_STEP5(0xE4, d, a, b, c, x[14], 9, 0xc33707d6)
    LD_STEP5(0xE4, c, d, a, b, x[3], 14, 0xf4d50d87)
    LD_STEP5(0xE4, b, c, d, a, x[8], 20, 0x455a14ed)
    LD_STEP5(0xE4, a, b, c, d, x[13], 5, 0xa9e3e905)
    LD_STEP5(0xE4, d, a, b, c, x[2], 9, 0xfcefa3f8)
    LD_STEP5(0xE4, c, d, a, b, x[7], 14, 0x676f02d9)
    LD_STEP5(0xE4, b, c, d, a, x[12], 20, 0x8d2a4c8a)

    LD_STEP5(0x96, a, b, c, d, x[5], 4, 0xfffa3942)
    LD_STEP5(0x96, d, a, b, c, x[8], 11, 0x8771f681)
    LD_STEP5(0x96, c, d, a, b, x[11], 16, 0x6d9d6122)
    LD_STEP5(0x96, b, c, d, a, x[14], 23, 0xfde5380c)
    LD_STEP5(0x96, a, b, c, d, x[1], 4, 0xa4beea44)
    LD_STEP5(0x96, d, a, b, c, x[4], 11, 0x4bdecfa9)
    LD_STEP5(0x96, c, d, a, b, x[7], 16, 0xf6bb4b60)
    LD_STEP5(0x96, b, c, d, a, x[10], 23, 0xbebfbc70)
    LD_STEP5(0x96, a, b, c, d, x[13], 4, 0x289b7ec6)
    LD_STEP5(0x96, d, a, b, c, x[0], 11, 0xeaa127fa)
    LD_STEP5(0x96, c, d, a, b, x[3], 16, 0xd4ef3085)
    LD_STEP5(0x96, b, c, d, a, x[6], 23, 0x04881d05)
    LD_STEP5(0x96, a, b, c, d, x[9], 4, 0xd9d4d039)
    LD_STEP5(0x96, d, a, b, c, x[12], 11, 0xe6db99e5)
    LD_STEP5(0x96, c, d, a, b, x[15], 16, 0x1fa27cf8)
    LD_STEP5(0x96, b, c, d, a, x[2], 23, 0xc4ac5665)

    LD_STEP5(0x39, a, b, c, d, x[0], 6, 0xf4292244)
    LD_STEP5(0x39, d, a, b, c, x[7], 10, 0x432aff97)
    LD_STEP5(0x39, c, d, a, b, x[14], 15, 0xab9423a7)
    LD_STEP5(0x39, b, c, d, a, x[5], 21, 0xfc93a039)
    LD_STEP5(0x39, a, b, c, d, x[12], 6, 0x655b59c3)
    LD_STEP5(0x39, d, a, b, c, x[3], 10, 0x8f0ccc92)
    LD_STEP5(0x39, c, d, a, b, x[10], 15, 0xffeff47d)
    LD_STEP5(0x39, b, c, d, a, x[1], 21, 0x85845dd1)
    LD_STEP5(0x39, a, b, c, d, x[8], 6, 0x6fa87e4f)
    LD_STEP5(0x39, d, a, b, c, x[15], 10, 0xfe2ce6e0)
    LD_STEP5(0x39, c, d, a, b, x[6], 15, 0xa3014314)
    LD_STEP5(0x39, b, c, d, a, x[13], 21, 0x4e0811a1)
    LD_STEP5(0x39, a, b, c, d, x[4], 6, 0xf7537e82)
    LD_STEP5(0x39, d, a, b, c, x[11], 10, 0xbd3af235)
    LD_STEP5(0x39, c, d, a, b, x[2], 15, 0x2ad7d2bb)
    LD_STEP5(0x39, b, c, d, a, x[9], 21, 0xeb86d391)

    // Lanes that had no block this time keep their state: (old & keep) | (new & ~keep).
    sa = _mm_or_si128(_mm_and_si128(keep, sa), _mm_andnot_si128(keep, _mm_add_epi32(sa, a)));
    sb = _mm_or_si128(_mm_and_si128(keep, sb), _mm_andnot_si128(keep, _mm_add_epi32(sb, b)));
    sc = _mm_or_si128(_mm_and_si128(keep, sc), _mm_andnot_si128(keep, _mm_add_epi32(sc, c)));
    sd = _mm_or_si128(_mm_and_si128(keep, sd), _mm_andnot_si128(keep, _mm_add_epi32(sd, d)));
}

const uint8_t kIdleBlock[64] = {};
std::atomic<bool> g_avx512Allowed{true};

} // namespace

void AllowMD5LanesAvx512(bool allowed) {
    g_avx512Allowed = allowed;
}

void MD5::UpdateLanes(MD5* const* contexts, const uint8_t* const* data, const size_t* lengths, int count) {
    // The lanes take the whole blocks of contexts that hold no partial block; everything else (a
    // partial block to complete, the bytes after the last whole block, a finalized context, a
    // fifth context) goes through `update`, which does exactly what it would have done alone.
    MD5* lane[kLanes] = {};
    const uint8_t* next[kLanes] = {};
    size_t blocks[kLanes] = {};
    int source[kLanes] = {};
    int used = 0;
    for (int i = 0; i < count; ++i) {
        MD5& md5 = *contexts[i];
        const size_t whole = lengths[i] / 64;
        if (used == kLanes || md5.m_finalized || ((md5.m_count[0] >> 3) & 0x3F) != 0 || whole == 0) {
            md5.update(data[i], lengths[i]);
            continue;
        }
        lane[used] = &md5;
        next[used] = data[i];
        blocks[used] = whole;
        source[used] = i;
        ++used;
    }
    if (used == 1) {
        // One message alone runs faster on the scalar path.
        lane[0]->Transform(next[0], blocks[0]);
    } else if (used > 1) {
        __m128i s[4];
        for (int w = 0; w < 4; ++w) {
            alignas(16) uint32_t words[kLanes] = {};
            for (int l = 0; l < used; ++l)
                words[l] = lane[l]->m_state[w];
            s[w] = _mm_load_si128(reinterpret_cast<const __m128i*>(words));
        }
        static const bool hasAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
        const bool avx512 = hasAvx512 && g_avx512Allowed.load(std::memory_order_relaxed);
        const size_t most = *std::max_element(blocks, blocks + used);
        for (size_t b = 0; b < most; ++b) {
            const uint8_t* in[kLanes];
            alignas(16) uint32_t keep[kLanes];
            for (int l = 0; l < kLanes; ++l) {
                const bool busy = l < used && b < blocks[l];
                in[l] = busy ? next[l] + 64 * b : kIdleBlock;
                keep[l] = busy ? 0 : 0xFFFFFFFFu;
            }
            const __m128i keepMask = _mm_load_si128(reinterpret_cast<const __m128i*>(keep));
            if (avx512)
                TransformLanesAvx512(s[0], s[1], s[2], s[3], in, keepMask);
            else
                TransformLanes(s[0], s[1], s[2], s[3], in, keepMask);
        }
        for (int w = 0; w < 4; ++w) {
            alignas(16) uint32_t words[kLanes];
            _mm_store_si128(reinterpret_cast<__m128i*>(words), s[w]);
            for (int l = 0; l < used; ++l)
                lane[l]->m_state[w] = words[l];
        }
    }
    // The lengths, then the bytes after the last whole block.
    for (int l = 0; l < used; ++l) {
        const int i = source[l];
        const size_t done = blocks[l] * 64;
        lane[l]->CountBytes(done);
        if (lengths[i] > done) lane[l]->update(data[i] + done, lengths[i] - done);
    }
}

} // namespace ld
