#include "platform/MessageTarget.h"

#include <array>
#include <map>
#include <mutex>

namespace ld {

namespace {

std::mutex g_targetLock;
std::array<IMessageTarget*, static_cast<size_t>(EAppWindow::kCount)> g_targets{}; // guarded by g_targetLock
std::map<int64_t, IMessageTarget*> g_windows;                                     // guarded by g_targetLock

} // namespace

void SetMessageTarget(EAppWindow window, IMessageTarget* target) {
    std::lock_guard lock(g_targetLock);
    g_targets[static_cast<size_t>(window)] = target;
}

bool HasMessageTarget(EAppWindow window) {
    std::lock_guard lock(g_targetLock);
    return g_targets[static_cast<size_t>(window)] != nullptr;
}

bool PostAppMessage(EAppWindow window, CAppMessage message) {
    // Posting under the lock keeps a target from being removed and destroyed halfway through a
    // post; Post only queues, so the lock is held briefly.
    std::lock_guard lock(g_targetLock);
    IMessageTarget* target = g_targets[static_cast<size_t>(window)];
    if (!target) return false;
    target->Post(std::move(message));
    return true;
}

void SetWindowTarget(int64_t window, IMessageTarget* target) {
    if (window <= 0) return;
    std::lock_guard lock(g_targetLock);
    if (target)
        g_windows[window] = target;
    else
        g_windows.erase(window);
}

bool PostWindowMessage(int64_t window, CAppMessage message) {
    std::lock_guard lock(g_targetLock);
    auto found = g_windows.find(window);
    if (found == g_windows.end()) return false;
    found->second->Post(std::move(message));
    return true;
}

} // namespace ld
