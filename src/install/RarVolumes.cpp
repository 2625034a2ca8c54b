/*
 * Reads the block headers of RAR 4 and RAR 5 archives, without unpacking anything, and checks that
 * a multi-volume set is complete and in order. ScanRarVolume picks the format from the leading
 * marker and walks every block through a caller-given read function. It collects file parts, the
 * volume flags and numbers, and where the data ends. OpenRarSet finds the first volume from any
 * volume's name, scans it, and while it is a volume keeps scanning the names RarVolumeName derives
 * until one is missing. CombineRarVolumes then checks each volume's flags and numbering and, for
 * RAR 4, joins split parts into entries and groups volumes into runs.
 */
#include "install/RarVolumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/TextCodec.h"

namespace ld {

namespace {

constexpr char kRar4Marker[] = "Rar!\x1a\x07\x00";
constexpr char kRar5Marker[] = "Rar!\x1a\x07\x01\x00";
// The sizes leave out the terminating zero of the string literals, so memcmp compares only the
// marker bytes.
constexpr size_t kRar4MarkerSize = 7;
constexpr size_t kRar5MarkerSize = 8;

// RAR 4 block types and flags.
constexpr uint8_t kMainHead = 0x73;
constexpr uint8_t kFileHead = 0x74;
constexpr uint8_t kNewSubHead = 0x7A;
constexpr uint8_t kEndHead = 0x7B;
constexpr uint16_t kMainVolume = 0x0001;
constexpr uint16_t kMainEncryptedHeaders = 0x0080;
constexpr uint16_t kMainNewNumbering = 0x0010;
constexpr uint16_t kMainFirstVolume = 0x0100;
constexpr uint16_t kFileSplitBefore = 0x0001;
constexpr uint16_t kFileSplitAfter = 0x0002;
constexpr uint16_t kFileEncrypted = 0x0004;
// A directory has all three bits set; ParseFilePart compares the masked flags with the whole mask,
// so a part with only some of them counts as a file.
constexpr uint16_t kFileDirectory = 0x00E0;
constexpr uint16_t kFileLarge = 0x0100;
constexpr uint16_t kFileUnicode = 0x0200;
constexpr uint16_t kLongBlock = 0x8000;
constexpr uint16_t kEndNextVolume = 0x0001;
constexpr uint16_t kEndDataCrc = 0x0002;
constexpr uint16_t kEndVolumeNumber = 0x0008;
// The header bytes before the name: the seven shared block bytes plus the file fields
// ParseFilePart reads, the last ending at offset 32.
constexpr size_t kFileHeadFixed = 32;

// More volumes than any real set has; it only bounds the search for names.
constexpr size_t kMaxVolumes = 10000;

// Little-endian fields: bytes 0x34 0x12 give 0x1234 from Get16.
uint32_t Get16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
    return Get16(p) | (Get16(p + 2) << 16);
}

ArchiveOutcome Fail(int result, std::string message) {
    return {result, std::move(message)};
}

// RAR's compact UTF-16 name (see the writer in tools/rar): a high byte, then groups of four
// two-bit operations, each group led by its flag byte.
std::string DecodeCompactUtf16(const std::string& fallback, const uint8_t* enc, size_t size) {
    // UTF-16 units are collected little-endian and converted to UTF-8 once, at the end.
    std::string utf16;
    auto put = [&utf16](uint32_t unit) {
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    // A name is never longer than its fallback; the bound also stops a hostile field from growing.
    const size_t maxUnits = fallback.size();
    // An empty result makes DecodeRarName use the narrow fallback name instead.
    if (size == 0) return {};
    const uint32_t highByte = enc[0];
    size_t pos = 1;
    uint32_t flags = 0;
    int flagBits = 0;
    // One flag byte serves four operations, read from its top two bits downwards; the loop also
    // stops once as many units as the fallback has bytes are written.
    while (pos < size && utf16.size() / 2 < maxUnits) {
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
        }
        // Operation 0 puts one byte as a unit, 1 puts one byte with the high byte above it, 2 puts
        // a full two-byte unit, and 3 copies a run from the fallback.
        switch ((flags >> 6) & 3) {
        case 0:
            // Running out of bytes inside an operation gives an empty name, so the caller falls
            // back to the narrow name.
            if (pos >= size) return {};
            put(enc[pos++]);
            break;
        case 1:
            if (pos >= size) return {};
            put(enc[pos++] | (highByte << 8));
            break;
        case 2:
            if (pos + 1 >= size) return {};
            put(enc[pos] | (enc[pos + 1] << 8));
            pos += 2;
            break;
        default: {
            if (pos >= size) return {};
            uint32_t length = enc[pos++];
            // With the top bit set, the run is the low seven bits plus two, and each fallback byte
            // is shifted by the correction modulo 256. For example, length 0x81 with correction 5
            // copies three units, turning 'a' into 'f' under the high byte.
            if (length & 0x80) {
                if (pos >= size) return {};
                const uint32_t correction = enc[pos++];
                for (length = (length & 0x7F) + 2; length > 0 && utf16.size() / 2 < maxUnits; --length) {
                    const size_t at = utf16.size() / 2;
                    // `at` is the number of units written so far, which the loop bound keeps below
                    // the fallback's size.
                    put(((static_cast<uint8_t>(fallback[at]) + correction) & 0xFF) | (highByte << 8));
                }
            } else {
                // Without the top bit, the length plus two fallback bytes are copied unchanged,
                // each as a unit below 256.
                for (length += 2; length > 0 && utf16.size() / 2 < maxUnits; --length) {
                    put(static_cast<uint8_t>(fallback[utf16.size() / 2]));
                }
            }
            break;
        }
        }
        // The next two-bit operation moves to the top; after four operations a new flag byte is
        // read.
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
    }
    return Utf16leToUtf8(utf16);
}

// Reads the part of a file header after its first seven bytes. `h` holds `size` header bytes.
bool ParseFilePart(const uint8_t* h, size_t size, uint16_t flags, uint64_t at, CRarPart* part) {
    // `h` starts at the block's CRC, so field offsets count from the block start. Large files add
    // two 32-bit high halves after the fixed fields, which moves the name eight bytes further.
    if (size < kFileHeadFixed) return false;
    part->flags = flags;
    part->packedSize = Get32(h + 7);
    part->unpackedSize = Get32(h + 11);
    part->hostOs = h[15];
    part->crc = Get32(h + 16);
    const size_t nameSize = Get16(h + 26);
    part->attributes = Get32(h + 28);
    size_t nameAt = kFileHeadFixed;
    if (flags & kFileLarge) {
        if (size < kFileHeadFixed + 8) return false;
        part->packedSize |= static_cast<uint64_t>(Get32(h + 32)) << 32;
        part->unpackedSize |= static_cast<uint64_t>(Get32(h + 36)) << 32;
        nameAt += 8;
    }
    // Both size checks above keep `size - nameAt` from wrapping, so a name longer than the rest of
    // the header is refused.
    if (nameSize > size - nameAt) return false;
    part->name =
        DecodeRarName(std::string(reinterpret_cast<const char*>(h + nameAt), nameSize), (flags & kFileUnicode) != 0);
    // The packed data follows the whole header, so it starts at the block's offset plus its header
    // size.
    part->dataOffset = at + size;
    part->splitBefore = (flags & kFileSplitBefore) != 0;
    part->splitAfter = (flags & kFileSplitAfter) != 0;
    part->encrypted = (flags & kFileEncrypted) != 0;
    part->directory = (flags & kFileDirectory) == kFileDirectory;
    return true;
}

// Handles one RAR 4 block whose `size` header bytes are in `h`; sets `dataSize` to the bytes
// that follow the header and `done` at the end block.
ArchiveOutcome ReadRar4Block(const uint8_t* h, size_t size, uint64_t at, CRarVolumeScan* scan, uint64_t* dataSize,
                             bool* done) {
    // The shared bytes hold the 16-bit CRC at 0, the type at 2, the flags at 3 and the header size
    // at 5.
    const uint8_t type = h[2];
    const uint16_t flags = static_cast<uint16_t>(Get16(h + 3));
    const bool checked = type == kMainHead || type == kFileHead || type == kNewSubHead || type == kEndHead;
    // Only these four types are checked; the stored value is the low 16 bits of the zlib CRC-32
    // over everything after the CRC field.
    if (checked && (crc32(0, h + 2, static_cast<uInt>(size - 2)) & 0xFFFF) != Get16(h)) {
        return Fail(kArchiveBadArchive, "damaged block header at offset " + std::to_string(at));
    }
    *dataSize = 0;
    // A service header is parsed only to learn how much data to skip; only file headers become
    // parts of the scan.
    if (type == kFileHead || type == kNewSubHead) {
        CRarPart part;
        if (!ParseFilePart(h, size, flags, at, &part)) {
            return Fail(kArchiveBadArchive, "damaged file header at offset " + std::to_string(at));
        }
        *dataSize = part.packedSize;
        if (type == kFileHead) scan->parts.push_back(std::move(part));
    } else if (flags & kLongBlock) {
        if (size < 11) return Fail(kArchiveBadArchive, "damaged block header at offset " + std::to_string(at));
        *dataSize = Get32(h + 7);
    }
    if (type == kMainHead) {
        if (flags & kMainEncryptedHeaders) {
            return Fail(kArchiveBadData, "the archive is encrypted; password-protected archives are not supported");
        }
        scan->isVolume = (flags & kMainVolume) != 0;
        scan->newNumbering = (flags & kMainNewNumbering) != 0;
        scan->firstVolume = (flags & kMainFirstVolume) != 0;
    } else if (type == kEndHead) {
        scan->hasEnd = true;
        scan->nextVolume = (flags & kEndNextVolume) != 0;
        // The volume number follows the data CRC when that is present, so it sits at byte 7 or 11;
        // a header too short for it leaves the number unset.
        const size_t numberAt = 7 + ((flags & kEndDataCrc) ? 4 : 0);
        if ((flags & kEndVolumeNumber) && size >= numberAt + 2) {
            scan->volumeNumber = static_cast<int>(Get16(h + numberAt));
        }
        *done = true;
    }
    return {};
}

ArchiveOutcome ScanRar4(const RarReadAt& read, uint64_t size, CRarVolumeScan* scan) {
    // 64 KiB holds any header, since the header size is a 16-bit field.
    std::vector<uint8_t> header(0x10000);
    uint64_t pos = kRar4MarkerSize;
    bool first = true;
    while (pos < size) {
        // Each block starts with seven shared bytes, whose header size says how many more to read
        // into the same buffer.
        if (size - pos < 7 || !read(pos, header.data(), 7)) {
            return Fail(kArchiveBadArchive, "the archive is cut short inside a block header");
        }
        const size_t headSize = Get16(header.data() + 5);
        // The first block after the marker must be the main header; a header size below seven
        // would not even cover the shared bytes.
        if (headSize < 7 || (first && header[2] != kMainHead)) {
            return Fail(kArchiveBadArchive, "damaged block header at offset " + std::to_string(pos));
        }
        if (headSize > size - pos || !read(pos + 7, header.data() + 7, headSize - 7)) {
            return Fail(kArchiveBadArchive, "the archive is cut short inside a block header");
        }
        first = false;
        uint64_t dataSize = 0;
        bool done = false;
        if (ArchiveOutcome o = ReadRar4Block(header.data(), headSize, pos, scan, &dataSize, &done); o.result != 0) {
            return o;
        }
        // On the end block the walk stops without advancing, so dataEnd is the end block's own
        // offset.
        if (done) break;
        // Subtracting instead of adding keeps a huge declared size from wrapping: with 100 bytes
        // left after the header, a packed size of 200 is reported as cut short.
        if (dataSize > size - pos - headSize) {
            const std::string what = header[2] == kFileHead ? "entry " + scan->parts.back().name : "a block";
            return Fail(kArchiveBadData, "the archive is cut short inside " + what);
        }
        pos += headSize + dataSize;
    }
    // `first` still set means no block followed the marker.
    if (first) return Fail(kArchiveBadArchive, "the archive has no archive header");
    scan->dataEnd = std::min(pos, size);
    return {};
}

// RAR 5 numbers: seven bits a byte, low first, the top bit saying that another byte follows.
bool ReadVint(const uint8_t* data, size_t size, size_t* pos, uint64_t* value) {
    *value = 0;
    // At most ten bytes are read and bits beyond 64 are dropped; 0x85 0x01 gives 5 + 128 = 133.
    // The result is false when the data ends first or all ten bytes carry the continuation bit.
    for (int shift = 0; shift < 70 && *pos < size; shift += 7) {
        const uint8_t byte = data[(*pos)++];
        if (shift < 64) *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// One RAR 5 block: reads the header, fills in what the archive and end headers say, and returns
// the size of the data that follows the header.
ArchiveOutcome ReadRar5Block(const RarReadAt& read, uint64_t size, uint64_t* pos, CRarVolumeScan* scan, bool* done,
                             bool first) {
    const std::string cut = "the archive is cut short inside a block header";
    // Up to seven bytes hold the 4-byte CRC and the header-size number; near the end of the file
    // fewer are read, but never fewer than five.
    uint8_t start[7] = {};
    const size_t startSize = static_cast<size_t>(std::min<uint64_t>(sizeof start, size - *pos));
    if (startSize < 5 || !read(*pos, start, startSize)) return Fail(kArchiveBadArchive, cut);
    size_t p = 4;
    uint64_t headSize = 0;
    // A zero or oversized header size is taken as damage, which also bounds the buffer allocated
    // below.
    if (!ReadVint(start, startSize, &p, &headSize) || headSize == 0 || headSize > 0x200000) {
        return Fail(kArchiveBadArchive, "damaged block header at offset " + std::to_string(*pos));
    }
    // The header size counts from after its own field, so the block header spans p + headSize
    // bytes from *pos.
    if (headSize > size - *pos - p) return Fail(kArchiveBadArchive, cut);
    std::vector<uint8_t> h(p + headSize);
    if (!read(*pos, h.data(), h.size())) return Fail(kArchiveBadArchive, cut);
    // The CRC-32 covers everything after the 4-byte CRC field.
    if (crc32(0, h.data() + 4, static_cast<uInt>(h.size() - 4)) != Get32(h.data())) {
        return Fail(kArchiveBadArchive, "damaged block header at offset " + std::to_string(*pos));
    }
    uint64_t type = 0, flags = 0, extra = 0, dataSize = 0;
    const size_t end = h.size();
    bool ok = ReadVint(h.data(), end, &p, &type) && ReadVint(h.data(), end, &p, &flags);
    // Flag bit 0 announces an extra-area size and bit 1 a data size; only the data size is used,
    // to skip the data.
    ok = ok && (!(flags & 1) || ReadVint(h.data(), end, &p, &extra));
    ok = ok && (!(flags & 2) || ReadVint(h.data(), end, &p, &dataSize));
    if (!ok) return Fail(kArchiveBadArchive, "damaged block header at offset " + std::to_string(*pos));
    if (type == 4) {
        return Fail(kArchiveBadData, "the archive is encrypted; password-protected archives are not supported");
    }
    // Type 1 must be the first block, and only the first block may be of type 1.
    if (first != (type == 1)) return Fail(kArchiveBadArchive, "damaged archive header");
    uint64_t value = 0;
    // In the archive flags, bit 0 marks a volume and bit 1 says a volume number follows; without a
    // number the volume is 0 and counts as the first.
    if (type == 1 && ReadVint(h.data(), end, &p, &value)) {
        scan->isVolume = (value & 1) != 0;
        scan->newNumbering = true;
        uint64_t number = 0;
        if ((value & 2) && ReadVint(h.data(), end, &p, &number)) {
            // Clamped so that the number fits an int for CheckVolumeOrder's comparison with the
            // volume index.
            scan->volumeNumber = static_cast<int>(std::min<uint64_t>(number, 0x7FFFFFFF));
        } else {
            scan->volumeNumber = 0;
        }
        scan->firstVolume = scan->volumeNumber == 0;
    } else if (type == 5) {
        scan->hasEnd = true;
        scan->nextVolume = ReadVint(h.data(), end, &p, &value) && (value & 1);
        *done = true;
    }
    // The same no-wrap comparison as for the header. The end block is also stepped over, so a RAR
    // 5 dataEnd lies after it.
    if (dataSize > size - *pos - h.size()) return Fail(kArchiveBadData, "the archive is cut short inside an entry");
    *pos += h.size() + dataSize;
    return {};
}

ArchiveOutcome ScanRar5(const RarReadAt& read, uint64_t size, CRarVolumeScan* scan) {
    uint64_t pos = kRar5MarkerSize;
    bool done = false;
    for (bool first = true; pos < size && !done; first = false) {
        if (ArchiveOutcome o = ReadRar5Block(read, size, &pos, scan, &done, first); o.result != 0) return o;
    }
    // An unmoved position means the file is only the marker.
    if (pos == kRar5MarkerSize) return Fail(kArchiveBadArchive, "the archive has no archive header");
    scan->dataEnd = std::min(pos, size);
    return {};
}

// One-based, for messages.
std::string VolumeLabel(size_t index) {
    return "volume " + std::to_string(index + 1);
}

// Adds one volume's parts to the set, joining continued parts to the entry they continue.
ArchiveOutcome AddParts(const CRarVolumeScan& scan, size_t v, bool* open, CRarSet* set) {
    for (size_t i = 0; i < scan.parts.size(); ++i) {
        const CRarPart& part = scan.parts[i];
        // A continuation is accepted only as a volume's first part, while the previous entry is
        // open under the same name; it replaces the size, CRC and last volume with this part's
        // values.
        if (part.splitBefore) {
            if (!*open || i != 0 || set->entries.back().name != part.name) {
                return Fail(kArchiveBadArchive, VolumeLabel(v) + " does not continue the entry before it (" +
                                                    part.name + "); the volumes are out of order");
            }
            CRarEntryInfo& entry = set->entries.back();
            entry.unpackedSize = part.unpackedSize;
            entry.crc = part.crc;
            entry.encrypted = entry.encrypted || part.encrypted;
            entry.lastVolume = v;
        } else {
            if (*open) {
                return Fail(kArchiveBadArchive, "entry " + set->entries.back().name + " is not continued in " +
                                                    VolumeLabel(v) + "; the volumes are out of order");
            }
            // A whole or starting part becomes a new entry whose first and last volume are both
            // `v`.
            set->entries.push_back({part.name, part.unpackedSize, part.crc, part.encrypted, part.directory, part.hostOs,
                                    part.attributes, v, v});
        }
        *open = part.splitAfter;
        // A part split at its end must be the volume's last part, so at most one entry is open
        // across each volume boundary.
        if (*open && i + 1 != scan.parts.size()) {
            return Fail(kArchiveBadArchive, "entry " + part.name + " is split in the middle of " + VolumeLabel(v));
        }
    }
    return {};
}

ArchiveOutcome CheckVolumeOrder(const std::vector<CRarVolumeScan>& scans, size_t v) {
    const CRarVolumeScan& scan = scans[v];
    if (scan.format != scans[0].format) return Fail(kArchiveBadArchive, VolumeLabel(v) + " is not of the same kind");
    if (v > 0 && !scan.isVolume) return Fail(kArchiveBadArchive, VolumeLabel(v) + " is not a volume of a set");
    // The first-volume flag is compared only for RAR 5 and for RAR 4 sets with new numbering.
    const bool numbered = scan.format == ERarFormat::kRar5 || scan.newNumbering;
    if (numbered && scan.isVolume && scan.firstVolume != (v == 0)) {
        return Fail(kArchiveBadArchive, v == 0 ? "the archive is not the first volume of its set"
                                               : VolumeLabel(v) + " is marked as the first volume; the volumes "
                                                                  "are out of order");
    }
    // A negative number means none was read. A single archive that is not a volume is allowed any
    // number at index 0.
    if (scan.volumeNumber >= 0 && static_cast<size_t>(scan.volumeNumber) != v && (scan.isVolume || v > 0)) {
        return Fail(kArchiveBadArchive, VolumeLabel(v) + " carries the number of volume " +
                                            std::to_string(scan.volumeNumber + 1) + "; the volumes are out of order");
    }
    if (v + 1 < scans.size() && scan.hasEnd && !scan.nextVolume) {
        return Fail(kArchiveBadArchive, VolumeLabel(v) + " is marked as the last volume, but more volumes follow");
    }
    // The last volume found still points to a next one, meaning the next name did not exist.
    if (v + 1 == scans.size() && scan.nextVolume) {
        return Fail(kArchiveBadArchive, VolumeLabel(v + 1) + " of the set is missing");
    }
    return {};
}

ArchiveOutcome ScanFile(const std::string& path, CRarVolumeScan* scan) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(kArchiveOpenError, "cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // Only regular files are scanned; a directory or device gives an open error.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(kArchiveOpenError, "cannot open " + path + ": not a file");
    }
    // The read retries after EINTR and on short reads, and fails at end of file or on an error, so
    // partial data never counts as success.
    const RarReadAt read = [fd](uint64_t offset, void* buffer, size_t size) {
        for (size_t done = 0; done < size;) {
            const ssize_t got =
                pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    };
    ArchiveOutcome outcome = ScanRarVolume(read, static_cast<uint64_t>(st.st_size), scan);
    close(fd);
    if (outcome.result != 0) outcome.message = path + ": " + outcome.message;
    return outcome;
}

bool IsDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "NAME.partN.rar" into "NAME" and "N".
bool SplitPartName(const std::string& path, std::string* base, std::string* number) {
    // The number is whatever follows the last ".part" before ".rar", matched without regard to
    // case: "Game.part03.rar" gives "Game.part" and "03".
    if (path.size() < 4 || !EqualsNoCase(std::string_view(path).substr(path.size() - 4), ".rar")) return false;
    const std::string stem = path.substr(0, path.size() - 4);
    // The lowered copy has the same length as `stem`, so the found index holds for `stem` too.
    const size_t dot = ToLowerAscii(stem).rfind(".part");
    if (dot == std::string::npos || !IsDigits(std::string_view(stem).substr(dot + 5))) return false;
    *base = stem.substr(0, dot + 5);
    *number = stem.substr(dot + 5);
    return true;
}

} // namespace

std::string DecodeRarName(const std::string& field, bool unicode) {
    std::string name;
    const size_t zero = field.find('\0');
    // A Unicode name holds a narrow name, a zero byte and the compact encoding; if decoding yields
    // nothing, the narrow part is read as GBK.
    if (unicode && zero != std::string::npos) {
        const std::string fallback = field.substr(0, zero);
        name = DecodeCompactUtf16(fallback, reinterpret_cast<const uint8_t*>(field.data()) + zero + 1,
                                  field.size() - zero - 1);
        if (name.empty()) name = GbkToUtf8(fallback);
    } else if (unicode) {
        // With the Unicode flag but no zero byte, the field is used as UTF-8 when it is valid.
        name = IsValidUtf8(field) ? field : GbkToUtf8(field);
    } else {
        // Without the flag the name is GBK up to any zero byte.
        name = GbkToUtf8(field.substr(0, zero));
    }
    // Names always use "/" as the separator.
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

ArchiveOutcome ScanRarVolume(const RarReadAt& read, uint64_t size, CRarVolumeScan* scan) {
    *scan = {};
    char marker[kRar5MarkerSize] = {};
    // RAR 5 is tried first. A file shorter than a marker, or whose read fails, falls through to
    // the next test or to "not a RAR archive".
    if (size >= kRar5MarkerSize && read(0, marker, kRar5MarkerSize) &&
        std::memcmp(marker, kRar5Marker, kRar5MarkerSize) == 0) {
        scan->format = ERarFormat::kRar5;
        return ScanRar5(read, size, scan);
    }
    if (size >= kRar4MarkerSize && read(0, marker, kRar4MarkerSize) &&
        std::memcmp(marker, kRar4Marker, kRar4MarkerSize) == 0) {
        scan->format = ERarFormat::kRar4;
        return ScanRar4(read, size, scan);
    }
    return Fail(kArchiveBadArchive, "not a RAR archive");
}

ArchiveOutcome CombineRarVolumes(const std::vector<CRarVolumeScan>& scans, CRarSet* set) {
    set->entries.clear();
    set->runs.clear();
    set->totalUnpacked = 0;
    if (scans.empty()) return Fail(kArchiveBadArchive, "no volumes");
    set->format = scans[0].format;
    bool open = false;
    for (size_t v = 0; v < scans.size(); ++v) {
        if (ArchiveOutcome o = CheckVolumeOrder(scans, v); o.result != 0) return o;
        // Every volume is checked for order, but entries and runs are built only for RAR 4; a RAR
        // 5 set leaves them empty and totalUnpacked at zero.
        if (set->format != ERarFormat::kRar4) continue;
        // A run starts at volume 0 and at each volume that continues no open entry. Volumes 0–1
        // sharing a split entry and a whole volume 2 give two runs, {0, 1} and {2}.
        if (v > 0 && !open) {
            set->runs.push_back({v, 0, set->entries.size(), 0});
        } else if (v == 0) {
            set->runs.push_back({0, 0, 0, 0});
        }
        // Checked before AddParts so that the message names both volumes.
        if (v > 0 && !open && !scans[v].parts.empty() && scans[v].parts[0].splitBefore) {
            return Fail(kArchiveBadArchive, VolumeLabel(v) + " continues an entry that " + VolumeLabel(v - 1) +
                                                " does not split; the volumes are out of order");
        }
        if (ArchiveOutcome o = AddParts(scans[v], v, &open, set); o.result != 0) return o;
        set->runs.back().volumeCount = v + 1 - set->runs.back().firstVolume;
        set->runs.back().entryCount = set->entries.size() - set->runs.back().firstEntry;
    }
    // An entry still open after the last volume had its remaining part in a volume that was not
    // found.
    if (open) return Fail(kArchiveBadArchive, "entry " + set->entries.back().name + " continues in a missing volume");
    for (const CRarEntryInfo& entry : set->entries) {
        // Directories add nothing to the unpacked total.
        if (!entry.directory) set->totalUnpacked += entry.unpackedSize;
    }
    return {};
}

std::string RarVolumeName(const std::string& firstVolume, bool newNumbering, size_t index) {
    if (newNumbering) {
        std::string base, number;
        if (!SplitPartName(firstVolume, &base, &number)) return {};
        std::string next = std::to_string(index + 1);
        // The number is padded to the first volume's width, and the extension keeps its case:
        // "Game.part01.rar" with index 9 gives "Game.part10.rar".
        if (next.size() < number.size()) next.insert(0, number.size() - next.size(), '0');
        return base + next + firstVolume.substr(firstVolume.size() - 4);
    }
    // NAME.rar, then NAME.r00 .. NAME.r99, NAME.s00 .. NAME.s99, ... up to "z".
    if (index == 0) return firstVolume;
    // Index 1 gives ".r00", and index 101 (n = 100) gives ".s00". Names stop after n = 899, that
    // is ".z99".
    const size_t n = index - 1;
    if (firstVolume.size() < 4 || !EqualsNoCase(std::string_view(firstVolume).substr(firstVolume.size() - 4), ".rar") ||
        n >= 900) {
        return {};
    }
    // The letter takes the case of the first volume's "R".
    const bool upper = firstVolume[firstVolume.size() - 3] == 'R';
    std::string name = firstVolume.substr(0, firstVolume.size() - 3);
    name.push_back(static_cast<char>((upper ? 'R' : 'r') + n / 100));
    name.push_back(static_cast<char>('0' + n / 10 % 10));
    name.push_back(static_cast<char>('0' + n % 10));
    return name;
}

std::string RarFirstVolumeName(const std::string& path) {
    std::string base, number;
    if (SplitPartName(path, &base, &number)) {
        // The number becomes 1 at the same width: "Game.part07.rar" gives "Game.part01.rar".
        return base + std::string(number.size() - 1, '0') + "1" + path.substr(path.size() - 4);
    }
    if (path.size() >= 4 && path[path.size() - 4] == '.' && IsDigits(std::string_view(path).substr(path.size() - 2))) {
        // OR-ing 0x20 lowers an ASCII capital, so ".R05" and ".r05" both match and keep their case
        // in the ".rar" returned.
        const char letter = static_cast<char>(path[path.size() - 3] | 0x20);
        if (letter >= 'r' && letter <= 'z') {
            return path.substr(0, path.size() - 3) + (path[path.size() - 3] == letter ? "rar" : "RAR");
        }
    }
    // Any other name is taken to be the first volume itself.
    return path;
}

ArchiveOutcome OpenRarSet(const std::string& packagePath, CRarSet* set) {
    *set = {};
    std::string first = RarFirstVolumeName(packagePath);
    // A first volume derived from another name must exist; a package that is itself the first
    // volume is opened by ScanFile directly.
    if (first != packagePath && access(first.c_str(), F_OK) != 0) {
        return Fail(kArchiveBadArchive, "volume 1 of the set (" + first + ") is missing");
    }
    std::vector<CRarVolumeScan> scans(1);
    if (ArchiveOutcome o = ScanFile(first, &scans[0]); o.result != 0) return o;
    set->volumes.push_back(first);
    // Further names are tried only when the first volume belongs to a set. The search stops at the
    // first name that cannot be formed or does not exist, and CheckVolumeOrder then reports a gap.
    if (scans[0].isVolume) {
        const bool newNumbering = scans[0].format == ERarFormat::kRar5 || scans[0].newNumbering;
        for (size_t index = 1; index < kMaxVolumes; ++index) {
            const std::string name = RarVolumeName(first, newNumbering, index);
            if (name.empty() || access(name.c_str(), F_OK) != 0) break;
            scans.emplace_back();
            // Any volume that cannot be scanned stops the whole set.
            if (ArchiveOutcome o = ScanFile(name, &scans.back()); o.result != 0) return o;
            set->volumes.push_back(name);
        }
    }
    ArchiveOutcome outcome = CombineRarVolumes(scans, set);
    if (outcome.result != 0) outcome.message = first + ": " + outcome.message;
    return outcome;
}

} // namespace ld
