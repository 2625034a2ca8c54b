#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace ld {

// The units the whole download engine counts in. A piece is what a segment thread hands to the
// data store at a time and what the progress bitmap records; a window is one write-cache node;
// a chunk is what the block checksums cover. Sizes and offsets are signed 64-bit everywhere.
constexpr int kPieceSize = 1024;
constexpr int kWindowSize = 1048576;
constexpr int kPiecesPerWindow = kWindowSize / kPieceSize; // 1024
constexpr int64_t kChunkSize = 16777216;
constexpr int kPiecesPerChunk = static_cast<int>(kChunkSize / kPieceSize); // 16384
// The progress record counts pieces in 32 bits: a package larger than this cannot be described,
// and a server that announces more is not announcing a package size.
constexpr int64_t kMaxPackageSize = int64_t{0x7fffffff} * kPieceSize;

// The on-disk records are little-endian and are read and written as native structures.
static_assert(std::endian::native == std::endian::little, "progress and checksum records assume little-endian");

// Header of the progress record ("P.ld.cfg"), of the store's received copy and of the bitmap
// snapshot the segment planner receives. The bitmap of pieces follows it directly.
struct ProgressHeader {
    int64_t size;         // file size in bytes
    int32_t pieceCount;   // ceil(size / 1024)
    int32_t firstMissing; // lowest clear bit, pieceCount when none is clear
    int64_t bytesDone;    // sum of the lengths of the pieces whose bits are set
};
static_assert(sizeof(ProgressHeader) == 24, "the progress record header is 24 bytes");

constexpr int kProgressHeaderSize = sizeof(ProgressHeader);

inline int64_t PieceCountOf(int64_t size) {
    return size <= 0 ? 0 : (size + kPieceSize - 1) / kPieceSize;
}
inline int64_t BitmapBytesOf(int64_t pieceCount) {
    return (pieceCount + 7) / 8;
}
// Length of the whole progress record for a file of `size` bytes: 24 + ceil(pieces / 8).
inline int64_t ProgressRecordSizeOf(int64_t size) {
    return kProgressHeaderSize + BitmapBytesOf(PieceCountOf(size));
}
inline int64_t ChunkCountOf(int64_t size) {
    return size <= 0 ? 0 : (size + kChunkSize - 1) / kChunkSize;
}

// Length of piece `piece` of a file of `size` bytes (1024, or the remainder for the last piece).
inline int PieceLength(int64_t piece, int64_t size) {
    int64_t rest = size - piece * kPieceSize;
    return rest >= kPieceSize ? kPieceSize : static_cast<int>(rest > 0 ? rest : 0);
}
// Length of chunk `chunk` (16777216, or the remainder for the last chunk).
inline int64_t ChunkLength(int64_t chunk, int64_t size) {
    int64_t rest = size - chunk * kChunkSize;
    return rest >= kChunkSize ? kChunkSize : (rest > 0 ? rest : 0);
}

// Bit `i` lives in byte i / 8 at bit position i % 8, least significant bit first.
inline bool TestBit(const uint8_t* bits, int64_t i) {
    return (bits[i >> 3] >> (i & 7)) & 1;
}
inline void SetBit(uint8_t* bits, int64_t i) {
    bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}
inline void ClearBit(uint8_t* bits, int64_t i) {
    bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
}

// Index of the first clear bit in [from, count), or `count` when all are set. Skips whole bytes
// of 0xFF so that a scan over a multi-gigabyte package stays cheap.
inline int64_t NextClearBit(const uint8_t* bits, int64_t from, int64_t count) {
    int64_t i = from;
    while (i < count && (i & 7) != 0) {
        if (!TestBit(bits, i)) return i;
        ++i;
    }
    while (i + 8 <= count && bits[i >> 3] == 0xFF)
        i += 8;
    while (i < count) {
        if (!TestBit(bits, i)) return i;
        ++i;
    }
    return count;
}

} // namespace ld
