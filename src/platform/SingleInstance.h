#pragma once

#include <string>

namespace ld {

// Where the single-instance lock lives: $XDG_RUNTIME_DIR/Ludivane.lock, or
// /tmp/Ludivane-<uid>.lock when there is no per-user runtime folder, so that users who share
// /tmp do not lock each other out.
std::string InstanceLockPath();

// The place of a per-session runtime file named `name` + `extension`: inside
// $XDG_RUNTIME_DIR as it stands, and with "-<uid>" before the extension under /tmp.
std::string RuntimeFilePath(const std::string& name, const std::string& extension);

// The single-instance rule. The first client process takes an exclusive advisory lock on the
// lock file and keeps it until it ends; the kernel drops the lock when the process dies, so a
// crashed client never blocks the next start. Owned by the start-up code on the UI thread.
class CInstanceLock {
public:
    CInstanceLock();
    explicit CInstanceLock(std::string path);
    ~CInstanceLock();
    CInstanceLock(CInstanceLock&& other) noexcept;
    CInstanceLock& operator=(CInstanceLock&& other) noexcept;
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // True when this process is the first instance: it now holds the lock, or the lock file
    // cannot be created at all (then the client runs as a first instance without protection,
    // rather than refusing to start). False when another process holds the lock.
    bool Acquire();

    // Drops the lock early (the destructor does the same).
    void Release();

    // True while this object holds the lock.
    bool IsHeld() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace ld
