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

} // namespace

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
            thread.detach();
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
    if (autoDelete) delete self;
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
