#include "ui/mainwindow/BossKey.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>
#include <map>

#include "library/GameRunner.h"
#include "platform/Process.h"
#include "platform/ui/Window.h"

// Xlib last: its macros (None, Status, Bool) would break the C++ headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace ld {

namespace {

// The process-wide hidden flag: set while the boss key has hidden everything. UI thread.
bool g_hiddenByBossKey = false;

struct CNamedKey {
    int vk;
    const char* keysym;  // the X11 key name GTK accelerators use
    const char* display; // how the key is shown to the user
};

// The keys besides letters, digits and function keys that a boss key is commonly set to.
constexpr CNamedKey kNamedKeys[] = {
    {0x08, "BackSpace", "Backspace"},
    {0x09, "Tab", "Tab"},
    {0x0D, "Return", "Enter"},
    {0x13, "Pause", "Pause"},
    {0x1B, "Escape", "Esc"},
    {0x20, "space", "Space"},
    {0x21, "Page_Up", "Page Up"},
    {0x22, "Page_Down", "Page Down"},
    {0x23, "End", "End"},
    {0x24, "Home", "Home"},
    {0x25, "Left", "Left"},
    {0x26, "Up", "Up"},
    {0x27, "Right", "Right"},
    {0x28, "Down", "Down"},
    {0x2C, "Print", "Print Screen"},
    {0x2D, "Insert", "Insert"},
    {0x2E, "Delete", "Delete"},
    {0x6A, "KP_Multiply", "Num *"},
    {0x6B, "KP_Add", "Num +"},
    {0x6D, "KP_Subtract", "Num -"},
    {0x6E, "KP_Decimal", "Num Del"},
    {0x6F, "KP_Divide", "Num /"},
    {0x91, "Scroll_Lock", "Scroll Lock"},
    {0xBA, "semicolon", ";"},
    {0xBB, "equal", "="},
    {0xBC, "comma", ","},
    {0xBD, "minus", "-"},
    {0xBE, "period", "."},
    {0xBF, "slash", "/"},
    {0xC0, "grave", "`"},
    {0xDB, "bracketleft", "["},
    {0xDC, "backslash", "\\"},
    {0xDD, "bracketright", "]"},
    {0xDE, "apostrophe", "'"},
};

constexpr int kVkF1 = 0x70;
constexpr int kVkF24 = 0x87;
constexpr int kVkNumpad0 = 0x60;
constexpr int kVkNumpad9 = 0x69;

// The X11 key name and the display name of a virtual key; false for a key we cannot grab.
bool DescribeKey(int vk, std::string& keysym, std::string& display) {
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
        display = std::string(1, static_cast<char>(vk));
        keysym = std::string(1, static_cast<char>(vk >= 'A' ? vk - 'A' + 'a' : vk));
        return true;
    }
    if (vk >= kVkF1 && vk <= kVkF24) {
        keysym = display = "F" + std::to_string(vk - kVkF1 + 1);
        return true;
    }
    if (vk >= kVkNumpad0 && vk <= kVkNumpad9) {
        keysym = "KP_" + std::to_string(vk - kVkNumpad0);
        display = "Num " + std::to_string(vk - kVkNumpad0);
        return true;
    }
    for (const CNamedKey& key : kNamedKeys) {
        if (key.vk == vk) {
            keysym = key.keysym;
            display = key.display;
            return true;
        }
    }
    return false;
}

// keybinder_init installs a filter on the root window of the default display: once per process,
// and only once GTK has a display.
bool EnsureKeybinder() {
    static bool ready = false;
    if (ready) return true;
    if (!UiInit() || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
    // keybinder's filter runs on the main context of the UI thread, and so do its callbacks.
    if (!CMessageQueue::Instance().IsUiThread()) return false;
    keybinder_init();
    ready = true;
    return true;
}

// Called by keybinder on the UI thread when the grabbed combination is pressed.
void OnBossKeyPressed(const char* /*keystring*/, void* data) {
    auto* pressed = static_cast<std::function<void()>*>(data);
    // A copy: the callback may register another key, which replaces the stored function.
    std::function<void()> call = *pressed;
    if (call) call();
}

Display* XDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

// The CARDINAL or WINDOW list of a window property; empty when it is missing.
std::vector<unsigned long> ReadLongs(Display* dpy, Window window, Atom property, Atom type) {
    std::vector<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, window, property, 0, 4096, False, type, &actualType, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (actualType == type && format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        XFree(data);
    }
    return values;
}

// Windows that some process shows: not override-redirect (menus, tooltips) and able to draw.
bool IsApplicationWindow(Display* dpy, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window, &attributes)) return false;
    return !attributes.override_redirect && attributes.c_class == InputOutput;
}

bool IsMapped(Display* dpy, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state != IsUnmapped;
}

// Hides and shows the game windows of other processes. The windows it hid are remembered by
// process, because a window manager drops withdrawn windows from its client list, so they could
// not be found again by a search.
class CX11ProcessWindows : public IProcessWindows {
public:
    bool ShowProcessWindow(const std::vector<pid_t>& pids, EWindowMode mode) override {
        Display* dpy = XDisplay();
        if (!dpy || pids.empty()) return false;
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        bool done = mode == EWindowMode::kHide ? Hide(dpy, pids) : Show(dpy, pids, mode);
        XFlush(dpy);
        // A game window that closed meanwhile gives an X error, which is of no interest.
        gdk_x11_display_error_trap_pop_ignored(display);
        return done;
    }

private:
    bool Hide(Display* dpy, const std::vector<pid_t>& pids) {
        for (unsigned long window : FindProcessWindows(pids)) {
            if (!IsMapped(dpy, window)) continue;
            XWithdrawWindow(dpy, window, DefaultScreen(dpy));
            m_hidden[pids.front()] = window;
            return true;
        }
        return false;
    }

    bool Show(Display* dpy, const std::vector<pid_t>& pids, EWindowMode mode) {
        Window window = None;
        auto remembered = m_hidden.find(pids.front());
        if (remembered != m_hidden.end()) {
            window = remembered->second;
            m_hidden.erase(remembered);
        } else {
            std::vector<unsigned long> windows = FindProcessWindows(pids);
            if (!windows.empty()) window = windows.front();
        }
        if (window == None) return false;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(dpy, window, &attributes)) return false; // the game closed it
        if (mode == EWindowMode::kShow) {
            XMapWindow(dpy, window);
            return true;
        }
        XMapRaised(dpy, window);
        // Asks a window manager to activate it; without one the raise is all there is.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a pager's request: the user asked for it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        return true;
    }

    std::map<pid_t, unsigned long> m_hidden; // the game's first pid -> the window hidden for it
};

} // namespace

CBossKey::~CBossKey() {
    Unregister();
}

bool CBossKey::Register(int flags, int virtualKey, std::function<void()> pressed) {
    Unregister();
    if (flags == 0 && virtualKey == 0) return true;
    std::string accelerator = AcceleratorOf(flags, virtualKey);
    if (accelerator.empty() || !EnsureKeybinder() || !CMessageQueue::Instance().IsUiThread()) return false;
    m_pressed = std::move(pressed);
    // keybinder grabs the key on the root window; another client's grab makes it fail.
    if (!keybinder_bind(accelerator.c_str(), OnBossKeyPressed, &m_pressed)) {
        m_pressed = nullptr;
        return false;
    }
    m_accelerator = std::move(accelerator);
    m_name = NameOf(flags, virtualKey);
    return true;
}

void CBossKey::Unregister() {
    if (!m_accelerator.empty()) keybinder_unbind(m_accelerator.c_str(), OnBossKeyPressed);
    m_accelerator.clear();
    m_name.clear();
    m_pressed = nullptr;
}

std::string CBossKey::NameOf(int flags, int virtualKey) {
    std::string keysym;
    std::string display;
    if (!DescribeKey(virtualKey, keysym, display)) display = virtualKey ? "#" + std::to_string(virtualKey) : "";
    std::string name;
    if (flags & kBossCtrl) name += "Ctrl+";
    if (flags & kBossShift) name += "Shift+";
    if (flags & kBossAlt) name += "Alt+";
    if (flags & kBossSuper) name += "Super+";
    if (display.empty() && !name.empty()) name.pop_back();
    return name + display;
}

std::string CBossKey::AcceleratorOf(int flags, int virtualKey) {
    std::string keysym;
    std::string display;
    if (!DescribeKey(virtualKey, keysym, display)) return {};
    std::string accelerator;
    if (flags & kBossCtrl) accelerator += "<Ctrl>";
    if (flags & kBossShift) accelerator += "<Shift>";
    if (flags & kBossAlt) accelerator += "<Alt>";
    if (flags & kBossSuper) accelerator += "<Super>";
    return accelerator + keysym;
}

std::vector<unsigned long> FindProcessWindows(const std::vector<pid_t>& pids) {
    std::vector<unsigned long> found;
    Display* dpy = XDisplay();
    if (!dpy) return found;
    const Window root = DefaultRootWindow(dpy);
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    std::vector<unsigned long> candidates =
        ReadLongs(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST", False), XA_WINDOW);
    if (candidates.empty()) {
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &count) && children) {
            candidates.assign(children, children + count);
            XFree(children);
        }
    }
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    for (unsigned long window : candidates) {
        std::vector<unsigned long> pid = ReadLongs(dpy, window, pidAtom, XA_CARDINAL);
        if (pid.size() != 1 || std::find(pids.begin(), pids.end(), static_cast<pid_t>(pid[0])) == pids.end()) continue;
        if (IsApplicationWindow(dpy, window)) found.push_back(window);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return found;
}

IProcessWindows& DesktopProcessWindows() {
    static CX11ProcessWindows windows;
    return windows;
}

void HideAll(bool hide, CWindow& mainWindow, const std::function<void(bool hide)>& hideGames) {
    g_hiddenByBossKey = hide;
    // Show and Hide keep the window's place and size, so it comes back where the user left it.
    mainWindow.Show(!hide);
    if (hideGames) hideGames(hide);
}

void HideAll(bool hide, CWindow& mainWindow, CGameRunner& runner) {
    runner.SetProcessWindows(&DesktopProcessWindows());
    // Records the mode, hides or shows each running game's first window and every web-game
    // window (through the web-game windows the desktop client installs into the runner).
    HideAll(hide, mainWindow, [&runner](bool hideGames) { runner.ShowRunningGames(hideGames); });
}

void ToggleBossKeyHiding(CWindow& mainWindow, const std::function<void(bool hide)>& hideGames) {
    HideAll(!g_hiddenByBossKey, mainWindow, hideGames);
}

bool IsHiddenByBossKey() {
    return g_hiddenByBossKey;
}

} // namespace ld
