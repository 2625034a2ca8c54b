#pragma once

#include <string>
#include <string_view>

namespace ld {

// Owns a file descriptor and closes it when the scope ends.
class CUniqueFd {
public:
    explicit CUniqueFd(int fd = -1) : m_fd(fd) {}
    ~CUniqueFd();
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Writes all of `data` to `fd`, going on after short writes and EINTR. False (errno set) on error.
bool WriteAll(int fd, std::string_view data);

// Reads a whole file. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);

// Replaces `path` with `data` so that a crash, a full disk or a read-only folder never leaves
// a half-written file in its place: the bytes go to a temporary file beside it, are flushed to
// the disk, and only then is the temporary renamed over the target. False (with errno set)
// when any step fails; the old file is then untouched.
bool WriteFileAtomic(const std::string& path, std::string_view data);

// Makes `keep` (in the same folder) name the file `path` names now: a hard link under a
// temporary name, renamed over `keep`, so `keep` always holds either its earlier content or the
// whole file and no byte is copied. Where the file system has no hard links the bytes are copied
// with WriteFileAtomic. The renames are made durable with an fsync of the folder. False (errno
// set) when `path` cannot be read or `keep` cannot be written; `keep` is then untouched.
bool KeepFileAs(const std::string& path, const std::string& keep);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);

// The text after the last "/" (the whole text when there is none).
std::string BaseName(std::string_view path);

} // namespace ld
