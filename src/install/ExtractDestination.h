#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "install/ArchiveExtractor.h"

namespace ld {

// The destination folder of an unpacking and everything made below it, for one extraction on one
// thread. Entries are named by their parts as SplitArchivePath gives them. Folders are opened one
// part at a time with O_NOFOLLOW, so a link planted by an earlier entry (or already on the disk)
// can never lead a later entry out of the folder, and a symbolic link is made only once it is
// judged by where it resolves among the links already there.
class CExtractDestination {
public:
    CExtractDestination() = default;
    ~CExtractDestination();
    CExtractDestination(const CExtractDestination&) = delete;
    CExtractDestination& operator=(const CExtractDestination&) = delete;

    // Makes the folder (and those above it) as needed and opens it.
    ArchiveOutcome Open(const std::string& folder);

    // The folder holding the last part of `parts`, made as needed with `create`. The descriptor
    // stays owned here and is valid until the next call.
    ArchiveOutcome ParentFolder(const std::vector<std::string>& parts, bool create, int* fd);

    ArchiveOutcome MakeFolder(const std::vector<std::string>& parts);

    // Creates (or truncates) a regular file; an old link in its place is replaced, never followed.
    // The caller closes `fd`.
    ArchiveOutcome CreateFile(const std::vector<std::string>& parts, mode_t mode, int* fd);

    // Makes a symbolic link once its target is judged by where it resolves (see ResolveLink).
    ArchiveOutcome MakeSymlink(const std::vector<std::string>& parts, const std::string& target);

    // Links an earlier entry, which must be a file: a hard link to a symbolic link would be
    // another symbolic link with the same text in a place where that text may lead elsewhere.
    ArchiveOutcome MakeHardLink(const std::vector<std::string>& parts, const std::vector<std::string>& targetParts);

    // The full path of the first `count` parts, for messages.
    std::string Describe(const std::vector<std::string>& parts, size_t count = SIZE_MAX) const;

private:
    static bool ReadLinkAt(int folder, const char* name, std::string* text);
    static bool SplitLinkText(const std::string& text, std::deque<std::string>* parts);
    ArchiveOutcome ResolveLink(const std::vector<std::string>& parts, const std::string& target);

    // As many links as the kernel follows in one path before it reports a loop.
    static constexpr int kMaxLinkHops = 40;

    std::string m_folder;
    std::set<std::string> m_followed; // links a judged link resolves through, by path below the folder
    int m_rootFd = -1;
    int m_cachedFd = -1; // the parent folder of the last entry, which the next entry usually shares
    std::string m_cachedKey;
};

} // namespace ld
