#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Volumes.h"

namespace ld {

class IPrompt;

// Where the disk check learns about mounted file systems. The system one reads mountinfo, sysfs
// and statvfs; tests hand in fake volumes.
class IVolumeSource {
public:
    virtual ~IVolumeSource() = default;
    // The sized volume that holds `path` (which need not exist yet). False when the system cannot
    // tell, including when its free space cannot be read.
    virtual bool VolumeOf(const std::string& path, VolumeInfo* volume) = 0;
    // The disk volumes of the machine, classified (removable, usb) and sized, in mount order.
    virtual std::vector<VolumeInfo> ListVolumes() = 0;
    // The user's default install folder, ending with "/". Offered in place of "<mount>/LDSoft/"
    // on the volume that holds it, since an ordinary user cannot create folders at "/".
    virtual std::string DefaultSetupDir() = 0;
};

// The volumes of this machine.
std::unique_ptr<IVolumeSource> MakeSystemVolumeSource();

enum class EDiskCheck {
    kGoOn,    // the package fits where it is
    kMoved,   // the user took another install folder: store it as SetupDir and build the path again
    kRefused, // no room and no other folder taken: the task fails with errorKind
};

struct DiskCheckResult {
    EDiskCheck outcome = EDiskCheck::kGoOn;
    std::string newSetupDir; // kMoved: the chosen install folder, ending with "/"
    int errorKind = 0;       // kRefused: 8 (too little free space) or 9 (no files of 4 GiB)
    std::string notice;      // kRefused without an offer: the error text to show with an OK button
};

// Files of this size and above need a file system that can hold them.
inline constexpr int64_t kLargeFileBytes = 4294967296LL;

// Whole gigabytes with one decimal from 0.1G on: "1G" for 1075 MiB, "1.1G" for 1127 MiB; below
// that megabytes ("17M"), and below one megabyte kilobytes ("501K").
std::string FormatSizeG(int64_t bytes);

// A fixed, writable volume that can hold large files and has the most free bytes, more than
// `minFreeBytes` (the first on a tie; removable and USB disks are never taken). False when none.
bool FindBestVolume(const std::vector<VolumeInfo>& volumes, int64_t minFreeBytes, VolumeInfo* best);

// Checks that the package at `packagePath` (size `packageSize`) fits its partition: a package of
// 4 GiB or more needs a file system that can hold it, and the partition needs at least that many
// free bytes. When either fails, the best other volume is offered with a Yes/No question; without
// one the outcome is refused with `notice` set. Blocks on the question until the user answers or
// `cancel` (optional) becomes true, which counts as No.
DiskCheckResult CheckDisk(const std::string& packagePath, int64_t packageSize, IPrompt& prompt, IVolumeSource& volumes,
                          const std::atomic<bool>* cancel = nullptr);

} // namespace ld
