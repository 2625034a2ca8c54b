#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <string>

namespace ld {

// Fills `addr` for the Unix-domain socket at `path`. False (errno ENAMETOOLONG) when the path is
// empty or does not fit the address.
bool MakeUnixAddress(const std::string& path, sockaddr_un& addr);

// True when the process at the other end of the connected Unix socket `fd` runs as this user.
// The client's local channels (hand-off, task control) serve only their own user.
bool PeerIsSameUser(int fd);

// Waits until `fd` is ready for `events` (poll flags) or the deadline passes; false on the
// deadline or an error. Interrupted waits go on.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Which socket file a listener bound, so that it removes only its own file at the end (a new
// owner may have bound the path since).
struct SocketFileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

// A non-blocking listening socket at `path` that only this user can connect to: its mode is set
// to 0600 between bind and listen, before anyone could connect. A socket file left at the path
// is removed first, so the caller must hold whatever lock makes it the path's only owner.
// The descriptor, or -1 with errno set.
int ListenOnPrivateSocket(const std::string& path, SocketFileId* id);

// Removes the socket file at `path` when it is still the one `id` names.
void RemoveOwnSocketFile(const std::string& path, const SocketFileId& id);

} // namespace ld
