/*
 * Tests extraction and listing of RAR archives built by the test writer. It checks result codes,
 * extracted contents, file modes, progress totals, and that nothing lands outside the destination.
 * Each case writes a package under a temporary folder and may then damage or patch the written
 * volumes. It then calls ExtractArchive on a volume and compares the progress it reports with
 * ListArchive's total. PatchHeader rewrites one block header and recomputes its header CRC;
 * MakeUnixEntry and the old-numbering test build on it. SplitArchivePath and IsLinkTargetInside
 * are checked directly with small tables.
 */
#include "install/ArchiveExtractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "rar/RarFormat.h"
#include "rar/RarWriter.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using ld::CRarEntry;
using ldtest::Pattern;

// Changes one block header of a written archive in place and fixes its header CRC, so tests can
// make archives the writer has no switch for (old volume numbering, Unix entries, links).
void PatchHeader(const std::string& path, size_t blockAt, const std::function<void(std::string&)>& change) {
    // The block's size comes from the little-endian 16-bit field at offsets 5 and 6. Only that
    // many bytes are handed to `change`, and the size field is never rewritten. So `change` must
    // keep the block's length, or the file and its header disagree.
    std::string bytes = ldtest::ReadFile(path);
    const size_t size = static_cast<uint8_t>(bytes[blockAt + 5]) | (static_cast<uint8_t>(bytes[blockAt + 6]) << 8);
    std::string block = bytes.substr(blockAt, size);
    change(block);
    // The CRC is recomputed over the changed block and stored low byte first at offsets 0 and 1.
    // Without this step the extractor would reject the patched header for its checksum rather than
    // for what the test changed.
    const uint16_t crc = ld::RarHeaderCrc(block, size);
    block[0] = static_cast<char>(crc & 0xFF);
    block[1] = static_cast<char>(crc >> 8);
    bytes.replace(blockAt, size, block);
    ldtest::WriteFile(path, bytes);
}

// The first file header follows the main header directly, so kFirstFileAt is right only while the
// writer emits nothing between them.
constexpr size_t kMainAt = 7;
constexpr size_t kFirstFileAt = 7 + ld::kRarMainHeaderSize;

// Makes the first entry of `path` a Unix entry with the given mode (and, for a link, its data
// as the target).
void MakeUnixEntry(const std::string& path, uint32_t mode) {
    // Only the first entry is patched, so callers write one-entry archives. The mode goes
    // little-endian into block offsets 28 to 31.
    PatchHeader(path, kFirstFileAt, [mode](std::string& block) {
        block[15] = 3; // host OS Unix
        for (int i = 0; i < 4; ++i)
            block[28 + i] = static_cast<char>((mode >> (8 * i)) & 0xFF);
    });
}

// One row of the archive table: entries and writer options to build the set, an optional damage
// step, the expected result code, and files to verify afterwards.
struct CCase {
    const char* label;
    std::vector<CRarEntry> entries;
    ld::CRarOptions options;
    // Damages the written set (volume paths in order); may be empty.
    std::function<void(const std::vector<std::string>&)> damage;
    // One of the ld::kArchive* result codes.
    int expected;
    // Checked in the destination after a successful extraction: name → contents.
    std::vector<std::pair<std::string, std::string>> files;
};

// Packages are written under pkg/ and extracted into out/dest. Keeping out/ otherwise empty lets
// ExpectNothingOutside spot anything that escaped the destination.
class ArchiveExtractorTest : public ::testing::Test {
protected:
    std::string Package() const { return m_dir / "pkg/game.rar"; }
    std::string Dest() const { return m_dir / "out/dest"; }

    // Returns the written volume paths in set order. A failed write is recorded as a test failure,
    // and whatever paths were reported are still returned.
    std::vector<std::string> Write(const std::vector<CRarEntry>& entries, const ld::CRarOptions& options = {}) {
        fs::create_directories(m_dir / "pkg");
        std::vector<std::string> volumes;
        std::string error;
        EXPECT_TRUE(ld::WriteRar(Package(), entries, options, &volumes, &error)) << error;
        return volumes;
    }

    // Nothing may appear beside the destination, whatever the archive holds.
    void ExpectNothingOutside() const {
        // out/ may be empty, for instance when the destination was never created, or it may hold
        // dest alone.
        std::vector<std::string> outside;
        for (const auto& item : fs::directory_iterator(m_dir / "out"))
            outside.push_back(item.path().filename());
        EXPECT_LE(outside.size(), 1u);
        if (outside.size() == 1) {
            EXPECT_EQ(outside[0], "dest");
        }
        // The absolute-name case aims straight at m_dir/escaped. Names like "../escaped" would
        // land in out/ and are caught by the listing above.
        EXPECT_FALSE(fs::exists(m_dir / "escaped"));
    }

    ldtest::CTempDir m_dir;
};

// Table-driven: each case rebuilds the package from scratch, extracts from its first volume, and
// checks the result code, contents, escape rules and progress total.
TEST_F(ArchiveExtractorTest, TableOfArchives) {
    const std::string big = Pattern(300000, 1);
    const std::string small = Pattern(5000, 2);
    // Returns a damage step that deletes volume i. removeVolume(1) leaves the set with a gap in
    // the middle.
    auto removeVolume = [](size_t i) { return [i](const std::vector<std::string>& v) { fs::remove(v.at(i)); }; };
    // Swaps the files of volumes 1 and 2 by way of a temporary name beside volume 0. The set keeps
    // its names but not its order, and at() needs at least three volumes.
    auto swapVolumes = [](const std::vector<std::string>& v) {
        fs::rename(v.at(1), v.at(0) + ".tmp");
        fs::rename(v.at(2), v.at(1));
        fs::rename(v.at(0) + ".tmp", v.at(2));
    };
    // Cuts 100 bytes off the end of the last volume, so a stored entry's data runs short.
    auto truncate = [](const std::vector<std::string>& v) { fs::resize_file(v.back(), fs::file_size(v.back()) - 100); };
    const std::vector<CCase> cases = {
        {"single",
         {{.name = "Game", .directory = true},
          {.name = "Game/a.txt", .data = "hello"},
          {.name = "Game/sub/big.bin", .data = big},
          {.name = "Game/empty.txt"},
          {.name = "Game/emptydir", .directory = true}},
         {},
         nullptr,
         ld::kArchiveOk,
         {{"Game/a.txt", "hello"}, {"Game/sub/big.bin", big}, {"Game/empty.txt", ""}}},
        {"split files over volumes",
         {{.name = "a.bin", .data = big}, {.name = "b.bin", .data = small}},
         {.volumeSize = 65536},
         nullptr,
         ld::kArchiveOk,
         {{"a.bin", big}, {"b.bin", small}}},
        {"boundary exactly between files",
         {{.name = "a.txt", .data = "first"},
          {.name = "b.txt", .data = "second", .startsVolume = true},
          {.name = "c.txt", .data = "third", .startsVolume = true}},
         {},
         nullptr,
         ld::kArchiveOk,
         {{"a.txt", "first"}, {"b.txt", "second"}, {"c.txt", "third"}}},
        {"split between files",
         {{.name = "a.bin", .data = small},
          {.name = "b.bin", .data = small},
          {.name = "c.bin", .data = big},
          {.name = "d.bin", .data = small}},
         {.volumeSize = 8000, .splitBetweenFiles = true},
         nullptr,
         ld::kArchiveOk,
         {{"a.bin", small}, {"b.bin", small}, {"c.bin", big}, {"d.bin", small}}},
        {"Chinese names",
         {{.name = "游戏/说明.txt", .data = "中文"}, {.name = "游戏/启动 game.sh", .data = "#!/bin/sh\n"}},
         {},
         nullptr,
         ld::kArchiveOk,
         {{"游戏/说明.txt", "中文"}, {"游戏/启动 game.sh", "#!/bin/sh\n"}}},
        {"missing middle volume",
         {{.name = "a.bin", .data = big}},
         {.volumeSize = 65536},
         removeVolume(1),
         ld::kArchiveBadArchive,
         {}},
        {"missing last volume",
         {{.name = "a.bin", .data = big}},
         {.volumeSize = 65536},
         [](const std::vector<std::string>& v) { fs::remove(v.back()); },
         ld::kArchiveBadArchive,
         {}},
        {"missing last volume after a boundary between files",
         {{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b", .startsVolume = true}},
         {},
         [](const std::vector<std::string>& v) { fs::remove(v.back()); },
         ld::kArchiveBadArchive,
         {}},
        {"volumes out of order",
         {{.name = "a.bin", .data = big}},
         {.volumeSize = 65536},
         swapVolumes,
         ld::kArchiveBadArchive,
         {}},
        {"renamed volumes between files",
         {{.name = "a.txt", .data = "a"},
          {.name = "b.txt", .data = "b", .startsVolume = true},
          {.name = "c.txt", .data = "c", .startsVolume = true}},
         {},
         swapVolumes,
         ld::kArchiveBadArchive,
         {}},
        {"wrong CRC",
         {{.name = "ok.txt", .data = "fine"}, {.name = "bad.bin", .data = small, .wrongCrc = true}},
         {},
         nullptr,
         ld::kArchiveBadData,
         {}},
        {"wrong CRC of a split file",
         {{.name = "bad.bin", .data = big, .wrongCrc = true}},
         {.volumeSize = 65536},
         nullptr,
         ld::kArchiveBadData,
         {}},
        {"encrypted entry",
         {{.name = "a.txt", .data = "plain"}, {.name = "s.txt", .data = "x", .encryptedFlag = true}},
         {},
         nullptr,
         ld::kArchiveBadData,
         {}},
        {"truncated last volume",
         {{.name = "a.bin", .data = big}},
         {.volumeSize = 65536},
         truncate,
         ld::kArchiveBadData,
         {}},
        {"truncated single archive", {{.name = "a.bin", .data = big}}, {}, truncate, ld::kArchiveBadData, {}},
        {"dot-dot name",
         {{.name = "ok.txt", .data = "x"}, {.name = "../escaped", .data = "x"}},
         {},
         nullptr,
         ld::kArchiveCreateError,
         {}},
        {"dot-dot inside a name", {{.name = "a/../../escaped", .data = "x"}}, {}, nullptr, ld::kArchiveCreateError, {}},
        {"absolute name", {{.name = m_dir / "escaped", .data = "x"}}, {}, nullptr, ld::kArchiveCreateError, {}},
        {"drive letter", {{.name = "C:/escaped", .data = "x"}}, {}, nullptr, ld::kArchiveCreateError, {}},
        {"not an archive",
         {{.name = "a", .data = "a"}},
         {},
         [](const std::vector<std::string>& v) { ldtest::WriteFile(v[0], "PK\x03\x04 this is no rar"); },
         ld::kArchiveBadArchive,
         {}},
    };
    // pkg/ and out/ are cleared for every case so files from an earlier case can't satisfy or
    // upset a later one. out/ is recreated because ExpectNothingOutside iterates it.
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(m_dir / "pkg");
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        const std::vector<std::string> volumes = Write(c.entries, c.options);
        if (c.damage) c.damage(volumes);
        uint64_t progressSum = 0;
        // The callback adds up every chunk reported and always returns true, so no case is
        // cancelled.
        const ld::ArchiveOutcome outcome = ld::ExtractArchive(Dest(), volumes[0], [&](uint64_t chunk) {
            progressSum += chunk;
            return true;
        });
        EXPECT_EQ(outcome.result, c.expected) << outcome.message;
        EXPECT_FALSE(outcome.cancelled);
        // A message is expected exactly when the result is not kArchiveOk.
        EXPECT_EQ(outcome.message.empty(), c.expected == ld::kArchiveOk) << outcome.message;
        ExpectNothingOutside();
        uint64_t total = 0;
        // Listing runs for every case but is checked only for good archives. There the listed
        // total must equal the extraction progress sum; for "single" that is 5 + 300000 + 0 bytes.
        const ld::ArchiveOutcome listed = ld::ListArchive(volumes[0], nullptr, &total);
        if (c.expected == ld::kArchiveOk) {
            EXPECT_EQ(listed.result, ld::kArchiveOk) << listed.message;
            EXPECT_EQ(total, progressSum);
        }
        for (const auto& [name, contents] : c.files) {
            // EXPECT_TRUE with a streamed name reports a mismatch by entry name instead of
            // printing contents up to 300000 bytes long.
            EXPECT_TRUE(ldtest::ReadFile(Dest() + "/" + name) == contents) << name;
        }
        // bad.bin and s.txt are the names carrying a wrong CRC or the encrypted flag in the table.
        if (c.expected == ld::kArchiveBadData || c.expected == ld::kArchiveBadArchive) {
            // Damaged entries are not left behind looking like good ones.
            EXPECT_FALSE(fs::exists(Dest() + "/bad.bin"));
            EXPECT_FALSE(fs::exists(Dest() + "/s.txt"));
        }
    }
}

// ListArchive must give the same verdict extraction would, and it must sum only file data. In
// "sizes summed", 5 + 2 = 7, and the directory adds nothing.
TEST_F(ArchiveExtractorTest, ListingRefusesWhatExtractionWouldRefuse) {
    struct {
        const char* label;
        std::vector<CRarEntry> entries;
        int expected;
        uint64_t total;
    } cases[] = {
        {"sizes summed",
         {{.name = "d", .directory = true}, {.name = "d/a", .data = "12345"}, {.name = "b", .data = "xy"}},
         ld::kArchiveOk,
         7},
        {"encrypted", {{.name = "a", .data = "x", .encryptedFlag = true}}, ld::kArchiveBadData, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(m_dir / "pkg");
        const std::vector<std::string> volumes = Write(c.entries);
        // Starting at 99 shows that a successful listing overwrites the total instead of adding to
        // it.
        uint64_t total = 99;
        const ld::ArchiveOutcome outcome = ld::ListArchive(volumes[0], nullptr, &total);
        EXPECT_EQ(outcome.result, c.expected) << outcome.message;
        if (c.expected == ld::kArchiveOk) {
            EXPECT_EQ(total, c.total);
        }
    }
    uint64_t total = 0;
    // A missing archive, an empty archive path and an empty destination each fail at opening.
    EXPECT_EQ(ld::ListArchive(m_dir / "nothing.rar", nullptr, &total).result, ld::kArchiveOpenError);
    EXPECT_EQ(ld::ListArchive("", nullptr, &total).result, ld::kArchiveOpenError);
    EXPECT_EQ(ld::ExtractArchive("", Package(), nullptr).result, ld::kArchiveOpenError);
}

TEST_F(ArchiveExtractorTest, FindsTheSetFromAnyVolumeAndOldStyleNames) {
    const std::string big = Pattern(200000, 3);
    std::vector<std::string> volumes = Write({{.name = "a.bin", .data = big}}, {.volumeSize = 65536});
    // A 200000-byte file split at 65536 bytes gives several volumes, so volumes[1] is a later
    // volume and not the first.
    ASSERT_GE(volumes.size(), 3u);
    // Given a later volume, the set is still read from its first.
    ld::ArchiveOutcome outcome = ld::ExtractArchive(Dest(), volumes[1], nullptr);
    EXPECT_EQ(outcome.result, ld::kArchiveOk) << outcome.message;
    EXPECT_TRUE(ldtest::ReadFile(Dest() + "/a.bin") == big);

    // The same set with old-style numbering: NAME.rar, NAME.r00, NAME.r01, ...
    fs::remove_all(m_dir / "out");
    for (size_t i = 0; i < volumes.size(); ++i) {
        // Clearing kRarMainNewNumbering in each volume's main header makes the set old-style.
        // Files are then renamed to match: i = 0 becomes old.rar, i = 1 old.r00, i = 2 old.r01.
        // The suffix computed for i = 0 is never used.
        PatchHeader(volumes[i], kMainAt, [](std::string& block) { block[3] &= ~ld::kRarMainNewNumbering; });
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "r%02zu", i - 1);
        fs::rename(volumes[i], m_dir / "pkg/old." + (i == 0 ? std::string("rar") : std::string(suffix)));
    }
    outcome = ld::ExtractArchive(Dest(), m_dir / "pkg/old.rar", nullptr);
    EXPECT_EQ(outcome.result, ld::kArchiveOk) << outcome.message;
    EXPECT_TRUE(ldtest::ReadFile(Dest() + "/a.bin") == big);
    // Removing old.r00 removes the second volume, so the old-style set is incomplete.
    fs::remove(m_dir / "pkg/old.r00");
    EXPECT_EQ(ld::ExtractArchive(Dest(), m_dir / "pkg/old.rar", nullptr).result, ld::kArchiveBadArchive);
}

TEST_F(ArchiveExtractorTest, ModesAndLinks) {
    struct {
        const char* label;
        const char* name;
        const char* data;
        // A nonzero value is patched into the entry with MakeUnixEntry, so the entry's data
        // becomes a link target when the mode is a link type.
        uint32_t unixMode; // 0 keeps the Windows entry
        int expected;
        // Zero marks a link case, checked with lstat instead of a permission compare.
        mode_t mode; // of the file made, for regular files
    } cases[] = {
        {"plain file", "data.txt", "x", 0, ld::kArchiveOk, 0644},
        {"shell script by name", "start.sh", "#!/bin/sh\n", 0, ld::kArchiveOk, 0755},
        {"executable bit", "game",
         "\x7f"
         "ELF",
         0100755, ld::kArchiveOk, 0755},
        {"link inside", "dir/link", "../data.txt", 0120777, ld::kArchiveOk, 0},
        {"link outside", "dir/link", "../../escaped", 0120777, ld::kArchiveCreateError, 0},
        {"absolute link", "link", "/etc/passwd", 0120777, ld::kArchiveCreateError, 0},
    };
    // Expected modes: a Windows-host entry gets 0644, or 0755 if its name ends in .sh. A Unix
    // entry with mode 0100755 keeps 0755. "link inside" resolves from dest/dir to dest/data.txt
    // and may dangle; "link outside" climbs one level above dest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(m_dir / "pkg");
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        const std::vector<std::string> volumes = Write({{.name = c.name, .data = c.data}});
        if (c.unixMode != 0) MakeUnixEntry(volumes[0], c.unixMode);
        const ld::ArchiveOutcome outcome = ld::ExtractArchive(Dest(), volumes[0], nullptr);
        EXPECT_EQ(outcome.result, c.expected) << outcome.message;
        ExpectNothingOutside();
        const std::string made = Dest() + "/" + c.name;
        struct stat st {};
        if (c.expected != ld::kArchiveOk) {
            // For a refused entry, nothing at all may exist at its name, not even a dangling link.
            EXPECT_NE(lstat(made.c_str(), &st), 0);
        } else if (c.mode == 0) {
            // lstat inspects the link itself, so a link whose target does not exist still passes.
            ASSERT_EQ(lstat(made.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fs::read_symlink(made).string(), c.data);
        } else {
            ASSERT_EQ(stat(made.c_str(), &st), 0);
            // Only permission bits are compared; the file-type bits are masked off.
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
    }
}

// The destination already holds a link to a folder outside it, and a link named like an archive
// file. file.txt must replace its link without following it. Game/x must not be written through
// the linked folder, which is what makes the result a create error.
TEST_F(ArchiveExtractorTest, NeverWritesThroughALinkAlreadyInTheDestination) {
    fs::create_directories(Dest());
    fs::create_directories(m_dir / "out/elsewhere");
    fs::create_directory_symlink(m_dir / "out/elsewhere", Dest() + "/Game");
    fs::create_symlink(m_dir / "out/elsewhere/target", Dest() + "/file.txt");
    const std::vector<std::string> volumes =
        Write({{.name = "file.txt", .data = "new"}, {.name = "Game/x", .data = "x"}});
    const ld::ArchiveOutcome outcome = ld::ExtractArchive(Dest(), volumes[0], nullptr);
    EXPECT_EQ(outcome.result, ld::kArchiveCreateError) << outcome.message;
    // The old link was replaced by the file, not followed.
    EXPECT_FALSE(fs::exists(m_dir / "out/elsewhere/target"));
    EXPECT_FALSE(fs::is_symlink(Dest() + "/file.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "out/elsewhere/x"));
}

TEST_F(ArchiveExtractorTest, FullDiskIsAWriteError) {
    // 3 << 20 is 3145728 bytes of data against a limit of 1 << 20, 1048576 bytes, so writing must
    // fail partway.
    const std::vector<std::string> volumes = Write({{.name = "big.bin", .data = Pattern(3 << 20, 4)}});
    ld::ArchiveOutcome outcome;
    {
        ldtest::CFileSizeLimit limit(1 << 20);
        outcome = ld::ExtractArchive(Dest(), volumes[0], nullptr);
    }
    EXPECT_EQ(outcome.result, ld::kArchiveWriteError) << outcome.message;
    // A partly written file must not be left behind looking complete.
    EXPECT_FALSE(fs::exists(Dest() + "/big.bin"));
}

TEST_F(ArchiveExtractorTest, ProgressCanCancel) {
    const std::vector<std::string> volumes =
        Write({{.name = "a.bin", .data = Pattern(3 << 20, 5)}, {.name = "b.bin", .data = "later"}});
    int calls = 0;
    // The first call gets true and the second false (calls reaches 2), so extraction stops inside
    // a.bin. The 3 MiB size makes sure there is more than one progress call.
    const ld::ArchiveOutcome outcome = ld::ExtractArchive(Dest(), volumes[0], [&](uint64_t) { return ++calls < 2; });
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(fs::exists(Dest() + "/b.bin"));

    uint64_t total = 0;
    // The listing callback takes no arguments; returning true marks the outcome cancelled. That is
    // the opposite sense from the extraction callback above.
    const ld::ArchiveOutcome listed = ld::ListArchive(
        volumes[0], [] { return true; }, &total);
    EXPECT_TRUE(listed.cancelled);
}

// Both separators split names, and empty and "." components are dropped. Any ".." component is
// refused, even "a/.." which stays inside. Leading separators and drive letters are refused. "..a"
// and "b.." pass because only a whole ".." component counts. A name with no components left, such
// as "" or ".", is refused.
TEST(ArchivePathTest, SplitsNamesAndRefusesEscapes) {
    struct {
        const char* name;
        bool ok;
        std::vector<std::string> parts;
    } cases[] = {
        {"a/b.txt", true, {"a", "b.txt"}},
        {"a\\b\\c", true, {"a", "b", "c"}},
        {"./a//b/", true, {"a", "b"}},
        {"..a/b..", true, {"..a", "b.."}},
        {"", false, {}},
        {".", false, {}},
        {"../a", false, {}},
        {"a/../../b", false, {}},
        {"a/..", false, {}},
        {"a\\..\\b", false, {}},
        {"/etc/passwd", false, {}},
        {"\\share\\x", false, {}},
        {"C:\\Windows", false, {}},
        {"c:x", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(ld::SplitArchivePath(c.name, &parts), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(parts, c.parts) << c.name;
        }
    }
}

// Targets resolve from the link's folder, which is the link path minus its last part. For
// {"a","b","link"}, "../../c/./d" climbs from a/b to the root and ends at c/d, inside.
// "x/../../.." from a goes to x, back to a, up to the root, then above it. Empty and absolute
// targets are refused.
TEST(ArchivePathTest, LinkTargets) {
    struct {
        std::vector<std::string> link;
        const char* target;
        bool inside;
    } cases[] = {
        {{"a", "link"}, "b", true},     {{"a", "link"}, "../b", true}, {{"a", "link"}, "../../b", false},
        {{"link"}, "..", false},        {{"link"}, ".", true},         {{"a", "b", "link"}, "../../c/./d", true},
        {{"a", "link"}, "/abs", false}, {{"a", "link"}, "", false},    {{"a", "link"}, "x/../../..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ld::IsLinkTargetInside(c.link, c.target), c.inside) << c.target;
}

} // namespace
