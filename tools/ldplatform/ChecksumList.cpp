#include "ChecksumList.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/FileUtil.h"

namespace ld {

std::string CChecksumList::ListPathFor(const std::string& packagePath) {
    if (packagePath.size() < 3) return packagePath + "md5";
    return packagePath.substr(0, packagePath.size() - 3) + "md5";
}

bool CChecksumList::Compute(const std::string& packagePath, std::string* list) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(packagePath.c_str(), "rb"), std::fclose);
    if (!file) return false;
    // Read in 1 MiB steps so that a chunk never has to sit in memory whole.
    std::vector<char> buffer(1 << 20);
    list->clear();
    MD5 md5;
    int64_t inChunk = 0;
    for (;;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(buffer.size(), kChunkSize - inChunk));
        size_t got = std::fread(buffer.data(), 1, want, file.get());
        if (got > 0) {
            md5.update(buffer.data(), got);
            inChunk += static_cast<int64_t>(got);
        }
        bool atEnd = got < want;
        if (inChunk == kChunkSize || (atEnd && inChunk > 0)) {
            md5.finalize();
            Md5Digest digest = *md5.raw_digest();
            list->append(reinterpret_cast<const char*>(digest.data()), digest.size());
            md5.Reset();
            inChunk = 0;
        }
        if (atEnd) return !std::ferror(file.get());
    }
}

bool CChecksumList::Write(const std::string& packagePath, Md5Digest* digest, std::string* error) {
    std::string list;
    if (!Compute(packagePath, &list)) {
        *error = "cannot read " + packagePath;
        return false;
    }
    if (!WriteFileAtomic(ListPathFor(packagePath), list)) {
        *error = "cannot write " + ListPathFor(packagePath);
        return false;
    }
    *digest = ComputeMD5(list.data(), list.size());
    return true;
}

}  // namespace ld
