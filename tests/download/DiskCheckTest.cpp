// The disk check before a package file is created: free space, the 4 GiB limit of FAT file
// systems, and which other volume is offered instead.
#include "download/DiskCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DiskFakes.h"

namespace ld {
namespace {

using ldtest::CFakePrompt;
using ldtest::CFakeVolumes;
using ldtest::kGiB;
using ldtest::kMiB;
using ldtest::kReadOnlyVolume;
using ldtest::kRemovableVolume;
using ldtest::kUsbVolume;

// The folder the fake volume source reports as the default; the case "home volume offered as the
// default folder" expects it as the new setup dir.
const std::string kDefaultSetupDir = "/home/u/Games/LDSoft/";

// A plain volume unless flags mark it as USB, removable or read-only.
VolumeInfo Volume(const std::string& mount, const std::string& fsType, int64_t freeBytes,
                  int flags = ldtest::kPlainVolume) {
    return ldtest::MakeVolume(mount, fsType, freeBytes, flags);
}

const std::string kHomePath = "/home/u/Games/LDSoft/Games/1001/pkg.rar";
const std::string kFatPath = "/mnt/fat/LDSoft/Games/1001/pkg.rar";

// A machine whose best place for big files is /mnt/data; the USB, removable and read-only
// disks have more room but must never be offered, nor the FAT one.
std::vector<VolumeInfo> Machine(int64_t homeFree, int64_t dataFree) {
    // Only /home and /mnt/data change between cases; / has 10 GiB, and the FAT, USB, removable and
    // read-only volumes, though larger, are never chosen.
    return {Volume("/", "ext4", 10 * kGiB),
            Volume("/home", "ext4", homeFree),
            Volume("/mnt/fat", "vfat", 900 * kGiB),
            Volume("/mnt/data", "xfs", dataFree),
            Volume("/media/u/stick", "ext4", 800 * kGiB, kUsbVolume),
            Volume("/media/u/card", "exfat", 700 * kGiB, kRemovableVolume),
            Volume("/mnt/backup", "ext4", 600 * kGiB, kReadOnlyVolume)};
}

struct CCase {
    const char* name;
    std::string path;
    int64_t size;
    std::vector<VolumeInfo> volumes;
    bool answer;
    const char* question; // nullptr: no question is asked
    EDiskCheck outcome;
    const char* newSetupDir;
    // The cases expect 8 when space is short and 9 for the FAT size limit, and 0 when the check
    // goes on or moves.
    int errorKind;
    // Text handed back when the refusal comes without a question; empty in every other case.
    const char* notice;
};

TEST(DiskCheck, DecidesFromSpaceAndFileSystem) {
    // Traces: 3 GiB on /home with 2 GiB free asks once about /mnt/data (80 GiB) and moves there on
    // yes. 90 GiB exceeds every allowed volume, so no question is asked and the refusal carries a
    // notice. The 50 GiB FAT case refuses too, since /home has 20 and /mnt/data 30. A relative
    // path on no known volume goes on without asking.
    const CCase cases[] = {
        {"enough space", kHomePath, 3 * kGiB, Machine(20 * kGiB, 80 * kGiB), true, nullptr, EDiskCheck::kGoOn, "", 0,
         ""},
        {"exactly the free bytes", kHomePath, 20 * kGiB, Machine(20 * kGiB, 80 * kGiB), true, nullptr,
         EDiskCheck::kGoOn, "", 0, ""},
        {"too little space, yes", kHomePath, 3 * kGiB, Machine(2 * kGiB, 80 * kGiB), true,
         "游戏安装目录所在分区(/home)的可用空间不够3G！\r\n是否将目录设置到 /mnt/data/LDSoft/？\r\n",
         EDiskCheck::kMoved, "/mnt/data/LDSoft/", 0, ""},
        {"too little space, no", kHomePath, 3 * kGiB + 300 * kMiB, Machine(2 * kGiB, 80 * kGiB), false,
         "游戏安装目录所在分区(/home)的可用空间不够3.2G！\r\n是否将目录设置到 /mnt/data/LDSoft/？\r\n",
         EDiskCheck::kRefused, "", 8, ""},
        {"too little space anywhere", kHomePath, 90 * kGiB, Machine(2 * kGiB, 80 * kGiB), true, nullptr,
         EDiskCheck::kRefused, "", 8,
         "游戏安装目录所在分区(/home)的可用空间不够90G！\r\n请释放部分空间或设置到空间更大的分区。"},
        {"4 GiB on vfat, yes", kFatPath, kLargeFileBytes, Machine(20 * kGiB, 80 * kGiB), true,
         "游戏安装目录所在分区(/mnt/fat)不支持4G以上的文件！\r\n是否将目录设置到 /mnt/data/LDSoft/？\r\n",
         EDiskCheck::kMoved, "/mnt/data/LDSoft/", 0, ""},
        {"4 GiB on vfat, no", kFatPath, kLargeFileBytes, Machine(20 * kGiB, 80 * kGiB), false,
         "游戏安装目录所在分区(/mnt/fat)不支持4G以上的文件！\r\n是否将目录设置到 /mnt/data/LDSoft/？\r\n",
         EDiskCheck::kRefused, "", 9, ""},
        {"one byte under 4 GiB on vfat", kFatPath, kLargeFileBytes - 1, Machine(20 * kGiB, 80 * kGiB), true, nullptr,
         EDiskCheck::kGoOn, "", 0, ""},
        {"home volume offered as the default folder", kFatPath, 5 * kGiB, Machine(90 * kGiB, 80 * kGiB), true,
         "游戏安装目录所在分区(/mnt/fat)不支持4G以上的文件！\r\n是否将目录设置到 /home/u/Games/LDSoft/？\r\n",
         EDiskCheck::kMoved, "/home/u/Games/LDSoft/", 0, ""},
        {"4 GiB with only USB, removable, read-only room", kFatPath, 50 * kGiB, Machine(20 * kGiB, 30 * kGiB), true,
         nullptr, EDiskCheck::kRefused, "", 9,
         "游戏安装目录所在分区(/mnt/fat)不支持4G以上的文件！\r\n请将安装目录设置到NTFS格式的分区。"},
        {"unknown volume goes on",
         "relative/pkg.rar",
         900 * kGiB,
         {Volume("/home", "ext4", 0)},
         false,
         nullptr,
         EDiskCheck::kGoOn,
         "",
         0,
         ""},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes for each case, so one case's questions never count in the next.
        CFakeVolumes volumes(c.volumes, kDefaultSetupDir);
        CFakePrompt prompt(c.answer);
        DiskCheckResult result = CheckDisk(c.path, c.size, prompt, volumes);
        const std::vector<std::string> questions = prompt.Questions();
        // At most one question, with a single fixed caption.
        if (c.question) {
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0], c.question);
            EXPECT_EQ(prompt.Captions(), std::vector<std::string>{"提示"});
        } else {
            EXPECT_TRUE(questions.empty());
        }
        // The check hands its notice back to the caller instead of showing it.
        EXPECT_TRUE(prompt.Notices().empty());
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.newSetupDir, c.newSetupDir);
        EXPECT_EQ(result.errorKind, c.errorKind);
        EXPECT_EQ(result.notice, c.notice);
    }
}

TEST(DiskCheck, BestVolumeSkipsUnsuitableDisksAndKeepsTheFirstOnATie) {
    std::vector<VolumeInfo> volumes = {Volume("/a", "ext4", 50 * kGiB),
                                       Volume("/b", "btrfs", 50 * kGiB),
                                       Volume("/c", "ext4", 90 * kGiB, kUsbVolume),
                                       Volume("/d", "ext4", 90 * kGiB, kRemovableVolume),
                                       Volume("/e", "msdos", 90 * kGiB),
                                       Volume("/f", "ext4", 90 * kGiB, kReadOnlyVolume)};
    VolumeInfo best;
    // Of the six, only /a and /b qualify; both have 50 GiB, and /a is kept because it comes first.
    ASSERT_TRUE(FindBestVolume(volumes, 10 * kGiB, &best));
    EXPECT_EQ(best.mountPoint, "/a");
    // The minimum must be exceeded, not just met.
    EXPECT_FALSE(FindBestVolume(volumes, 50 * kGiB, &best));
    // A volume without a free byte is never taken, even for a minimum of 0.
    EXPECT_FALSE(FindBestVolume({Volume("/z", "ext4", 0)}, 0, &best));
}

TEST(DiskCheck, FormatsSizesInTenthsOfGigabytesAndSmallOnesInMegabytes) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {{0, "0K"},
                 {1, "1K"},
                 {500 * 1024 + 1, "501K"},
                 {17 * kMiB + 54321, "17M"},
                 {102 * kMiB, "102M"},
                 {103 * kMiB, "0.1G"},
                 {1075 * kMiB, "1G"},
                 {1127 * kMiB, "1.1G"},
                 {2047 * kMiB, "1.9G"},
                 {4 * kGiB, "4G"},
                 {1500 * kGiB, "1500G"}};
    // 0 gives 0K and 500 KiB + 1 byte gives 501K, so kilobytes round up. 103 MiB is the first to
    // reach a tenth of a GiB (0.1006) while 102 MiB (0.0996) stays in megabytes. 2047 MiB gives
    // 1.9G and 1075 MiB gives 1G, so tenths are cut off, not rounded, and a zero tenth is left
    // out.
    for (const auto& c : cases)
        EXPECT_EQ(FormatSizeG(c.bytes), c.text) << c.bytes;
}

TEST(DiskCheck, SystemSourceSizesTheVolumeOfAFolderNotYetCreated) {
    auto source = MakeSystemVolumeSource();
    VolumeInfo volume;
    // The folder does not exist, yet the system source resolves it to the root mount, so a setup
    // folder can be checked before it is created.
    ASSERT_TRUE(source->VolumeOf("/no-such-folder-here/Games/1/pkg.rar", &volume));
    EXPECT_EQ(volume.mountPoint, "/");
    EXPECT_GT(volume.totalBytes, 0);
}

} // namespace
} // namespace ld
