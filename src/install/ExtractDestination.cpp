// Where an unpacking writes: every file, folder and link is made through descriptors opened below
// the destination folder without following links, and links are judged before they are made.
#include "install/ExtractDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace ld {

namespace {

ArchiveOutcome Fail(int result, std::string message) {
    return {result, std::move(message)};
}

// A full disk or a failing device is a write error; anything else that stops a file or folder
// from being made is a create error.
int CreateFailureCode(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO ? kArchiveWriteError
                                                                                : kArchiveCreateError;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts)
        text += part;
    return text;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

} // namespace

CExtractDestination::~CExtractDestination() {
    if (m_cachedFd >= 0) close(m_cachedFd);
    if (m_rootFd >= 0) close(m_rootFd);
}

ArchiveOutcome CExtractDestination::Open(const std::string& folder) {
    m_folder = folder;
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return Fail(CreateFailureCode(errno), "cannot create " + prefix + ": " + std::strerror(errno));
        }
        if (slash == std::string::npos) break;
    }
    m_rootFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_rootFd < 0) return Fail(kArchiveCreateError, "cannot open " + folder + ": " + std::strerror(errno));
    return {};
}

ArchiveOutcome CExtractDestination::ParentFolder(const std::vector<std::string>& parts, bool create, int* fd) {
    const std::string key = JoinParts(parts, parts.size() - 1);
    if (m_cachedFd >= 0 && key == m_cachedKey) {
        *fd = m_cachedFd;
        return {};
    }
    int current = dup(m_rootFd);
    for (size_t i = 0; current >= 0 && i + 1 < parts.size(); ++i) {
        if (create && mkdirat(current, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            close(current);
            return Fail(CreateFailureCode(error),
                        "cannot create " + Describe(parts, i + 1) + ": " + std::strerror(error));
        }
        const int next = openat(current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(current);
        if (next < 0) {
            return Fail(kArchiveCreateError,
                        "cannot enter " + Describe(parts, i + 1) +
                            (error == ELOOP || error == ENOTDIR ? ": not a folder (a link?)"
                                                                : ": " + std::string(std::strerror(error))));
        }
        current = next;
    }
    if (current < 0) return Fail(kArchiveCreateError, "cannot open " + m_folder + ": " + std::strerror(errno));
    if (m_cachedFd >= 0) close(m_cachedFd);
    m_cachedFd = current;
    m_cachedKey = key;
    *fd = current;
    return {};
}

ArchiveOutcome CExtractDestination::MakeFolder(const std::vector<std::string>& parts) {
    int parent = -1;
    if (ArchiveOutcome o = ParentFolder(parts, true, &parent); o.result != 0) return o;
    if (mkdirat(parent, parts.back().c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(CreateFailureCode(errno), "cannot create " + Describe(parts) + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        return Fail(kArchiveCreateError, "cannot create " + Describe(parts) + ": something else is in the way");
    }
    return {};
}

ArchiveOutcome CExtractDestination::CreateFile(const std::vector<std::string>& parts, mode_t mode, int* fd) {
    int parent = -1;
    if (ArchiveOutcome o = ParentFolder(parts, true, &parent); o.result != 0) return o;
    const char* name = parts.back().c_str();
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    *fd = openat(parent, name, flags, mode);
    if (*fd < 0 && errno == ELOOP && unlinkat(parent, name, 0) == 0) *fd = openat(parent, name, flags, mode);
    if (*fd < 0) {
        return Fail(CreateFailureCode(errno), "cannot create " + Describe(parts) + ": " + std::strerror(errno));
    }
    fchmod(*fd, mode);
    return {};
}

ArchiveOutcome CExtractDestination::MakeSymlink(const std::vector<std::string>& parts, const std::string& target) {
    int parent = -1;
    if (ArchiveOutcome o = ParentFolder(parts, true, &parent); o.result != 0) return o;
    if (ArchiveOutcome o = ResolveLink(parts, target); o.result != 0) return o;
    const std::string key = JoinParts(parts, parts.size());
    const char* name = parts.back().c_str();
    int rc = symlinkat(target.c_str(), parent, name);
    if (rc != 0 && errno == EEXIST) {
        // Another link in its place that an earlier link was judged through would change where
        // that one leads after the judgement, so it is not replaced unless it says the same.
        std::string old;
        if (m_followed.count(key) != 0 && (!ReadLinkAt(parent, name, &old) || old != target)) {
            return Fail(kArchiveCreateError, "link " + Describe(parts) + " would change a link already followed");
        }
        if (unlinkat(parent, name, 0) == 0) rc = symlinkat(target.c_str(), parent, name);
    }
    if (rc != 0) {
        return Fail(CreateFailureCode(errno), "cannot create link " + Describe(parts) + ": " + std::strerror(errno));
    }
    return {};
}

ArchiveOutcome CExtractDestination::MakeHardLink(const std::vector<std::string>& parts,
                                                 const std::vector<std::string>& targetParts) {
    int targetParent = -1;
    if (ArchiveOutcome o = ParentFolder(targetParts, false, &targetParent); o.result != 0) return o;
    // A hard link to a symbolic link is another symbolic link with the same text in a new
    // place, where that text may lead elsewhere; only files are linked.
    struct stat st {};
    if (fstatat(targetParent, targetParts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return Fail(kArchiveCreateError, "link " + Describe(parts) + " does not name a file of the archive");
    }
    const int source = dup(targetParent);
    int parent = -1;
    ArchiveOutcome outcome = ParentFolder(parts, true, &parent);
    if (outcome.result == 0) {
        unlinkat(parent, parts.back().c_str(), 0);
        if (linkat(source, targetParts.back().c_str(), parent, parts.back().c_str(), 0) != 0) {
            outcome =
                Fail(CreateFailureCode(errno), "cannot create link " + Describe(parts) + ": " + std::strerror(errno));
        }
    }
    close(source);
    return outcome;
}

std::string CExtractDestination::Describe(const std::vector<std::string>& parts, size_t count) const {
    return m_folder + (m_folder.ends_with('/') ? "" : "/") + JoinParts(parts, std::min(count, parts.size()));
}

bool CExtractDestination::ReadLinkAt(int folder, const char* name, std::string* text) {
    char buffer[4096];
    const ssize_t size = readlinkat(folder, name, buffer, sizeof buffer);
    if (size < 0 || static_cast<size_t>(size) >= sizeof buffer) return false;
    text->assign(buffer, static_cast<size_t>(size));
    return true;
}

// Where a link at `parts` pointing to `target` leads, walked one part at a time against the
// disk: every link met on the way (made by an earlier entry, or there before) is followed, so
// a chain whose links each look harmless ("d" -> ".", then "esc" -> "d/..") is judged by where
// it ends. Fails for an absolute target, a walk that climbs above the destination, and loops.
// The link's own folder exists: MakeSymlink made it without following links.
//
// A part that does not exist yet (or is no folder) is taken as written, since a later entry may
// still make it. A later entry can make it a link, but that link is judged the same way and
// leads inside; what follows must then only descend, so ".." after such a part is refused.
// A followed link is remembered: changing it later would change where this one leads.
ArchiveOutcome CExtractDestination::ResolveLink(const std::vector<std::string>& parts, const std::string& target) {
    const std::string label = "link " + Describe(parts);
    std::vector<std::string> at(parts.begin(), parts.end() - 1);
    std::deque<std::string> pending;
    if (!SplitLinkText(target, &pending))
        return Fail(kArchiveCreateError, label + " points outside the destination folder");
    bool unknown = false;
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (at.empty() || unknown) {
                return Fail(kArchiveCreateError, label + " points outside the destination folder");
            }
            at.pop_back();
            continue;
        }
        at.push_back(part);
        if (unknown) continue;
        // Every part of `at` before the last is a real folder, so this looks at the last only.
        const std::string path = JoinParts(at, at.size());
        struct stat st {};
        if (fstatat(m_rootFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return Fail(kArchiveCreateError, Concat({label, ": cannot look at ", path}));
            unknown = true;
        } else if (S_ISLNK(st.st_mode)) {
            std::string text;
            std::deque<std::string> inner;
            if (++hops > kMaxLinkHops) return Fail(kArchiveCreateError, label + " leads into a loop of links");
            if (!ReadLinkAt(m_rootFd, path.c_str(), &text) || !SplitLinkText(text, &inner)) {
                return Fail(kArchiveCreateError,
                            Concat({label, " points outside the destination folder (through ", path, ")"}));
            }
            m_followed.insert(path);
            at.pop_back();
            pending.insert(pending.begin(), inner.begin(), inner.end());
        } else if (!S_ISDIR(st.st_mode)) {
            unknown = true;
        }
    }
    return {};
}

// The parts of a link's text, without "." and empty parts; false for an absolute or empty text.
bool CExtractDestination::SplitLinkText(const std::string& text, std::deque<std::string>* parts) {
    if (text.empty() || text[0] == '/') return false;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/') continue;
        std::string part = text.substr(start, i - start);
        start = i + 1;
        if (!part.empty() && part != ".") parts->push_back(std::move(part));
    }
    return true;
}

} // namespace ld
