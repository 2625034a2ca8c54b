#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ld {

// One mounted file system, as the client's drive choices see it (a "drive" of the Windows
// client is a mount point here).
struct VolumeInfo {
    std::string mountPoint;     // absolute, no trailing "/" (except the root "/" itself)
    std::string fsType;         // "ext4", "vfat", "fuseblk", ...
    std::string device;         // mount source, such as "/dev/sda1"
    std::string majorMinor;     // device number "8:1" from mountinfo
    std::string root;           // the folder of the file system that is mounted ("/" for a whole one)
    int64_t freeBytes = 0;      // every free byte, including blocks reserved for the superuser
    int64_t availableBytes = 0; // free bytes an ordinary user may fill
    int64_t totalBytes = 0;
    bool readOnly = false;
    bool removable = false;        // the disk says it is removable (/sys/block/<disk>/removable)
    bool usb = false;              // the disk hangs off a USB bus
    bool canHoldLargeFiles = true; // the file system stores files of 4 GiB and more
};

// Every entry of a /proc/self/mountinfo text, in order, with mountPoint, fsType, device,
// majorMinor, root, readOnly and canHoldLargeFiles filled (the octal escapes \040 etc. are
// decoded). Lines that do not parse are skipped.
std::vector<VolumeInfo> ParseMountInfo(std::string_view text);

// False for the file systems that cannot hold a file of 4 GiB (FAT and its relatives).
bool CanHoldLargeFiles(std::string_view fsType);

// True for mounts that live on a local disk worth looking at: a block device other than a loop
// device or an optical/image file system, with the whole file system (or a btrfs subvolume)
// mounted rather than a bind mount of some folder. Pseudo and network file systems are not.
bool IsDiskVolume(const VolumeInfo& volume);

// Sets removable and usb from the sysfs tree below `sysRoot` ("/sys" normally): the device
// number names /sys/dev/block/<maj:min>; a partition takes the flags of its disk, and a mapped
// device (LVM, encryption) those of the disks below it.
void ClassifyBlockDevice(const std::string& sysRoot, VolumeInfo* volume);

// Fills freeBytes, availableBytes and totalBytes from statvfs of `path`. False when it fails.
bool QueryVolumeSpace(const std::string& path, VolumeInfo* volume);

// The disk volumes of this machine (IsDiskVolume), classified and sized, each device once, in
// mount order.
std::vector<VolumeInfo> ListVolumes();

// The mounted file system that holds `path` (the longest mount point that is a prefix of it,
// of any kind), sized. False when /proc/self/mountinfo cannot be read or nothing matches.
bool VolumeOf(const std::string& path, VolumeInfo* volume);

} // namespace ld
