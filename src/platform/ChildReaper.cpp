#include "platform/ChildReaper.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace ld {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);

class CChildReaper {
public:
    ~CChildReaper() { Stop(); }

    void Add(pid_t pid) {
        std::unique_lock lock(m_lock);
        m_pending.push_back(pid);
        if (m_running) return;
        // A thread that ended on its own has left the lock for good; it only has to return.
        if (m_thread.joinable()) m_thread.join();
        m_stop = false;
        try {
            m_thread = std::thread([this] { Run(); });
            m_running = true;
        } catch (const std::system_error&) {
            // No thread: the child is collected by the next one, or by the system at exit.
        }
    }

    void Stop() {
        std::thread thread;
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
            thread = std::move(m_thread);
        }
        m_wake.notify_all();
        if (thread.joinable()) thread.join();
    }

private:
    void Run() {
        std::unique_lock lock(m_lock);
        while (!m_stop && !m_pending.empty()) {
            ReapFinishedLocked();
            m_wake.wait_for(lock, kPollInterval, [this] { return m_stop; });
        }
        m_running = false;
    }

    void ReapFinishedLocked() {
        std::vector<pid_t> running;
        for (pid_t pid : m_pending) {
            int status = 0;
            pid_t result;
            while ((result = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            // 0: still running. -1 (ECHILD): collected elsewhere or not ours; nothing to wait for.
            if (result == 0) running.push_back(pid);
        }
        m_pending.swap(running);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<pid_t> m_pending; // guarded by m_lock
    std::thread m_thread;         // guarded by m_lock
    bool m_running = false;       // guarded by m_lock; the thread is in Run
    bool m_stop = false;          // guarded by m_lock
};

CChildReaper& Reaper() {
    static CChildReaper reaper;
    return reaper;
}

} // namespace

void ReapChildLater(pid_t pid) {
    Reaper().Add(pid);
}

void StopChildReaper() {
    Reaper().Stop();
}

} // namespace ld
