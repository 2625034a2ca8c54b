// The archive layer: libarchive reads the entries; our own header reading (RarVolumes) finds and
// orders the volumes and supplies what libarchive does not check (CRCs, encryption flags, where
// a RAR 4 read must be started again); and every byte is written through file descriptors opened
// below the destination folder without following links, so no entry can land outside it.
#include "install/ArchiveExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <langinfo.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "install/RarVolumes.h"

namespace ld {

namespace {

// The size of libarchive's reads, and so of the blocks we check and write. Small enough that a
// block stays in the processor's cache from the read through the CRC to the write: 1 MiB blocks
// doubled the system time of unpacking a GiB, while 64 KiB matches bsdtar.
constexpr size_t kReadBlockSize = 64 << 10;

ArchiveOutcome Fail(int result, std::string message) {
    return {result, std::move(message)};
}

// libarchive converts RAR's UTF-16 names into the current locale's character set and returns no
// name at all when that is ASCII, which a process starts with. Switching LC_CTYPE is process-wide
// and not safe while other threads convert text, so it happens once, before the first read.
void EnsureUtf8Locale() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* codeset = nl_langinfo(CODESET);
        if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    });
}

// A full disk or a failing device is a write error; anything else that stops a file or folder
// from being made is a create error.
int CreateFailureCode(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO ? kArchiveWriteError
                                                                                : kArchiveCreateError;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + parts[i];
    return path;
}

// The destination folder and everything made below it. Folders are opened one part at a time
// with O_NOFOLLOW, so a link planted by an earlier entry (or already on the disk) can never lead
// a later entry out of the folder.
class CDestination {
public:
    ~CDestination() {
        if (m_cachedFd >= 0) close(m_cachedFd);
        if (m_rootFd >= 0) close(m_rootFd);
    }

    ArchiveOutcome Open(const std::string& folder) {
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

    // The folder holding the last part of `parts`, made as needed. The descriptor stays owned here.
    ArchiveOutcome ParentFolder(const std::vector<std::string>& parts, bool create, int* fd) {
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

    ArchiveOutcome MakeFolder(const std::vector<std::string>& parts) {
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

    // Creates (or truncates) a regular file; an old link in its place is replaced, never followed.
    ArchiveOutcome CreateFile(const std::vector<std::string>& parts, mode_t mode, int* fd) {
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

    // Makes a symbolic link once its target is judged by where it resolves among what is already
    // on the disk; see ResolveLink for why its text alone says too little.
    ArchiveOutcome MakeSymlink(const std::vector<std::string>& parts, const std::string& target) {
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
            return Fail(CreateFailureCode(errno),
                        "cannot create link " + Describe(parts) + ": " + std::strerror(errno));
        }
        return {};
    }

    ArchiveOutcome MakeHardLink(const std::vector<std::string>& parts, const std::vector<std::string>& targetParts) {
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
                outcome = Fail(CreateFailureCode(errno),
                               "cannot create link " + Describe(parts) + ": " + std::strerror(errno));
            }
        }
        close(source);
        return outcome;
    }

    std::string Describe(const std::vector<std::string>& parts, size_t count = SIZE_MAX) const {
        return m_folder + (m_folder.ends_with('/') ? "" : "/") + JoinParts(parts, std::min(count, parts.size()));
    }

private:
    static bool ReadLinkAt(int folder, const char* name, std::string* text) {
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
    ArchiveOutcome ResolveLink(const std::vector<std::string>& parts, const std::string& target) {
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
                if (errno != ENOENT) return Fail(kArchiveCreateError, label + ": cannot look at " + path);
                unknown = true;
            } else if (S_ISLNK(st.st_mode)) {
                std::string text;
                std::deque<std::string> inner;
                if (++hops > kMaxLinkHops) return Fail(kArchiveCreateError, label + " leads into a loop of links");
                if (!ReadLinkAt(m_rootFd, path.c_str(), &text) || !SplitLinkText(text, &inner)) {
                    return Fail(kArchiveCreateError,
                                label + " points outside the destination folder (through " + path + ")");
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
    static bool SplitLinkText(const std::string& text, std::deque<std::string>* parts) {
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

    // As many links as the kernel follows in one path before it reports a loop.
    static constexpr int kMaxLinkHops = 40;

    std::string m_folder;
    std::set<std::string> m_followed; // links a judged link resolves through, by path below the folder
    int m_rootFd = -1;
    int m_cachedFd = -1; // the parent folder of the last entry, which the next entry usually shares
    std::string m_cachedKey;
};

struct CExtractState {
    CDestination destination;
    const ArchiveProgress* progress = nullptr;
    bool cancelled = false;
};

bool WriteAllTo(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        if (wrote == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Streams the current entry's data into `fd`, counting it and computing its CRC-32.
ArchiveOutcome CopyData(archive* reader, int fd, const std::string& label, uint64_t expected, CExtractState* state,
                        uint64_t* delivered, uint32_t* crc) {
    *crc = 0;
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_OK) {
            const char* why = archive_error_string(reader);
            return Fail(kArchiveBadData, label + " cannot be read: " + (why ? why : "damaged data"));
        }
        if (offset < 0 || static_cast<uint64_t>(offset) != *delivered) {
            return Fail(kArchiveBadData, label + ": the data has a gap");
        }
        if (size > expected - *delivered) {
            return Fail(kArchiveBadData, label + " holds more bytes than its header announces");
        }
        if (!WriteAllTo(fd, static_cast<const char*>(block), size)) {
            return Fail(kArchiveWriteError, "cannot write " + label + ": " + std::strerror(errno));
        }
        // libdeflate's CRC-32 uses the processor's carry-less multiply where it has one: several
        // times faster than zlib's, which made the check cost as much as the write.
        *crc = libdeflate_crc32(*crc, block, size);
        *delivered += size;
        if (*state->progress && !(*state->progress)(size)) {
            state->cancelled = true;
            return {};
        }
    }
}

mode_t FileMode(archive_entry* entry, const std::string& name) {
    const bool executable = (archive_entry_perm(entry) & 0111) != 0 || name.ends_with(".sh");
    return executable ? 0755 : 0644;
}

ArchiveOutcome ExtractFile(archive* reader, archive_entry* entry, const std::vector<std::string>& parts,
                           const CRarEntryInfo* info, CExtractState* state) {
    const std::string label = state->destination.Describe(parts);
    int fd = -1;
    if (ArchiveOutcome o = state->destination.CreateFile(parts, FileMode(entry, parts.back()), &fd); o.result != 0) {
        return o;
    }
    const bool sized = info != nullptr || archive_entry_size_is_set(entry);
    const uint64_t expected = info ? info->unpackedSize : static_cast<uint64_t>(archive_entry_size(entry));
    uint64_t delivered = 0;
    uint32_t crc = 0;
    ArchiveOutcome outcome = CopyData(reader, fd, label, sized ? expected : UINT64_MAX, state, &delivered, &crc);
    if (close(fd) != 0 && outcome.result == 0) {
        outcome = Fail(kArchiveWriteError, "cannot write " + label + ": " + std::strerror(errno));
    }
    if (outcome.result == 0 && !state->cancelled) {
        if (sized && delivered != expected) {
            outcome = Fail(kArchiveBadData, label + " is incomplete: " + std::to_string(delivered) + " of " +
                                                std::to_string(expected) + " bytes");
        } else if (info != nullptr && crc != info->crc) {
            outcome = Fail(kArchiveBadData, label + " is damaged (CRC mismatch)");
        }
    }
    // A damaged or half-written file must not be mistaken for a good one later.
    int parent = -1;
    if (outcome.result != 0 && state->destination.ParentFolder(parts, false, &parent).result == 0) {
        unlinkat(parent, parts.back().c_str(), 0);
    }
    return outcome;
}

std::string EntryName(archive_entry* entry, const CRarEntryInfo* info) {
    if (info != nullptr && !info->name.empty()) return info->name;
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    return name ? name : "";
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// libarchive's entries must be the ones our headers announce, in the same order; otherwise the
// CRCs and sizes would be checked against the wrong entries.
bool SameEntry(archive_entry* entry, const CRarEntryInfo& info) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr || !IsAscii(info.name)) return true;
    std::string theirs = name;
    std::replace(theirs.begin(), theirs.end(), '\\', '/');
    while (theirs.ends_with('/'))
        theirs.pop_back();
    return theirs == info.name;
}

ArchiveOutcome ExtractEntry(archive* reader, archive_entry* entry, const CRarEntryInfo* info, CExtractState* state) {
    const std::string name = EntryName(entry, info);
    if (info != nullptr && !SameEntry(entry, *info)) {
        return Fail(kArchiveBadArchive, "entry " + name + " does not match the archive's headers");
    }
    if ((info != nullptr && info->encrypted) || archive_entry_is_encrypted(entry)) {
        return Fail(kArchiveBadData, "entry " + name + " is encrypted; password-protected archives are not supported");
    }
    std::vector<std::string> parts;
    if (!SplitArchivePath(name, &parts)) {
        return Fail(kArchiveCreateError, "entry \"" + name + "\" would be written outside the destination folder");
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        std::vector<std::string> targetParts;
        if (!SplitArchivePath(hardlink, &targetParts)) {
            return Fail(kArchiveCreateError, "link " + name + " points outside the destination folder");
        }
        return state->destination.MakeHardLink(parts, targetParts);
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        return state->destination.MakeFolder(parts);
    case AE_IFLNK: {
        // The text is checked first; MakeSymlink then judges where it leads among the links made.
        const char* target = archive_entry_symlink(entry);
        if (target == nullptr || !IsLinkTargetInside(parts, target)) {
            return Fail(kArchiveCreateError, "link " + name + " points outside the destination folder");
        }
        return state->destination.MakeSymlink(parts, target);
    }
    case AE_IFREG:
        return ExtractFile(reader, entry, parts, info, state);
    default:
        // Devices, pipes and sockets have no place in a game package; nothing is made for them.
        return {};
    }
}

// Reads one run of volumes with libarchive. For RAR 4, `expected` holds the entries the headers
// announce for the run; libarchive must deliver exactly these.
ArchiveOutcome ExtractRun(const std::vector<std::string>& volumes, const CRarEntryInfo* expected, size_t count,
                          bool checked, CExtractState* state) {
    std::vector<const char*> names;
    names.reserve(volumes.size() + 1);
    for (const std::string& volume : volumes)
        names.push_back(volume.c_str());
    names.push_back(nullptr);
    archive* reader = archive_read_new();
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    ArchiveOutcome outcome;
    if (archive_read_open_filenames(reader, names.data(), kReadBlockSize) != ARCHIVE_OK) {
        const char* why = archive_error_string(reader);
        outcome = Fail(kArchiveOpenError, "cannot open " + volumes[0] + ": " + (why ? why : "unknown error"));
    }
    size_t index = 0;
    while (outcome.result == 0 && !state->cancelled) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN || (checked && index >= count)) {
            const char* why = r < ARCHIVE_WARN ? archive_error_string(reader) : nullptr;
            outcome =
                Fail(kArchiveBadArchive, volumes[0] + ": " + (why ? why : "more entries than the headers announce"));
            break;
        }
        outcome = ExtractEntry(reader, entry, checked ? &expected[index] : nullptr, state);
        ++index;
    }
    if (outcome.result == 0 && !state->cancelled && checked && index < count) {
        outcome = Fail(kArchiveBadArchive, "the archive ended before entry " + expected[index].name);
    }
    archive_read_free(reader);
    return outcome;
}

} // namespace

bool SplitArchivePath(const std::string& name, std::vector<std::string>* parts) {
    parts->clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        const std::string part = name.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        parts->push_back(part);
    }
    return !parts->empty();
}

bool IsLinkTargetInside(const std::vector<std::string>& linkParts, const std::string& target) {
    if (target.empty() || target[0] == '/' || linkParts.empty()) return false;
    std::vector<std::string> at(linkParts.begin(), linkParts.end() - 1);
    size_t start = 0;
    for (size_t i = 0; i <= target.size(); ++i) {
        if (i < target.size() && target[i] != '/') continue;
        const std::string part = target.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
        } else {
            at.push_back(part);
        }
    }
    return true;
}

ArchiveOutcome ListArchive(const std::string& packagePath, const ArchiveCancelled& cancelled, uint64_t* totalBytes) {
    *totalBytes = 0;
    if (packagePath.empty()) return Fail(kArchiveOpenError, "no package path");
    EnsureUtf8Locale();
    CRarSet set;
    if (ArchiveOutcome o = OpenRarSet(packagePath, &set); o.result != 0) return o;
    ArchiveOutcome outcome;
    if (set.format == ERarFormat::kRar4) {
        for (const CRarEntryInfo& entry : set.entries) {
            if (cancelled && cancelled()) return {kArchiveOk, "cancelled", true};
            if (entry.encrypted) {
                return Fail(kArchiveBadData,
                            "entry " + entry.name + " is encrypted; password-protected archives are not supported");
            }
            *totalBytes += entry.directory ? 0 : entry.unpackedSize;
        }
        return outcome;
    }
    // RAR 5: libarchive lists the entries; its reader checks the headers itself.
    std::vector<const char*> names;
    for (const std::string& volume : set.volumes)
        names.push_back(volume.c_str());
    names.push_back(nullptr);
    archive* reader = archive_read_new();
    archive_read_support_format_rar5(reader);
    if (archive_read_open_filenames(reader, names.data(), kReadBlockSize) != ARCHIVE_OK) {
        outcome = Fail(kArchiveOpenError, "cannot open " + set.volumes[0]);
    }
    while (outcome.result == 0) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF) break;
        if (cancelled && cancelled()) {
            outcome = {kArchiveOk, "cancelled", true};
        } else if (r < ARCHIVE_WARN) {
            const char* why = archive_error_string(reader);
            outcome = Fail(kArchiveBadArchive, set.volumes[0] + ": " + (why ? why : "damaged header"));
        } else if (archive_entry_is_encrypted(entry)) {
            outcome = Fail(kArchiveBadData, "the archive is encrypted; password-protected archives are not supported");
        } else {
            *totalBytes += archive_entry_filetype(entry) == AE_IFREG ? archive_entry_size(entry) : 0;
        }
    }
    archive_read_free(reader);
    return outcome;
}

ArchiveOutcome ExtractArchive(const std::string& destFolder, const std::string& packagePath,
                              const ArchiveProgress& progress) {
    if (destFolder.empty() || packagePath.empty()) return Fail(kArchiveOpenError, "no destination or package path");
    EnsureUtf8Locale();
    CRarSet set;
    if (ArchiveOutcome o = OpenRarSet(packagePath, &set); o.result != 0) return o;
    // Refused before anything is written, so a refused package leaves no half-installed game.
    for (const CRarEntryInfo& entry : set.entries) {
        if (entry.encrypted) {
            return Fail(kArchiveBadData,
                        "entry " + entry.name + " is encrypted; password-protected archives are not supported");
        }
    }
    CExtractState state;
    state.progress = &progress;
    if (ArchiveOutcome o = state.destination.Open(destFolder); o.result != 0) return o;
    ArchiveOutcome outcome;
    if (set.format == ERarFormat::kRar4) {
        for (const CRarRun& run : set.runs) {
            const std::vector<std::string> volumes(set.volumes.begin() + static_cast<std::ptrdiff_t>(run.firstVolume),
                                                   set.volumes.begin() +
                                                       static_cast<std::ptrdiff_t>(run.firstVolume + run.volumeCount));
            outcome = ExtractRun(volumes, set.entries.data() + run.firstEntry, run.entryCount, true, &state);
            if (outcome.result != 0 || state.cancelled) break;
        }
    } else {
        outcome = ExtractRun(set.volumes, nullptr, 0, false, &state);
    }
    if (state.cancelled) return {outcome.result, "cancelled", true};
    return outcome;
}

const char* ArchiveResultNotice(int result) {
    switch (result) {
    case kArchiveBadData:
    case kArchiveBadArchive:
        return "下载过程中出错,请尝试删除并重新下载！";
    case kArchiveWriteError:
        return "无法解压缩,可能是因为磁盘空间不足,请释放部分空间后重试.";
    default:
        return nullptr;
    }
}

} // namespace ld
