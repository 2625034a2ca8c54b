// CScrollControl: the thumb arithmetic, arrows, wheel and thumb drag as tables over a bar that
// is driven through WindowProc without a window, hiding and showing with the content height,
// the painted bar in an in-memory surface, and a real bar scrolled by a real wheel and click.
#include "ui/skin/ScrollControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/UiTestPump.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

// Counts the notifications instead of posting them to a parent.
class CCountingBar : public CScrollControl {
public:
    void NotifyParent() override { ++notifications; }
    int notifications = 0;
};

// A bar 20 wide and `view` high for `content` pixels of content.
void SizeBar(CCountingBar& bar, int view, int content) {
    bar.Send(WM_SIZE, SIZE_RESTORED, MakeLParam(CScrollControl::kWidth, view));
    bar.SetContentHeight(content);
}

TEST(ScrollControlTest, ThumbLengthAndPlaceFollowContentAndPosition) {
    struct Case {
        int view, content, pos;
        int maximum, length, top;
    } cases[] = {
        {200, 400, 0, 200, 80, 20},    {200, 400, 100, 200, 80, 60}, {200, 400, 200, 200, 80, 100},
        {200, 1000, 400, 800, 32, 84}, {200, 200, 0, 0, 160, 20},    {300, 10000, 9700, 9700, 7, 273},
        {200, 150, 0, 0, 213, 20}, // content shorter than the view: hidden, position 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.view) + "/" + std::to_string(c.content) + "@" + std::to_string(c.pos));
        CCountingBar bar;
        SizeBar(bar, c.view, c.content);
        bar.ScrollTo(c.pos);
        EXPECT_EQ(bar.Maximum(), c.maximum);
        EXPECT_EQ(bar.GetPos(), std::min(c.pos, c.maximum));
        EXPECT_EQ(bar.ThumbLength(), c.length);
        // A hidden bar's thumb may not fit; only a shown one must lie between the arrows.
        if (c.content >= c.view) {
            EXPECT_EQ(bar.ThumbRect(), (CRect{0, c.top, 20, c.top + c.length}));
        }
        EXPECT_EQ(bar.IsScrollable(), c.content >= c.view);
    }
}

TEST(ScrollControlTest, ArrowsAndWheelStepThirtyPixelsClampedAndNotify) {
    struct Case {
        int startPos;
        uint32_t message;
        WPARAM wParam;
        int x, y;
        int expected;
    } cases[] = {
        {0, WM_LBUTTONDOWN, MK_LBUTTON, 5, 190, 30},    // down arrow
        {190, WM_LBUTTONDOWN, MK_LBUTTON, 5, 195, 200}, // down arrow, clamped to the maximum
        {100, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5, 70},    // up arrow
        {10, WM_LBUTTONDBLCLK, MK_LBUTTON, 5, 5, 0},    // a quick second click counts too
        {100, WM_LBUTTONDOWN, MK_LBUTTON, 5, 150, 100}, // the empty track: nothing
        {100, WM_MOUSEWHEEL, MakeWParam(0, -120), 0, 0, 130}, {100, WM_MOUSEWHEEL, MakeWParam(0, 240), 0, 0, 40},
        {100, WM_MOUSEWHEEL, MakeWParam(0, 60), 0, 0, 100}, // less than a notch
        {20, WM_MOUSEWHEEL, MakeWParam(0, 360), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.startPos) + " msg " + std::to_string(c.message) + " y " + std::to_string(c.y));
        CCountingBar bar;
        SizeBar(bar, 200, 400);
        bar.ScrollTo(c.startPos);
        bar.notifications = 0;
        bar.Send(c.message, c.wParam, MakeLParam(c.x, c.y));
        EXPECT_EQ(bar.GetPos(), c.expected);
        const bool track = c.message == WM_LBUTTONDOWN && c.y == 150;
        EXPECT_EQ(bar.notifications, track ? 0 : 1);
        EXPECT_FALSE(bar.IsDragging());
    }
}

TEST(ScrollControlTest, DraggingIgnoresSmallMovesAndAlwaysReachesBothEnds) {
    CCountingBar bar;
    SizeBar(bar, 200, 400); // thumb 80 long, 80 pixels of travel for 200 of position
    bar.ScrollTo(100);
    ASSERT_EQ(bar.ThumbRect().top, 60);
    bar.notifications = 0;
    bar.Send(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(8, 70)); // grabbed 10 pixels below its top
    ASSERT_TRUE(bar.IsDragging());
    struct Step {
        int y;
        int pos;
        int thumbTop;
        int notifications;
    } steps[] = {
        {71, 100, 61, 0}, // 2.5 pixels of position per pixel: 1 and 2 pixels stay within the slack
        {72, 100, 62, 0},   {73, 107, 63, 1},
        {74, 107, 64, 1},   {-50, 0, 20, 2}, // above the bar: the top, always reported
        {-40, 0, 20, 3},                     // still 0: reported again
        {500, 200, 100, 4},                  // below: the maximum
    };
    for (const Step& s : steps) {
        bar.Send(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(8, s.y));
        EXPECT_EQ(bar.GetPos(), s.pos) << s.y;
        EXPECT_EQ(bar.ThumbRect().top, s.thumbTop) << s.y;
        EXPECT_EQ(bar.notifications, s.notifications) << s.y;
    }
    bar.Send(WM_LBUTTONUP, 0, MakeLParam(8, 500));
    EXPECT_FALSE(bar.IsDragging());
    bar.Send(WM_MOUSEMOVE, 0, MakeLParam(8, 60)); // no longer dragging: nothing moves
    EXPECT_EQ(bar.GetPos(), 200);
}

TEST(ScrollControlTest, ThumbThatFillsTheTrackCannotDivideByZero) {
    CCountingBar bar;
    SizeBar(bar, 200, 200); // maximum 0 but shown: the thumb fills the track
    bar.Send(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(8, 100));
    ASSERT_TRUE(bar.IsDragging());
    bar.Send(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(8, 120));
    EXPECT_EQ(bar.GetPos(), 0);
    bar.SetContentHeight(0); // nothing to divide by either
    EXPECT_EQ(bar.Maximum(), 0);
    EXPECT_FALSE(bar.IsScrollable());
}

TEST(ScrollControlTest, ShorterContentHidesAndResetsLongerShowsAgainAtTheTop) {
    CCountingBar bar;
    SizeBar(bar, 200, 600);
    bar.ScrollTo(300);
    bar.SetContentHeight(100);
    EXPECT_FALSE(bar.IsScrollable());
    EXPECT_EQ(bar.GetPos(), 0);
    EXPECT_EQ(bar.Maximum(), 0);
    bar.SetContentHeight(500);
    EXPECT_TRUE(bar.IsScrollable());
    EXPECT_EQ(bar.GetPos(), 0);
    EXPECT_EQ(bar.Maximum(), 300);
    // A shrinking content pulls the position back to the new maximum.
    bar.ScrollTo(300);
    bar.SetContentHeight(250);
    EXPECT_EQ(bar.GetPos(), 50);
}

COLORREF PixelAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const uint8_t* p = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4;
    return RGB(p[2], p[1], p[0]);
}

TEST(ScrollControlTest, PaintsBackgroundArrowsAndThumbAtTheirPlaces) {
    CCountingBar bar;
    SizeBar(bar, 200, 400);
    bar.SetBackColour(RGB(21, 28, 35));
    bar.ScrollTo(100); // thumb rows 60..139
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 200);
    CDC dc(cairo_create(surface));
    bar.PaintTo(dc);
    auto differs = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += PixelAt(surface, x, y) != RGB(21, 28, 35);
        return n;
    };
    const int bodyWidth = 16;
    EXPECT_GT(differs(0, 0, bodyWidth, 20), 40);    // up arrow
    EXPECT_GT(differs(0, 180, bodyWidth, 200), 40); // down arrow
    EXPECT_GT(differs(0, 60, bodyWidth, 140), 400); // thumb
    EXPECT_EQ(differs(0, 20, 20, 60), 0);           // empty track above the thumb
    EXPECT_EQ(differs(0, 140, 20, 180), 0);         // and below
    EXPECT_EQ(differs(bodyWidth, 0, 20, 200), 0);   // the images are 16 wide
    // The stretched body row repeats: every row of the body looks alike.
    for (int y = 75; y < 125; y += 7)
        EXPECT_EQ(PixelAt(surface, 8, y), PixelAt(surface, 8, 100)) << y;
    if (const char* dir = std::getenv("LD_TEST_PNG_DIR")) {
        cairo_surface_write_to_png(surface, (std::string(dir) + "/scrollbar.png").c_str());
    }
    cairo_destroy(dc.Cr());
    cairo_surface_destroy(surface);
    EXPECT_GE(CScrollSkin::UseCount(), 1);
}

// The parent of a real bar, counting the notifications it gets.
class CScrollParent : public CWindow {
public:
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_VSCROLL) ++scrolls;
        return DefWindowProc(message, wParam, lParam);
    }
    int scrolls = 0;
};

TEST(ScrollControlScreenTest, RealWheelAndArrowClickScrollAndNotifyTheParent) {
    if (!UiInit()) GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
    test::CXPointerLock lock;
    CScrollParent top;
    ASSERT_TRUE(top.CreateTopLevel("滚动", MakeRect(150, 150, 200, 240)));
    CScrollControl bar;
    ASSERT_TRUE(bar.Create(top, MakeRect(180, 0, 16, 240), "ScrollControl"));
    bar.SetBackColour(RGB(21, 28, 35));
    bar.SetContentHeight(1000);
    EXPECT_TRUE(bar.IsVisible());
    top.Show();
    test::PumpFor(150ms);
    ASSERT_EQ(std::system("xdotool mousemove 338 250 click 5"), 0); // wheel down over the bar
    ASSERT_TRUE(test::PumpUntil([&] { return top.scrolls >= 1; }));
    EXPECT_EQ(bar.GetPos(), 30);
    ASSERT_EQ(std::system("xdotool mousemove 338 380 click 1"), 0); // the down arrow (y 230 of 240)
    ASSERT_TRUE(test::PumpUntil([&] { return top.scrolls >= 2; }));
    EXPECT_EQ(bar.GetPos(), 60);
    bar.SetContentHeight(100);
    EXPECT_FALSE(bar.IsVisible());
    bar.SetContentHeight(1000);
    EXPECT_TRUE(bar.IsVisible());
    EXPECT_EQ(bar.GetPos(), 0);
    ASSERT_EQ(std::system("xdotool mousemove 5 5"), 0);
    bar.Destroy();
    top.Destroy();
}

} // namespace
} // namespace ld
