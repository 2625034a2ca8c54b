#include "platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

namespace fs = std::filesystem;

dev_t DeviceOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

// The mount point of the file system `path` lies on: the highest ancestor on the same device.
std::string TopDir(const std::string& path) {
    dev_t dev = DeviceOf(path);
    fs::path current = fs::path(path).parent_path();
    while (current.has_parent_path() && current != current.root_path()) {
        fs::path parent = current.parent_path();
        if (DeviceOf(parent.string()) != dev) break;
        current = parent;
    }
    return current.string();
}

bool PrepareTrash(const std::string& trash) {
    return CreateFolder(trash + "/files") && CreateFolder(trash + "/info") && chmod(trash.c_str(), 0700) == 0;
}

// Moves `path` into the trash folder `trash`; `recorded` is the path written into the info file.
bool MoveInto(const std::string& trash, const std::string& path, const std::string& recorded) {
    if (!PrepareTrash(trash) || DeviceOf(trash) != DeviceOf(path)) return false;
    const std::string base = BaseName(path);
    char date[32];
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // The Path value keeps its slashes; every other byte outside the unreserved set is encoded.
    std::string info = "[Trash Info]\nPath=";
    info += PercentEncode(recorded, "/");
    info += "\nDeletionDate=";
    info += date;
    info += '\n';
    for (int n = 1; n < 10000; ++n) {
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        std::string infoPath = trash;
        infoPath += "/info/";
        infoPath += name;
        infoPath += ".trashinfo";
        // Creating the info file exclusively reserves the name against other programs that trash.
        int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool written = WriteAll(fd, info) && fsync(fd) == 0;
        close(fd);
        std::string target = trash;
        target += "/files/";
        target += name;
        if (written && !fs::exists(fs::symlink_status(target)) && rename(path.c_str(), target.c_str()) == 0)
            return true;
        unlink(infoPath.c_str());
        if (written && fs::exists(fs::symlink_status(target))) continue;
        return false;
    }
    return false;
}

// $topdir/.Trash/$uid may be used only when .Trash is a real folder with the sticky bit.
bool SharedTrashUsable(const std::string& topTrash) {
    struct stat st {};
    return lstat(topTrash.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

} // namespace

std::string HomeTrashDir() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string base = dataHome && *dataHome ? dataHome : WithTrailingSlash(HomeDir()) + ".local/share";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/Trash";
}

ETrashResult MoveToTrash(const std::string& pathIn, std::string* trashDir) {
    std::error_code ec;
    std::string path = fs::absolute(pathIn, ec).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path == "/" || !fs::exists(fs::symlink_status(path, ec))) return ETrashResult::kMissing;

    const std::string home = HomeTrashDir();
    CreateFolder(fs::path(home).parent_path().string());
    // The home trash serves its own file system; the others have trashes in their top folders.
    if (DeviceOf(fs::path(home).parent_path().string()) == DeviceOf(path)) {
        if (MoveInto(home, path, path)) {
            if (trashDir) *trashDir = home;
            return ETrashResult::kTrashed;
        }
        fs::remove_all(path, ec);
        return ec ? ETrashResult::kFailed : ETrashResult::kDeleted;
    }
    const std::string top = TopDir(path);
    const std::string uid = std::to_string(getuid());
    const std::string relative = fs::path(path).lexically_relative(top).string();
    std::string candidates[2] = {top + "/.Trash/" + uid, top + "/.Trash-" + uid};
    for (int i = 0; i < 2; ++i) {
        if (i == 0 && !SharedTrashUsable(top + "/.Trash")) continue;
        if (MoveInto(candidates[i], path, relative)) {
            if (trashDir) *trashDir = candidates[i];
            return ETrashResult::kTrashed;
        }
    }
    fs::remove_all(path, ec);
    return ec ? ETrashResult::kFailed : ETrashResult::kDeleted;
}

} // namespace ld
