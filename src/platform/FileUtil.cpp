/*
 * POSIX file helpers. WriteFileAtomic writes to a temporary file beside the target, fsyncs it,
 * renames it over the target and fsyncs the folder. KeepFileAs uses a hard link under a temporary
 * name with the same rename step, and falls back to WriteFileAtomic. Reads and writes retry on
 * EINTR and continue after short counts.
 */
#include "platform/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ld {

CUniqueFd::~CUniqueFd() {
    if (m_fd >= 0) close(m_fd);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// After a read error, out holds the bytes read so far. When the file cannot be opened, out is
// empty.
bool ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

namespace {

// For example, "a.txt" gives ".", "/a" gives "/" and "/x/y" gives "/x".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& dir) {
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

} // namespace

bool KeepFileAs(const std::string& path, const std::string& keep) {
    std::string tmp = keep + ".XXXXXX";
    // The temporary file sits beside keep, so the rename stays inside one file system.
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    close(fd);
    // link() does not replace an existing name, so the temporary name is freed first; mkstemp
    // only reserved a name nobody else uses.
    unlink(tmp.c_str());
    if (link(path.c_str(), tmp.c_str()) == 0) {
        if (rename(tmp.c_str(), keep.c_str()) != 0) {
            int savedErrno = errno;
            unlink(tmp.c_str());
            errno = savedErrno;
            return false;
        }
        SyncFolder(FolderOf(keep));
        return true;
    }
    // No hard links here (some network and FAT file systems): a copy does the same job.
    std::string bytes;
    // The copy goes through WriteFileAtomic, so keep is still replaced in one step.
    return ReadWholeFile(path, bytes) && WriteFileAtomic(keep, bytes);
}

bool WriteFileAtomic(const std::string& path, std::string_view data) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    // Keep the mode an existing file had; new files get the usual 0644.
    struct stat st {};
    // Copies the target's permission bits (mask 07777). Otherwise the temporary keeps the 0600
    // that mkstemp gives it.
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = WriteAll(fd, data) && fsync(fd) == 0;
    // errno is saved because close and unlink can overwrite it before the caller reads it.
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        errno = savedErrno;
        return false;
    }
    // Make the rename itself durable.
    size_t slash = path.rfind('/');
    // Same folder rule as FolderOf: no slash gives ".", a leading-only slash gives "/".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // Only regular files count, so a directory gives false.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace ld
