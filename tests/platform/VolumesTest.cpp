#include "platform/Volumes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace {

// A mountinfo text with a root disk, a bind mount of a file, pseudo file systems, a USB stick
// whose mount point holds a blank, a loop-mounted image, btrfs subvolumes and a FAT partition.
const char* const kMountInfo = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                               "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
                               "24 22 0:5 / /dev rw - devtmpfs udev rw,size=100k\n"
                               "25 22 8:1 / /boot/efi rw,relatime shared:3 - vfat /dev/sda1 rw,fmask=0077\n"
                               "26 22 8:2 /var/lib/docker/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
                               "27 22 8:17 / /media/u/My\\040Stick ro,nosuid master:9 - exfat /dev/sdb1 ro\n"
                               "28 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                               "29 22 0:40 /@home /home rw shared:5 - btrfs /dev/nvme0n1p3 rw\n"
                               "30 22 0:41 / /run rw - tmpfs tmpfs rw\n"
                               "garbage line\n"
                               "31 22 0:42 / /mnt/net rw - nfs4 server:/export rw\n";

TEST(VolumesTest, ParsesMountInfo) {
    std::vector<ld::VolumeInfo> all = ld::ParseMountInfo(kMountInfo);
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[0].mountPoint, "/");
    EXPECT_EQ(all[0].fsType, "ext4");
    EXPECT_EQ(all[0].device, "/dev/sda2");
    EXPECT_EQ(all[0].majorMinor, "8:2");
    EXPECT_FALSE(all[0].readOnly);
    EXPECT_TRUE(all[0].canHoldLargeFiles);
    EXPECT_FALSE(all[3].canHoldLargeFiles); // vfat
    EXPECT_EQ(all[5].mountPoint, "/media/u/My Stick");
    EXPECT_TRUE(all[5].readOnly);
    EXPECT_EQ(all[7].root, "/@home");

    std::vector<std::string> disks;
    for (const ld::VolumeInfo& volume : all)
        if (ld::IsDiskVolume(volume)) disks.push_back(volume.mountPoint);
    EXPECT_EQ(disks, (std::vector<std::string>{"/", "/boot/efi", "/media/u/My Stick", "/home"}));
}

TEST(VolumesTest, LargeFileSupportByFileSystem) {
    struct Case {
        const char* fsType;
        bool large;
    } cases[] = {{"ext4", true},  {"ntfs3", true},  {"fuseblk", true}, {"exfat", true},
                 {"vfat", false}, {"msdos", false}, {"VFAT", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ld::CanHoldLargeFiles(c.fsType), c.large) << c.fsType;
}

// A sysfs tree with a SATA disk, a USB disk with a partition, a removable card reader and a
// mapped device built on the USB disk.
TEST(VolumesTest, ClassifiesBlockDevicesFromSysfs) {
    ldtest::CTempDir dir;
    std::string sys = dir.Path() + "sys";
    namespace fs = std::filesystem;
    auto makeDisk = [&](const std::string& path, const char* removable) {
        fs::create_directories(sys + path);
        ldtest::WriteFile(sys + path + "/removable", removable);
    };
    makeDisk("/devices/pci0000:00/ata1/block/sda", "0\n");
    fs::create_directories(sys + "/devices/pci0000:00/ata1/block/sda/sda1");
    ldtest::WriteFile(sys + "/devices/pci0000:00/ata1/block/sda/sda1/partition", "1\n");
    makeDisk("/devices/pci0000:00/usb2/2-1/block/sdb", "0\n");
    fs::create_directories(sys + "/devices/pci0000:00/usb2/2-1/block/sdb/sdb1");
    ldtest::WriteFile(sys + "/devices/pci0000:00/usb2/2-1/block/sdb/sdb1/partition", "1\n");
    makeDisk("/devices/pci0000:00/mmc0/block/mmcblk0", "1\n");
    makeDisk("/devices/virtual/block/dm-0", "0\n");
    fs::create_directories(sys + "/devices/virtual/block/dm-0/slaves");
    fs::create_directories(sys + "/dev/block");
    auto link = [&](const std::string& target, const std::string& name) {
        ASSERT_EQ(symlink((sys + target).c_str(), name.c_str()), 0) << name;
    };
    link("/devices/pci0000:00/ata1/block/sda/sda1", sys + "/dev/block/8:1");
    link("/devices/pci0000:00/usb2/2-1/block/sdb/sdb1", sys + "/dev/block/8:17");
    link("/devices/pci0000:00/mmc0/block/mmcblk0", sys + "/dev/block/179:0");
    link("/devices/virtual/block/dm-0", sys + "/dev/block/253:0");
    link("/devices/pci0000:00/usb2/2-1/block/sdb/sdb1", sys + "/devices/virtual/block/dm-0/slaves/sdb1");

    struct Case {
        const char* majorMinor;
        bool removable;
        bool usb;
    } cases[] = {{"8:1", false, false},  {"8:17", false, true}, {"179:0", true, false},
                 {"253:0", false, true}, {"9:9", false, false}, {"", false, false}};
    for (const Case& c : cases) {
        ld::VolumeInfo volume;
        volume.majorMinor = c.majorMinor;
        volume.usb = volume.removable = true; // stale flags are replaced
        ld::ClassifyBlockDevice(sys, &volume);
        EXPECT_EQ(volume.removable, c.removable) << c.majorMinor;
        EXPECT_EQ(volume.usb, c.usb) << c.majorMinor;
    }
}

TEST(VolumesTest, SpaceOfARealFolder) {
    ldtest::CTempDir dir;
    ld::VolumeInfo volume;
    ASSERT_TRUE(ld::QueryVolumeSpace(dir.Path(), &volume));
    EXPECT_GT(volume.totalBytes, 0);
    EXPECT_GE(volume.freeBytes, volume.availableBytes);
    EXPECT_GE(volume.totalBytes, volume.freeBytes);
    EXPECT_FALSE(ld::QueryVolumeSpace(dir.Path() + "missing", &volume));

    ld::VolumeInfo holder;
    ASSERT_TRUE(ld::VolumeOf(dir.Path(), &holder));
    EXPECT_EQ(dir.Path().rfind(holder.mountPoint == "/" ? "/" : holder.mountPoint + "/", 0), 0u);
    EXPECT_GT(holder.totalBytes, 0);
    EXPECT_FALSE(ld::VolumeOf("relative/path", &holder));

    // A folder still to be made is measured on its file system.
    ld::VolumeInfo future;
    ASSERT_TRUE(ld::VolumeOf(dir.Path() + "not/made/yet/", &future));
    EXPECT_EQ(future.mountPoint, holder.mountPoint);
    EXPECT_GT(future.totalBytes, 0);
    EXPECT_GT(future.freeBytes, 0);

    // Whatever this machine mounts, the disk list holds sized volumes only once each.
    for (const ld::VolumeInfo& volume : ld::ListVolumes())
        EXPECT_TRUE(ld::IsDiskVolume(volume)) << volume.mountPoint;
}

} // namespace
