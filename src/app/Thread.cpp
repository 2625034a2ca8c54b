#include "app/Thread.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "app/Config.h"
#include "app/Log.h"
#include "platform/MonoClock.h"

namespace ld {
namespace {

constexpr int kPollStepMs = 50;
constexpr size_t kMaxMessageChars = 1024;

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// A thread body must never take the process down with it: what escapes Run is written to the
// log (when diagnostics are on) and the thread ends normally.
void ReportEscaped(const void* object, const std::string& className, std::string message) {
    if (!IsDebugOn()) return;
    if (message.size() > kMaxMessageChars) message.resize(kMaxMessageChars);
    char line[160 + kMaxMessageChars * 2];
    std::snprintf(line, sizeof(line), "_Thread: %p, class: %s, Error: %s", object, className.c_str(), message.c_str());
    try {
        LogErrorLine(line);
    } catch (...) {
        // Nothing more can be done about a log that fails while reporting a failure.
    }
}

// Owns the threads of auto-delete objects: such a thread frees its object and then reports its
// end here, and its handle is joined on the next start of an auto-delete object or by
// JoinAutoDeleted. A thread cannot join itself, and its object is gone before it returns.
class CAutoDeleteThreads {
public:
    // A process that ends without JoinAutoDeleted (a tool, a test) still joins what it started:
    // a joinable handle destroyed at exit would end the process with std::terminate.
    ~CAutoDeleteThreads() {
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
    }
    void Adopt(std::thread thread) {
        std::vector<std::thread> ended = TakeEnded();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_threads.push_back(std::move(thread));
        }
        for (std::thread& done : ended)
            done.join();
    }
    void Ended(std::thread::id id) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended.push_back(id);
        m_changed.notify_all();
    }
    void JoinAll() {
        std::vector<std::thread> threads;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [this] { return m_ended.size() >= m_threads.size(); });
            threads.swap(m_threads);
            m_ended.clear();
        }
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    std::vector<std::thread> TakeEnded() {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::thread> ended;
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            auto done = std::find(m_ended.begin(), m_ended.end(), it->get_id());
            if (done == m_ended.end()) {
                ++it;
                continue;
            }
            m_ended.erase(done);
            ended.push_back(std::move(*it));
            it = m_threads.erase(it);
        }
        return ended;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;   // guarded by m_lock; started and not yet joined
    std::vector<std::thread::id> m_ended; // guarded by m_lock; of those, the ones that returned
};

CAutoDeleteThreads& AutoDeleteThreads() {
    static CAutoDeleteThreads threads;
    return threads;
}

} // namespace

void CThread::JoinAutoDeleted() {
    AutoDeleteThreads().JoinAll();
}

CThread::~CThread() {
    m_stop = true;
    WaitForEnd(kNoTimeLimit);
}

bool CThread::Start(bool autoDelete) {
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_running) return false;
        previous = std::move(m_thread);
    }
    // The previous run has cleared its running flag; joining only waits for its last steps.
    if (previous.joinable()) previous.join();

    std::lock_guard<std::mutex> lock(m_lock);
    m_stop = false;
    m_running = true;
    m_autoDelete = autoDelete;
    try {
        std::thread thread(&CThread::ThreadProc, this);
        // An auto-delete object may be gone as soon as the thread exists: only the local handle
        // is touched from here on. The lock held here keeps the new thread from finishing first.
        if (autoDelete)
            AutoDeleteThreads().Adopt(std::move(thread));
        else
            m_thread = std::move(thread);
    } catch (const std::system_error&) {
        m_running = false;
        return false;
    }
    return true;
}

int CThread::Stop(int timeoutMs) {
    RequestStop();
    WaitForEnd(timeoutMs);
    return 0;
}

void CThread::RequestStop() {
    m_stop = true;
}

bool CThread::PauseUnlessStopped(int ms) const {
    return PauseUnlessStopped(ms, SystemMonoClock());
}

bool CThread::PauseUnlessStopped(int ms, IMonoClock& clock) const {
    const int64_t end = clock.NowUs() + int64_t{ms} * 1000;
    for (;;) {
        if (m_stop) return false;
        const int64_t now = clock.NowUs();
        if (now >= end) return true;
        clock.SleepUs(std::min<int64_t>(end - now, int64_t{kPollStepMs} * 1000));
    }
}

bool CThread::WaitForEnd(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_thread.get_id() == std::this_thread::get_id()) return false;
    auto ended = [this] { return !m_running; };
    if (timeoutMs < 0)
        m_ended.wait(lock, ended);
    else if (!m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
        return false;
    std::thread finished = std::move(m_thread);
    lock.unlock();
    if (finished.joinable()) finished.join();
    return true;
}

void CThread::ThreadProc(CThread* self) {
    {
        // Start holds the lock until the handle is stored; waiting here keeps the order simple.
        std::lock_guard<std::mutex> lock(self->m_lock);
    }
    if (!self->m_stop) self->RunGuarded();
    bool autoDelete = self->m_autoDelete;
    {
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_running = false;
        // Notified under the lock: a waiter that wakes may destroy the object, which it can only
        // do after this thread has let go of the lock and been joined.
        self->m_ended.notify_all();
    }
    if (!autoDelete) return;
    delete self;
    AutoDeleteThreads().Ended(std::this_thread::get_id());
}

void CThread::RunGuarded() {
    try {
        Run();
    } catch (const std::exception& e) {
        ReportEscaped(this, Demangle(typeid(e).name()), e.what());
    } catch (...) {
        ReportEscaped(this, "unknown", "an exception that is not a std::exception");
    }
}

} // namespace ld
