#pragma once
// (being written) The interface below is fixed; the owner of this file may add to it.

#include <cstdint>
#include <functional>
#include <string>

namespace ld {

// Result codes of the archive layer. They keep the numbers the installer's callers show texts
// for: 12 bad data, 13 bad archive, 19 write error, 10 end of archive.
enum EArchiveResult : int {
    kArchiveOk = 0,
    kArchiveEnd = 10,
    kArchiveNoMemory = 11,
    kArchiveBadData = 12,       // a CRC mismatch, a short or damaged entry, an encrypted entry
    kArchiveBadArchive = 13,    // not an archive, a damaged header, a missing or misordered volume
    kArchiveUnknownFormat = 14,
    kArchiveOpenError = 15,
    kArchiveCreateError = 16,   // an entry that would land outside the destination, a folder that cannot be made
    kArchiveCloseError = 17,
    kArchiveReadError = 18,
    kArchiveWriteError = 19,    // a write failed, for example on a full disk
};

// What happened, with a text for the log and the terminal.
struct ArchiveOutcome {
    int result = kArchiveOk;
    std::string message;  // empty on success
};

// Called with the bytes unpacked by one chunk; returning false cancels the operation, which
// then ends with `cancelled` set in its caller's sense (the result stays as it was).
using ArchiveProgress = std::function<bool(uint64_t chunkBytes)>;
// Polled before each entry of the listing pass; returning true cancels.
using ArchiveCancelled = std::function<bool()>;

// The listing pass: checks that every volume of the set exists and is in order, and sums the
// unpacked sizes of all entries into `totalBytes`. `packagePath` names a single archive or the
// first volume of a set.
ArchiveOutcome ListArchive(const std::string& packagePath, const ArchiveCancelled& cancelled, uint64_t* totalBytes);

// Unpacks every entry below `destFolder` (entries keep their paths), checking each entry's size
// and CRC, refusing encrypted entries and names or links that would leave the folder. Success
// means every entry of every volume was extracted and checked.
ArchiveOutcome ExtractArchive(const std::string& destFolder, const std::string& packagePath,
                              const ArchiveProgress& progress);

}  // namespace ld
