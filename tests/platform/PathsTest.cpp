/*
 * Checks the folder helpers: the client data folder taken from LDSOFT_DATA_DIR, the running
 * program's own folder, creation of nested folders and trailing-slash normalisation. The first
 * test relies on the test run setting LDSOFT_DATA_DIR, and it expects every entry of
 * kClientSubfolders to exist as a folder under it.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/FileUtil.h"
#include "support/TempDir.h"

namespace ld {
namespace {

TEST(Paths, ClientDataDirFollowsTheOverrideAndCreatesItsSubfolders) {
    // The variable must be set for the test run; the expected value is that variable with exactly
    // one trailing slash.
    std::string expected = WithTrailingSlash(std::getenv("LDSOFT_DATA_DIR"));
    EXPECT_EQ(ClientDataDir(), expected);
    for (const char* sub : kClientSubfolders)
        EXPECT_TRUE(IsDirectory(ClientDataDir() + sub)) << sub;
}

TEST(Paths, ProgramDirIsTheFolderOfTheRunningBinary) {
    std::string dir = ProgramDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // ProgramPath must begin with ProgramDir: for example, a binary at /x/bin/t gives /x/bin/.
    EXPECT_EQ(ProgramPath().substr(0, dir.size()), dir);
    EXPECT_TRUE(FileExists(ProgramPath()));
}

TEST(Paths, CreateFolderMakesEveryParent) {
    ldtest::CTempDir tmp;
    EXPECT_FALSE(CreateFolder(""));
    EXPECT_TRUE(CreateFolder(tmp / "a/b/c/"));
    EXPECT_TRUE(IsDirectory(tmp / "a/b/c"));
    EXPECT_TRUE(CreateFolder(tmp / "a/b/c")); // already there counts as success

    ldtest::WriteFile(tmp / "file", "x");
    // A regular file partway along the path stops creation, and an existing file at the target
    // itself does not count as an existing folder.
    EXPECT_FALSE(CreateFolder(tmp / "file/sub"));
    EXPECT_FALSE(CreateFolder(tmp / "file"));

    if (geteuid() != 0) { // root ignores permissions
        // Mode 0500 leaves tmp readable but not writable, so denied cannot be made; the mode is
        // restored so CTempDir can remove the folder.
        chmod(tmp.Path().c_str(), 0500);
        EXPECT_FALSE(CreateFolder(tmp / "denied/x"));
        chmod(tmp.Path().c_str(), 0700);
    }
}

TEST(Paths, TrailingSlashIsNormalised) {
    EXPECT_EQ(WithTrailingSlash(""), "");
    EXPECT_EQ(WithTrailingSlash("/"), "/");
    EXPECT_EQ(WithTrailingSlash("/a"), "/a/");
    // Several trailing slashes collapse to one: /a/// becomes /a/.
    EXPECT_EQ(WithTrailingSlash("/a///"), "/a/");
    EXPECT_EQ(DefaultSetupDir(), WithTrailingSlash(HomeDir()) + "Games/LDSoft/");
}

} // namespace
} // namespace ld
