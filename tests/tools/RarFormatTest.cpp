/*
 * Checks the RAR encoding helpers piece by piece: the CRC-32 both in one call and fed in slices,
 * the stored form of names, the file header with and without the high size fields, the layout of
 * the main and end headers, and the packing of DOS times. Archives written by the writer, and a
 * bare header, are read back two ways through the RarReadBack helpers. libarchive has to return
 * the same names, sizes and data. ScanRarBlocks has to find the flags, CRCs and NAME fields the
 * encoder was meant to store.
 */
#include "rar/RarFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RarReadBack.h"
#include "rar/Crc32.h"
#include "rar/RarWriter.h"
#include "support/TempDir.h"

namespace {

// The table includes the empty input, which must give 0, and a single NUL byte, which must give a
// nonzero value, so zero bytes are not skipped.
TEST(RarCrc32, MatchesKnownValues) {
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ld::Crc32(c.text), c.crc) << "\"" << c.text << "\"";
    }
}

TEST(RarCrc32, PiecesGiveTheSameValueAsTheWhole) {
    std::string data;
    // The bytes are fixed but varied; for i = 1, 7919 >> 3 = 989 (0x3DD), and the cast keeps only
    // the low byte, 0xDD.
    for (int i = 0; i < 100000; ++i) {
        data.push_back(static_cast<char>((i * 7919) >> 3));
    }
    // None of these sizes divides 100000, so every run ends on a short last piece; with 65537 the
    // pieces are 65537 and 34463 bytes, as substr stops at the end of the data.
    for (size_t piece : {1u, 3u, 4096u, 65537u}) {
        ld::CCrc32 crc;
        for (size_t at = 0; at < data.size(); at += piece) {
            crc.Update(std::string_view(data).substr(at, piece));
        }
        EXPECT_EQ(crc.Value(), ld::Crc32(data)) << "piece " << piece;
    }
}

// Names beyond ASCII take every path of the compact UTF-16 encoding: Latin-1 bytes, a common high
// byte, characters under other high bytes, copy runs (also longer than one run can hold) and
// surrogate pairs. libarchive must give back exactly the name we wrote.
TEST(RarFormat, NamesComeBackFromLibarchiveAsWritten) {
    const std::vector<std::string> names = {
        "plain.txt",
        "中文名字.txt",
        "游戏/子目录/存档 01.dat",
        "café crème.txt",
        "Ωmega-日本語とEnglish混合テスト.bin",
        "数" + std::string(200, 'a') + ".txt",
        "emoji😀.txt",
        "x中",
    };
    ldtest::CTempDir dir;
    std::vector<ld::CRarEntry> entries;
    entries.reserve(names.size());
    for (const std::string& name : names) {
        // Each file's data is its own name, so a read-back that swapped two entries would fail on
        // the data as well as the name.
        entries.push_back({.name = name, .data = name});
    }
    ASSERT_TRUE(ld::WriteRar(dir / "names.rar", entries, {}, nullptr, nullptr));
    const ldtest::CReadResult read = ldtest::ReadWithLibarchive({dir / "names.rar"});
    EXPECT_EQ(read.status, 1 /* ARCHIVE_EOF */) << read.error;
    ASSERT_EQ(read.entries.size(), names.size());
    const std::vector<ldtest::CRawBlock> blocks = ldtest::ScanRarBlocks(ldtest::ReadFile(dir / "names.rar"));
    // One main header block comes first and one end block comes last, so file block i + 1 belongs
    // to name i.
    ASSERT_EQ(blocks.size(), names.size() + 2);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read.entries[i].name, names[i]);
        EXPECT_EQ(read.entries[i].data, names[i]);
        const bool ascii =
            std::all_of(names[i].begin(), names[i].end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
        // The unicode flag and a NUL inside the stored NAME field must both appear exactly when
        // the name has a byte of 0x80 or above.
        EXPECT_EQ((blocks[i + 1].flags & ld::kRarFileUnicode) != 0, !ascii) << names[i];
        EXPECT_EQ(blocks[i + 1].name.find('\0') != std::string::npos, !ascii) << names[i];
    }
}

TEST(RarFormat, SeparatorsAreStoredAsBackslashes) {
    // The flag starts out true, so the test shows that EncodeRarName clears it for an ASCII name
    // instead of leaving it untouched.
    bool unicode = true;
    EXPECT_EQ(ld::EncodeRarName("dir/sub/file.txt", &unicode), "dir\\sub\\file.txt");
    EXPECT_FALSE(unicode);
}

// Sizes past 4 GiB need the high size fields; no test writes such a file, so the header alone
// goes to libarchive, which must report the full size.
TEST(RarFormat, SizesPastFourGibUseTheHighFields) {
    // 5 GiB + 123 = 5368709243, which is above 2^32: the high word is 1 and the low word is
    // 1073741947.
    const uint64_t size = (5ull << 30) + 123;
    const std::string header = ld::EncodeRarFileHeader({.packedSize = size,
                                                        .unpackedSize = size,
                                                        .crc = 0x12345678u,
                                                        .dosTime = ld::RarDosTime(0),
                                                        .name = "big.bin"});
    // The fixed part, plus 8 bytes for the two high 32-bit size words, plus the 7 bytes of
    // "big.bin".
    ASSERT_EQ(header.size(), ld::kRarFileHeaderFixedSize + 8 + 7);
    const std::string archive = std::string(ld::kRarMarker) + ld::EncodeRarMainHeader(0) + header;
    // The 5 GiB of data is never present; the scanner copies only the bytes that exist after the
    // header, so it can read the header fields on their own.
    const std::vector<ldtest::CRawBlock> blocks = ldtest::ScanRarBlocks(archive + std::string(16, '\0'));
    ASSERT_GE(blocks.size(), 2u);
    // Block 0 is the main header and block 1 is the file header.
    EXPECT_TRUE(blocks[1].headerCrcOk);
    EXPECT_EQ(blocks[1].flags & ld::kRarFileLarge, ld::kRarFileLarge);
    EXPECT_EQ(blocks[1].packedSize, size);
    EXPECT_EQ(blocks[1].unpackedSize, size);
    EXPECT_EQ(blocks[1].name, "big.bin");

    // No data follows the header, so only the name and size that libarchive takes from the header
    // are checked, and not the end status.
    const ldtest::CReadResult read = ldtest::ReadMemoryWithLibarchive(archive);
    ASSERT_FALSE(read.entries.empty()) << read.error;
    EXPECT_EQ(read.entries[0].name, "big.bin");
    EXPECT_EQ(read.entries[0].size, static_cast<int64_t>(size));

    // 0xFFFFFFFF still fits in 32 bits, so no high fields are added: the header is the fixed part
    // plus the one-byte name.
    const std::string small = ld::EncodeRarFileHeader({.packedSize = 10, .unpackedSize = 0xFFFFFFFFu, .name = "s"});
    EXPECT_EQ(small.size(), ld::kRarFileHeaderFixedSize + 1);
}

TEST(RarFormat, HeadersCarryTheirCrcAndSize) {
    const std::string main = ld::EncodeRarMainHeader(ld::kRarMainVolume | ld::kRarMainFirstVolume);
    ASSERT_EQ(main.size(), ld::kRarMainHeaderSize);
    EXPECT_EQ(static_cast<uint8_t>(main[2]), ld::kRarMainHeadType);
    // The flag word is stored little-endian at offsets 3 and 4, after the 2-byte CRC and the type
    // byte at offset 2.
    EXPECT_EQ(static_cast<uint8_t>(main[3]) | (static_cast<uint8_t>(main[4]) << 8), 0x0101);
    // RarHeaderCrc of the whole header must equal the 16-bit value stored little-endian in its
    // first two bytes.
    EXPECT_EQ(ld::RarHeaderCrc(main, main.size()),
              static_cast<uint8_t>(main[0]) | (static_cast<uint8_t>(main[1]) << 8));

    const std::string end = ld::EncodeRarEndBlock(ld::kRarEndNextVolume, 3);
    // Seven base bytes plus a 2-byte volume number at offset 7; with a volume of -1 the number and
    // its flag are left out, which gives 7 bytes.
    ASSERT_EQ(end.size(), 9u);
    EXPECT_EQ(static_cast<uint8_t>(end[2]), ld::kRarEndHeadType);
    EXPECT_EQ(static_cast<uint8_t>(end[3]), ld::kRarEndNextVolume | ld::kRarEndVolumeNumber);
    EXPECT_EQ(static_cast<uint8_t>(end[7]), 3);
    EXPECT_EQ(ld::EncodeRarEndBlock(0, -1).size(), 7u);

    // A name of 70000 bytes cannot fit the 16-bit name length, whose limit is 65535, so the
    // encoder returns an empty header.
    EXPECT_TRUE(ld::EncodeRarFileHeader({.name = std::string(70000, 'n')}).empty());
}

TEST(RarFormat, DosTimeFieldsAndRange) {
    struct tm t {};
    t.tm_year = 2023 - 1900;
    // tm_mon counts from 0, so 4 is May and the month field must read 5.
    t.tm_mon = 4;
    t.tm_mday = 17;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 31;
    // With -1, mktime decides daylight saving itself, so the wall-clock fields set here are the
    // ones that come back.
    t.tm_isdst = -1;
    const uint32_t dos = ld::RarDosTime(mktime(&t));
    // The packed layout is years since 1980 from bit 25, month in bits 21-24, day in bits 16-20,
    // hour in bits 11-15, minute in bits 5-10, and seconds / 2 in bits 0-4.
    EXPECT_EQ(dos >> 25, 2023u - 1980u);
    EXPECT_EQ((dos >> 21) & 0xF, 5u);
    EXPECT_EQ((dos >> 16) & 0x1F, 17u);
    EXPECT_EQ((dos >> 11) & 0x1F, 13u);
    EXPECT_EQ((dos >> 5) & 0x3F, 45u);
    // 31 s / 2 = 15, rounded down.
    EXPECT_EQ(dos & 0x1F, 15u); // two-second units, rounded down

    // Day 1 shifted left by 16 gives 0x10000, month 1 shifted left by 21 gives 0x200000, and
    // together they make 0x210000.
    EXPECT_EQ(ld::RarDosTime(0), 0x00210000u);           // before 1980: 1980-01-01 00:00:00
    // 127 is the largest value the 7-bit year field holds: 1980 + 127 = 2107.
    EXPECT_EQ(ld::RarDosTime(8000000000LL) >> 25, 127u); // past 2107: the last DOS year
}

} // namespace
