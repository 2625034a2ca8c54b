#include "download/DiskCheck.h"

#include <algorithm>
#include <cstdio>

#include "app/Prompt.h"
#include "platform/Paths.h"

namespace ld {
namespace {

constexpr const char* kCaption = "提示";
constexpr int kErrorNoSpace = 8;
constexpr int kErrorNoLargeFiles = 9;

class CSystemVolumeSource : public IVolumeSource {
public:
    bool VolumeOf(const std::string& path, VolumeInfo* volume) override {
        if (!ld::VolumeOf(path, volume)) return false;
        // The package folder usually does not exist yet, so the space is read from the mount
        // point itself; a guess of 0 free bytes would turn into a false "disk full".
        return QueryVolumeSpace(volume->mountPoint, volume);
    }
    std::vector<VolumeInfo> ListVolumes() override { return ld::ListVolumes(); }
    std::string DefaultSetupDir() override { return ld::DefaultSetupDir(); }
};

bool IsUnder(const std::string& path, const std::string& mountPoint) {
    return mountPoint == "/" || path == mountPoint || path.rfind(mountPoint + "/", 0) == 0;
}

// The install folder offered on `volume`: the default one when it lives there (the deepest
// listed mount holding it is this one), otherwise "LDSoft/" at the mount point.
std::string FolderOn(const VolumeInfo& volume, const std::vector<VolumeInfo>& all, const std::string& defaultDir) {
    const VolumeInfo* holder = nullptr;
    for (const VolumeInfo& candidate : all)
        if (IsUnder(defaultDir, candidate.mountPoint) &&
            (!holder || candidate.mountPoint.size() >= holder->mountPoint.size()))
            holder = &candidate;
    if (!defaultDir.empty() && holder && holder->mountPoint == volume.mountPoint) return WithTrailingSlash(defaultDir);
    return WithTrailingSlash(volume.mountPoint) + "LDSoft/";
}

// The texts of one kind of trouble: the question offering another folder and the notice when
// there is none to offer.
struct CTexts {
    std::string problem; // "游戏安装目录所在分区(<drive>)..." up to and including "！\r\n"
    const char* advice;  // the rest of the notice
    int errorKind;
};

// Offers the best other volume with a Yes/No question, or refuses with the notice when there is none.
DiskCheckResult OfferOtherVolume(int64_t size, IPrompt& prompt, IVolumeSource& source, const CTexts& texts,
                                 const std::atomic<bool>* cancel) {
    DiskCheckResult result;
    result.outcome = EDiskCheck::kRefused;
    result.errorKind = texts.errorKind;
    std::vector<VolumeInfo> all = source.ListVolumes();
    VolumeInfo best;
    if (!FindBestVolume(all, size, &best)) {
        result.notice = texts.problem + texts.advice;
        return result;
    }
    std::string folder = FolderOn(best, all, source.DefaultSetupDir());
    if (!prompt.AskYesNo(texts.problem + "是否将目录设置到 " + folder + "？\r\n", kCaption, cancel)) return result;
    result.outcome = EDiskCheck::kMoved;
    result.errorKind = 0;
    result.newSetupDir = folder;
    return result;
}

} // namespace

std::unique_ptr<IVolumeSource> MakeSystemVolumeSource() {
    return std::make_unique<CSystemVolumeSource>();
}

std::string FormatSizeG(int64_t bytes) {
    int64_t megabytes = bytes / 1048576;
    int64_t whole = megabytes / 1024;
    int64_t rest = megabytes % 1024;
    char buffer[48];
    // Below a tenth of a gigabyte tenths would read "0G" for a package of 17 MiB: such sizes are
    // given in megabytes, and below one megabyte in kilobytes (rounded up, so never "0K").
    if (whole == 0 && rest < 103) {
        if (megabytes > 0)
            std::snprintf(buffer, sizeof(buffer), "%lldM", static_cast<long long>(megabytes));
        else
            std::snprintf(buffer, sizeof(buffer), "%lldK",
                          static_cast<long long>((std::max<int64_t>(bytes, 0) + 1023) / 1024));
        return buffer;
    }
    if (rest < 103)
        std::snprintf(buffer, sizeof(buffer), "%lldG", static_cast<long long>(whole));
    else
        std::snprintf(buffer, sizeof(buffer), "%lld.%lldG", static_cast<long long>(whole),
                      static_cast<long long>(rest * 10 / 1024));
    return buffer;
}

bool FindBestVolume(const std::vector<VolumeInfo>& volumes, int64_t minFreeBytes, VolumeInfo* best) {
    const VolumeInfo* found = nullptr;
    for (const VolumeInfo& volume : volumes) {
        if (volume.removable || volume.usb || volume.readOnly || !volume.canHoldLargeFiles) continue;
        if (volume.freeBytes <= 0 || volume.freeBytes <= minFreeBytes) continue;
        if (!found || volume.freeBytes > found->freeBytes) found = &volume;
    }
    if (!found) return false;
    *best = *found;
    return true;
}

DiskCheckResult CheckDisk(const std::string& packagePath, int64_t packageSize, IPrompt& prompt, IVolumeSource& volumes,
                          const std::atomic<bool>* cancel) {
    VolumeInfo volume;
    // When the system cannot say how much room there is, the download goes ahead and the
    // pre-allocation of the package file has the last word.
    if (!volumes.VolumeOf(packagePath, &volume)) return {};
    const std::string& drive = volume.mountPoint;
    if (packageSize >= kLargeFileBytes && !volume.canHoldLargeFiles) {
        CTexts texts{"游戏安装目录所在分区(" + drive + ")不支持4G以上的文件！\r\n",
                     "请将安装目录设置到NTFS格式的分区。", kErrorNoLargeFiles};
        return OfferOtherVolume(packageSize, prompt, volumes, texts, cancel);
    }
    if (volume.freeBytes >= packageSize) return {};
    CTexts texts{"游戏安装目录所在分区(" + drive + ")的可用空间不够" + FormatSizeG(packageSize) + "！\r\n",
                 "请释放部分空间或设置到空间更大的分区。", kErrorNoSpace};
    return OfferOtherVolume(packageSize, prompt, volumes, texts, cancel);
}

} // namespace ld
