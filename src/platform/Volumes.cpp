#include "platform/Volumes.h"

#include <dirent.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <set>

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

// How deep the walk from a mapped device to the disks below it may go.
constexpr int kMaxSlaveDepth = 4;

// Decodes the \ooo escapes mountinfo uses for blanks, tabs, line breaks and backslashes.
std::string Unescape(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        if (end > pos) fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

bool HasOption(std::string_view options, std::string_view option) {
    size_t pos = 0;
    while (pos <= options.size()) {
        size_t end = options.find(',', pos);
        if (end == std::string_view::npos) end = options.size();
        if (options.substr(pos, end - pos) == option) return true;
        pos = end + 1;
    }
    return false;
}

std::string ReadTrimmed(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out(resolved);
    free(resolved);
    return out;
}

// Flags of the block device at the sysfs folder `dir` (already resolved), following a
// partition to its disk and a mapped device to the disks below it.
void ClassifyDeviceDir(const std::string& dir, int depth, bool* removable, bool* usb) {
    if (dir.empty() || depth > kMaxSlaveDepth) return;
    if (dir.find("/usb") != std::string::npos) *usb = true;
    std::string disk = dir;
    if (FileExists(dir + "/partition")) disk = dir.substr(0, dir.rfind('/'));
    if (ReadTrimmed(disk + "/removable") == "1") *removable = true;
    std::string slaves = disk + "/slaves";
    if (!IsDirectory(slaves)) return;
    std::vector<std::string> names;
    // The slaves folder holds links to the devices a mapped device is built on.
    if (DIR* folder = opendir(slaves.c_str())) {
        while (dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        closedir(folder);
    }
    for (const std::string& name : names) {
        std::string device = slaves;
        device += '/';
        device += name;
        ClassifyDeviceDir(RealPath(device), depth + 1, removable, usb);
    }
}

} // namespace

bool CanHoldLargeFiles(std::string_view fsType) {
    static constexpr std::string_view kSmallFileSystems[] = {"vfat", "msdos", "fat", "umsdos", "hfs"};
    std::string lower = ToLowerAscii(fsType);
    for (std::string_view name : kSmallFileSystems)
        if (lower == name) return false;
    return true;
}

std::vector<VolumeInfo> ParseMountInfo(std::string_view text) {
    std::vector<VolumeInfo> volumes;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::vector<std::string_view> fields = SplitFields(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        // id parent maj:min root mountpoint options [optional fields...] - fstype source superoptions
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (fields.size() < 6 || separator + 2 >= fields.size()) continue;
        VolumeInfo volume;
        volume.majorMinor = std::string(fields[2]);
        volume.root = Unescape(fields[3]);
        volume.mountPoint = Unescape(fields[4]);
        volume.readOnly = HasOption(fields[5], "ro");
        volume.fsType = Unescape(fields[separator + 1]);
        volume.device = Unescape(fields[separator + 2]);
        volume.canHoldLargeFiles = CanHoldLargeFiles(volume.fsType);
        if (volume.mountPoint.empty() || volume.mountPoint[0] != '/') continue;
        while (volume.mountPoint.size() > 1 && volume.mountPoint.back() == '/')
            volume.mountPoint.pop_back();
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

bool IsDiskVolume(const VolumeInfo& volume) {
    static constexpr std::string_view kImageFileSystems[] = {"squashfs", "iso9660", "udf", "erofs", "cramfs"};
    for (std::string_view name : kImageFileSystems)
        if (volume.fsType == name) return false;
    bool blockDevice = volume.device.rfind("/dev/", 0) == 0 && volume.device.rfind("/dev/loop", 0) != 0;
    if (!blockDevice && volume.fsType != "zfs") return false;
    // A bind mount of a folder (containers mount single files this way) is not a drive of its own.
    return volume.root == "/" || volume.fsType == "btrfs" || volume.fsType == "zfs";
}

void ClassifyBlockDevice(const std::string& sysRoot, VolumeInfo* volume) {
    volume->removable = false;
    volume->usb = false;
    if (volume->majorMinor.empty()) return;
    ClassifyDeviceDir(RealPath(sysRoot + "/dev/block/" + volume->majorMinor), 0, &volume->removable, &volume->usb);
}

bool QueryVolumeSpace(const std::string& path, VolumeInfo* volume) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return false;
    auto bytes = [&info](uint64_t blocks) {
        uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
        if (unit && blocks > static_cast<uint64_t>(INT64_MAX) / unit) return INT64_MAX;
        return static_cast<int64_t>(blocks * unit);
    };
    volume->freeBytes = bytes(info.f_bfree);
    volume->availableBytes = bytes(info.f_bavail);
    volume->totalBytes = bytes(info.f_blocks);
    return true;
}

std::vector<VolumeInfo> ListVolumes() {
    std::string text;
    if (!ReadWholeFile("/proc/self/mountinfo", text)) return {};
    std::vector<VolumeInfo> volumes;
    std::set<std::string> seen; // device number and mounted folder, so bind mounts count once
    for (VolumeInfo& volume : ParseMountInfo(text)) {
        if (!IsDiskVolume(volume) || !seen.insert(volume.majorMinor + " " + volume.root).second) continue;
        ClassifyBlockDevice("/sys", &volume);
        QueryVolumeSpace(volume.mountPoint, &volume);
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

bool VolumeOf(const std::string& path, VolumeInfo* volume) {
    std::string text;
    if (path.empty() || path[0] != '/' || !ReadWholeFile("/proc/self/mountinfo", text)) return false;
    const VolumeInfo* best = nullptr;
    std::vector<VolumeInfo> all = ParseMountInfo(text);
    // Later mounts hide earlier ones on the same folder, so the last longest match wins.
    for (const VolumeInfo& candidate : all) {
        const std::string& mount = candidate.mountPoint;
        bool under = mount == "/" || path == mount || path.rfind(mount + "/", 0) == 0;
        if (under && (!best || mount.size() >= best->mountPoint.size())) best = &candidate;
    }
    if (!best) return false;
    *volume = *best;
    ClassifyBlockDevice("/sys", volume);
    // A folder that does not exist yet (a package folder about to be made) lies on the same file
    // system as its mount point; measuring the path alone would report no room at all.
    if (!QueryVolumeSpace(path, volume)) QueryVolumeSpace(volume->mountPoint, volume);
    return true;
}

} // namespace ld
