#include "rar/RarWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RarReadBack.h"
#include "rar/Crc32.h"
#include "rar/RarFormat.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

using ld::CRarEntry;
using ldtest::CRawBlock;
using ldtest::CReadResult;
using ldtest::Pattern;

constexpr int kArchiveEof = 1;

class RarWriterTest : public ::testing::Test {
protected:
    // The contents an entry should have after extraction.
    static std::string ContentsOf(const CRarEntry& entry) {
        return entry.sourcePath.empty() ? entry.data : ldtest::ReadFile(entry.sourcePath);
    }

    static void ExpectSameEntries(const CReadResult& read, const std::vector<CRarEntry>& written) {
        EXPECT_EQ(read.status, kArchiveEof) << read.error;
        ASSERT_EQ(read.entries.size(), written.size()) << read.error;
        for (size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(written[i].name);
            EXPECT_EQ(read.entries[i].name, written[i].name);
            EXPECT_EQ(read.entries[i].directory, written[i].directory);
            EXPECT_EQ(read.entries[i].dataStatus, 0);
            if (!written[i].directory) {
                const std::string contents = ContentsOf(written[i]);
                EXPECT_EQ(read.entries[i].size, static_cast<int64_t>(contents.size()));
                EXPECT_TRUE(read.entries[i].data == contents) << "contents differ";
            }
        }
    }

    std::vector<CRawBlock> Blocks(const std::string& path) const {
        return ldtest::ScanRarBlocks(ldtest::ReadFile(path));
    }

    ldtest::CTempDir m_dir;
};

TEST_F(RarWriterTest, SingleArchiveReadsBackEntryForEntry) {
    ldtest::WriteFile(m_dir / "on-disk.bin", Pattern(70000, 1));
    const std::vector<CRarEntry> entries = {
        {.name = "Game", .directory = true},
        {.name = "Game/readme.txt", .data = "hello\r\n", .mtime = 1700000000},
        {.name = "Game/empty.dat"},
        {.name = "Game/bin/data.bin", .sourcePath = m_dir / "on-disk.bin"},
        {.name = "Game/存档/中文名字.txt", .data = "中文内容"},
        {.name = "setup.ini", .data = Pattern(1, 2)},
    };
    std::vector<std::string> volumes;
    std::string error;
    ASSERT_TRUE(ld::WriteRar(m_dir / "game.rar", entries, {}, &volumes, &error)) << error;
    EXPECT_EQ(volumes, std::vector<std::string>{m_dir / "game.rar"});

    const CReadResult read = ldtest::ReadWithLibarchive(volumes);
    ExpectSameEntries(read, entries);
    ASSERT_EQ(read.entries.size(), entries.size());
    EXPECT_EQ(read.entries[1].mtime, 1700000000);

    // A single archive has no volume flags, and every stored CRC is the CRC of the data.
    const std::vector<CRawBlock> blocks = Blocks(volumes[0]);
    ASSERT_EQ(blocks.size(), entries.size() + 2);
    EXPECT_EQ(blocks.front().type, ld::kRarMainHeadType);
    EXPECT_EQ(blocks.front().flags, 0);
    EXPECT_EQ(blocks.back().type, ld::kRarEndHeadType);
    EXPECT_EQ(blocks.back().flags, 0);
    for (const CRawBlock& block : blocks) {
        EXPECT_TRUE(block.headerCrcOk);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(blocks[i + 1].fileCrc, ld::Crc32(ContentsOf(entries[i]))) << entries[i].name;
    }
    EXPECT_EQ(blocks[1].flags & ld::kRarFileDirectory, ld::kRarFileDirectory);
    EXPECT_EQ(blocks[3].name, "Game\\empty.dat");
}

// The 16 MiB chunk checks of a download only matter for packages past one chunk; such a package
// is streamed from disk both as one archive and as a set.
TEST_F(RarWriterTest, LargePackageStreamsFromDisk) {
    ldtest::WriteFile(m_dir / "big.pak", Pattern((20u << 20) + 7, 3));
    const std::vector<CRarEntry> entries = {{.name = "big.pak", .sourcePath = m_dir / "big.pak"},
                                            {.name = "after.txt", .data = "after"}};
    for (int64_t volumeSize : {int64_t{0}, int64_t{8} << 20}) {
        SCOPED_TRACE(volumeSize);
        std::vector<std::string> volumes;
        std::string error;
        ASSERT_TRUE(ld::WriteRar(m_dir / "big.rar", entries, {.volumeSize = volumeSize}, &volumes, &error)) << error;
        EXPECT_EQ(volumes.size(), volumeSize == 0 ? 1u : 3u);
        ExpectSameEntries(ldtest::ReadWithLibarchive(volumes), entries);
    }
}

// A file spanning volumes: every part but the last says "continues" and carries the CRC of its
// own bytes; the last carries the whole file's CRC. Volumes keep to the size asked for.
TEST_F(RarWriterTest, VolumeSetSplitsAFileAcrossVolumes) {
    const int64_t volumeSize = 30000;
    const std::vector<CRarEntry> entries = {
        {.name = "Game", .directory = true},
        {.name = "Game/a.txt", .data = Pattern(1000, 4)},
        {.name = "Game/spanning.bin", .data = Pattern(100000, 5)},
        {.name = "Game/游戏.txt", .data = Pattern(20000, 6)},
        {.name = "Game/empty"},
    };
    std::vector<std::string> volumes;
    std::string error;
    ASSERT_TRUE(ld::WriteRar(m_dir / "set.rar", entries, {.volumeSize = volumeSize}, &volumes, &error)) << error;
    ASSERT_EQ(volumes, ld::RarVolumeNames(m_dir / "set.rar", volumes.size()));
    ASSERT_GE(volumes.size(), 4u);
    ExpectSameEntries(ldtest::ReadWithLibarchive(volumes), entries);

    std::string spanning;
    int parts = 0;
    for (size_t v = 0; v < volumes.size(); ++v) {
        SCOPED_TRACE(volumes[v]);
        const bool last = v + 1 == volumes.size();
        if (!last) {
            EXPECT_EQ(std::filesystem::file_size(volumes[v]), static_cast<uintmax_t>(volumeSize));
        }
        const std::vector<CRawBlock> blocks = Blocks(volumes[v]);
        ASSERT_GE(blocks.size(), 2u);
        EXPECT_EQ(blocks.front().flags,
                  ld::kRarMainVolume | ld::kRarMainNewNumbering | (v == 0 ? ld::kRarMainFirstVolume : 0));
        EXPECT_EQ(blocks.back().type, ld::kRarEndHeadType);
        EXPECT_EQ(blocks.back().flags, (last ? 0 : ld::kRarEndNextVolume) | ld::kRarEndVolumeNumber);
        for (const CRawBlock& block : blocks) {
            EXPECT_TRUE(block.headerCrcOk);
            if (block.type != ld::kRarFileHeadType || block.name != "Game\\spanning.bin") {
                continue;
            }
            ++parts;
            const bool before = (block.flags & ld::kRarFileSplitBefore) != 0;
            const bool after = (block.flags & ld::kRarFileSplitAfter) != 0;
            EXPECT_EQ(before, !spanning.empty());
            EXPECT_GT(block.packedSize, 0u);
            EXPECT_EQ(block.unpackedSize, 100000u);
            spanning += block.data;
            EXPECT_EQ(block.fileCrc, after ? ld::Crc32(block.data) : ld::Crc32(spanning));
        }
    }
    EXPECT_GE(parts, 3);
    EXPECT_EQ(spanning, entries[2].data);
}

// Boundaries that fall exactly between two files, asked for per entry or by keeping files whole.
TEST_F(RarWriterTest, VolumeBoundaryCanFallBetweenFiles) {
    const struct {
        const char* what;
        bool startsVolume;
        ld::CRarOptions options;
        size_t volumes;
    } cases[] = {
        {"entry starts a volume", true, {}, 2},
        {"files kept whole", false, {.volumeSize = 40000, .splitBetweenFiles = true}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<CRarEntry> entries = {
            {.name = "one.bin", .data = Pattern(25000, 7)},
            {.name = "two.bin", .data = Pattern(25000, 8), .startsVolume = c.startsVolume},
            {.name = "three.bin", .data = Pattern(100, 9)},
            {.name = "big.bin", .data = Pattern(90000, 10)},
        };
        std::vector<std::string> volumes;
        std::string error;
        ASSERT_TRUE(ld::WriteRar(m_dir / "between.rar", entries, c.options, &volumes, &error)) << error;
        ASSERT_GE(volumes.size(), c.volumes);
        // The first volume holds exactly one.bin, whole, and ends there.
        const std::vector<CRawBlock> first = Blocks(volumes[0]);
        ASSERT_EQ(first.size(), 3u);
        EXPECT_EQ(first[1].name, "one.bin");
        EXPECT_EQ(first[1].flags & (ld::kRarFileSplitBefore | ld::kRarFileSplitAfter), 0);
        EXPECT_EQ(first[2].flags & ld::kRarEndNextVolume, ld::kRarEndNextVolume);
        const std::vector<CRawBlock> second = Blocks(volumes[1]);
        ASSERT_GE(second.size(), 3u);
        EXPECT_EQ(second[1].name, "two.bin");
        EXPECT_EQ(second[1].flags & ld::kRarFileSplitBefore, 0);
        // Each volume of such a set is a readable archive of its own. (Read as one set, libarchive
        // 3.6 stops at the end of the first volume, as no file continues there: the gap the
        // install code has to work around, and the reason these sets exist.)
        const CReadResult alone = ldtest::ReadWithLibarchive({volumes[1]});
        ASSERT_FALSE(alone.entries.empty()) << alone.error;
        EXPECT_EQ(alone.entries[0].name, "two.bin");
        EXPECT_TRUE(alone.entries[0].data == entries[1].data);
    }
}

// Each fault switch changes exactly its field: the data stays right and readable.
TEST_F(RarWriterTest, FaultSwitchesBreakOnlyWhatTheyName) {
    const std::string data = Pattern(50000, 11);
    const std::vector<CRarEntry> entries = {
        {.name = "good.bin", .data = data},
        {.name = "badcrc.bin", .data = data, .wrongCrc = true},
        {.name = "locked.bin", .data = data, .encryptedFlag = true},
    };
    ASSERT_TRUE(ld::WriteRar(m_dir / "faults.rar", entries, {}, nullptr, nullptr));
    const std::vector<CRawBlock> blocks = Blocks(m_dir / "faults.rar");
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[1].fileCrc, ld::Crc32(data));
    EXPECT_NE(blocks[2].fileCrc, ld::Crc32(data));
    EXPECT_EQ(blocks[2].flags & ld::kRarFileEncrypted, 0);
    EXPECT_EQ(blocks[3].flags & ld::kRarFileEncrypted, ld::kRarFileEncrypted);
    EXPECT_EQ(blocks[3].fileCrc, ld::Crc32(data));
    for (size_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(blocks[i].headerCrcOk);
        EXPECT_EQ(blocks[i].data, data);
    }

    // libarchive 3.6 hands out a stored entry with a wrong CRC without complaint, which is why
    // the client checks the CRC itself; only the encrypted flag shows through libarchive.
    const CReadResult read = ldtest::ReadWithLibarchive({m_dir / "faults.rar"});
    ASSERT_EQ(read.entries.size(), 3u) << read.error;
    EXPECT_EQ(read.entries[1].data, data);
    EXPECT_TRUE(read.entries[2].encrypted);
    EXPECT_FALSE(read.entries[0].encrypted);
    EXPECT_FALSE(read.entries[1].encrypted);
}

// In a set the wrong CRC goes to the last part, the one that speaks for the whole file; the
// encrypted flag is on every part.
TEST_F(RarWriterTest, FaultSwitchesInASplitFile) {
    const std::string data = Pattern(60000, 12);
    const std::vector<CRarEntry> entries = {
        {.name = "split.bin", .data = data, .wrongCrc = true, .encryptedFlag = true}};
    std::vector<std::string> volumes;
    ASSERT_TRUE(ld::WriteRar(m_dir / "split.rar", entries, {.volumeSize = 25000}, &volumes, nullptr));
    ASSERT_EQ(volumes.size(), 3u);
    for (size_t v = 0; v < volumes.size(); ++v) {
        const std::vector<CRawBlock> blocks = Blocks(volumes[v]);
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[1].flags & ld::kRarFileEncrypted, ld::kRarFileEncrypted);
        if (v + 1 < volumes.size()) {
            EXPECT_EQ(blocks[1].fileCrc, ld::Crc32(blocks[1].data));
        } else {
            EXPECT_EQ(blocks[1].fileCrc, ~ld::Crc32(data));
        }
    }
}

// Names that would escape the install folder are written as given; guarding against them is
// the reader's job, and the install tests need such archives to prove it.
TEST_F(RarWriterTest, HostileNamesAreKeptAsGiven) {
    const std::vector<CRarEntry> entries = {
        {.name = "../escape.txt", .data = "a"},
        {.name = "/etc/absolute.txt", .data = "b"},
        {.name = "Game/../../up.txt", .data = "c"},
        {.name = "../../中文/逃逸.txt", .data = "d"},
    };
    ASSERT_TRUE(ld::WriteRar(m_dir / "hostile.rar", entries, {}, nullptr, nullptr));
    const std::vector<CRawBlock> blocks = Blocks(m_dir / "hostile.rar");
    ASSERT_EQ(blocks.size(), 6u);
    EXPECT_EQ(blocks[1].name, "..\\escape.txt");
    EXPECT_EQ(blocks[2].name, "\\etc\\absolute.txt");
    ExpectSameEntries(ldtest::ReadWithLibarchive({m_dir / "hostile.rar"}), entries);
}

TEST(RarVolumeNames, FollowTheNewNumbering) {
    const struct {
        std::string archive;
        size_t count;
        std::vector<std::string> names;
    } cases[] = {
        {"/p/pkg.rar", 2, {"/p/pkg.part1.rar", "/p/pkg.part2.rar"}},
        {"/p/pkg.part1.rar", 1, {"/p/pkg.part1.rar"}},
        {"/p/Pkg.RAR", 1, {"/p/Pkg.part1.rar"}},
        {"/p/my.party.rar", 1, {"/p/my.party.part1.rar"}},
        {"pkg", 2, {"pkg.part1.rar", "pkg.part2.rar"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ld::RarVolumeNames(c.archive, c.count), c.names) << c.archive;
    }
    const std::vector<std::string> twelve = ld::RarVolumeNames("g.rar", 12);
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve.front(), "g.part01.rar");
    EXPECT_EQ(twelve.back(), "g.part12.rar");
}

TEST_F(RarWriterTest, FailuresSayWhyAndLeaveNoFiles) {
    const struct {
        const char* what;
        std::vector<CRarEntry> entries;
        ld::CRarOptions options;
        const char* message;
    } cases[] = {
        {"missing source", {{.name = "a", .data = "x"}, {.name = "b", .sourcePath = m_dir / "missing"}}, {}, "missing"},
        {"empty name", {{.name = "", .data = "x"}}, {}, "name"},
        {"volume too small", {{.name = "a.bin", .data = Pattern(1000, 1)}}, {.volumeSize = 60}, "too small"},
        {"unwritable folder", {{.name = "a", .data = "x"}}, {}, "nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = std::string(c.what) == "unwritable folder" ? m_dir / "nowhere/x.rar" : m_dir / "x.rar";
        std::string error;
        EXPECT_FALSE(ld::WriteRar(path, c.entries, c.options, nullptr, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path()));
    }
}

// A volume that cannot be written takes the volumes before it along: no half set stays behind.
TEST_F(RarWriterTest, FailedSetRemovesTheVolumesItWrote) {
    std::filesystem::create_directories(m_dir / "x.part2.rar");
    const std::vector<CRarEntry> entries = {{.name = "a.bin", .data = Pattern(50000, 14)}};
    std::vector<std::string> volumes;
    std::string error;
    EXPECT_FALSE(ld::WriteRar(m_dir / "x.rar", entries, {.volumeSize = 30000}, &volumes, &error));
    EXPECT_NE(error.find("x.part2.rar"), std::string::npos) << error;
    EXPECT_TRUE(volumes.empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "x.part1.rar"));
}

// A folder on disk becomes a folder entry followed by its contents, in name order; ldrar stores
// it under its own name and prints the volumes it wrote.
TEST_F(RarWriterTest, FoldersFromDiskAndTheLdrarTool) {
    std::filesystem::create_directories(m_dir / "src/Game/sub");
    ldtest::WriteFile(m_dir / "src/Game/b.txt", "bee");
    ldtest::WriteFile(m_dir / "src/Game/a.txt", "ay");
    ldtest::WriteFile(m_dir / "src/Game/sub/数据.bin", Pattern(50000, 13));
    std::vector<CRarEntry> entries;
    std::string error;
    ASSERT_TRUE(ld::AddRarEntriesFromPath(m_dir / "src/Game", "Game", &entries, &error)) << error;
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const CRarEntry& entry : entries) {
        names.push_back(entry.name + (entry.directory ? "/" : ""));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Game/", "Game/a.txt", "Game/b.txt", "Game/sub/", "Game/sub/数据.bin"}));
    EXPECT_FALSE(ld::AddRarEntriesFromPath(m_dir / "src/none", "none", &entries, &error));

    const std::string tool = ldtest::BuildDir() + "tools/rar/ldrar";
    const std::string command = "'" + tool + "' --volume-size 20000 '" + (m_dir / "out.rar") + "' '" +
                                (m_dir / "src/Game/") + "' > '" + (m_dir / "list.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::string> volumes = ld::RarVolumeNames(m_dir / "out.rar", 3);
    EXPECT_EQ(ldtest::ReadFile(m_dir / "list.txt"), volumes[0] + "\n" + volumes[1] + "\n" + volumes[2] + "\n");
    ExpectSameEntries(ldtest::ReadWithLibarchive(volumes), entries);
}

// bsdtar is libarchive's own front end; when it is installed it must list our archives too.
TEST_F(RarWriterTest, BsdtarListsTheArchive) {
    if (std::system("command -v bsdtar > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "bsdtar is not installed (package libarchive-tools)";
    }
    const std::vector<CRarEntry> entries = {{.name = "Game", .directory = true},
                                            {.name = "Game/中文.txt", .data = "x"}};
    ASSERT_TRUE(ld::WriteRar(m_dir / "t.rar", entries, {}, nullptr, nullptr));
    const std::string command =
        "LC_ALL=C.UTF-8 bsdtar -tf '" + (m_dir / "t.rar") + "' > '" + (m_dir / "list.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ldtest::ReadFile(m_dir / "list.txt");
    EXPECT_EQ(ldtest::ReadFile(m_dir / "list.txt"), "Game\nGame/中文.txt\n");
}

} // namespace
