#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ld {

// Short-lived background jobs that belong to one owner (a request to a service, a refresh of
// cached files, a load of the catalogue). Every job runs on a thread of its own that the group
// keeps and joins: a finished job's thread is joined when the next job starts or when the group
// stops, so no thread of the group ever outlives it.
//
// Each job receives the group's stop flag and must end soon after it is set: network requests
// hand it to their cancel parameter, waits poll it at least every 100 ms. Stop sets the flag,
// waits up to its time limit and joins the threads that ended.
//
// Threads. Start, WaitIdle and Running may be called from any thread, also from a job of the
// group. Stop and the destructor are called by the owner, never from a job of the group.
class CWorkerGroup {
public:
    using Job = std::function<void(const std::atomic<bool>& stop)>;
    static constexpr int kNoTimeLimit = -1;

    // `name` appears in the log when a job does not end in time.
    explicit CWorkerGroup(std::string name);
    // Stops without a time limit.
    ~CWorkerGroup();
    CWorkerGroup(const CWorkerGroup&) = delete;
    CWorkerGroup& operator=(const CWorkerGroup&) = delete;

    // Runs `job` on a new thread. False, running nothing, once the group was stopped or when no
    // thread can be made; `job` is then never called.
    bool Start(Job job);

    // Sets the stop flag and joins every job's thread. True when every job ended within
    // `timeoutMs` (kNoTimeLimit: no limit); a job that did not is logged and still waited for:
    // the stop flag is what ends it (requests take it as their cancel flag), so a job that ignores
    // it holds its owner here.
    bool Stop(int timeoutMs);

    // Makes the group usable again after Stop (tests reuse process-wide groups).
    void Restart();

    // Waits up to `timeoutMs` until no job runs; true when none does.
    bool WaitIdle(int timeoutMs);

    size_t Running();
    bool Stopped() const { return m_shared->stop.load(); }

private:
    // What the threads share with the group.
    struct Shared {
        std::atomic<bool> stop{false};
        std::mutex lock;
        std::condition_variable changed;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done; // guarded by Shared::lock
    };

    void JoinFinishedLocked(std::unique_lock<std::mutex>& lock);
    size_t RunningLocked() const;

    const std::string m_name;
    const std::shared_ptr<Shared> m_shared;
    std::list<Worker> m_workers; // guarded by m_shared->lock
};

} // namespace ld
