#pragma once

// Window timers: SetTimer makes the window receive WM_TIMER (wParam = the timer id) every
// `intervalMs` milliseconds on the UI thread until KillTimer. Setting an id again replaces the
// timer. A window's timers die with it (CWindow kills them on destroy; a timer whose window is
// gone stops itself). UI thread only.

#include <cstdint>

#include "platform/ui/UiTypes.h"

namespace ld {

bool SetTimer(HWND hwnd, uint32_t id, uint32_t intervalMs);
// False when the window had no such timer.
bool KillTimer(HWND hwnd, uint32_t id);
void KillAllTimers(HWND hwnd);

} // namespace ld
