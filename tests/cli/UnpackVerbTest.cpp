// `ldsoft unpack` run as users and scripts run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "rar/RarWriter.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

using CUnpackRun = ldtest::CCommandResult; // out holds stdout and stderr together

// Runs the built binary through the shell with stderr folded into stdout, so checks on out see
// messages from either stream. The arguments are pasted in as they are, which is why callers wrap
// each path in single quotes.
CUnpackRun Unpack(const std::string& args) {
    return ldtest::RunShell(std::string(LDSOFT_BIN) + " unpack " + args + " 2>&1");
}

std::vector<std::string> WriteSet(const std::string& path, const std::vector<ld::CRarEntry>& entries,
                                  const ld::CRarOptions& options = {}) {
    std::vector<std::string> volumes;
    std::string error;
    // EXPECT rather than ASSERT: a failed write is reported with its error text, and the caller
    // still gets whatever volume list was filled.
    EXPECT_TRUE(ld::WriteRar(path, entries, options, &volumes, &error)) << error;
    return volumes;
}

TEST(UnpackVerbTest, UnpacksAVolumeSetFromItsFirstVolume) {
    ldtest::CTempDir dir;
    const std::string big(200000, 'g');
    // 200000 bytes in 65536-byte volumes spread over several volumes, and startsVolume puts
    // start.sh at the head of another one; the assertion below makes sure the set has more than
    // two.
    const std::vector<std::string> volumes =
        WriteSet(dir / "game.rar",
                 {{.name = "游戏", .directory = true},
                  {.name = "游戏/game.bin", .data = big},
                  {.name = "游戏/start.sh", .data = "#!/bin/sh\n", .startsVolume = true}},
                 {.volumeSize = 65536});
    ASSERT_GT(volumes.size(), 2u);
    // Only the first volume is named; the unpacker has to find the rest of the set itself.
    const CUnpackRun run = Unpack("'" + volumes[0] + "' '" + dir / "out" + "'");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("every entry checked"), std::string::npos) << run.out;
    EXPECT_TRUE(ldtest::ReadFile(dir / "out/游戏/game.bin") == big);
    // The owner execute bit of start.sh must survive the unpack.
    EXPECT_EQ(fs::status(dir / "out/游戏/start.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(UnpackVerbTest, RefusedArchivesFailWithTheResultAndItsText) {
    ldtest::CTempDir dir;
    struct {
        const char* label;
        std::vector<ld::CRarEntry> entries;
        const char* result;
        const char* text;
    } cases[] = {
        {"bad CRC", {{.name = "a.bin", .data = "data", .wrongCrc = true}}, "archive result 12", "CRC"},
        {"escape", {{.name = "../escaped", .data = "x"}}, "archive result 16", "outside the destination"},
        {"encrypted", {{.name = "a", .data = "x", .encryptedFlag = true}}, "archive result 12", "encrypted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared before each case so the escape check below cannot see a file left by an earlier
        // case.
        fs::remove_all(dir / "out");
        const std::vector<std::string> volumes = WriteSet(dir / "bad.rar", c.entries);
        // The destination is out/dest, so the entry "../escaped" would land at out/escaped if it
        // were written; that is the path checked at the end of the loop.
        const CUnpackRun run = Unpack("'" + volumes[0] + "' '" + dir / "out/dest" + "'");
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find(c.result), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(dir / "out/escaped"));
    }
    // Bad data shows the installer's text for a damaged download.
    const CUnpackRun run = Unpack("'" + dir / "missing.rar" + "' '" + dir / "out" + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("archive result 15"), std::string::npos) << run.out;
    // A missing argument is a usage error with exit code 2, kept apart from the 1 of a refused
    // archive.
    EXPECT_EQ(Unpack("only-one-argument").exitCode, 2);
}

TEST(UnpackVerbTest, DamagedDownloadShowsTheRedownloadText) {
    ldtest::CTempDir dir;
    const std::vector<std::string> volumes =
        WriteSet(dir / "game.rar", {{.name = "a", .data = std::string(150000, 'a')}}, {.volumeSize = 65536});
    // Removing the second volume breaks the set right after its first, and the output has to name
    // volume 2.
    fs::remove(volumes[1]);
    const CUnpackRun run = Unpack("'" + volumes[0] + "' '" + dir / "out" + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("archive result 13"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("请尝试删除并重新下载"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("volume 2"), std::string::npos) << run.out;
}

} // namespace
