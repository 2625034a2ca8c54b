#pragma once
// The MD5 block transform, shared by MD5.cpp (one message) and MD5Lanes.cpp (several at once).
// Private to those two files.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ld {

// The round functions in the forms with the shortest dependency chains: F selects without a NOT,
// and G is split into two disjoint terms added one after the other, so the processor can start on
// them before the previous step's result is known. Each step is done for each of the N messages
// in turn, so N independent chains run side by side in the core's integer units.
#define LD_SF(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define LD_SH(x, y, z) ((x) ^ (y) ^ (z))
#define LD_SI(x, y, z) ((y) ^ ((x) | ~(z)))
#define LD_SSTEP(fn, a, b, c, d, k, s, t)                                                                              \
    _Pragma("GCC unroll 4") for (int l = 0; l < N; ++l) {                                                              \
        (a)[l] += fn((b)[l], (c)[l], (d)[l]) + MD5Word(in[l], k) + (t);                                                \
        (a)[l] = std::rotl((a)[l], (s)) + (b)[l];                                                                      \
    }
#define LD_SSTEPG(a, b, c, d, k, s, t)                                                                                 \
    _Pragma("GCC unroll 4") for (int l = 0; l < N; ++l) {                                                              \
        (a)[l] += MD5Word(in[l], k) + (t) + (~(d)[l] & (c)[l]);                                                        \
        (a)[l] += (d)[l] & (b)[l];                                                                                     \
        (a)[l] = std::rotl((a)[l], (s)) + (b)[l];                                                                      \
    }

inline uint32_t MD5Word(const uint8_t* block, int k) {
    uint32_t v;
    std::memcpy(&v, block + 4 * k, 4); // little-endian host (checked in DownUnits.h), so no byte swap
    return v;
}

// `count` blocks of each of the N messages; `state[l]` is message l's four state words.
// Kept out of the vectoriser, which would put the N chains back into vector lanes, and out of its
// callers: inlined, the three- and four-chain forms came out at half their speed (the registers
// of the chains spilled differently).
template <int N>
__attribute__((noinline, optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize"))) static void
MD5TransformInterleaved(uint32_t* const state[N], const uint8_t* const first[N], size_t count) {
    uint32_t sa[N], sb[N], sc[N], sd[N];
    for (int l = 0; l < N; ++l) {
        sa[l] = state[l][0];
        sb[l] = state[l][1];
        sc[l] = state[l][2];
        sd[l] = state[l][3];
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* in[N];
        uint32_t a[N], b[N], c[N], d[N];
        for (int l = 0; l < N; ++l) {
            in[l] = first[l] + 64 * i;
            a[l] = sa[l];
            b[l] = sb[l];
            c[l] = sc[l];
            d[l] = sd[l];
        }
        LD_SSTEP(LD_SF, a, b, c, d, 0, 7, 0xd76aa478)
        LD_SSTEP(LD_SF, d, a, b, c, 1, 12, 0xe8c7b756)
        LD_SSTEP(LD_SF, c, d, a, b, 2, 17, 0x242070db)
        LD_SSTEP(LD_SF, b, c, d, a, 3, 22, 0xc1bdceee)
        LD_SSTEP(LD_SF, a, b, c, d, 4, 7, 0xf57c0faf)
        LD_SSTEP(LD_SF, d, a, b, c, 5, 12, 0x4787c62a)
        LD_SSTEP(LD_SF, c, d, a, b, 6, 17, 0xa8304613)
        LD_SSTEP(LD_SF, b, c, d, a, 7, 22, 0xfd469501)
        LD_SSTEP(LD_SF, a, b, c, d, 8, 7, 0x698098d8)
        LD_SSTEP(LD_SF, d, a, b, c, 9, 12, 0x8b44f7af)
        LD_SSTEP(LD_SF, c, d, a, b, 10, 17, 0xffff5bb1)
        LD_SSTEP(LD_SF, b, c, d, a, 11, 22, 0x895cd7be)
        LD_SSTEP(LD_SF, a, b, c, d, 12, 7, 0x6b901122)
        LD_SSTEP(LD_SF, d, a, b, c, 13, 12, 0xfd987193)
        LD_SSTEP(LD_SF, c, d, a, b, 14, 17, 0xa679438e)
        LD_SSTEP(LD_SF, b, c, d, a, 15, 22, 0x49b40821)

        LD_SSTEPG(a, b, c, d, 1, 5, 0xf61e2562)
        LD_SSTEPG(d, a, b, c, 6, 9, 0xc040b340)
        LD_SSTEPG(c, d, a, b, 11, 14, 0x265e5a51)
        LD_SSTEPG(b, c, d, a, 0, 20, 0xe9b6c7aa)
        LD_SSTEPG(a, b, c, d, 5, 5, 0xd62f105d)
        LD_SSTEPG(d, a, b, c, 10, 9, 0x02441453)
        LD_SSTEPG(c, d, a, b, 15, 14, 0xd8a1e681)
        LD_SSTEPG(b, c, d, a, 4, 20, 0xe7d3fbc8)
        LD_SSTEPG(a, b, c, d, 9, 5, 0x21e1cde6)
        LD_SSTEPG(d, a, b, c, 14, 9, 0xc33707d6)
        LD_SSTEPG(c, d, a, b, 3, 14, 0xf4d50d87)
        LD_SSTEPG(b, c, d, a, 8, 20, 0x455a14ed)
        LD_SSTEPG(a, b, c, d, 13, 5, 0xa9e3e905)
        LD_SSTEPG(d, a, b, c, 2, 9, 0xfcefa3f8)
        LD_SSTEPG(c, d, a, b, 7, 14, 0x676f02d9)
        LD_SSTEPG(b, c, d, a, 12, 20, 0x8d2a4c8a)

        LD_SSTEP(LD_SH, a, b, c, d, 5, 4, 0xfffa3942)
        LD_SSTEP(LD_SH, d, a, b, c, 8, 11, 0x8771f681)
        LD_SSTEP(LD_SH, c, d, a, b, 11, 16, 0x6d9d6122)
        LD_SSTEP(LD_SH, b, c, d, a, 14, 23, 0xfde5380c)
        LD_SSTEP(LD_SH, a, b, c, d, 1, 4, 0xa4beea44)
        LD_SSTEP(LD_SH, d, a, b, c, 4, 11, 0x4bdecfa9)
        LD_SSTEP(LD_SH, c, d, a, b, 7, 16, 0xf6bb4b60)
        LD_SSTEP(LD_SH, b, c, d, a, 10, 23, 0xbebfbc70)
        LD_SSTEP(LD_SH, a, b, c, d, 13, 4, 0x289b7ec6)
        LD_SSTEP(LD_SH, d, a, b, c, 0, 11, 0xeaa127fa)
        LD_SSTEP(LD_SH, c, d, a, b, 3, 16, 0xd4ef3085)
        LD_SSTEP(LD_SH, b, c, d, a, 6, 23, 0x04881d05)
        LD_SSTEP(LD_SH, a, b, c, d, 9, 4, 0xd9d4d039)
        LD_SSTEP(LD_SH, d, a, b, c, 12, 11, 0xe6db99e5)
        LD_SSTEP(LD_SH, c, d, a, b, 15, 16, 0x1fa27cf8)
        LD_SSTEP(LD_SH, b, c, d, a, 2, 23, 0xc4ac5665)

        LD_SSTEP(LD_SI, a, b, c, d, 0, 6, 0xf4292244)
        LD_SSTEP(LD_SI, d, a, b, c, 7, 10, 0x432aff97)
        LD_SSTEP(LD_SI, c, d, a, b, 14, 15, 0xab9423a7)
        LD_SSTEP(LD_SI, b, c, d, a, 5, 21, 0xfc93a039)
        LD_SSTEP(LD_SI, a, b, c, d, 12, 6, 0x655b59c3)
        LD_SSTEP(LD_SI, d, a, b, c, 3, 10, 0x8f0ccc92)
        LD_SSTEP(LD_SI, c, d, a, b, 10, 15, 0xffeff47d)
        LD_SSTEP(LD_SI, b, c, d, a, 1, 21, 0x85845dd1)
        LD_SSTEP(LD_SI, a, b, c, d, 8, 6, 0x6fa87e4f)
        LD_SSTEP(LD_SI, d, a, b, c, 15, 10, 0xfe2ce6e0)
        LD_SSTEP(LD_SI, c, d, a, b, 6, 15, 0xa3014314)
        LD_SSTEP(LD_SI, b, c, d, a, 13, 21, 0x4e0811a1)
        LD_SSTEP(LD_SI, a, b, c, d, 4, 6, 0xf7537e82)
        LD_SSTEP(LD_SI, d, a, b, c, 11, 10, 0xbd3af235)
        LD_SSTEP(LD_SI, c, d, a, b, 2, 15, 0x2ad7d2bb)
        LD_SSTEP(LD_SI, b, c, d, a, 9, 21, 0xeb86d391)

        for (int l = 0; l < N; ++l) {
            sa[l] += a[l];
            sb[l] += b[l];
            sc[l] += c[l];
            sd[l] += d[l];
        }
    }
    for (int l = 0; l < N; ++l) {
        state[l][0] = sa[l];
        state[l][1] = sb[l];
        state[l][2] = sc[l];
        state[l][3] = sd[l];
    }
}

#undef LD_SF
#undef LD_SH
#undef LD_SI
#undef LD_SSTEP
#undef LD_SSTEPG

} // namespace ld
