// Feeds arbitrary bytes to the package infos reader as the answer of the data service: the first
// byte picks the task type, the rest is the body. The body comes from the network and may hold
// anything; the reader must never throw or crash, and whatever it accepts must name a package.
// The seeds hold real answers for each task type, one with its package link's Base64 padding
// left out, and refused bodies.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tasks/TaskInfosParse.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "taskinfos_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    // Type codes 0 to 3 are the four task types; anything else must be refused.
    const int type = bytes[0] % 5;
    const std::string body(reinterpret_cast<const char*>(bytes + 1), size - 1);
    ld::TaskInfos infos;
    infos.name = "untouched";
    ld::HardwareTexts hardware;
    std::string error;
    const bool ok = ld::ParseInfos(type, body, &infos, &hardware, &error);
    if (!ok) return 0;
    Check(type <= 3, "an unknown task type was accepted");
    Check(!infos.url.empty(), "accepted infos without a package URL");
    Check(type == ld::kTaskGame || hardware.entries.empty(), "hardware texts for a task that is not a game");
    Check(hardware.entries.size() <= 3, "more hardware texts than the infos can carry");
    return 0;
}
