#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ldtest {

// What libarchive (the reader the client uses) makes of an archive, and what the bytes say.

struct CReadEntry {
    std::string name;
    int64_t size = 0;
    std::string data;
    bool directory = false;
    bool encrypted = false;
    time_t mtime = 0;
    int dataStatus = 0; // the worst libarchive status while reading the data (ARCHIVE_OK = 0)
};

struct CReadResult {
    std::vector<CReadEntry> entries;
    int status = 0; // ARCHIVE_EOF when the listing ended normally, else the status that ended it
    std::string error;
};

// Reads every entry and its data; several paths are one volume set, read in the order given.
CReadResult ReadWithLibarchive(const std::vector<std::string>& volumes);
CReadResult ReadMemoryWithLibarchive(const std::string& bytes);

// One block of a volume as the bytes give it, its header CRC already checked by the scanner.
struct CRawBlock {
    uint8_t type = 0;
    uint16_t flags = 0;
    uint16_t headSize = 0;
    uint64_t packedSize = 0;
    uint64_t unpackedSize = 0;
    uint32_t fileCrc = 0;
    std::string name; // the NAME field as stored
    std::string data; // the bytes that follow a file header
    bool headerCrcOk = false;
};

// Walks a volume block by block from the archive header on; empty when the marker is missing.
std::vector<CRawBlock> ScanRarBlocks(const std::string& bytes);

} // namespace ldtest
