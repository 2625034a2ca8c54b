#include "platform/MessageTarget.h"

#include <array>
#include <mutex>

namespace ld {

namespace {

std::mutex g_targetLock;
std::array<IMessageTarget*, static_cast<size_t>(EAppWindow::kCount)> g_targets{}; // guarded by g_targetLock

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

} // namespace ld
