// The notification-area icon against a real tray host (trayer) on the test display, its status
// popup painted into an image, and balloons with and without a notification server on a private
// session bus.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/ui/UiTestPump.h"
#include "ui/mainwindow/Balloon.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/mainwindow/TrayPopup.h"
#include "ui/skin/TestCanvas.h"

// Xlib last: its macros (None, Status, Bool) would break the C++ headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::PumpFor;
using test::PumpUntil;
using test::Xdotool;

constexpr auto kLimit = 25s;

struct CTrayEvents : ITrayIconEvent {
    int clicks = 0;
    int doubleClicks = 0;
    int rightClicks = 0;
    int balloonClicks = 0;
    void OnTrayClick() override { ++clicks; }
    void OnTrayDoubleClick() override { ++doubleClicks; }
    std::function<void()> whileMenuOpen; // runs inside the right click, as a menu's own loop would
    void OnTrayRightClick() override {
        ++rightClicks;
        if (whileMenuOpen) whileMenuOpen();
    }
    void OnTrayBalloonClick() override { ++balloonClicks; }
};

// Starts a helper program that dies with the test process, so that a test that crashes leaves no
// tray host or bus behind on the shared display. `outputFd`, when given, becomes the child's
// descriptor 3. 0 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, int outputFd = -1) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127); // the test died before the request took effect
        if (outputFd >= 0 && dup2(outputFd, 3) < 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The window opacity a compositing manager applies (_NET_WM_WINDOW_OPACITY), or 0 when unset.
unsigned long long OpacityOf(CWindow& window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(gtk_widget_get_toplevel(window.Widget()));
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long long opacity = 0;
    if (XGetWindowProperty(dpy, GDK_WINDOW_XID(gdkWindow), XInternAtom(dpy, "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                           False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (count == 1 && format == 32) opacity = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul;
        XFree(data);
    }
    return opacity;
}

// How many different colours the screen shows in `rect`.
size_t ColoursOnScreen(const CRect& rect) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XImage* image =
        XGetImage(dpy, DefaultRootWindow(dpy), rect.left, rect.top, rect.Width(), rect.Height(), AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < rect.Height(); ++y)
        for (int x = 0; x < rect.Width(); ++x)
            colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
}

bool TrayHostRuns() {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False)) != None;
}

// A tray host at the bottom-right corner of the screen, started for the test. Tray tests move
// the pointer, so the pointer lock also keeps two of them from starting hosts at once.
class TrayIconTest : public test::CPointerTest {
protected:
    void SetUp() override {
        CPointerTest::SetUp();
        if (IsSkipped()) return;
        if (!TrayHostRuns()) {
            m_trayer = Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "60",
                              "--heighttype", "pixel", "--height", "30", "--SetDockType", "true"});
            if (m_trayer <= 0 || !PumpUntil(TrayHostRuns, kLimit)) GTEST_SKIP() << "trayer cannot start";
        }
        ASSERT_TRUE(m_owner.CreateTopLevel("owner", MakeRect(100, 100, 200, 150)));
    }
    void TearDown() override {
        m_icon.Remove();
        m_owner.Destroy();
        Stop(m_trayer);
        CPointerTest::TearDown();
    }

    // Docks the icon and waits until the skin's application icon shows in the tray (many colours,
    // not one background).
    void CreateEmbeddedIcon() {
        ASSERT_TRUE(m_icon.Create(m_owner, &m_events,
                                  kTrayClick | kTrayDoubleClick | kTrayRightClick | kTrayBalloonClick,
                                  [this] { return m_status; }));
        ASSERT_TRUE(PumpUntil([&] { return m_icon.IsEmbedded() && m_icon.IconRect().Width() > 8; }, kLimit));
        // The host maps the plug after it embedded it; pointer events need the icon on the screen.
        m_rect = m_icon.IconRect();
        ASSERT_TRUE(PumpUntil([&] { return ColoursOnScreen(m_rect) > 8; }, kLimit));
    }

    void MoveTo(int x, int y) { Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y)); }

    pid_t m_trayer = 0;
    CWindow m_owner;
    CTrayIcon m_icon;
    CTrayEvents m_events;
    TrayStatus m_status;
    CRect m_rect;
};

TEST_F(TrayIconTest, ClicksOnTheDockedIconReachTheirEvents) {
    CreateEmbeddedIcon();
    const int y = (m_rect.top + m_rect.bottom) / 2;

    MoveTo(m_rect.left + 2, y);
    Xdotool("click 1");
    ASSERT_TRUE(PumpUntil([&] { return m_events.clicks == 1; }, kLimit));
    EXPECT_EQ(m_events.doubleClicks, 0);

    // Far enough from the first click that the two never count as one double click.
    MoveTo(m_rect.right - 3, y);
    Xdotool("click --repeat 2 --delay 60 1");
    ASSERT_TRUE(PumpUntil([&] { return m_events.doubleClicks == 1; }, kLimit));
    PumpFor(100ms);
    // The first click of the pair is a click; the release of the second is not.
    EXPECT_EQ(m_events.clicks, 2);

    CWindow* popup = m_icon.StatusPopup();
    ASSERT_NE(popup, nullptr);
    MoveTo(m_rect.left + 2, y);
    ASSERT_TRUE(PumpUntil([&] { return popup->IsVisible(); }, kLimit));
    bool popupDuringMenu = true;
    m_events.whileMenuOpen = [&] {
        popupDuringMenu = popup->IsVisible();
        // The pointer moving over the icon while the menu is open brings no popup.
        MoveTo(m_rect.left + 4, y);
        MoveTo(m_rect.left + 6, y);
        PumpFor(300ms);
        popupDuringMenu = popupDuringMenu || popup->IsVisible();
    };
    Xdotool("click 3");
    ASSERT_TRUE(PumpUntil([&] { return m_events.rightClicks == 1; }, kLimit));
    EXPECT_EQ(m_events.clicks, 2);
    EXPECT_FALSE(popupDuringMenu) << "the menu hides the status popup and keeps it away";
    // Once the menu is closed, resting on the icon shows it again.
    MoveTo(m_rect.left + 2, y);
    EXPECT_TRUE(PumpUntil([&] { return popup->IsVisible(); }, kLimit));
}

TEST_F(TrayIconTest, RestingOnTheIconShowsTheStatusPopupAndLeavingHidesIt) {
    m_status.userName = "玩家一号";
    m_status.downloads = {{"游戏甲", "120KB", 0.25}, {"游戏乙", "1.2MB", 0.75}};
    CreateEmbeddedIcon();
    auto* popup = static_cast<CTrayPopup*>(m_icon.StatusPopup());
    ASSERT_NE(popup, nullptr);
    // The icon's left column, so that moving away stays on the screen (the tray is at its right).
    const int edgeX = m_rect.left;
    const int y = (m_rect.top + m_rect.bottom) / 2;

    MoveTo(edgeX + 2, y);
    MoveTo(edgeX, y);
    ASSERT_TRUE(PumpUntil([&] { return popup->IsVisible(); }, kLimit));
    EXPECT_EQ(popup->GetClientRect().Width(), CTrayPopup::kWidth);
    EXPECT_EQ(popup->GetClientRect().Height(), CTrayPopup::HeightFor(2));
    EXPECT_EQ(popup->PaintedStatus().userName, "玩家一号");
    EXPECT_EQ(popup->PaintedStatus().downloads.size(), 2u);
    // The tray is at the bottom: the popup opens above the icon, clear of it.
    EXPECT_LE(popup->GetWindowRect().bottom, m_rect.top);

    // The popup follows the downloads each second, growing upwards away from the icon.
    const int bottom = popup->GetWindowRect().bottom;
    m_status.downloads.push_back({"游戏丙", "0KB", 0});
    ASSERT_TRUE(PumpUntil([&] { return popup->GetClientRect().Height() == CTrayPopup::HeightFor(3); }, kLimit));
    EXPECT_EQ(popup->GetWindowRect().bottom, bottom);
    EXPECT_EQ(popup->PaintedStatus().downloads.size(), 3u);
    EXPECT_EQ(OpacityOf(*popup), 0xFFFFFFFFull * CTrayPopup::kOpacity / 255);

    // Four pixels off the last position over the icon is still resting on it.
    MoveTo(edgeX - 4, y);
    PumpFor(400ms);
    EXPECT_TRUE(popup->IsVisible());

    MoveTo(edgeX - 5, y);
    ASSERT_TRUE(PumpUntil([&] { return !popup->IsVisible(); }, kLimit));

    // Without downloads only the user line is left, and the popup is that much shorter.
    m_status.downloads.clear();
    m_status.userName.clear();
    MoveTo(edgeX + 2, y);
    MoveTo(edgeX, y);
    ASSERT_TRUE(PumpUntil([&] { return popup->IsVisible(); }, kLimit));
    EXPECT_EQ(popup->GetClientRect().Height(), CTrayPopup::HeightFor(0));
    EXPECT_LT(CTrayPopup::HeightFor(0), CTrayPopup::HeightFor(2));
}

TEST_F(TrayIconTest, ARestartedTrayHostGetsTheIconBack) {
    if (m_trayer <= 0) GTEST_SKIP() << "the tray host is not ours to restart";
    CreateEmbeddedIcon();
    Stop(m_trayer);
    m_trayer = 0;
    ASSERT_TRUE(PumpUntil([&] { return !m_icon.IsEmbedded(); }, kLimit));
    m_trayer = Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "60",
                      "--heighttype", "pixel", "--height", "30", "--SetDockType", "true"});
    ASSERT_GT(m_trayer, 0);
    ASSERT_TRUE(PumpUntil([&] { return m_icon.IsEmbedded(); }, kLimit));

    // The new plug answers the pointer as the first did.
    ASSERT_TRUE(PumpUntil([&] { return m_icon.IconRect().Width() > 8; }, kLimit));
    const CRect rect = m_icon.IconRect();
    ASSERT_TRUE(PumpUntil([&] { return ColoursOnScreen(rect) > 8; }, kLimit));
    MoveTo(rect.left + 3, (rect.top + rect.bottom) / 2);
    Xdotool("click 1");
    ASSERT_TRUE(PumpUntil([&] { return m_events.clicks == 1; }, kLimit));
}

// The popup's picture: background, grey border, and bars filled in the bar colour by their share.
TEST(TrayPopupPaint, BarsFillByTheirFractionInsideAGreyFrame) {
    struct Case {
        double fraction;
        int filledColumns; // of the bar's inner width
    };
    const int inner = CTrayPopup::BarRect(0).Width() - 2;
    const Case cases[] = {{0.0, 0}, {0.5, (inner + 1) / 2}, {1.0, inner}, {1.7, inner}, {-0.3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        TrayStatus status;
        status.userName = "玩家";
        status.downloads = {{"甲", "1KB", 1.0}, {"乙", "2KB", c.fraction}};
        const int height = CTrayPopup::HeightFor(2);
        test::CTestCanvas canvas(CTrayPopup::kWidth, height, RGB(255, 0, 255));
        CTrayPopup::PaintStatus(canvas.Dc(), status);

        EXPECT_EQ(canvas.At(0, height / 2), CTrayPopup::kBorder);
        EXPECT_EQ(canvas.At(CTrayPopup::kWidth - 1, height - 1), CTrayPopup::kBorder);
        EXPECT_EQ(canvas.At(CTrayPopup::kWidth / 2, height - 3), CTrayPopup::kBackground);
        const CRect bar = CTrayPopup::BarRect(1);
        EXPECT_LE(bar.bottom, height);
        EXPECT_EQ(canvas.At(bar.left, bar.top), CTrayPopup::kBorder);
        EXPECT_EQ(canvas.At(bar.right - 1, bar.bottom - 1), CTrayPopup::kBorder);
        const int middle = (bar.top + bar.bottom) / 2;
        int filled = 0;
        for (int x = bar.left + 1; x < bar.right - 1; ++x)
            filled += canvas.At(x, middle) == CTrayPopup::kBarFill;
        EXPECT_EQ(filled, c.filledColumns);
        // The bars do not run into each other: the first bar is full, the second as asked.
        EXPECT_EQ(canvas.At(CTrayPopup::BarRect(0).right - 2,
                            (CTrayPopup::BarRect(0).top + CTrayPopup::BarRect(0).bottom) / 2),
                  CTrayPopup::kBarFill);
    }
}

TEST(TrayPopupPlace, BesideTheIconAndInsideTheWorkArea) {
    const CRect work{0, 0, 1280, 1000};
    const CSize size{CTrayPopup::kWidth, 100};
    struct Case {
        const char* what;
        CRect icon;
        CRect expected;
    };
    const Case cases[] = {
        {"bottom-right tray: above, pushed in from the right", MakeRect(1260, 975, 20, 20),
         MakeRect(1030, 975 - 2 - 100, 250, 100)},
        {"top tray: below", MakeRect(600, 2, 20, 20), MakeRect(610 - 125, 24, 250, 100)},
        {"top-left tray: pushed in from the left", MakeRect(0, 0, 20, 20), MakeRect(0, 22, 250, 100)},
        {"bottom-left tray", MakeRect(3, 980, 20, 20), MakeRect(0, 878, 250, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CRect placed = CTrayPopup::PlaceNear(c.icon, size, work);
        EXPECT_EQ(placed.left, c.expected.left);
        EXPECT_EQ(placed.top, c.expected.top);
        EXPECT_EQ(placed.Width(), 250);
        EXPECT_EQ(placed.Height(), 100);
    }
}

// Balloons: the fixture keeps the session bus address of each test to itself. Its icon would
// dock into the tray host of a tray test running at the same time and move that test's icon, so
// it holds the same lock as the tray tests.
class TrayBalloonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        m_trayLock.emplace();
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address) m_savedAddress = address;
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(m_owner.CreateTopLevel("owner", MakeRect(100, 100, 200, 150)));
        ASSERT_TRUE(m_icon.Create(m_owner, &m_events, kTrayClick | kTrayBalloonClick, [] { return TrayStatus{}; }));
    }
    void TearDown() override {
        m_icon.Remove();
        m_owner.Destroy();
        if (m_server) {
            if (m_ownerId) g_bus_unown_name(m_ownerId);
            if (m_objectId) g_dbus_connection_unregister_object(m_server, m_objectId);
            g_dbus_connection_close_sync(m_server, nullptr, nullptr);
            g_object_unref(m_server);
        }
        Stop(m_busPid);
        if (!m_savedAddress.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress.c_str(), 1);
    }

    // A private session bus of the test, named by DBUS_SESSION_BUS_ADDRESS for the icon.
    void StartBus() {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        m_busPid = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, fds[1]);
        close(fds[1]);
        // The daemon prints its address once it listens; EOF means it did not start.
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        if (m_busPid <= 0 || line.empty()) GTEST_SKIP() << "dbus-daemon cannot start";
        m_address = line;
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }

    // A notification server of our own that records what Notify is given.
    void StartNotificationServer() {
        static const char* kXml = "<node><interface name='org.freedesktop.Notifications'>"
                                  "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                                  "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                  "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
                                  "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
                                  "<arg type='u' direction='out'/></method></interface></node>";
        GError* error = nullptr;
        m_server = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(m_server, nullptr) << (error ? error->message : "");
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&TrayBalloonTest::OnMethod, nullptr, nullptr, {}};
        m_objectId = g_dbus_connection_register_object(m_server, "/org/freedesktop/Notifications", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        m_ownerId = g_bus_own_name_on_connection(
            m_server, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayBalloonTest*>(data)->m_named = true; },
            nullptr, this, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return m_named; }, kLimit));
    }

    static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<TrayBalloonTest*>(data);
        if (g_strcmp0(method, "Notify") != 0) return;
        const gchar* app = nullptr;
        const gchar* icon = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        self->m_app = app;
        self->m_summary = summary;
        self->m_body = body;
        self->m_timeout = timeout;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action))
            self->m_actions.emplace_back(action);
        g_variant_iter_free(actions);
        const gchar* hint = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(hints, "{&sv}", &hint, &value)) {
            if (g_strcmp0(hint, "image-data") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
                gint32 width = 0;
                gint32 height = 0;
                gint32 stride = 0;
                gboolean alpha = FALSE;
                gint32 bits = 0;
                gint32 channels = 0;
                GVariant* data = nullptr;
                g_variant_get(value, "(iiibii@ay)", &width, &height, &stride, &alpha, &bits, &channels, &data);
                self->m_iconSize = {width, height};
                self->m_iconBytesOk = channels == 4 && alpha && bits == 8 &&
                                      g_variant_get_size(data) >=
                                          static_cast<gsize>(stride) * (height - 1) + static_cast<gsize>(width) * 4;
                g_variant_unref(data);
            }
            g_variant_unref(value);
        }
        g_variant_iter_free(hints);
        ++self->m_notifies;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    void Emit(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(m_server, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", signal, parameters, nullptr);
    }

    std::optional<test::CXPointerLock> m_trayLock;
    std::string m_savedAddress;
    CWindow m_owner;
    CTrayIcon m_icon;
    CTrayEvents m_events;
    std::string m_address;
    pid_t m_busPid = 0;
    GDBusConnection* m_server = nullptr;
    guint m_objectId = 0;
    guint m_ownerId = 0;
    bool m_named = false;
    int m_notifies = 0;
    std::string m_app;
    std::string m_summary;
    std::string m_body;
    int m_timeout = 0;
    std::vector<std::string> m_actions;
    CSize m_iconSize;
    bool m_iconBytesOk = false;
};

TEST_F(TrayBalloonTest, WithoutASessionBusOurOwnPopupShowsTheBalloon) {
    m_icon.SetBalloonTitle("安装完成");
    m_icon.SetBalloonText("游戏甲已经安装完成，可以开始游戏了。");
    m_icon.ShowBalloon();
    auto* balloon = dynamic_cast<CBalloonWnd*>(m_icon.BalloonWindow());
    ASSERT_NE(balloon, nullptr);
    EXPECT_TRUE(balloon->IsVisible());
    EXPECT_EQ(balloon->Title(), "安装完成");
    EXPECT_EQ(balloon->Text(), "游戏甲已经安装完成，可以开始游戏了。");
    const CRect work = GetWorkArea();
    const CRect placed = balloon->GetWindowRect();
    EXPECT_TRUE(placed.right <= work.right && placed.right > work.right - 40) << placed.right;
    EXPECT_TRUE(placed.bottom <= work.bottom && placed.bottom > work.bottom - 40) << placed.bottom;
    EXPECT_TRUE(m_icon.IsBalloonShown());

    balloon->Send(WM_LBUTTONUP, 0, MakeLParam(10, 10));
    EXPECT_EQ(m_events.balloonClicks, 1);
    EXPECT_FALSE(balloon->IsVisible());
    EXPECT_FALSE(m_icon.IsBalloonShown());
}

TEST_F(TrayBalloonTest, OurPopupClosesItselfAfterItsTimeOut) {
    CBalloonWnd balloon;
    int clicked = 0;
    int closed = 0;
    // The client's balloons stay 15 s; the time-out is the same code with a shorter span.
    balloon.Popup(
        "标题", "内容", 30, [&] { ++clicked; }, [&] { ++closed; });
    ASSERT_TRUE(balloon.IsVisible());
    ASSERT_TRUE(PumpUntil([&] { return !balloon.IsVisible(); }, kLimit));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(clicked, 0);

    // Shown again, it counts its time-out afresh and reports its close once more.
    balloon.Popup(
        "标题", "内容", 30, [&] { ++clicked; }, [&] { ++closed; });
    ASSERT_TRUE(balloon.IsVisible());
    ASSERT_TRUE(PumpUntil([&] { return closed == 2; }, kLimit));
    EXPECT_FALSE(balloon.IsVisible());
    EXPECT_EQ(clicked, 0);
}

TEST_F(TrayBalloonTest, TitleAndTextAreCutToTheirLengthInCharacters) {
    struct Case {
        std::string title;
        std::string text;
        size_t titleChars;
        size_t textChars;
    };
    std::string longTitle;
    for (int i = 0; i < 70; ++i)
        longTitle += "题";
    std::string longText;
    for (int i = 0; i < 300; ++i)
        longText += (i % 2) ? "a" : "字";
    const Case cases[] = {{"短", "短文", 1, 2}, {longTitle, longText, 64, 256}};
    for (const Case& c : cases) {
        m_icon.SetBalloonTitle(c.title);
        m_icon.SetBalloonText(c.text);
        m_icon.ShowBalloon();
        auto* balloon = dynamic_cast<CBalloonWnd*>(m_icon.BalloonWindow());
        ASSERT_NE(balloon, nullptr);
        EXPECT_EQ(g_utf8_strlen(balloon->Title().c_str(), -1), static_cast<glong>(c.titleChars));
        EXPECT_EQ(g_utf8_strlen(balloon->Text().c_str(), -1), static_cast<glong>(c.textChars));
        EXPECT_TRUE(g_utf8_validate(balloon->Text().c_str(), -1, nullptr));
    }
}

TEST_F(TrayBalloonTest, ABusWithoutNotificationServerFallsBackToOurPopup) {
    StartBus();
    if (IsSkipped()) return;
    m_icon.SetBalloonTitle("新版本");
    m_icon.SetBalloonText("发现新版本。");
    m_icon.ShowBalloon();
    ASSERT_TRUE(PumpUntil([&] { return m_icon.BalloonWindow() && m_icon.BalloonWindow()->IsVisible(); }, kLimit));
    EXPECT_EQ(static_cast<CBalloonWnd*>(m_icon.BalloonWindow())->Title(), "新版本");
}

TEST_F(TrayBalloonTest, ANotificationServerGetsTheBalloonAndReportsItsClick) {
    StartBus();
    if (IsSkipped()) return;
    StartNotificationServer();
    m_icon.SetBalloonTitle("安装完成");
    m_icon.SetBalloonText("游戏乙已经安装完成。");
    m_icon.ShowBalloon();
    ASSERT_TRUE(PumpUntil([&] { return m_notifies == 1; }, kLimit));
    EXPECT_EQ(m_app, "乐途坊");
    EXPECT_EQ(m_summary, "安装完成");
    EXPECT_EQ(m_body, "游戏乙已经安装完成。");
    EXPECT_EQ(m_timeout, 15000);
    ASSERT_GE(m_actions.size(), 2u);
    EXPECT_EQ(m_actions[0], "default");
    // The application icon travels with it (the 48 x 48 skin image).
    EXPECT_EQ(m_iconSize, (CSize{48, 48}));
    EXPECT_TRUE(m_iconBytesOk);
    EXPECT_EQ(m_icon.BalloonWindow(), nullptr) << "no popup of ours beside the server's";

    // Another notification's click and a click on an unknown action are not ours.
    Emit("ActionInvoked", g_variant_new("(us)", 8u, "default"));
    Emit("ActionInvoked", g_variant_new("(us)", 7u, "other"));
    Emit("ActionInvoked", g_variant_new("(us)", 7u, "default"));
    ASSERT_TRUE(PumpUntil([&] { return m_events.balloonClicks >= 1; }, kLimit));
    PumpFor(100ms);
    EXPECT_EQ(m_events.balloonClicks, 1);

    EXPECT_TRUE(m_icon.IsBalloonShown());
    Emit("NotificationClosed", g_variant_new("(uu)", 7u, 1u));
    ASSERT_TRUE(PumpUntil([&] { return !m_icon.IsBalloonShown(); }, kLimit));
}

} // namespace
} // namespace ld
