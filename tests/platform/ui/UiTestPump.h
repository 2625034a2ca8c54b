#pragma once

// Runs the default main context until a condition holds, for the window layer's tests.

#include <glib.h>

#include <chrono>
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

}  // namespace ld::test
