#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ld {

// Result codes of the archive layer. They keep the numbers the installer's callers show texts
// for: 12 bad data, 13 bad archive, 19 write error, 10 end of archive.
enum EArchiveResult : int {
    kArchiveOk = 0,
    kArchiveEnd = 10,
    kArchiveNoMemory = 11,
    kArchiveBadData = 12,    // a CRC mismatch, a short or damaged entry, an encrypted entry
    kArchiveBadArchive = 13, // not an archive, a damaged header, a missing or misordered volume
    kArchiveUnknownFormat = 14,
    kArchiveOpenError = 15,
    kArchiveCreateError = 16, // an entry that would land outside the destination, a folder that cannot be made
    kArchiveCloseError = 17,
    kArchiveReadError = 18,
    kArchiveWriteError = 19, // a write failed, for example on a full disk
};

// What happened, with a text for the log and the terminal.
// Success is kArchiveOk; the installer keeps kArchiveEnd as its archive result after a complete
// pass, as the end of the last entry is what ends a successful read.
struct ArchiveOutcome {
    int result = kArchiveOk;
    std::string message;    // empty on success
    bool cancelled = false; // the caller's progress or cancel function asked to stop; result is unchanged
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
// and CRC, refusing encrypted entries and names or links that would leave the folder. A symbolic
// link is judged by where it resolves, following the links already in the folder, and nothing is
// ever made through a link; a hard link may only name a file. Success means every entry of every
// volume was extracted and checked.
ArchiveOutcome ExtractArchive(const std::string& destFolder, const std::string& packagePath,
                              const ArchiveProgress& progress);

// What the user is told about a failed unpacking, in the client's own words: a damaged package
// (results 12 and 13) is to be deleted and downloaded again, a failed write (19) usually means a
// full disk. Null for the results that come with no such advice. The installing task and
// `ldsoft unpack` show the same texts.
const char* ArchiveResultNotice(int result);

// The parts of an archive entry's name below the destination ("/" and "\\" both separate, "." and
// empty parts are dropped), or false for a name that would leave it: an absolute name, a drive
// letter, or a ".." part. Also false when nothing is left.
bool SplitArchivePath(const std::string& name, std::vector<std::string>* parts);

// Whether a symbolic link at `linkParts` (as SplitArchivePath gives them) pointing to `target`
// stays below the destination by its text alone, as if no part of it were a link. Absolute
// targets never do. Only a first check: links on the way can still lead out, which the
// extraction judges on the disk.
bool IsLinkTargetInside(const std::vector<std::string>& linkParts, const std::string& target);

} // namespace ld
