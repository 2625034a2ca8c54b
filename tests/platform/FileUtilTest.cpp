#include "platform/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/FileSizeLimit.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"

namespace ld {
namespace {

TEST(FileUtil, AtomicWriteReplacesWholeFileAndKeepsMode) {
    ldtest::CTempDir tmp;
    std::string path = tmp / "f.cfg";
    ASSERT_TRUE(WriteFileAtomic(path, std::string("first\0bytes", 11)));
    std::string read;
    ASSERT_TRUE(ReadWholeFile(path, read));
    EXPECT_EQ(read, std::string("first\0bytes", 11));

    chmod(path.c_str(), 0600);
    ASSERT_TRUE(WriteFileAtomic(path, "second"));
    EXPECT_EQ(ldtest::ReadFile(path), "second");
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);
}

// A folder the writer may not write in: the write fails, the old file stays whole and no
// temporary is left beside it. Root writes anywhere, so a test run as root writes as nobody.
TEST(FileUtil, FailedWriteLeavesTheOldFile) {
    ldtest::CSharedTempDir tmp;
    ASSERT_TRUE(tmp.Ok());
    std::string path = tmp / "f.cfg";
    ldtest::WriteFile(path, "good");
    chmod(tmp.Path().c_str(), 0555);
    EXPECT_EQ(ldtest::RunUnprivileged([&] { return WriteFileAtomic(path, "new") ? 1 : 0; }), 0)
        << "the write into a read-only folder was reported as done";
    chmod(tmp.Path().c_str(), 0755);
    EXPECT_EQ(ldtest::ReadFile(path), "good");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);
}

TEST(FileUtil, FullDiskFailsWithoutTouchingTheTarget) {
    ldtest::CTempDir tmp;
    std::string path = tmp / "f.cfg";
    ldtest::WriteFile(path, "good");
    bool ok;
    {
        ldtest::CFileSizeLimit full(4096);
        ok = WriteFileAtomic(path, std::string(100000, 'x'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(ldtest::ReadFile(path), "good");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);

    EXPECT_FALSE(WriteFileAtomic(tmp / "missing/f.cfg", "x"));
}

// The kept name holds the whole earlier file, survives the next atomic write of the original, and
// is replaced whole by the next keep; nothing else is left in the folder.
TEST(FileUtil, KeepFileAsKeepsTheCurrentGenerationUnderAnotherName) {
    ldtest::CTempDir tmp;
    const std::string path = tmp / "Games.dat";
    const std::string keep = tmp / "Games.dat.last";
    ASSERT_TRUE(WriteFileAtomic(path, "one"));
    ASSERT_TRUE(KeepFileAs(path, keep));
    ASSERT_TRUE(WriteFileAtomic(path, "two"));
    EXPECT_EQ(ldtest::ReadFile(keep), "one");
    EXPECT_EQ(ldtest::ReadFile(path), "two");
    ASSERT_TRUE(KeepFileAs(path, keep));
    ASSERT_TRUE(WriteFileAtomic(path, "three"));
    EXPECT_EQ(ldtest::ReadFile(keep), "two");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 2);

    // Nothing to keep: the earlier copy stays as it was.
    EXPECT_FALSE(KeepFileAs(tmp / "missing", keep));
    EXPECT_EQ(ldtest::ReadFile(keep), "two");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 2);
}

TEST(FileUtil, ReadAndNames) {
    ldtest::CTempDir tmp;
    std::string out = "stale";
    EXPECT_FALSE(ReadWholeFile(tmp / "nope", out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(IsDirectory(tmp.Path()));
    EXPECT_FALSE(FileExists(tmp.Path()));
    EXPECT_EQ(BaseName("/a/b/c.dmp"), "c.dmp");
    EXPECT_EQ(BaseName("c.dmp"), "c.dmp");
    EXPECT_EQ(BaseName("/a/"), "");
}

} // namespace
} // namespace ld
