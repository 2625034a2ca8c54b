#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/HandOff.h"
#include "platform/SingleInstance.h"

namespace ld {

// The outcome of the single-instance start.
struct InstanceStart {
    // True: this is the first instance and goes on starting. False: another client runs; this
    // process has handed its command line over and must end.
    bool first = false;
    // For a second start: what the running client answered (0 when nothing was sent).
    int64_t handOffResult = 0;
    // For the first start: the held lock and the listening receiver, to keep until exit. The
    // receiver is declared after the lock so that it goes first and its socket disappears
    // while the lock is still held. It is null when the socket could not be made; the client
    // then runs without receiving hand-offs.
    CInstanceLock lock;
    std::unique_ptr<CHandOffReceiver> receiver;
};

// The first step of start-up, run before any window exists. `args` are the arguments after the
// program name. A second start asks the running client to show its window and then sends it
// the command line's request; when the running client does not answer (it is still starting
// or already closing) nothing more is sent. A first start returns a receiver that already
// listens, so that requests wait in its queue until the main window attaches it to the main
// loop (platform/ui/MainLoopSource.h); `handler` may also be set later with SetHandler().
InstanceStart StartInstance(const std::vector<std::string>& args, HandOffHandler handler = {});

} // namespace ld
