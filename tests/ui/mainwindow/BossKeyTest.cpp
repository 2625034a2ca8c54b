// The boss key: names and accelerators of combinations, a real grab on the test display pressed
// with xdotool, a combination another X client holds, and hiding the client with a running game's
// window (a second process of this binary that only opens an X window).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "library/GameRunner.h"
#include "platform/ui/UiTestPump.h"
#include "support/TempDir.h"
#include "ui/mainwindow/BossKey.h"

// Xlib last: its macros (None, Status, Bool) would break the C++ headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace {

constexpr const char* kGameWindowVariable = "LDTEST_GAME_WINDOW";

// Started with LDTEST_GAME_WINDOW set, this binary plays a game: it opens one top-level window
// that names its process (_NET_WM_PID) and waits to be killed, without ever reaching the tests.
int RunAsGameWindowWhenAsked() {
    if (!std::getenv(kGameWindowVariable)) return 0;
    // The game goes with the test that started it, also when that test crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(0);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) _exit(3);
    const Window window =
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 300, 300, 120, 80, 0, 0, WhitePixel(dpy, DefaultScreen(dpy)));
    const long pid = getpid();
    XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(dpy, window, "ldtest game");
    XMapWindow(dpy, window);
    XFlush(dpy);
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
    }
}
const int kGameWindowChild = RunAsGameWindowWhenAsked();

} // namespace

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;
using test::Xdotool;

constexpr auto kLimit = 25s;

TEST(BossKeyNames, CombinationsGiveTheirDisplayNameAndAccelerator) {
    struct Case {
        int flags;
        int vk;
        const char* name;
        const char* accelerator;
    };
    const Case cases[] = {
        {kBossCtrl | kBossAlt, 'Q', "Ctrl+Alt+Q", "<Ctrl><Alt>q"},
        {kBossShift, 'A', "Shift+A", "<Shift>a"},
        {kBossCtrl | kBossShift | kBossAlt | kBossSuper, '7', "Ctrl+Shift+Alt+Super+7", "<Ctrl><Shift><Alt><Super>7"},
        {kBossAlt, 0x70, "Alt+F1", "<Alt>F1"},
        {kBossCtrl, 0x7B, "Ctrl+F12", "<Ctrl>F12"},
        {0, 0x7A, "F11", "F11"},
        {kBossCtrl, 0x20, "Ctrl+Space", "<Ctrl>space"},
        {kBossCtrl, 0x24, "Ctrl+Home", "<Ctrl>Home"},
        {kBossAlt, 0x2E, "Alt+Delete", "<Alt>Delete"},
        {kBossCtrl, 0x63, "Ctrl+Num 3", "<Ctrl>KP_3"},
        {kBossCtrl, 0xC0, "Ctrl+`", "<Ctrl>grave"},
        {kBossCtrl | kBossAlt, 0, "Ctrl+Alt", ""},
        {kBossCtrl, 0xFF, "Ctrl+#255", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CBossKey::NameOf(c.flags, c.vk), c.name);
        EXPECT_EQ(CBossKey::AcceleratorOf(c.flags, c.vk), c.accelerator);
    }
}

// Grabs on the display are shared by every test process: the pointer lock keeps boss-key tests
// from grabbing the same combination at once.
class BossKeyTest : public test::CPointerTest {
protected:
    static Display* OurDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

    // Whether `dpy` can grab the key: false when another client holds it.
    static bool CanGrab(Display* dpy, KeyCode key, unsigned modifiers) {
        static bool failed;
        failed = false;
        XSync(dpy, False);
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
            if (error->error_code == BadAccess) failed = true;
            return 0;
        });
        XGrabKey(dpy, key, modifiers, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
        XSync(dpy, False);
        XUngrabKey(dpy, key, modifiers, DefaultRootWindow(dpy));
        XSync(dpy, False);
        XSetErrorHandler(previous);
        return !failed;
    }

    static bool Exists(unsigned long window) {
        XWindowAttributes attributes{};
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        const bool ok = XGetWindowAttributes(OurDisplay(), window, &attributes);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        return ok;
    }

    static bool IsMapped(unsigned long window) {
        XWindowAttributes attributes{};
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        const bool ok = XGetWindowAttributes(OurDisplay(), window, &attributes);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        return ok && attributes.map_state != IsUnmapped;
    }
};

TEST_F(BossKeyTest, NoKeyIsSuccessAndAnUnknownKeyFails) {
    CBossKey key;
    EXPECT_TRUE(key.Register(0, 0, [] {}));
    EXPECT_EQ(key.KeyName(), "");
    EXPECT_FALSE(key.Register(kBossCtrl, 0xFF, [] {}));
    EXPECT_EQ(key.KeyName(), "");
}

TEST_F(BossKeyTest, ACombinationAnotherClientHoldsCannotBeRegistered) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode q = XKeysymToKeycode(other, XK_q);
    XGrabKey(other, q, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    CBossKey key;
    EXPECT_FALSE(key.Register(kBossCtrl | kBossAlt, 'Q', [] {}));
    EXPECT_EQ(key.KeyName(), "");
    // A failed registration keeps nothing: the variants with Num Lock or Caps Lock are free for
    // the other program too.
    Display* third = XOpenDisplay(nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(CanGrab(third, q, ControlMask | Mod1Mask)) << "the other program holds the plain combination";
    for (unsigned lock : {Mod2Mask, LockMask, Mod2Mask | LockMask}) {
        SCOPED_TRACE(lock);
        EXPECT_TRUE(CanGrab(third, q, ControlMask | Mod1Mask | lock));
    }
    XCloseDisplay(third);
    // Another combination with the same letter is free.
    EXPECT_TRUE(key.Register(kBossCtrl | kBossShift, 'Q', [] {}));
    EXPECT_EQ(key.KeyName(), "Ctrl+Shift+Q");

    XUngrabKey(other, q, ControlMask | Mod1Mask, DefaultRootWindow(other));
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_TRUE(key.Register(kBossCtrl | kBossAlt, 'Q', [] {}));
    EXPECT_EQ(key.KeyName(), "Ctrl+Alt+Q");
}

TEST_F(BossKeyTest, ReplacedAndUnregisteredKeysAreReleasedForOtherPrograms) {
    CBossKey key;
    int presses = 0;
    ASSERT_TRUE(key.Register(kBossCtrl | kBossAlt, 'Q', [&] { ++presses; }));
    Xdotool("key ctrl+alt+q");
    ASSERT_TRUE(PumpUntil([&] { return presses == 1; }, kLimit));

    // Registering again replaces the key; the old one is released for other programs.
    ASSERT_TRUE(key.Register(kBossCtrl | kBossAlt, 'W', [&] { presses += 10; }));
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode q = XKeysymToKeycode(other, XK_q);
    const KeyCode w = XKeysymToKeycode(other, XK_w);
    EXPECT_TRUE(CanGrab(other, q, ControlMask | Mod1Mask));
    EXPECT_FALSE(CanGrab(other, w, ControlMask | Mod1Mask));
    key.Unregister();
    EXPECT_TRUE(CanGrab(other, w, ControlMask | Mod1Mask));
    XCloseDisplay(other);

    EXPECT_EQ(key.KeyName(), "");
    ASSERT_TRUE(key.Register(kBossCtrl | kBossAlt, 'Q', [&] { presses += 100; }));
    Xdotool("key ctrl+alt+q");
    ASSERT_TRUE(PumpUntil([&] { return presses == 101; }, kLimit));
}

TEST_F(BossKeyTest, PressingTheKeyTwiceHidesAndRestoresTheClientAndARunningGame) {
    ldtest::CTempDir dir;
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string script = dir / "game.sh";
    ldtest::WriteFile(script, std::string("#!/bin/sh\n") + kGameWindowVariable + "=1 exec '" + self + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    CGameRunnerOptions options;
    options.dataDir = dir.Path();
    options.findGame = [&](int gid) {
        GameItem game;
        if (gid != 5) return game;
        game.gid = 5;
        game.type = 0;
        game.gname = "测试游戏";
        game.exepath = script;
        return game;
    };
    CGameRunner runner(options);
    struct CWebGames : IWebGameWindows {
        std::vector<bool> shows;
        bool OpenWebGame(int) override { return false; }
        void ShowWebGames(bool show) override { shows.push_back(show); }
    } webGames;
    runner.SetWebGameWindows(&webGames);
    const CRunOutcome started = runner.Run(5);
    ASSERT_EQ(started.result, ERunResult::kStarted) << started.error;
    unsigned long gameWindow = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::vector<unsigned long> windows = FindProcessWindows({started.pid});
            gameWindow = windows.empty() ? 0 : windows.front();
            return gameWindow && IsMapped(gameWindow);
        },
        kLimit));

    CWindow main;
    ASSERT_TRUE(main.CreateTopLevel("main", MakeRect(40, 40, 300, 200)));
    main.Show();
    GtkWidget* mainWidget = gtk_widget_get_toplevel(main.Widget());
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(mainWidget); }, kLimit));

    CBossKey key;
    int presses = 0;
    ASSERT_TRUE(key.Register(kBossCtrl | kBossAlt, 'Q', [&] {
        ++presses;
        HideAll(!IsHiddenByBossKey(), main, runner);
    }));

    Xdotool("key ctrl+alt+q");
    ASSERT_TRUE(PumpUntil([&] { return presses == 1; }, kLimit));
    EXPECT_TRUE(IsHiddenByBossKey());
    EXPECT_TRUE(runner.GamesHidden());
    EXPECT_FALSE(main.IsVisible());
    EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_mapped(mainWidget) && !IsMapped(gameWindow); }, kLimit));

    Xdotool("key ctrl+alt+q");
    ASSERT_TRUE(PumpUntil([&] { return presses == 2; }, kLimit));
    EXPECT_FALSE(IsHiddenByBossKey());
    EXPECT_FALSE(runner.GamesHidden());
    EXPECT_TRUE(main.IsVisible());
    EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(mainWidget) && IsMapped(gameWindow); }, kLimit));
    EXPECT_EQ(webGames.shows, (std::vector<bool>{false, true})) << "web-game windows are hidden and shown too";
    // Shown where it was: hiding never moves the client.
    EXPECT_EQ(main.GetWindowRect().left, 40);
    EXPECT_EQ(main.GetWindowRect().top, 40);

    // A game that quits while hidden is skipped when everything comes back.
    Xdotool("key ctrl+alt+q");
    ASSERT_TRUE(PumpUntil([&] { return presses == 3 && !IsMapped(gameWindow); }, kLimit));
    kill(started.pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return !Exists(gameWindow); }, kLimit));
    Xdotool("key ctrl+alt+q");
    ASSERT_TRUE(PumpUntil([&] { return presses == 4; }, kLimit));
    EXPECT_TRUE(main.IsVisible());
    EXPECT_FALSE(IsHiddenByBossKey());

    runner.Shutdown();
    main.Destroy();
}

} // namespace
} // namespace ld
