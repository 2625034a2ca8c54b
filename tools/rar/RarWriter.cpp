/*
 * Writes stored (uncompressed) RAR 4.x archives, optionally split over volumes. WriteRar runs in
 * three passes: DescribeEntry measures every entry (size, DOS time, header length), PlanVolumes
 * lays the entries out as segments per volume without touching any file, and WriteVolume writes
 * the volumes in order. Each segment goes through WriteSegment. One CWriteState runs across all
 * volumes, so a file split between volumes is read from one open reader and builds one whole-file
 * CRC. If any volume fails, every volume file created so far is removed. AddRarEntriesFromPath
 * turns a file or folder tree into the entry list.
 */
#include "RarWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

#include "Crc32.h"
#include "RarFormat.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

// 1 MiB, allocated once in CWriteState and reused for every chunk of every entry.
constexpr size_t kCopyBufferSize = 1 << 20;

// One piece of an entry inside one volume: its header and `length` bytes from `offset`.
struct CRarSegment {
    // Index into both the entries and the infos vectors.
    size_t entry = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    // splitBefore is set when the part starts past offset 0; splitAfter is set when bytes of the
    // entry remain for a later volume.
    bool splitBefore = false;
    bool splitAfter = false;
};

struct CRarPlan {
    // Set when a volume size is given or any entry asks to start a volume. The files are then
    // named .partN.rar, and the main and end blocks carry volume flags and numbers, even if only
    // one volume results.
    bool isSet = false;
    std::vector<std::vector<CRarSegment>> volumes;
};

// What the writer needs to know about an entry before any volume is written.
struct CRarEntryInfo {
    uint64_t size = 0;
    uint32_t dosTime = 0;
    // Header length measured with packed and unpacked size both equal to the full size. A
    // segment's header keeps the full unpacked size, so the large flag and thus the length match
    // the length WriteSegment writes.
    size_t headerSize = 0;
};

std::string Errno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Directories get size 0. Files on disk must be regular files and are measured by stat; other
// entries take the size of their in-memory data. An empty name is rejected, and so is a name too
// long for the 16-bit header size, which makes EncodeRarFileHeader return empty.
bool DescribeEntry(const CRarEntry& entry, CRarEntryInfo* info, std::string* error) {
    time_t mtime = entry.mtime;
    info->size = 0;
    if (!entry.directory && !entry.sourcePath.empty()) {
        struct stat st {};
        if (stat(entry.sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = "cannot read " + entry.sourcePath + " for entry " + entry.name;
            return false;
        }
        info->size = static_cast<uint64_t>(st.st_size);
        // A non-zero mtime on the entry wins over the file's own. An in-memory entry left at 0
        // falls before 1980, so RarDosTime gives 1980-01-01.
        mtime = mtime != 0 ? mtime : st.st_mtime;
    } else if (!entry.directory) {
        info->size = entry.data.size();
    }
    info->dosTime = RarDosTime(mtime);
    const std::string header =
        EncodeRarFileHeader({.packedSize = info->size, .unpackedSize = info->size, .name = entry.name});
    if (entry.name.empty() || header.empty()) {
        *error = "entry name is empty or too long: \"" + entry.name + "\"";
        return false;
    }
    info->headerSize = header.size();
    return true;
}

// Lays the entries out over volumes. Every volume but the last stays within the volume size,
// counting the marker, archive header and end block; a split never leaves an empty part.
bool PlanVolumes(const std::vector<CRarEntry>& entries, const std::vector<CRarEntryInfo>& infos,
                 const CRarOptions& options, CRarPlan* plan, std::string* error) {
    plan->isSet = options.volumeSize > 0 ||
                  std::any_of(entries.begin(), entries.end(), [](const CRarEntry& e) { return e.startsVolume; });
    // Without a volume size the limit never bites, so everything lands in the single first volume.
    const uint64_t limit =
        options.volumeSize > 0 ? static_cast<uint64_t>(options.volumeSize) : std::numeric_limits<uint64_t>::max();
    // Marker (7) plus main header (13) plus end block: 7 bytes, or 9 with a volume number. That
    // comes to 29 per volume in a set and 27 otherwise.
    const uint64_t overhead =
        kRarMarker.size() + kRarMainHeaderSize + EncodeRarEndBlock(0, plan->isSet ? 0 : -1).size();
    plan->volumes.assign(1, {});
    uint64_t used = overhead;
    auto newVolume = [&] {
        plan->volumes.emplace_back();
        used = overhead;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const uint64_t size = infos[i].size;
        const uint64_t header = infos[i].headerSize;
        // With splitBetweenFiles, an entry that overflows this volume but fits a fresh one is
        // moved whole rather than split. This only happens when the current volume already holds
        // something.
        const bool keepWhole =
            options.splitBetweenFiles && used + header + size > limit && overhead + header + size <= limit;
        if (!plan->volumes.back().empty() && (entries[i].startsVolume || keepWhole)) {
            newVolume();
        }
        uint64_t offset = 0;
        for (;;) {
            const uint64_t room = limit - used;
            // The header plus at least one data byte while bytes remain, so a split never leaves
            // an empty part. A directory or empty file needs only its header.
            const uint64_t needed = header + (size > offset ? 1 : 0);
            if (room < needed) {
                // A fresh volume that cannot take even this much can never take it, so that is an
                // error; a partly filled volume just gives way to a new one.
                if (plan->volumes.back().empty()) {
                    *error = "volume size " + std::to_string(options.volumeSize) + " is too small for entry " +
                             entries[i].name;
                    return false;
                }
                newVolume();
                continue;
            }
            // Example: limit 1000, overhead 29, header 50, file 2000 bytes. The first volume takes
            // 921 bytes (used reaches 1000), the second takes 921, and the third takes the last
            // 158 with splitAfter false.
            const uint64_t take = std::min(size - offset, room - header);
            const CRarSegment segment{i, offset, take, offset > 0, offset + take < size};
            plan->volumes.back().push_back(segment);
            used += header + take;
            offset += take;
            if (!segment.splitAfter) {
                break;
            }
            // A split part always fills the volume (take was room - header), so the next part
            // needs a new one.
            newVolume();
        }
    }
    return true;
}

// Gives an entry's contents in order, from memory or from its file.
class CEntryReader {
public:
    CEntryReader() = default;
    ~CEntryReader() { Close(); }
    CEntryReader(const CEntryReader&) = delete;
    CEntryReader& operator=(const CEntryReader&) = delete;

    // Memory and directory entries open no descriptor; Read then copies from the entry's data. The
    // entry is held by pointer and must outlive the reading.
    bool Open(const CRarEntry& entry, std::string* error) {
        Close();
        m_entry = &entry;
        m_position = 0;
        if (entry.directory || entry.sourcePath.empty()) {
            return true;
        }
        m_fd = open(entry.sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            *error = Errno("cannot open", entry.sourcePath);
            return false;
        }
        return true;
    }

    // Reads exactly `size` bytes; a file that got shorter since it was measured is an error.
    bool Read(char* buffer, size_t size, std::string* error) {
        if (m_fd < 0) {
            std::memcpy(buffer, m_entry->data.data() + m_position, size);
            m_position += size;
            return true;
        }
        for (size_t done = 0; done < size;) {
            const ssize_t got = read(m_fd, buffer + done, size - done);
            // A read interrupted by a signal is retried; any other failure or end of file ends the
            // copy.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // A return of 0 means end of file before the size measured by DescribeEntry.
            if (got <= 0) {
                *error = got == 0 ? m_entry->sourcePath + " got shorter while it was archived"
                                  : Errno("cannot read", m_entry->sourcePath);
                return false;
            }
            done += static_cast<size_t>(got);
        }
        m_position += size;
        return true;
    }

    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

private:
    const CRarEntry* m_entry = nullptr;
    int m_fd = -1;
    uint64_t m_position = 0;
};

// Loops over partial writes and retries after EINTR; a zero or failed write reports errno for the
// path.
bool WriteAll(int fd, const char* data, size_t size, const std::string& path, std::string* error) {
    for (size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            *error = Errno("cannot write", path);
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// State carried from one segment to the next: a split file's parts follow each other directly.
struct CWriteState {
    // Kept open between the volumes of a split entry, so the next part continues where the last
    // one stopped.
    CEntryReader reader;
    CCrc32 fileCrc;
    std::vector<char> buffer = std::vector<char>(kCopyBufferSize);
};

// Writes one segment: its header (with the CRC still unknown), the data, then the header again
// in place with the CRC. A part followed by more parts carries the CRC of its own bytes; the
// last part (or the only one) carries the whole file's CRC.
bool WriteSegment(int fd, const std::string& path, const CRarSegment& segment, const CRarEntry& entry,
                  const CRarEntryInfo& info, CWriteState* state, std::string* error) {
    // Offset 0 marks an entry's first part, so this is the only point where the CRC restarts and
    // the reader opens.
    if (segment.offset == 0) {
        state->fileCrc.Reset();
        if (!state->reader.Open(entry, error)) {
            return false;
        }
    }
    CRarFileHeader header{
        .packedSize = segment.length, .unpackedSize = info.size, .dosTime = info.dosTime, .name = entry.name};
    header.flags = (segment.splitBefore ? kRarFileSplitBefore : 0) | (segment.splitAfter ? kRarFileSplitAfter : 0) |
                   (entry.encryptedFlag ? kRarFileEncrypted : 0) | (entry.directory ? kRarFileDirectory : 0);
    header.attributes = entry.directory ? kRarAttrDirectory : kRarAttrArchive;
    // The header position is kept for the pwrite below. pwrite leaves the file offset after the
    // data, so the next segment still appends.
    const off_t headerAt = lseek(fd, 0, SEEK_CUR);
    // The first header carries CRC 0; only its length matters here, taken from the plan.
    if (headerAt < 0 || !WriteAll(fd, EncodeRarFileHeader(header).data(), info.headerSize, path, error)) {
        return false;
    }
    CCrc32 partCrc;
    for (uint64_t left = segment.length; left > 0;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, state->buffer.size()));
        if (!state->reader.Read(state->buffer.data(), chunk, error) ||
            !WriteAll(fd, state->buffer.data(), chunk, path, error)) {
            return false;
        }
        partCrc.Update(state->buffer.data(), chunk);
        state->fileCrc.Update(state->buffer.data(), chunk);
        left -= chunk;
    }
    // Example: a file split in three gets its own CRC in parts one and two, and the CRC of all
    // 2000 bytes in part three.
    header.crc = segment.splitAfter ? partCrc.Value() : state->fileCrc.Value();
    if (!segment.splitAfter && entry.wrongCrc) {
        // Only the last part's CRC is inverted; the per-part CRCs stay correct.
        header.crc = ~header.crc;
    }
    const std::string bytes = EncodeRarFileHeader(header);
    if (pwrite(fd, bytes.data(), bytes.size(), headerAt) != static_cast<ssize_t>(bytes.size())) {
        *error = Errno("cannot write", path);
        return false;
    }
    if (!segment.splitAfter) {
        // A split entry's reader stays open for its next part in the following volume.
        state->reader.Close();
    }
    return true;
}

bool WriteVolume(const std::string& path, size_t index, const CRarPlan& plan, const std::vector<CRarEntry>& entries,
                 const std::vector<CRarEntryInfo>& infos, CWriteState* state, std::string* error) {
    // O_TRUNC overwrites any file of the same name.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = Errno("cannot create", path);
        return false;
    }
    const bool last = index + 1 == plan.volumes.size();
    uint16_t mainFlags = 0;
    if (plan.isSet) {
        mainFlags = kRarMainVolume | kRarMainNewNumbering | (index == 0 ? kRarMainFirstVolume : 0);
    }
    const std::string start = std::string(kRarMarker) + EncodeRarMainHeader(mainFlags);
    bool ok = WriteAll(fd, start.data(), start.size(), path, error);
    for (size_t s = 0; ok && s < plan.volumes[index].size(); ++s) {
        const CRarSegment& segment = plan.volumes[index][s];
        ok = WriteSegment(fd, path, segment, entries[segment.entry], infos[segment.entry], state, error);
    }
    if (ok) {
        // Every volume except the last says another follows; in a set, volumes are numbered from 0
        // by their index.
        const std::string end =
            EncodeRarEndBlock(last ? 0 : kRarEndNextVolume, plan.isSet ? static_cast<int>(index) : -1);
        ok = WriteAll(fd, end.data(), end.size(), path, error);
    }
    // A failing close is reported only when nothing failed before, so the first error message
    // survives.
    if (close(fd) != 0 && ok) {
        *error = Errno("cannot write", path);
        ok = false;
    }
    return ok;
}

} // namespace

std::vector<std::string> RarVolumeNames(const std::string& archivePath, size_t count) {
    std::string base = archivePath;
    // Strips a trailing .rar in any case, then an existing .partDIGITS. The dot + 5 < size check
    // needs at least one digit. Example: "game.part3.rar" with count 12 gives game.part01.rar to
    // game.part12.rar, padded to the width of 12.
    if (base.size() >= 4 && EqualsNoCase(std::string_view(base).substr(base.size() - 4), ".rar")) {
        base.resize(base.size() - 4);
    }
    const size_t dot = base.rfind(".part");
    if (dot != std::string::npos && dot + 5 < base.size() &&
        std::all_of(base.begin() + static_cast<std::ptrdiff_t>(dot + 5), base.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        base.resize(dot);
    }
    const size_t width = std::to_string(count).size();
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        std::string name = base;
        name.append(".part").append(width - number.size(), '0').append(number).append(".rar");
        names.push_back(std::move(name));
    }
    return names;
}

bool WriteRar(const std::string& archivePath, const std::vector<CRarEntry>& entries, const CRarOptions& options,
              std::vector<std::string>* volumesWritten, std::string* error) {
    std::string ignored;
    // A null error still gets a target, so the helpers can always write their message.
    error = error != nullptr ? error : &ignored;
    std::vector<CRarEntryInfo> infos(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!DescribeEntry(entries[i], &infos[i], error)) {
            return false;
        }
    }
    CRarPlan plan;
    if (!PlanVolumes(entries, infos, options, &plan, error)) {
        return false;
    }
    // An archive that is not a set keeps the given path unchanged.
    const std::vector<std::string> paths =
        plan.isSet ? RarVolumeNames(archivePath, plan.volumes.size()) : std::vector<std::string>{archivePath};
    CWriteState state;
    for (size_t v = 0; v < paths.size(); ++v) {
        if (!WriteVolume(paths[v], v, plan, entries, infos, &state, error)) {
            // Removes volumes 0 to v, including the one that failed part-way.
            for (size_t w = 0; w <= v; ++w) {
                unlink(paths[w].c_str());
            }
            return false;
        }
    }
    if (volumesWritten != nullptr) {
        *volumesWritten = paths;
    }
    return true;
}

// Follows symbolic links via fs::status. A folder entry comes before its children, the children
// are sorted by path, and names are joined with "/". The first error stops the walk; entries
// already appended stay in the list.
bool AddRarEntriesFromPath(const std::string& path, const std::string& nameInArchive, std::vector<CRarEntry>* entries,
                           std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_directory(status))) {
        *error = "cannot archive " + path + ": not a file or folder";
        return false;
    }
    if (fs::is_regular_file(status)) {
        // mtime stays 0, so DescribeEntry takes the file's own modification time.
        entries->push_back({.name = nameInArchive, .sourcePath = path});
        return true;
    }
    struct stat st {};
    entries->push_back(
        {.name = nameInArchive, .directory = true, .mtime = stat(path.c_str(), &st) == 0 ? st.st_mtime : 0});
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        children.push_back(it->path());
    }
    if (ec) {
        *error = "cannot list " + path + ": " + ec.message();
        return false;
    }
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        if (!AddRarEntriesFromPath(child.string(), nameInArchive + "/" + child.filename().string(), entries, error)) {
            return false;
        }
    }
    return true;
}

} // namespace ld
