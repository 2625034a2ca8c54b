// Feeds arbitrary bytes to our RAR block-header reading: the input is cut into up to three
// volumes at the "RAR!" markers it contains, each is scanned as a volume and the scans are joined
// as a set. Whatever the bytes, nothing may crash, read outside the input or loop, and what is
// accepted must be consistent: every entry's volumes in order and inside the set, runs covering
// the volumes and entries exactly once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "install/RarVolumes.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "rarheader_fuzz: %s\n", what);
    std::abort();
}

void CheckSet(const ld::CRarSet& set, size_t volumes) {
    if (set.format != ld::ERarFormat::kRar4) return;
    size_t nextVolume = 0, nextEntry = 0;
    for (const ld::CRarRun& run : set.runs) {
        Check(run.firstVolume == nextVolume && run.firstEntry == nextEntry, "runs leave a gap");
        nextVolume += run.volumeCount;
        nextEntry += run.entryCount;
    }
    Check(nextVolume == volumes && nextEntry == set.entries.size(), "runs do not cover the set");
    for (const ld::CRarEntryInfo& entry : set.entries) {
        Check(entry.firstVolume <= entry.lastVolume && entry.lastVolume < volumes, "entry volumes out of range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    std::vector<std::string> volumes;
    size_t start = 0;
    for (size_t at = input.find("Rar!", 1); at != std::string::npos && volumes.size() < 2;
         at = input.find("Rar!", at + 1)) {
        volumes.push_back(input.substr(start, at - start));
        start = at;
    }
    volumes.push_back(input.substr(start));

    std::vector<ld::CRarVolumeScan> scans;
    for (const std::string& volume : volumes) {
        ld::CRarVolumeScan scan;
        const ld::RarReadAt read = [&volume](uint64_t offset, void* buffer, size_t length) {
            Check(offset <= volume.size() && length <= volume.size() - offset, "read outside the volume");
            std::memcpy(buffer, volume.data() + offset, length);
            return true;
        };
        if (ld::ScanRarVolume(read, volume.size(), &scan).result != ld::kArchiveOk) return 0;
        Check(scan.dataEnd <= volume.size(), "data end beyond the volume");
        for (const ld::CRarPart& part : scan.parts) {
            Check(part.dataOffset <= volume.size() && part.packedSize <= volume.size() - part.dataOffset,
                  "accepted an entry whose data runs past the volume");
        }
        scans.push_back(std::move(scan));
    }
    ld::CRarSet set;
    if (ld::CombineRarVolumes(scans, &set).result == ld::kArchiveOk) CheckSet(set, scans.size());
    (void)ld::DecodeRarName(input, true);
    return 0;
}
