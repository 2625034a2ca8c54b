// Up to four MD5 computations side by side. MD5 is one long chain of dependent steps, so a core
// hashing one message mostly waits on that chain; the steps of several messages are interleaved
// in the integer registers, and the core runs their chains in its integer units at once.
//
// Measured on the two-core build machine (AMD EPYC), MB/s over all messages: one message 740;
// interleaved about 1450 for two, 1800 for three, 1720 for four. The same messages in the 32-bit
// lanes of SIMD registers (SSE2, or AVX-512 with its rotation and three-input logic) gave only
// 671, 1021 and 1375: there each vector operation takes two cycles, twice a scalar one, and the
// chain's latency is what counts.
#include "platform/MD5.h"
#include "platform/MD5Steps.h"

#include <algorithm>

namespace ld {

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
            MD5TransformInterleaved<2>(state, from, common);
            break;
        case 3:
            MD5TransformInterleaved<3>(state, from, common);
            break;
        default:
            MD5TransformInterleaved<4>(state, from, common);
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
