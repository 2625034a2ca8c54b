#include "app/AppStart.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/CommandLine.h"

namespace ld {
namespace {

// The desktop's startup-notification id of this start, which the running client needs to be
// allowed to raise its window in answer to it.
std::string StartupId() {
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        const char* value = std::getenv(name);
        // A token too large for a request is useless to the window manager anyway.
        if (value && *value && std::strlen(value) <= kHandOffMaxPayload) return value;
    }
    return {};
}

} // namespace

InstanceStart StartInstance(const std::vector<std::string>& args, HandOffHandler handler) {
    InstanceStart start;
    if (!start.lock.Acquire()) {
        std::string startupId = StartupId();
        int64_t shown = SendHandOff(kHandOffActivate, startupId.data(), static_cast<uint32_t>(startupId.size()));
        if (shown != 0) {
            start.handOffResult =
                RunCommandLineHandOff(args, [](uint32_t code, int32_t id) { return SendHandOff(code, id); });
        }
        return start;
    }
    start.first = true;
    auto receiver = std::make_unique<CHandOffReceiver>(std::move(handler));
    if (receiver->Listen()) start.receiver = std::move(receiver);
    return start;
}

} // namespace ld
