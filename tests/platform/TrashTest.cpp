#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/FileUtil.h"
#include "support/TempDir.h"

namespace ld {
namespace {

namespace fs = std::filesystem;

// Gives the test a trash folder of its own through XDG_DATA_HOME.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
    }
    void TearDown() override {
        if (m_old)
            setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    std::string TrashDir() const { return m_home / "data/Trash"; }

    ldtest::CTempDir m_home;
    ldtest::CTempDir m_files;
    std::optional<std::string> m_old;
};

TEST_F(Trash, FoldersAndFilesGoToTheHomeTrashWithTheirInfo) {
    EXPECT_EQ(HomeTrashDir(), TrashDir());
    const std::string game = m_files / "Games/12 游戏%/";
    fs::create_directories(game + "sub");
    ldtest::WriteFile(game + "sub/data.bin", "bytes");
    std::string used;
    ASSERT_EQ(MoveToTrash(game, &used), ETrashResult::kTrashed);
    EXPECT_EQ(used, TrashDir());
    EXPECT_FALSE(fs::exists(game));
    EXPECT_EQ(ldtest::ReadFile(TrashDir() + "/files/12 游戏%/sub/data.bin"), "bytes");
    std::string info = ldtest::ReadFile(TrashDir() + "/info/12 游戏%.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + m_files / "Games/12%20%E6%B8%B8%E6%88%8F%25\nDeletionDate=", 0), 0u)
        << info;
    EXPECT_EQ(info.size(), info.find("DeletionDate=") + 13 + 19 + 1); // YYYY-MM-DDThh:mm:ss\n
    EXPECT_EQ(fs::status(TrashDir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Trash, NamesTakenInTheTrashGetANumber) {
    for (int i = 0; i < 3; ++i) {
        ldtest::WriteFile(m_files / "same.txt", std::to_string(i));
        ASSERT_EQ(MoveToTrash(m_files / "same.txt"), ETrashResult::kTrashed);
    }
    EXPECT_EQ(ldtest::ReadFile(TrashDir() + "/files/same.txt"), "0");
    EXPECT_EQ(ldtest::ReadFile(TrashDir() + "/files/same.txt.2"), "1");
    EXPECT_EQ(ldtest::ReadFile(TrashDir() + "/files/same.txt.3"), "2");
    EXPECT_TRUE(FileExists(TrashDir() + "/info/same.txt.3.trashinfo"));
}

TEST_F(Trash, MissingPathsAndUnusableTrashes) {
    EXPECT_EQ(MoveToTrash(m_files / "nothing"), ETrashResult::kMissing);
    EXPECT_EQ(MoveToTrash(""), ETrashResult::kMissing);

    // A trash that cannot be created (its place is a file) leaves only deleting; the caller logs.
    fs::create_directories(m_home / "data");
    ldtest::WriteFile(TrashDir(), "not a folder");
    fs::create_directories(m_files / "g/x");
    EXPECT_EQ(MoveToTrash(m_files / "g"), ETrashResult::kDeleted);
    EXPECT_FALSE(fs::exists(m_files / "g"));
}

TEST_F(Trash, OtherFileSystemsUseTheirOwnTopDirectoryTrash) {
    // /dev/shm is a tmpfs on almost every Linux; skip where it is not another file system.
    std::string dir = "/dev/shm/ldtrash-" + std::to_string(getpid());
    std::error_code ec;
    if (!fs::create_directories(dir, ec)) GTEST_SKIP() << "no /dev/shm";
    struct stat a {
    }, b{};
    stat(dir.c_str(), &a);
    stat(TrashDir().substr(0, TrashDir().rfind('/')).c_str(), &b);
    fs::create_directories(m_home / "data");
    stat((m_home / "data").c_str(), &b);
    if (a.st_dev == b.st_dev) {
        fs::remove_all(dir);
        GTEST_SKIP() << "/dev/shm is on the home file system";
    }
    ldtest::WriteFile(dir + "/f.txt", "x");
    const std::string expected = "/dev/shm/.Trash-" + std::to_string(getuid());
    const bool trashExisted = fs::exists(expected);
    std::string used;
    ETrashResult result = MoveToTrash(dir + "/f.txt", &used);
    if (result == ETrashResult::kTrashed) {
        EXPECT_EQ(used, expected);
        std::string info = ldtest::ReadFile(used + "/info/f.txt.trashinfo");
        EXPECT_NE(info.find("Path=ldtrash-" + std::to_string(getpid()) + "/f.txt\n"), std::string::npos) << info;
        fs::remove(used + "/files/f.txt");
        fs::remove(used + "/info/f.txt.trashinfo");
    } else {
        EXPECT_EQ(result, ETrashResult::kDeleted); // a top directory we may not write to
    }
    if (!trashExisted) fs::remove_all(expected, ec);
    fs::remove_all(dir);
}

} // namespace
} // namespace ld
