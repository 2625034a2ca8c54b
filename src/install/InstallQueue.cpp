/*
 * Runs game and tool installers one at a time on a single queue thread, which starts with the
 * first Append. It also frees installers that were released while their workers still ran. Run
 * pops the head of m_waiting, starts it under m_lock and waits outside the lock on the shared end
 * signal. Between installers it joins and deletes adopted installers whose worker has ended.
 * Shutdown stops the thread and frees every adopted installer; StopProcessQueue then clears the
 * stop and started flags so that a later Append can start a new thread.
 */
#include "install/InstallQueue.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/Log.h"
#include "install/Install.h"

namespace ld {

CInstallQueue::~CInstallQueue() {
    Shutdown();
}

namespace {

// Set by Instance, so StopProcessQueue reaches the queue only when it was made, and never makes
// it.
std::atomic<CInstallQueue*> g_processQueue{nullptr};

} // namespace

CInstallQueue& CInstallQueue::Instance() {
    static CInstallQueue queue;
    g_processQueue.store(&queue);
    return queue;
}

void CInstallQueue::StopProcessQueue() {
    CInstallQueue* queue = g_processQueue.load();
    if (!queue) return;
    queue->Shutdown();
    std::lock_guard lock(queue->m_lock);
    // Cleared after Shutdown so the next Append starts a fresh queue thread instead of finding the
    // queue stopped.
    queue->m_stop = false;
    queue->m_threadStarted = false;
}

void CInstallQueue::Append(CInstall* installer) {
    std::lock_guard lock(m_lock);
    m_waiting.push_back(installer);
    // When no thread can be made, the installer still stays in m_waiting and m_threadStarted stays
    // false, so the next Append tries again.
    if (!m_threadStarted && !m_stop) {
        try {
            m_thread = std::thread([this] { Run(); });
            m_threadStarted = true;
        } catch (const std::system_error& e) {
            LogLine(std::string("cannot start the install queue: ") + e.what());
        }
    }
    m_wake.notify_all();
}

bool CInstallQueue::Remove(CInstall* installer) {
    std::lock_guard lock(m_lock);
    auto it = std::find(m_waiting.begin(), m_waiting.end(), installer);
    if (it == m_waiting.end()) return false;
    m_waiting.erase(it);
    return true;
}

size_t CInstallQueue::Waiting() {
    std::lock_guard lock(m_lock);
    return m_waiting.size();
}

void CInstallQueue::Adopt(CInstall* installer) {
    std::lock_guard lock(m_lock);
    m_adopted.push_back(installer);
    m_wake.notify_all();
}

void CInstallQueue::FreeAdopted(bool all) {
    std::vector<CInstall*> done;
    {
        std::lock_guard lock(m_lock);
        // Running workers are kept at the front and stay adopted; with `all` every adopted
        // installer counts as ended and is joined.
        auto running = [all](CInstall* installer) { return !all && installer->Running(); };
        auto ended = std::stable_partition(m_adopted.begin(), m_adopted.end(), running);
        done.assign(ended, m_adopted.end());
        m_adopted.erase(ended, m_adopted.end());
    }
    // The workers were cancelled when their installers were released, so each join ends at the
    // worker's next check. A worker may be waiting for this queue's lock: none is held.
    for (CInstall* installer : done) {
        installer->Join();
        delete installer;
    }
}

void CInstallQueue::Shutdown() {
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_wake.notify_all();
        // The thread is moved out under the lock but joined outside it, because Run needs m_lock
        // to see m_stop and leave.
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
    FreeAdopted(true);
}

void CInstallQueue::Run() {
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        if (!m_adopted.empty()) {
            lock.unlock();
            FreeAdopted(false);
            lock.lock();
        }
        if (m_waiting.empty()) {
            // An adopted worker that is still ending is looked at again shortly.
            const auto waited = [this] { return m_stop || !m_waiting.empty(); };
            // With nothing adopted the thread sleeps until work or a stop arrives; otherwise it
            // wakes every 50 ms to look at the adopted workers again.
            if (m_adopted.empty())
                m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty() || !m_adopted.empty(); });
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(50), waited);
            continue;
        }
        CInstall* head = m_waiting.front();
        m_waiting.pop_front();
        head->Start();
        // The end signal is shared: the head's owner may release the installer meanwhile.
        std::shared_ptr<CWorkerEnd> end = head->GetThread();
        lock.unlock();
        // A null signal skips the wait. The wait also gives up when Shutdown sets m_stop, leaving
        // that worker to go on by itself.
        if (end) end->Wait([this] { return m_stop.load(); });
        lock.lock();
    }
}

} // namespace ld
