/*
 * Runs each job on its own thread and tracks it by a done flag that the thread sets under the
 * shared lock before notifying the condition variable. Start and Stop both reap finished workers:
 * they splice them out under the lock, then join them with the lock released. Stop and WaitIdle
 * wait until no listed worker has its flag still false. Each thread holds the Shared block by
 * shared_ptr, so the block lives as long as any thread still uses it.
 */
#include "app/WorkerGroup.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "app/Log.h"

namespace ld {

CWorkerGroup::CWorkerGroup(std::string name) : m_name(std::move(name)), m_shared(std::make_shared<Shared>()) {}

CWorkerGroup::~CWorkerGroup() {
    Stop(kNoTimeLimit);
}

bool CWorkerGroup::Start(Job job) {
    std::unique_lock lock(m_shared->lock);
    // Read under the lock, so once Stop holds the lock with the flag set, no new worker can join
    // the list it waits on.
    if (m_shared->stop.load()) return false;
    // Reaps threads of earlier jobs, so the list does not grow with every Start.
    JoinFinishedLocked(lock);
    auto done = std::make_shared<bool>(false);
    try {
        std::thread thread([shared = m_shared, done, job = std::move(job)] {
            job(shared->stop);
            // Setting done and notifying under the lock means a waiter cannot miss the change
            // between checking its predicate and blocking.
            std::lock_guard hold(shared->lock);
            *done = true;
            shared->changed.notify_all();
        });
        m_workers.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        ErrorLogF("%s: cannot start a thread", m_name.c_str());
        return false;
    }
    return true;
}

void CWorkerGroup::JoinFinishedLocked(std::unique_lock<std::mutex>& lock) {
    std::list<Worker> finished;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        auto next = std::next(it);
        // splice moves the node without invalidating `next`, which was taken before the move.
        if (*it->done) finished.splice(finished.end(), m_workers, it);
        it = next;
    }
    if (finished.empty()) return;
    // A finished job's thread has left the lock for good; it only has to return.
    lock.unlock();
    for (Worker& worker : finished)
        worker.thread.join();
    // Relocked because the caller still expects to hold the lock on return.
    lock.lock();
}

bool CWorkerGroup::Stop(int timeoutMs) {
    m_shared->stop.store(true);
    std::unique_lock lock(m_shared->lock);
    const auto idle = [this] { return RunningLocked() == 0; };
    bool ended = true;
    // wait_for with a predicate returns the predicate's value, so `ended` is false only if jobs
    // were still running when the limit ran out.
    if (timeoutMs != kNoTimeLimit) ended = m_shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
    // A job past the limit has seen the stop flag and ends at its next check; it is logged and
    // then waited for, so that no thread of the group outlives its owner.
    if (!ended) ErrorLogF("%s: %zu job(s) did not stop within %d ms", m_name.c_str(), RunningLocked(), timeoutMs);
    // Returns at once when everything ended in time; otherwise this is the unlimited wait for the
    // late jobs.
    m_shared->changed.wait(lock, idle);
    JoinFinishedLocked(lock);
    return ended;
}

void CWorkerGroup::Restart() {
    // Only clears the flag; workers still listed stay there and are reaped by the next Start or
    // Stop.
    m_shared->stop.store(false);
}

bool CWorkerGroup::WaitIdle(int timeoutMs) {
    std::unique_lock lock(m_shared->lock);
    const auto idle = [this] { return RunningLocked() == 0; };
    if (timeoutMs == kNoTimeLimit) {
        m_shared->changed.wait(lock, idle);
        return true;
    }
    return m_shared->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

size_t CWorkerGroup::Running() {
    std::lock_guard lock(m_shared->lock);
    return RunningLocked();
}

size_t CWorkerGroup::RunningLocked() const {
    size_t running = 0;
    for (const Worker& worker : m_workers)
        if (!*worker.done) ++running;
    return running;
}

} // namespace ld
