#pragma once

// Helpers for tests that run windows: pumping the default main context until a condition holds,
// and the lock that every test moving the X pointer holds (ctest runs tests in parallel on one
// display, and two tests driving the same pointer would disturb each other).

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace ld::test {

template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the loop for a while, for checking that something does not happen.
inline void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

// Held for the life of a test that moves the pointer or types with xdotool.
class CXPointerLock {
public:
    CXPointerLock() {
        const char* display = std::getenv("DISPLAY");
        const std::string path = std::string("/tmp/ldsoft-xpointer") + (display ? display : "") + ".lock";
        m_fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    ~CXPointerLock() {
        if (m_fd >= 0) close(m_fd);
    }
    CXPointerLock(const CXPointerLock&) = delete;
    CXPointerLock& operator=(const CXPointerLock&) = delete;

private:
    int m_fd = -1;
};

}  // namespace ld::test
