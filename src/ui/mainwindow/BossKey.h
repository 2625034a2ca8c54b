// The boss key: a user-chosen global hot key (libkeybinder-3.0) that hides the client, the
// windows of running games and the web-game windows at once, and brings them back.
//
// Thread: the UI thread only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ld {

class CWindow;
class CGameRunner;
class IProcessWindows;

// Modifier flags as the settings store them (BossKey): Shift 1, Ctrl 2, Alt 4, Super 8; the key
// is a Windows virtual-key code (letters and digits are their upper-case ASCII codes, F1 0x70...).
inline constexpr int kBossShift = 1;
inline constexpr int kBossCtrl = 2;
inline constexpr int kBossAlt = 4;
inline constexpr int kBossSuper = 8;

class CBossKey {
public:
    CBossKey() = default;
    ~CBossKey(); // Unregister
    CBossKey(const CBossKey&) = delete;
    CBossKey& operator=(const CBossKey&) = delete;

    // Unregisters the current key; with key and flags both 0 there is no key and the result is
    // true. Otherwise registers the combination and calls `pressed` on each press; false when
    // the combination is taken or cannot be grabbed.
    bool Register(int flags, int virtualKey, std::function<void()> pressed);
    void Unregister();
    // The key's display name ("Ctrl+Alt+Q"), empty when none is registered.
    const std::string& KeyName() const { return m_name; }

    // The display name of a combination.
    static std::string NameOf(int flags, int virtualKey);
    // The combination as a GTK accelerator ("<Ctrl><Alt>q"); empty when the key has no X11 key.
    static std::string AcceleratorOf(int flags, int virtualKey);

private:
    std::string m_accelerator;
    std::string m_name;
    std::function<void()> m_pressed;
};

// Hides (or shows again) the main window and, through `hideGames` (the client core's), the first
// top-level window of every running game process and every open web-game window. The exit
// operation calls it with false.
void HideAll(bool hide, CWindow& mainWindow, const std::function<void(bool hide)>& hideGames);
// The same over a given running-game state (tests run games of their own): the game windows are
// found on this display, and the mode is remembered in the runner.
void HideAll(bool hide, CWindow& mainWindow, CGameRunner& runner);
// What the boss key does on each press: hides everything, or shows it again.
void ToggleBossKeyHiding(CWindow& mainWindow, const std::function<void(bool hide)>& hideGames);
// Whether the boss key has hidden everything.
bool IsHiddenByBossKey();

// The windows of other processes on this X display: the running-game state finds a game's
// first top-level window through it. HideAll installs it into the runner it is given.
IProcessWindows& DesktopProcessWindows();
// The top-level X11 windows whose _NET_WM_PID is one of `pids`, in the window manager's client
// order (_NET_CLIENT_LIST) or, without a window manager, in stacking order from the bottom.
std::vector<unsigned long> FindProcessWindows(const std::vector<pid_t>& pids);

} // namespace ld
