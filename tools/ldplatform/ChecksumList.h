#pragma once

#include <string>

#include "platform/MD5.h"

namespace ld {

// The checksum list the client fetches beside a package: the raw 16-byte MD5 of every 16 MiB
// chunk in chunk order, and the package digest (MD5 of that list).
class CChecksumList {
public:
    static constexpr int64_t kChunkSize = 16777216;

    // Hashes the package in chunks and writes the list to ListPathFor(packagePath). The package
    // digest goes to `digest`. False, with `error` set, when a file cannot be read or written.
    static bool Write(const std::string& packagePath, Md5Digest* digest, std::string* error);

    // The package path with its last three characters replaced by "md5", as the client asks for.
    static std::string ListPathFor(const std::string& packagePath);

    // The chunk digests of a file, concatenated; false when it cannot be read.
    static bool Compute(const std::string& packagePath, std::string* list);
};

} // namespace ld
