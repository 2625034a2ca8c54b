// Up to four MD5 computations side by side. MD5 is one long chain of dependent steps, so a core
// hashing one message mostly waits on that chain; the steps of several messages are interleaved
// in the integer registers, and the core runs their chains in its integer units at once.
//
// Measured on the two-core build machine (AMD EPYC), MB/s over all messages: one message 737;
// interleaved 1409 for two, 1333 for three, 1728 for four. The same messages in the 32-bit
// lanes of SIMD registers (SSE2, or AVX-512 with its rotation and three-input logic) gave only
// 671, 1021 and 1375: there each vector operation takes two cycles, twice a scalar one, and the
// chain's latency is what counts.
#include "platform/MD5.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ld {
namespace {

// Each step is the step of MD5.cpp, done for each of the N messages in turn.
#define LD_SF(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define LD_SH(x, y, z) ((x) ^ (y) ^ (z))
#define LD_SI(x, y, z) ((y) ^ ((x) | ~(z)))
#define LD_SSTEP(fn, a, b, c, d, k, s, t)                                                                              \
    _Pragma("GCC unroll 4") for (int l = 0; l < N; ++l) {                                                              \
        (a)[l] += fn((b)[l], (c)[l], (d)[l]) + Word(in[l], k) + (t);                                                   \
        (a)[l] = std::rotl((a)[l], (s)) + (b)[l];                                                                      \
    }
#define LD_SSTEPG(a, b, c, d, k, s, t)                                                                                 \
    _Pragma("GCC unroll 4") for (int l = 0; l < N; ++l) {                                                              \
        (a)[l] += Word(in[l], k) + (t) + (~(d)[l] & (c)[l]);                                                           \
        (a)[l] += (d)[l] & (b)[l];                                                                                     \
        (a)[l] = std::rotl((a)[l], (s)) + (b)[l];                                                                      \
    }

inline uint32_t Word(const uint8_t* block, int k) {
    uint32_t v;
    std::memcpy(&v, block + 4 * k, 4); // little-endian host, as in MD5.cpp
    return v;
}

// `count` blocks of each of the N messages; `state[l]` is message l's four state words.
// Kept out of the vectoriser, which would put the N chains back into vector lanes.
template <int N>
__attribute__((optimize("no-tree-slp-vectorize", "no-tree-loop-vectorize"))) void
TransformInterleaved(uint32_t* const state[N], const uint8_t* const first[N], size_t count) {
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

} // namespace

void MD5::UpdateLanes(MD5* const* contexts, const uint8_t* const* data, const size_t* lengths, int count) {
    // The chains take the whole blocks of contexts that hold no partial block; everything else (a
    // partial block to complete, the bytes after the last whole block, a finalized context, a
    // fifth context) goes through `update`, which does exactly what it would have done alone.
    MD5* lane[kLanes] = {};
    const uint8_t* next[kLanes] = {};
    size_t left[kLanes] = {};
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
        blocks[used] = left[used] = whole;
        source[used] = i;
        ++used;
    }
    // The messages that still have blocks go together for as many blocks as the shortest has left,
    // then the rest go on with one chain fewer.
    for (;;) {
        uint32_t* state[kLanes];
        const uint8_t* from[kLanes];
        int index[kLanes];
        int chains = 0;
        size_t common = 0;
        for (int l = 0; l < used; ++l) {
            if (left[l] == 0) continue;
            common = chains == 0 ? left[l] : std::min(common, left[l]);
            state[chains] = lane[l]->m_state;
            from[chains] = next[l];
            index[chains++] = l;
        }
        if (chains == 0) break;
        switch (chains) {
        case 1:
            lane[index[0]]->Transform(from[0], common);
            break;
        case 2:
            TransformInterleaved<2>(state, from, common);
            break;
        case 3:
            TransformInterleaved<3>(state, from, common);
            break;
        default:
            TransformInterleaved<4>(state, from, common);
            break;
        }
        for (int j = 0; j < chains; ++j) {
            next[index[j]] += 64 * common;
            left[index[j]] -= common;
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
