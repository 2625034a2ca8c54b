#pragma once

// Helpers for tests that run windows: pumping the default main context until a condition holds,
// and the lock that every test moving the X pointer holds. Under ctest each desktop test process
// has an X server of its own (see TestMain.cpp) and the lock is never contended; it matters when
// several test binaries are run by hand on one display.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/ui/Window.h"

namespace ld::test {

template <typename Pred> bool PumpUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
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

// The colour of the screen at (x, y): what the X server shows, children and all.
inline COLORREF ScreenPixel(int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!pixbuf) return RGB(0, 0, 0);
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    const COLORREF colour = RGB(p[0], p[1], p[2]);
    g_object_unref(pixbuf);
    return colour;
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

// Runs `xdotool ARGS`; a failure fails the test.
inline void Xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The base of tests that drive real windows with the pointer: skipped without a display or
// xdotool, holding the pointer lock for the test's life, the pointer parked in a corner first.
class CPointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
        m_pointerLock.emplace();
        Xdotool("mousemove 5 5");
    }
    void TearDown() override {
        PumpFor(std::chrono::milliseconds(10));
        m_pointerLock.reset();
    }

    std::optional<CXPointerLock> m_pointerLock;
};

} // namespace ld::test
