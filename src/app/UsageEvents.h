#pragma once

#include <functional>

namespace ld {

// Usage events reported to the statistics client: (event code, id). The codes in use: 2 game
// added or updated, 3 game removed, 5 game started, 7 and 8 tool and web-game events. The
// statistics client installs the sink when it starts; until then, and in programs that have no
// statistics client (ldsoft, tests), events go nowhere.
using UsageEventSink = std::function<void(int code, int id)>;

// Replaces the sink; an empty function drops events. Safe from any thread.
void SetUsageEventSink(UsageEventSink sink);

// The event codes the statistics client counts, with the id of the game or tool concerned
// (an installation error adds type * 1000000 to the id).
enum EUsageEvent : int {
    kUsageDownloadCreated = 0,
    kUsageDownloadDone = 1,
    kUsageGameRecorded = 2,
    kUsageGameRemoved = 3,
    kUsageInstallError = 4,
    kUsageGameStarted = 5,
    kUsageToolRecorded = 7,
    kUsageToolStarted = 8,
};

// Hands one event to the sink, if any. Safe from any thread; never blocks on the network.
void ReportUsageEvent(int code, int id);

} // namespace ld
