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
#include <mutex>

#include "install/ExtractDestination.h"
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

struct CExtractState {
    CExtractDestination destination;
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
