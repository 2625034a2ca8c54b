// Archives whose links try to lead the unpacking, or what it unpacked, out of the destination.
// RAR 5 is used because it carries symbolic and hard links as such (a redirection record), which
// is how libarchive hands them to the extractor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/ArchiveExtractor.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

enum class EKind { kFile, kFolder, kSymlink, kHardLink };

struct CEntry {
    std::string name;
    EKind kind = EKind::kFile;
    std::string text; // the contents of a file, the target of a link
};

std::string Vint(uint64_t value) {
    std::string out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

std::string Le32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

uint32_t Crc(const std::string& bytes) {
    return crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
}

// A RAR 5 block: CRC-32 of what follows, the header size, then the header's fields.
std::string Block(const std::string& fields) {
    const std::string sized = Vint(fields.size()) + fields;
    return Le32(Crc(sized)) + sized;
}

// One stored entry of a Unix host; links carry their target in a redirection record (type 1 a
// symbolic link, 4 a hard link to an earlier entry).
std::string FileBlock(const CEntry& e) {
    const bool link = e.kind == EKind::kSymlink || e.kind == EKind::kHardLink;
    const std::string data = e.kind == EKind::kFile ? e.text : "";
    std::string extra;
    if (link) {
        const std::string record =
            Vint(5) + Vint(e.kind == EKind::kSymlink ? 1 : 4) + Vint(0) + Vint(e.text.size()) + e.text;
        extra = Vint(record.size()) + record;
    }
    const uint32_t mode = e.kind == EKind::kFolder ? 040755 : e.kind == EKind::kSymlink ? 0120777 : 0100644;
    // libarchive wants a data area on every entry, if only an empty one.
    std::string fields = Vint(2) + Vint((link ? 1 : 0) | 2);
    if (link) fields += Vint(extra.size());
    fields += Vint(data.size());
    fields += Vint(e.kind == EKind::kFolder ? 1 : 4) + Vint(data.size()) + Vint(mode);
    if (e.kind != EKind::kFolder) fields += Le32(Crc(data));
    fields += Vint(0) + Vint(1) + Vint(e.name.size()) + e.name + extra;
    return Block(fields) + data;
}

std::string Rar5Archive(const std::vector<CEntry>& entries) {
    std::string out = std::string("Rar!\x1a\x07\x01\x00", 8) + Block(Vint(1) + Vint(0) + Vint(0));
    for (const CEntry& e : entries)
        out += FileBlock(e);
    return out + Block(Vint(5) + Vint(0) + Vint(0));
}

CEntry File(std::string name, std::string data = "data") {
    return {std::move(name), EKind::kFile, std::move(data)};
}
CEntry Folder(std::string name) {
    return {std::move(name), EKind::kFolder, ""};
}
CEntry Symlink(std::string name, std::string target) {
    return {std::move(name), EKind::kSymlink, std::move(target)};
}
CEntry HardLink(std::string name, std::string target) {
    return {std::move(name), EKind::kHardLink, std::move(target)};
}

// The destination sits beside a sentinel folder holding one file, which nothing may change, link
// to or add to.
class ArchiveLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Sentinel());
        ldtest::WriteFile(Sentinel() + "/secret", "secret");
    }

    std::string Dest() const { return m_dir / "dest"; }
    std::string Sentinel() const { return m_dir / "sentinel"; }

    ld::ArchiveOutcome Extract(const std::vector<CEntry>& entries) {
        ldtest::WriteFile(m_dir / "game.rar", Rar5Archive(entries));
        return ld::ExtractArchive(Dest(), m_dir / "game.rar", nullptr);
    }

    void ExpectSentinelUntouched() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(Sentinel()))
            names.push_back(item.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"secret"});
        struct stat st {};
        ASSERT_EQ(stat((Sentinel() + "/secret").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "the file outside was hard-linked";
        EXPECT_EQ(ldtest::ReadFile(Sentinel() + "/secret"), "secret");
        std::vector<std::string> top;
        for (const auto& item : fs::directory_iterator(m_dir.Path()))
            top.push_back(item.path().filename());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"dest", "game.rar", "sentinel"}));
    }

    // Links in the destination that resolve outside it, apart from `planted` (made by the test).
    std::vector<std::string> LinksLeadingOut(const std::string& planted) const {
        std::vector<std::string> out;
        const fs::path root = fs::canonical(Dest());
        for (const auto& item : fs::recursive_directory_iterator(Dest())) {
            if (!item.is_symlink() || item.path().filename() == planted) continue;
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(item.path(), ec);
            if (ec) continue; // a loop leads nowhere
            const std::string relative = resolved.lexically_relative(root).string();
            if (relative.empty() || relative.starts_with("..")) out.push_back(item.path());
        }
        return out;
    }

    ldtest::CTempDir m_dir;
};

TEST_F(ArchiveLinksTest, LinksAreJudgedByWhereTheyResolve) {
    struct CCase {
        const char* label;
        std::vector<CEntry> entries;
        bool accepted;
        // Run before extraction, to leave a link on the disk as an earlier install might have.
        std::function<void(const std::string& dest, const std::string& sentinel)> prepare;
    };
    const std::string outside = Sentinel();
    const std::vector<CCase> cases = {
        {"single escaping link", {Symlink("esc", "../sentinel"), File("esc/new")}, false, nullptr},
        {"chain: a link to the folder, then up through it",
         {Symlink("d", "."), Symlink("esc", "d/.."), File("esc/sentinel/new")},
         false,
         nullptr},
        {"three-link chain",
         {Folder("a"), Symlink("a/up", ".."), Symlink("b", "a/up/a/up"), Symlink("c", "b/../sentinel")},
         false,
         nullptr},
        {"chain made in the other order: the climb comes first",
         {Symlink("esc", "later/../sentinel"), Symlink("later", ".")},
         false,
         nullptr},
        {"a followed link changed afterwards",
         {Folder("x/y"), Symlink("d", "x/y"), Symlink("esc", "d/../../sentinel"), Symlink("d", ".")},
         false,
         nullptr},
        {"climb after a file that a link then replaces",
         {File("f"), Symlink("esc", "f/../sentinel"), Symlink("f", ".")},
         false,
         nullptr},
        {"absolute target", {Symlink("abs", outside)}, false, nullptr},
        {"link to a link outside already on the disk",
         {Symlink("via", "old/secret")},
         false,
         [](const std::string& dest, const std::string& sentinel) {
             fs::create_directories(dest);
             fs::create_directory_symlink(sentinel, dest + "/old");
         }},
        {"loop of links", {Symlink("a", "b"), Symlink("b", "a"), Symlink("c", "a/x")}, false, nullptr},
        {"hard link through a linked folder",
         {Folder("real"), File("real/f"), Symlink("d", "real"), HardLink("h", "d/f")},
         false,
         nullptr},
        {"hard link through a linked folder outside",
         {HardLink("h", "old/secret")},
         false,
         [](const std::string& dest, const std::string& sentinel) {
             fs::create_directories(dest);
             fs::create_directory_symlink(sentinel, dest + "/old");
         }},
        {"hard link to a link, which then leads elsewhere",
         {Folder("a/b"), Symlink("a/b/l", "../sentinel"), HardLink("h", "a/b/l")},
         false,
         nullptr},
        {"entry written through a linked folder", {Folder("real"), Symlink("d", "real"), File("d/x")}, false, nullptr},
        {"harmless links inside",
         {Folder("lib"), File("lib/libx.so.1", "library"), Symlink("lib/libx.so", "libx.so.1"), Folder("bin"),
          Symlink("bin/lib", "../lib"), Symlink("bin/game", "lib/libx.so"), Symlink("up", "bin/../lib/./libx.so"),
          Symlink("dangling", "later/file"), HardLink("copy", "lib/libx.so.1")},
         true,
         nullptr},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Dest());
        if (c.prepare) c.prepare(Dest(), Sentinel());
        const ld::ArchiveOutcome outcome = Extract(c.entries);
        if (c.accepted) {
            EXPECT_EQ(outcome.result, ld::kArchiveOk) << outcome.message;
        } else {
            EXPECT_EQ(outcome.result, ld::kArchiveCreateError) << outcome.message;
            EXPECT_FALSE(outcome.message.empty());
        }
        ExpectSentinelUntouched();
        EXPECT_EQ(LinksLeadingOut("old"), std::vector<std::string>{});
    }
    // The harmless links, the last case, still lead where they should.
    EXPECT_EQ(ldtest::ReadFile(Dest() + "/bin/game"), "library");
    EXPECT_EQ(ldtest::ReadFile(Dest() + "/up"), "library");
    EXPECT_EQ(ldtest::ReadFile(Dest() + "/copy"), "library");
}

TEST_F(ArchiveLinksTest, TheSameLinksAgainReplaceTheirOldSelves) {
    // Unpacking a package over its earlier copy meets every link it makes already on the disk.
    const std::vector<CEntry> entries = {Folder("x/y"), Symlink("d", "x/y"), Symlink("up", "d/.."), File("x/y/f", "f")};
    for (int pass = 0; pass < 2; ++pass) {
        const ld::ArchiveOutcome outcome = Extract(entries);
        EXPECT_EQ(outcome.result, ld::kArchiveOk) << "pass " << pass << ": " << outcome.message;
    }
    EXPECT_EQ(ldtest::ReadFile(Dest() + "/up/y/f"), "f");
    ExpectSentinelUntouched();
}

} // namespace
