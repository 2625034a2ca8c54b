#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/ArchiveExtractor.h"

namespace ld {

// Our own reading of RAR block headers. libarchive unpacks the data, but it neither finds the
// volumes of a set nor checks their order, and it does not check stored entries' CRCs or refuse
// entries flagged as encrypted. This code reads only headers (never file data), so it is fast on
// packages of any size, and it is total: every offset and length is checked against the bytes
// that exist, and the walk always moves forward, so no input can make it crash or loop.

enum class ERarFormat { kUnknown, kRar4, kRar5 };

// Reads exactly `size` bytes at `offset`; false when they are not all there.
using RarReadAt = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// One file header of one volume: a whole entry, or one part of an entry split across volumes.
struct CRarPart {
    std::string name; // UTF-8, "/" between parts; see DecodeRarName
    uint16_t flags = 0;
    uint64_t packedSize = 0;
    uint64_t unpackedSize = 0;
    uint32_t crc = 0;
    uint8_t hostOs = 0;
    uint32_t attributes = 0;
    uint64_t dataOffset = 0; // where this part's bytes begin inside the volume
    bool splitBefore = false;
    bool splitAfter = false;
    bool encrypted = false;
    bool directory = false;
};

// What the headers of one volume say.
struct CRarVolumeScan {
    ERarFormat format = ERarFormat::kUnknown;
    bool isVolume = false;       // the archive header marks a volume of a set
    bool firstVolume = false;    // ... and this one as the first (RAR 3 and later)
    bool newNumbering = false;   // volumes are named NAME.partN.rar rather than NAME.rar, NAME.r00, ...
    bool hasEnd = false;         // an end-of-archive block was found
    bool nextVolume = false;     // the end block says another volume follows
    int volumeNumber = -1;       // from the end block (RAR 4) or archive header (RAR 5); -1 when absent
    uint64_t dataEnd = 0;        // where the last entry's data ends (the end block, or the file size)
    std::vector<CRarPart> parts; // RAR 4 only; RAR 5 entries are left to libarchive
};

// Reads the headers of one volume of `size` bytes. Fails with kArchiveBadArchive for anything
// that is not a RAR archive or has a damaged or cut header, kArchiveBadData when an entry's data
// runs past the end of the file, or the headers are encrypted.
ArchiveOutcome ScanRarVolume(const RarReadAt& read, uint64_t size, CRarVolumeScan* scan);

// An entry as the headers announce it, with the parts of a split entry joined.
struct CRarEntryInfo {
    std::string name;
    uint64_t unpackedSize = 0;
    uint32_t crc = 0; // of the whole entry: the last part carries it
    bool encrypted = false;
    bool directory = false;
    uint8_t hostOs = 0;
    uint32_t attributes = 0;
    size_t firstVolume = 0;
    size_t lastVolume = 0;
};

// Consecutive volumes that libarchive reads as one stream: a run ends at a volume whose last entry
// is not continued in the next volume. (libarchive stops reading a RAR 4 set silently at such a
// boundary, so every run is opened on its own.)
struct CRarRun {
    size_t firstVolume = 0;
    size_t volumeCount = 0;
    size_t firstEntry = 0;
    size_t entryCount = 0;
};

struct CRarSet {
    ERarFormat format = ERarFormat::kUnknown;
    std::vector<std::string> volumes;   // paths, in order
    std::vector<CRarEntryInfo> entries; // RAR 4 only
    std::vector<CRarRun> runs;          // RAR 4 only; RAR 5 is read as one run of every volume
    uint64_t totalUnpacked = 0;         // RAR 4 only
};

// Joins the scans of a set's volumes in order: checks that the first volume is marked first,
// that later ones carry their own number, that every split entry continues in the next volume
// under the same name, and that the last volume does not announce another one.
ArchiveOutcome CombineRarVolumes(const std::vector<CRarVolumeScan>& scans, CRarSet* set);

// The file names the volumes of a set would have after `firstVolume`, tried in order until one is
// missing. New-style sets ("NAME.part1.rar", "NAME.part01.rar", ...) when `newNumbering`, old-style
// ones ("NAME.rar", "NAME.r00", "NAME.r01", ..., "NAME.r99", "NAME.s00", ...) otherwise. `index` 1
// is the second volume. Empty when the name does not fit the style.
std::string RarVolumeName(const std::string& firstVolume, bool newNumbering, size_t index);

// The first volume of the set `path` belongs to: "NAME.part3.rar" gives "NAME.part1.rar" (same
// width), "NAME.r04" gives "NAME.rar"; any other name is returned as it is.
std::string RarFirstVolumeName(const std::string& path);

// Finds the volumes of the set beginning at (or containing) `packagePath` beside it, reads their
// headers and combines them. kArchiveOpenError when the file cannot be opened.
ArchiveOutcome OpenRarSet(const std::string& packagePath, CRarSet* set);

// The name field of a RAR 4 file header as UTF-8 with "/" separators. With `unicode` the field
// holds a fallback name, a zero byte and RAR's compact UTF-16 encoding (or UTF-8 when there is no
// zero byte); without it the name is taken as GBK, the code page of the archives we receive.
std::string DecodeRarName(const std::string& field, bool unicode);

} // namespace ld
