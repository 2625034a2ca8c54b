#pragma once

#include <sys/types.h>

namespace ld {

// Collects the exit status of child programs that run on their own (tools, setup programs that
// outlived their wait), so that none of them stays behind as a zombie.
//
// One thread of the process looks at the pending children every 200 ms while there are any and
// ends when none is left; the next child starts it again. StopChildReaper joins it: children that
// still run are left to the system, which collects them once the client has exited.
//
// Threads. Both functions may be called from any thread.

// Adds a child that this process started and nobody else waits for.
void ReapChildLater(pid_t pid);

// Ends and joins the reaping thread. Children added later start it again. The client calls it
// when it stops.
void StopChildReaper();

} // namespace ld
