// The corner popups: their stacking as a table of cases, and on a display without a window
// manager (Xvfb) the balloon that stays over a main window raised after it.
#include "ui/mainwindow/CornerPopups.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "ui/mainwindow/Balloon.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;
using test::ScreenPixel;

TEST(CornerStack, PilesPopupsUpwardFromTheCornerEachWithItsMargin) {
    const CRect work{0, 0, 1280, 800};
    const struct {
        const char* what;
        std::vector<CSize> sizes;
        std::vector<int> margins;
        std::vector<CRect> expected;
    } cases[] = {
        {"none", {}, {}, {}},
        {"a balloon alone", {{280, 96}}, {10}, {{990, 694, 1270, 790}}},
        {"a tip alone", {{200, 150}}, {0}, {{1080, 650, 1280, 800}}},
        {"a tip over a balloon", {{280, 96}, {200, 150}}, {10, 0}, {{990, 694, 1270, 790}, {1080, 544, 1280, 694}}},
        {"a balloon over a tip", {{200, 150}, {280, 96}}, {0, 10}, {{1080, 650, 1280, 800}, {990, 544, 1270, 640}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCornerStack::Layout(work, c.sizes, c.margins), c.expected) << c.what;
}

// A plain window of one colour, standing in for the main window.
class CColourWindow : public CWindow {
public:
    static constexpr COLORREF kColour = RGB(200, 30, 30);
    CColourWindow() { SetBackgroundColour(kColour); }
    ~CColourWindow() override { Destroy(); }
};

// Without a window manager nothing honours "keep above": a window raised after the balloon
// covers it unless the balloon raises itself again.
TEST(CornerPopupsOnDisplay, TheBalloonStaysOverAMainWindowRaisedAfterIt) {
    if (!UiInit()) GTEST_SKIP() << "no display";
    // A window over the whole work area takes the screen from the tests that click or read it.
    test::CXPointerLock screen;
    const CRect work = GetWorkArea();
    CColourWindow main;
    ASSERT_TRUE(main.CreateTopLevel("main", work));
    CBalloonWnd balloon;
    balloon.Popup("游戏安装提示", "安装完成", 60000, nullptr, nullptr);
    const CRect placed = balloon.GetWindowRect();
    const int x = placed.left + 4, y = placed.bottom - 4; // below the text, on the background
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(x, y) == CBalloonWnd::kBackground; }, 10s));

    main.Show();
    main.BringToTop();
    // The main window is up over the work area: its colour shows beside the balloon ...
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(placed.left - 20, y) == CColourWindow::kColour; }, 10s));
    // ... and not over the balloon.
    EXPECT_TRUE(PumpUntil([&] { return ScreenPixel(x, y) == CBalloonWnd::kBackground; }, 10s))
        << "the main window covers the balloon";
    balloon.Close();
    EXPECT_FALSE(CCornerStack::Shared().Contains(balloon));
}

} // namespace
} // namespace ld
