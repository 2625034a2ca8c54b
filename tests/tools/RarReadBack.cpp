/*
 * Reads archives back for the tests in two independent ways. The libarchive path:
 * ReadWithLibarchive and ReadMemoryWithLibarchive each get a reader from NewReader, open it on
 * files or on memory, and pass it with the open status to ReadAll. ReadAll lists every entry,
 * drains its data and frees the reader. The byte path: ScanRarBlocks walks the volume from the
 * marker, using Get16 and Get32 to read little-endian fields. It checks each header CRC and jumps
 * over the packed data that follows a file header.
 */
#include "RarReadBack.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>

#include "rar/RarFormat.h"

namespace ldtest {

namespace {

// Takes over the reader and always frees it. The loop runs only while the status is ARCHIVE_OK, so
// a failed open skips the listing and is returned as the status.
CReadResult ReadAll(archive* reader, int openStatus) {
    CReadResult result;
    result.status = openStatus;
    archive_entry* entry = nullptr;
    while (result.status == ARCHIVE_OK) {
        result.status = archive_read_next_header(reader, &entry);
        // A header that only warns is still recorded; any other status (ARCHIVE_EOF or an error)
        // ends the listing and becomes the result's status.
        if (result.status != ARCHIVE_OK && result.status != ARCHIVE_WARN) {
            break;
        }
        CReadEntry read;
        const char* name = archive_entry_pathname_utf8(entry);
        read.name = name != nullptr ? name : "";
        read.size = archive_entry_size(entry);
        read.directory = archive_entry_filetype(entry) == AE_IFDIR;
        read.encrypted = archive_entry_is_data_encrypted(entry) != 0;
        read.mtime = archive_entry_mtime(entry);
        char buffer[65536];
        la_ssize_t got = 0;
        // Reads until archive_read_data returns 0 at the end of the data or a negative error, so
        // dataStatus is 0 only when the data ran out cleanly.
        while ((got = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
            read.data.append(buffer, static_cast<size_t>(got));
        }
        read.dataStatus = static_cast<int>(got);
        result.entries.push_back(read);
        // This resets the status so that a warning from the header does not end the loop.
        result.status = ARCHIVE_OK;
    }
    // An error text is kept only when the listing did not end at ARCHIVE_EOF.
    if (result.status != ARCHIVE_EOF && archive_error_string(reader) != nullptr) {
        result.error = archive_error_string(reader);
    }
    archive_read_free(reader);
    return result;
}

archive* NewReader() {
    // Without a UTF-8 locale libarchive cannot convert names beyond ASCII and returns none.
    std::setlocale(LC_ALL, "C.UTF-8");
    // The locale call above changes the whole test process, not just this reader.
    archive* reader = archive_read_new();
    archive_read_support_format_rar(reader);
    return reader;
}

uint32_t Get16(const std::string& b, size_t at) {
    // Little-endian: the bytes 0x34 0x12 give 0x1234. The caller must make sure at + 1 is inside
    // the string.
    return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t Get32(const std::string& b, size_t at) {
    return Get16(b, at) | (Get16(b, at + 2) << 16);
}

} // namespace

CReadResult ReadWithLibarchive(const std::vector<std::string>& volumes) {
    std::vector<const char*> names;
    names.reserve(volumes.size() + 1);
    for (const std::string& volume : volumes) {
        names.push_back(volume.c_str());
    }
    names.push_back(nullptr);
    archive* reader = NewReader();
    return ReadAll(reader, archive_read_open_filenames(reader, names.data(), 10240));
}

CReadResult ReadMemoryWithLibarchive(const std::string& bytes) {
    archive* reader = NewReader();
    return ReadAll(reader, archive_read_open_memory(reader, bytes.data(), bytes.size()));
}

std::vector<CRawBlock> ScanRarBlocks(const std::string& bytes) {
    std::vector<CRawBlock> blocks;
    // compare also returns nonzero when the input is shorter than the marker, so short input gives
    // no blocks.
    if (bytes.compare(0, ld::kRarMarker.size(), ld::kRarMarker) != 0) {
        return blocks;
    }
    // Seven bytes are the smallest base header: CRC 2, type 1, flags 2, size 2.
    for (size_t at = ld::kRarMarker.size(); at + 7 <= bytes.size();) {
        CRawBlock block;
        block.type = static_cast<uint8_t>(bytes[at + 2]);
        block.flags = static_cast<uint16_t>(Get16(bytes, at + 3));
        block.headSize = static_cast<uint16_t>(Get16(bytes, at + 5));
        // A size under 7 could not move the scan forward, and a header running past the end cannot
        // be read, so either one ends the scan.
        if (block.headSize < 7 || at + block.headSize > bytes.size()) {
            break;
        }
        const std::string header = bytes.substr(at, block.headSize);
        block.headerCrcOk = ld::RarHeaderCrc(header, header.size()) == Get16(header, 0);
        at += block.headSize;
        if (block.type == ld::kRarFileHeadType) {
            const bool large = (block.flags & ld::kRarFileLarge) != 0;
            // With the large flag set, the high words sit at offsets 32 and 36 and push the name
            // from offset 32 to 40; the name length is at offset 26.
            block.packedSize = Get32(header, 7) | (large ? uint64_t{Get32(header, 32)} << 32 : 0);
            block.unpackedSize = Get32(header, 11) | (large ? uint64_t{Get32(header, 36)} << 32 : 0);
            block.fileCrc = Get32(header, 16);
            block.name = header.substr(large ? 40 : 32, Get16(header, 26));
            // substr stops at the end of the input, so a truncated volume gives short data, and at
            // then moves past the end, which ends the loop.
            block.data = bytes.substr(at, block.packedSize);
            at += block.packedSize;
        }
        blocks.push_back(block);
    }
    return blocks;
}

} // namespace ldtest
