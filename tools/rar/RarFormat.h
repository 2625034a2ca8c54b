#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace ld {

// The blocks of a RAR 4.x archive (the format of RAR 2.9 and 3.x), as bytes. Every block begins
// with the same seven bytes: HEAD_CRC (low 16 bits of the CRC-32 over the block from HEAD_TYPE to
// the end of the header), HEAD_TYPE, HEAD_FLAGS and HEAD_SIZE, all little-endian. The writer
// builds archives from these; tests use them to build headers that no small file can reach.

inline constexpr std::string_view kRarMarker{"Rar!\x1a\x07\x00", 7};

inline constexpr uint8_t kRarMainHeadType = 0x73;
inline constexpr uint8_t kRarFileHeadType = 0x74;
inline constexpr uint8_t kRarEndHeadType = 0x7B;

// Archive header flags.
inline constexpr uint16_t kRarMainVolume = 0x0001;
inline constexpr uint16_t kRarMainNewNumbering = 0x0010;
inline constexpr uint16_t kRarMainFirstVolume = 0x0100;

// File header flags. A directory is marked by all three dictionary bits.
inline constexpr uint16_t kRarFileSplitBefore = 0x0001;
inline constexpr uint16_t kRarFileSplitAfter = 0x0002;
inline constexpr uint16_t kRarFileEncrypted = 0x0004;
inline constexpr uint16_t kRarFileDirectory = 0x00E0;
inline constexpr uint16_t kRarFileLarge = 0x0100;
inline constexpr uint16_t kRarFileUnicode = 0x0200;
inline constexpr uint16_t kRarFileLongBlock = 0x8000;

// End-of-archive flags.
inline constexpr uint16_t kRarEndNextVolume = 0x0001;
inline constexpr uint16_t kRarEndVolumeNumber = 0x0008;

inline constexpr uint8_t kRarHostWin32 = 2;
inline constexpr uint8_t kRarMethodStore = 0x30;
inline constexpr uint32_t kRarAttrDirectory = 0x10;
inline constexpr uint32_t kRarAttrArchive = 0x20;

inline constexpr size_t kRarMainHeaderSize = 13;
inline constexpr size_t kRarFileHeaderFixedSize = 32;

struct CRarFileHeader {
    // Split, encrypted and directory flags; the large-size, Unicode-name and long-block flags are
    // added by the encoder as the sizes and the name require.
    uint16_t flags = 0;
    uint64_t packedSize = 0;   // bytes of this part that follow the header
    uint64_t unpackedSize = 0; // size of the whole file
    uint32_t crc = 0;
    uint32_t dosTime = 0;
    uint32_t attributes = 0;
    std::string name; // UTF-8 with "/" separators
};

std::string EncodeRarMainHeader(uint16_t flags);

// Empty when the name does not fit the 16-bit header size.
std::string EncodeRarFileHeader(const CRarFileHeader& header);

// volumeNumber < 0 leaves the volume number out.
std::string EncodeRarEndBlock(uint16_t flags, int volumeNumber);

// The bytes of the NAME field. Names with characters beyond ASCII carry a one-byte-per-character
// fallback name, a zero byte, and the UTF-16 name in RAR's compact encoding; `unicode` says so.
std::string EncodeRarName(std::string_view utf8Name, bool* unicode);

// MS-DOS date and time in local time, two-second resolution, clamped to 1980-2107.
uint32_t RarDosTime(time_t time);

// Low 16 bits of the CRC-32 over `block` from its type byte to `headerSize`.
uint16_t RarHeaderCrc(std::string_view block, size_t headerSize);

} // namespace ld
