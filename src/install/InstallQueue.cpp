#include "install/InstallQueue.h"

#include <algorithm>
#include <system_error>

#include "app/Log.h"
#include "install/Install.h"

namespace ld {

CInstallQueue::~CInstallQueue() {
    Shutdown();
}

namespace {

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
    queue->m_stop = false;
    queue->m_threadStarted = false;
}

void CInstallQueue::Append(CInstall* installer) {
    std::lock_guard lock(m_lock);
    m_waiting.push_back(installer);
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

void CInstallQueue::JoinLater(std::thread thread) {
    std::lock_guard lock(m_lock);
    m_finished.push_back(std::move(thread));
    m_wake.notify_all();
}

void CInstallQueue::JoinFinished() {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(m_lock);
        finished.swap(m_finished);
    }
    // Each of these has handed itself over as its last step, so the joins are short.
    for (std::thread& thread : finished)
        if (thread.joinable()) thread.join();
}

void CInstallQueue::Shutdown() {
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_wake.notify_all();
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
    JoinFinished();
}

void CInstallQueue::Run() {
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        if (!m_finished.empty()) {
            lock.unlock();
            JoinFinished();
            lock.lock();
            continue;
        }
        if (m_waiting.empty()) {
            m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty() || !m_finished.empty(); });
            continue;
        }
        CInstall* head = m_waiting.front();
        m_waiting.pop_front();
        head->Start();
        // The end signal outlives the installer, which may free itself when it is cancelled.
        std::shared_ptr<CWorkerEnd> end = head->GetThread();
        lock.unlock();
        if (end) end->Wait([this] { return m_stop.load(); });
        lock.lock();
    }
}

} // namespace ld
