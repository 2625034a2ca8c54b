#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ld {

class CInstall;

// The install queue: game and tool installers are unpacked one at a time, strictly in the order
// they were created. Its thread starts the installer at the head, waits for that installer's
// worker to end (also when it failed or was cancelled) and goes on with the next one.
//
// Threads: Append and Remove from the installers' owners; the queue thread calls Start under
// m_lock, so Remove either takes a waiting installer out or finds it already started. The lock
// of an installer is taken inside m_lock, never the other way round.
class CInstallQueue {
public:
    CInstallQueue() = default;
    // Stops the queue thread (Shutdown).
    ~CInstallQueue();
    CInstallQueue(const CInstallQueue&) = delete;
    CInstallQueue& operator=(const CInstallQueue&) = delete;

    // The process-wide queue, made on first use. Its thread starts with the first installer.
    static CInstallQueue& Instance();

    // Appends an installer; starts the queue thread on the first call.
    void Append(CInstall* installer);
    // Takes an installer that still waits out of the queue; false when it is not waiting (it
    // runs, has run, or was never queued).
    bool Remove(CInstall* installer);
    // The number of installers waiting for their turn (not counting the one that runs).
    size_t Waiting();
    // Takes over an installer that was released while its worker ran (cancelled): the queue
    // thread joins the worker once it has ended and frees the installer, Shutdown at the latest.
    void Adopt(CInstall* installer);
    // Stops the queue thread and waits for it, then joins and frees the adopted installers. A
    // running worker that was not released goes on by itself; waiting installers are not
    // started any more (their owners still release them). At exit.
    void Shutdown();
    // Shutdown on the process-wide queue when it was made; a later Append starts its thread
    // again. The client session calls it when it stops, after its installers were released.
    static void StopProcessQueue();

private:
    void Run();
    // Joins and frees the adopted installers whose worker has ended (all of them with `all`).
    void FreeAdopted(bool all);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<CInstall*> m_waiting;  // guarded by m_lock
    bool m_threadStarted = false;     // guarded by m_lock
    std::atomic<bool> m_stop{false};  // written under m_lock
    std::thread m_thread;             // guarded by m_lock
    std::vector<CInstall*> m_adopted; // guarded by m_lock; released, cancelled, owned here
};

} // namespace ld
