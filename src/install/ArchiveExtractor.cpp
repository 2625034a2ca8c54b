// (being written) Placeholder bodies so that the installers link until the archive layer lands.
#include "install/ArchiveExtractor.h"

namespace ld {

ArchiveOutcome ListArchive(const std::string&, const ArchiveCancelled&, uint64_t* totalBytes) {
    *totalBytes = 0;
    return {kArchiveOpenError, "not built yet"};
}

ArchiveOutcome ExtractArchive(const std::string&, const std::string&, const ArchiveProgress&) {
    return {kArchiveOpenError, "not built yet"};
}

}  // namespace ld
