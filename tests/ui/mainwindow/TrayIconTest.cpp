// The notification-area icon against a real tray host (trayer) on the test display, and its status
// popup painted into an image.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "platform/ui/UiTestPump.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/mainwindow/TrayPopup.h"
#include "ui/mainwindow/TrayTestSupport.h"
#include "ui/skin/TestCanvas.h"

// Xlib last: its macros (None, Status, Bool) would break the C++ headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::CTrayEvents;
using test::PumpFor;
using test::PumpUntil;
using test::Spawn;
using test::Stop;
using test::Xdotool;

constexpr auto kLimit = 25s;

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

} // namespace
} // namespace ld
