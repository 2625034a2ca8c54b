/*
 * Tests the RAR volume helpers: naming split volumes, decoding entry names, scanning single
 * volumes and joining volumes into one set. Some tests run on RAR 4 archives written by the
 * project's writer into a temporary folder. Others run on RAR 5 volumes built byte by byte with
 * the Vint, Rar5Block and Rar5Volume helpers. Single volumes are read from memory through
 * MemoryReader and ScanBytes. Whole sets are opened from disk with OpenRarSet, which finds the
 * later volumes by name starting from the first path.
 */
#include "install/RarVolumes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rar/RarFormat.h"
#include "rar/RarWriter.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The lambda holds a reference to the caller's string, so that string must outlive every call to
// the reader. A read succeeds only if the whole requested range lies inside the bytes.
ld::RarReadAt MemoryReader(const std::string& bytes) {
    return [&bytes](uint64_t offset, void* buffer, size_t size) {
        // The check is split so offset + size is never computed, which avoids wrapping around. For
        // 10 bytes, offset 8 and size 3 fail because 3 > 10 - 8, while offset 11 is refused before
        // the subtraction can go below zero.
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        std::memcpy(buffer, bytes.data() + offset, size);
        return true;
    };
}

// Scans one volume held in memory, with its size as the length of the string.
ld::ArchiveOutcome ScanBytes(const std::string& bytes, ld::CRarVolumeScan* scan) {
    return ld::ScanRarVolume(MemoryReader(bytes), bytes.size(), scan);
}

// Volume indexes count from 0 for the first volume. New numbering keeps the width and case of the
// part number: part01 with index 9 becomes part10. Old numbering puts index n at .r(n-1), so 100
// gives .r99 and 101 rolls over to .s00. A name that cannot carry the scheme gives an empty
// string.
TEST(RarVolumesTest, VolumeNames) {
    struct {
        const char* first;
        bool newNumbering;
        size_t index;
        const char* name;
    } cases[] = {
        {"/p/game.part1.rar", true, 1, "/p/game.part2.rar"},
        {"/p/game.part01.rar", true, 9, "/p/game.part10.rar"},
        {"/p/game.part001.rar", true, 119, "/p/game.part120.rar"},
        {"/p/Game.PART1.RAR", true, 2, "/p/Game.PART3.RAR"},
        {"/p/game.rar", true, 1, ""},
        {"/p/game.rar", false, 0, "/p/game.rar"},
        {"/p/game.rar", false, 1, "/p/game.r00"},
        {"/p/game.rar", false, 100, "/p/game.r99"},
        {"/p/game.rar", false, 101, "/p/game.s00"},
        {"/p/GAME.RAR", false, 2, "/p/GAME.R01"},
        {"/p/game.zip", false, 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ld::RarVolumeName(c.first, c.newNumbering, c.index), c.name) << c.first << " " << c.index;
    }
    // Any volume path maps back to the first volume with the same number width, so part07 becomes
    // part01. A part marker without digits, or a name that is not RAR, comes back unchanged.
    struct {
        const char* path;
        const char* first;
    } firsts[] = {
        {"/p/game.part3.rar", "/p/game.part1.rar"},
        {"/p/game.part07.rar", "/p/game.part01.rar"},
        {"/p/game.r04", "/p/game.rar"},
        {"/p/GAME.R00", "/p/GAME.RAR"},
        {"/p/game.rar", "/p/game.rar"},
        {"/p/game.partx.rar", "/p/game.partx.rar"},
        {"/p/notes.txt", "/p/notes.txt"},
    };
    for (const auto& c : firsts)
        EXPECT_EQ(ld::RarFirstVolumeName(c.path), c.first) << c.path;
}

// Each name goes through the encoder and back. The encoder itself reports through the flag whether
// it wrote the Unicode form.
TEST(RarVolumesTest, NamesDecodeAsTheWriterEncodes) {
    for (const char* name : {"plain/name.txt", "游戏/说明 文件.txt", "Ünïcödé/ß.bin", "日本語のファイル",
                             "mixed 中 a 文 b", "Ελληνικά/Кириллица"}) {
        bool unicode = false;
        const std::string field = ld::EncodeRarName(name, &unicode);
        EXPECT_EQ(ld::DecodeRarName(field, unicode), name);
    }
    // Names without the Unicode flag are in the archive maker's code page (GBK here).
    EXPECT_EQ(ld::DecodeRarName("\xd3\xce\xcf\xb7\\a.txt", false), "游戏/a.txt");
    // A Unicode field without its zero byte is UTF-8.
    EXPECT_EQ(ld::DecodeRarName("中文\\x", true), "中文/x");
}

// Writes archives as game.rar in a fresh temporary folder and returns the paths of the volumes
// written, first volume first.
class RarSetTest : public ::testing::Test {
protected:
    std::vector<std::string> Write(const std::vector<ld::CRarEntry>& entries, const ld::CRarOptions& options = {}) {
        std::vector<std::string> volumes;
        std::string error;
        // A failed write is only an expectation, so the test goes on with whatever volume list
        // came back and shows the writer's error text.
        EXPECT_TRUE(ld::WriteRar(m_dir / "game.rar", entries, options, &volumes, &error)) << error;
        return volumes;
    }
    ldtest::CTempDir m_dir;
};

TEST_F(RarSetTest, JoinsSplitEntriesAndCutsRunsAtBoundariesBetweenFiles) {
    const std::string big(150000, 'b');
    // With 65536-byte volumes, the 150000 bytes of "a" fill volumes 0 to 2. The startsVolume flag
    // on "c" forces a new volume even though the rest would fit.
    const std::vector<std::string> volumes = Write({{.name = "a", .data = big},
                                                    {.name = "b", .data = "bee"},
                                                    {.name = "c", .data = "sea", .startsVolume = true},
                                                    {.name = "d", .directory = true}},
                                                   {.volumeSize = 65536});
    ld::CRarSet set;
    const ld::ArchiveOutcome outcome = ld::OpenRarSet(volumes[0], &set);
    ASSERT_EQ(outcome.result, ld::kArchiveOk) << outcome.message;
    EXPECT_EQ(set.format, ld::ERarFormat::kRar4);
    EXPECT_EQ(set.volumes, volumes);
    ASSERT_EQ(set.entries.size(), 4u);
    EXPECT_EQ(set.entries[0].name, "a");
    EXPECT_EQ(set.entries[0].unpackedSize, big.size());
    EXPECT_EQ(set.entries[0].crc, crc32(0, reinterpret_cast<const Bytef*>(big.data()), big.size()));
    EXPECT_EQ(set.entries[0].firstVolume, 0u);
    EXPECT_EQ(set.entries[0].lastVolume, 2u);
    EXPECT_TRUE(set.entries[3].directory);
    // The directory adds nothing, so the total is the big entry plus 3 bytes for "bee" and 3 for
    // "sea".
    EXPECT_EQ(set.totalUnpacked, big.size() + 6);
    // "a" spans volumes 1-3 with "b"; "c" begins a volume of its own, so a second run starts there.
    ASSERT_EQ(set.runs.size(), 2u);
    EXPECT_EQ(set.runs[0].firstVolume, 0u);
    EXPECT_EQ(set.runs[0].volumeCount, 3u);
    EXPECT_EQ(set.runs[0].entryCount, 2u);
    EXPECT_EQ(set.runs[1].firstVolume, 3u);
    EXPECT_EQ(set.runs[1].volumeCount, volumes.size() - 3);
    EXPECT_EQ(set.runs[1].firstEntry, 2u);
    EXPECT_EQ(set.runs[1].entryCount, 2u);
}

TEST_F(RarSetTest, OrderChecks) {
    const std::vector<std::string> volumes =
        Write({{.name = "a", .data = std::string(150000, 'a')}}, {.volumeSize = 65536});
    ASSERT_EQ(volumes.size(), 3u);
    // Each volume is scanned alone first, so only CombineRarVolumes judges the order. Every
    // arrangement except the exact sequence 0, 1, 2 must be refused as a bad archive.
    std::vector<ld::CRarVolumeScan> scans(3);
    for (size_t i = 0; i < 3; ++i) {
        const std::string bytes = ldtest::ReadFile(volumes[i]);
        ASSERT_EQ(ScanBytes(bytes, &scans[i]).result, ld::kArchiveOk);
    }
    EXPECT_TRUE(scans[0].firstVolume);
    EXPECT_TRUE(scans[1].nextVolume);
    EXPECT_EQ(scans[2].volumeNumber, 2);
    struct {
        const char* label;
        std::vector<size_t> order;
        int expected;
    } cases[] = {
        {"in order", {0, 1, 2}, ld::kArchiveOk},
        {"last missing", {0, 1}, ld::kArchiveBadArchive},
        {"middle missing", {0, 2}, ld::kArchiveBadArchive},
        {"swapped", {0, 2, 1}, ld::kArchiveBadArchive},
        {"first missing", {1, 2}, ld::kArchiveBadArchive},
        {"doubled", {0, 1, 1, 2}, ld::kArchiveBadArchive},
    };
    for (const auto& c : cases) {
        std::vector<ld::CRarVolumeScan> ordered;
        for (size_t i : c.order)
            ordered.push_back(scans[i]);
        ld::CRarSet set;
        EXPECT_EQ(ld::CombineRarVolumes(ordered, &set).result, c.expected) << c.label;
    }
}

// Every prefix of an archive is either refused or read without reading past its end; a flipped
// byte anywhere is never a crash.
TEST_F(RarSetTest, CutAndDamagedHeadersAreRefused) {
    const std::vector<std::string> volumes =
        Write({{.name = "游戏/a.txt", .data = "hello"}, {.name = "b", .data = std::string(300, 'b')}});
    const std::string bytes = ldtest::ReadFile(volumes[0]);
    ld::CRarVolumeScan scan;
    ASSERT_EQ(ScanBytes(bytes, &scan).result, ld::kArchiveOk);
    ASSERT_EQ(scan.parts.size(), 2u);
    EXPECT_EQ(scan.parts[0].name, "游戏/a.txt");
    EXPECT_TRUE(scan.hasEnd);
    // Every prefix is scanned into the same scan object, from the empty string up to one byte
    // short of the file.
    for (size_t size = 0; size < bytes.size(); ++size) {
        const std::string cut = bytes.substr(0, size);
        const ld::ArchiveOutcome outcome = ScanBytes(cut, &scan);
        // A cut exactly before the end block leaves a whole archive without its end block.
        if (outcome.result == ld::kArchiveOk) {
            EXPECT_FALSE(scan.hasEnd) << size;
        }
    }
    // Damage starts seven bytes in and stops before the final 300 bytes. The result is ignored,
    // because the only demand is that scanning returns.
    for (size_t at = 7; at < bytes.size() - 300; ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        ScanBytes(damaged, &scan); // the header CRC catches nearly all; none may crash
    }
}

// RAR 5 blocks: CRC-32, size and fields as variable-length numbers.
std::string Vint(uint64_t value) {
    // Writes 7 bits per byte, low bits first, and sets the high bit while more bits follow. For
    // example, 300 becomes 0xAC 0x02: 300 & 0x7F is 44, which becomes 0xAC with the flag, and 300
    // >> 7 is 2.
    std::string out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

std::string Rar5Block(const std::string& fields) {
    // The size prefix counts only the fields, and the CRC-32 covers the size prefix and the
    // fields.
    const std::string sized = Vint(fields.size()) + fields;
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(sized.data()), sized.size());
    std::string out(4, '\0');
    // The CRC is stored in little-endian order, lowest byte first, ahead of the sized header.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out + sized;
}

// A RAR 5 volume with no entries: archive header (volume flag, number) and end block.
std::string Rar5Volume(int number, bool more) {
    // Fields are block type 1, header flags 0, and archive flags 1 (volume) or 3 (volume plus
    // number present). A number is written only when it is above zero, so volume 0 carries none.
    std::string main = Vint(1) + Vint(0) + Vint(number > 0 ? 3 : 1);
    if (number > 0) main += Vint(static_cast<uint64_t>(number));
    // The end block is type 5. Its own flags are 1 when more volumes follow and 0 on the last one.
    return std::string("Rar!\x1a\x07\x01\x00", 8) + Rar5Block(main) + Rar5Block(Vint(5) + Vint(0) + Vint(more ? 1 : 0));
}

TEST_F(RarSetTest, Rar5VolumeNumbersAndLastVolume) {
    for (int i = 0; i < 3; ++i) {
        // Writes part1 to part3 with numbers 0, 1 and 2. Only the last one marks itself as final.
        ldtest::WriteFile(m_dir / ("r5.part" + std::to_string(i + 1) + ".rar"), Rar5Volume(i, i < 2));
    }
    ld::CRarSet set;
    ld::ArchiveOutcome outcome = ld::OpenRarSet(m_dir / "r5.part1.rar", &set);
    EXPECT_EQ(outcome.result, ld::kArchiveOk) << outcome.message;
    EXPECT_EQ(set.format, ld::ERarFormat::kRar5);
    EXPECT_EQ(set.volumes.size(), 3u);

    // After the swap, part2 holds volume number 2 and part3 holds number 1, so the numbers are out
    // of sequence.
    fs::rename(m_dir / "r5.part2.rar", m_dir / "tmp");
    fs::rename(m_dir / "r5.part3.rar", m_dir / "r5.part2.rar");
    fs::rename(m_dir / "tmp", m_dir / "r5.part3.rar");
    EXPECT_EQ(ld::OpenRarSet(m_dir / "r5.part1.rar", &set).result, ld::kArchiveBadArchive);
    // Only part1 remains, and its end block still says more volumes follow, so the set is
    // incomplete. The message must name the missing volume.
    fs::remove(m_dir / "r5.part3.rar");
    fs::remove(m_dir / "r5.part2.rar");
    outcome = ld::OpenRarSet(m_dir / "r5.part1.rar", &set);
    EXPECT_EQ(outcome.result, ld::kArchiveBadArchive);
    EXPECT_NE(outcome.message.find("volume 2"), std::string::npos) << outcome.message;

    // Encrypted headers (block type 4 before the archive header) are refused as such.
    ldtest::WriteFile(m_dir / "enc.rar",
                      std::string("Rar!\x1a\x07\x01\x00", 8) + Rar5Block(Vint(4) + Vint(0) + Vint(0)));
    outcome = ld::OpenRarSet(m_dir / "enc.rar", &set);
    EXPECT_EQ(outcome.result, ld::kArchiveBadData);
    EXPECT_NE(outcome.message.find("encrypted"), std::string::npos);
}

} // namespace
