/*
 * Builds the checksum list that sits beside a package. Write gets the chunk digests from Compute
 * and stores them at ListPathFor's path, and sets the digest to the MD5 of that list only after
 * both steps succeed.
 */
#include "ChecksumList.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "download/MD5Store.h"
#include "platform/FileUtil.h"

namespace ld {

std::string CChecksumList::ListPathFor(const std::string& packagePath) {
    // A path shorter than three characters keeps all of them, so "ab" gives "abmd5", while
    // "game.zip" gives "game.md5".
    if (packagePath.size() < 3) return packagePath + "md5";
    return packagePath.substr(0, packagePath.size() - 3) + "md5";
}

bool CChecksumList::Compute(const std::string& packagePath, std::string* list) {
    return ComputeChecksumListOfFile(packagePath, *list);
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

} // namespace ld
