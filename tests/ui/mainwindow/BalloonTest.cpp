// Balloons of the notification-area icon: our own popup without a session bus or without a
// notification server, and a notification server of the test's own on a private session bus.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "ui/mainwindow/Balloon.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/mainwindow/TrayTestSupport.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::CTrayEvents;
using test::PumpFor;
using test::PumpUntil;
using test::Spawn;
using test::Stop;

constexpr auto kLimit = 25s;

// Balloons: the fixture keeps the session bus address of each test to itself. Its icon would
// dock into the tray host of a tray test running at the same time and move that test's icon, so
// it holds the same lock as the tray tests.
class TrayBalloonTest : public ::testing::Test {
protected:
    // Tests that never call StartBus run with no session bus address at all, which is how they
    // reach the icon's own popup. The lock is taken before the icon exists, and the old address is
    // saved so TearDown can put it back.
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        m_trayLock.emplace();
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address) m_savedAddress = address;
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(m_owner.CreateTopLevel("owner", MakeRect(100, 100, 200, 150)));
        ASSERT_TRUE(m_icon.Create(m_owner, &m_events, kTrayClick | kTrayBalloonClick, [] { return TrayStatus{}; }));
    }
    // Teardown runs in reverse order of setup. The icon and its owner go while the bus still runs.
    // The name and the object are released before the server connection is closed and
    // unreferenced. Only then is the daemon stopped and the saved address restored.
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
        // The daemon is told to print its address on descriptor 3. The parent closes its own copy
        // of the write end at once, so the read loop below sees EOF if the daemon dies without
        // printing.
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        m_busPid = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, fds[1]);
        close(fds[1]);
        // The daemon prints its address once it listens; EOF means it did not start.
        std::string line;
        char c = 0;
        // The address is read one byte at a time up to the newline, which is not kept.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        // A missing or failing dbus-daemon skips the test instead of failing it; callers check
        // IsSkipped after StartBus returns.
        if (m_busPid <= 0 || line.empty()) GTEST_SKIP() << "dbus-daemon cannot start";
        m_address = line;
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }

    // A notification server of our own that records what Notify is given.
    void StartNotificationServer() {
        // This is the Notify signature of the notification spec. Its inputs are the app name, the
        // id to replace, the icon, the summary, the body, the actions, the hints and the expire
        // timeout in milliseconds. It returns the new notification's id.
        static const char* kXml = "<node><interface name='org.freedesktop.Notifications'>"
                                  "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
                                  "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
                                  "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
                                  "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
                                  "<arg type='u' direction='out'/></method></interface></node>";
        GError* error = nullptr;
        // The message-bus flag makes this a bus client rather than a peer link, so it can own a
        // well-known name on the private daemon.
        m_server = g_dbus_connection_new_for_address_sync(
            m_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(m_server, nullptr) << (error ? error->message : "");
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // Only the method-call handler is set. The vtable is static because the registration keeps
        // a pointer to it for as long as the object is registered.
        static const GDBusInterfaceVTable vtable = {&TrayBalloonTest::OnMethod, nullptr, nullptr, {}};
        m_objectId = g_dbus_connection_register_object(m_server, "/org/freedesktop/Notifications", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
        // The node info can be released here because registering the object takes its own
        // reference on the interface info.
        g_dbus_node_info_unref(node);
        m_ownerId = g_bus_own_name_on_connection(
            m_server, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) { static_cast<TrayBalloonTest*>(data)->m_named = true; },
            nullptr, this, nullptr);
        // ShowBalloon is only called once the name is really owned; otherwise the icon could see
        // no server and fall back to its popup.
        ASSERT_TRUE(PumpUntil([&] { return m_named; }, kLimit));
    }

    // The strings are borrowed from `parameters` through the `&s` formats and copied into members
    // before the call returns. Actions arrive as a flat list of key and label pairs.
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
            // For image-data the fields are width, height, rowstride, alpha, bits per sample,
            // channels and pixels. The byte check requires 8-bit RGBA whose data reaches the end
            // of the last row. For example, 48 by 48 with a stride of 192 needs 192 × 47 + 48 × 4
            // = 9216 bytes.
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
        // The reply carries id 7. The signals emitted later in the tests use 7 for this
        // notification and 8 for a foreign one.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    }

    // A null destination broadcasts the signal on the bus, so any subscriber, the icon included,
    // receives it.
    void Emit(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(m_server, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", signal, parameters, nullptr);
    }

    // This is optional so the lock is only taken after the display check has passed in SetUp.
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

// No bus address is set, so the icon shows its own window. The window must sit within 40 pixels of
// the work area's bottom-right corner, and a click on it both counts as a balloon click and hides
// it.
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
    // The limits count UTF-8 characters, not bytes. For example, 70 CJK characters become 64, and
    // the 300 mixed ones become 256. The validity check catches a cut through the middle of a
    // multibyte sequence.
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
    // With a bus but no owner of the notifications name, the popup may only appear after the
    // icon's attempt on the bus fails, so the test pumps until it appears.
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
    // This is the 15 s balloon time expressed in the spec's milliseconds.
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
    // Closing notification 7, with reason code 1, is what clears IsBalloonShown when the server
    // owns the balloon.
    Emit("NotificationClosed", g_variant_new("(uu)", 7u, 1u));
    ASSERT_TRUE(PumpUntil([&] { return !m_icon.IsBalloonShown(); }, kLimit));
}

} // namespace
} // namespace ld
