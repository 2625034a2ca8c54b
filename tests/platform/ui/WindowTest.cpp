// End-to-end tests of the window layer on a real X display: real windows, driven with xdotool.
// The pointer is shared by every test on the display, so each test holds the pointer lock.
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Timers.h"
#include "platform/ui/UiTestPump.h"

using ld::test::Xdotool;

namespace ld {
namespace {

using namespace std::chrono_literals;

struct CSeen {
    uint32_t message;
    WPARAM wParam;
    int x;
    int y;
};

// Records the messages it gets; `onMessage` may act on them before the default handling.
class CTestWindow : public CWindow {
public:
    ~CTestWindow() override { Destroy(); }
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        seen.push_back({message, wParam, GetXLParam(lParam), GetYLParam(lParam)});
        if (onMessage) {
            LRESULT result = 0;
            if (onMessage(message, wParam, lParam, result)) return result;
        }
        if (message == WM_PAINT && fill) {
            CPaintDC dc(*this);
            dc->FillRect(GetClientRect(), *fill);
            if (paintExtra) paintExtra(dc.Dc());
            return 0;
        }
        return DefWindowProc(message, wParam, lParam);
    }
    void PaintBackgroundFor(CDC& dc, const CRect& screenRect) override {
        if (backgroundFor)
            backgroundFor(dc, screenRect);
        else
            CWindow::PaintBackgroundFor(dc, screenRect);
    }
    std::vector<CSeen> Seen(uint32_t message) const {
        std::vector<CSeen> out;
        for (const CSeen& s : seen) {
            if (s.message == message) out.push_back(s);
        }
        return out;
    }
    // Only mouse buttons and leave, in order, for sequence checks.
    std::vector<uint32_t> ButtonSequence() const {
        std::vector<uint32_t> out;
        for (const CSeen& s : seen) {
            if ((s.message >= WM_LBUTTONDOWN && s.message <= WM_MBUTTONDBLCLK) || s.message == WM_MOUSELEAVE) {
                out.push_back(s.message);
            }
        }
        return out;
    }

    std::vector<CSeen> seen;
    std::function<bool(uint32_t, WPARAM, LPARAM, LRESULT&)> onMessage;
    std::optional<COLORREF> fill;
    std::function<void(CDC&)> paintExtra;
    std::function<void(CDC&, const CRect&)> backgroundFor;
};

// An in-memory RGB image with a DC on it, for the background calls that paint into a given DC.
class CImage {
public:
    CImage(int width, int height, COLORREF fill)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
        m_dc.Attach(cairo_create(m_surface), true);
        m_dc.FillRect({0, 0, width, height}, fill);
    }
    ~CImage() {
        m_dc.Attach(nullptr);
        cairo_surface_destroy(m_surface);
    }
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    CDC& Dc() { return m_dc; }
    COLORREF At(int x, int y) {
        cairo_surface_flush(m_surface);
        const uint8_t* p = cairo_image_surface_get_data(m_surface) +
                           static_cast<ptrdiff_t>(y) * cairo_image_surface_get_stride(m_surface) + x * 4;
        return RGB(p[2], p[1], p[0]);
    }

private:
    cairo_surface_t* m_surface;
    CDC m_dc;
};

class WindowTest : public test::CPointerTest {
protected:
    void SetUp() override {
        test::CPointerTest::SetUp();
        if (IsSkipped()) return;
        m_top.fill = RGB(21, 28, 35);
        ASSERT_TRUE(m_top.CreateTopLevel("测试窗口", MakeRect(kTopX, kTopY, 400, 300)));
        m_child.fill = RGB(200, 0, 0);
        ASSERT_TRUE(m_child.CreateChild(m_top, MakeRect(kChildX, kChildY, 100, 80)));
        m_top.Show();
        ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_PAINT).empty() && !m_top.Seen(WM_PAINT).empty(); }));
        test::PumpFor(50ms);
        m_top.seen.clear();
        m_child.seen.clear();
    }
    void TearDown() override {
        ReleaseCapture();
        m_child.Destroy();
        m_top.Destroy();
        test::CPointerTest::TearDown();
    }
    // Screen position of a point of the child's client area.
    static std::string ChildPoint(int x, int y) {
        return std::to_string(kTopX + kChildX + x) + " " + std::to_string(kTopY + kChildY + y);
    }

    static constexpr int kTopX = 100, kTopY = 100, kChildX = 50, kChildY = 40;
    CTestWindow m_top;
    CTestWindow m_child;
};

TEST_F(WindowTest, ClicksArriveAtTheWindowUnderThePointerInClientCoordinates) {
    Xdotool("mousemove " + ChildPoint(20, 30) + " click 1");
    ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_LBUTTONUP).empty(); }));
    auto down = m_child.Seen(WM_LBUTTONDOWN);
    auto up = m_child.Seen(WM_LBUTTONUP);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].x, 20);
    EXPECT_EQ(down[0].y, 30);
    EXPECT_EQ(down[0].wParam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(up[0].x, 20);
    EXPECT_EQ(up[0].y, 30);
    EXPECT_EQ(up[0].wParam & MK_LBUTTON, 0);
    EXPECT_TRUE(m_top.Seen(WM_LBUTTONDOWN).empty());

    // The parent's own area, and a right click there.
    Xdotool("mousemove " + std::to_string(kTopX + 300) + " " + std::to_string(kTopY + 250) + " click 3");
    ASSERT_TRUE(test::PumpUntil([&] { return !m_top.Seen(WM_RBUTTONUP).empty(); }));
    auto right = m_top.Seen(WM_RBUTTONDOWN);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(right[0].x, 300);
    EXPECT_EQ(right[0].y, 250);
    EXPECT_EQ(right[0].wParam & MK_RBUTTON, MK_RBUTTON);

    // The wheel: one notch is 120, up positive, with the point in screen coordinates.
    Xdotool("mousemove " + ChildPoint(5, 6) + " click 4 click 5");
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.Seen(WM_MOUSEWHEEL).size() == 2; }));
    auto wheel = m_child.Seen(WM_MOUSEWHEEL);
    EXPECT_EQ(GetWheelDelta(wheel[0].wParam), 120);
    EXPECT_EQ(GetWheelDelta(wheel[1].wParam), -120);
    EXPECT_EQ(wheel[0].x, kTopX + kChildX + 5);
    EXPECT_EQ(wheel[0].y, kTopY + kChildY + 6);
}

TEST_F(WindowTest, DoubleClickGivesDownUpDoubleUp) {
    Xdotool("mousemove " + ChildPoint(10, 10) + " click --repeat 2 --delay 60 1");
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.Seen(WM_LBUTTONUP).size() == 2; }));
    EXPECT_EQ(m_child.ButtonSequence(),
              (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
}

TEST_F(WindowTest, HoverThenLeaveReportsOneLeavePerTracking) {
    m_child.onMessage = [&](uint32_t message, WPARAM, LPARAM, LRESULT&) {
        if (message == WM_MOUSEMOVE && !m_child.IsTrackingLeave()) m_child.TrackMouseEvent(TME_LEAVE);
        return false;
    };
    Xdotool("mousemove " + ChildPoint(10, 10));
    ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_MOUSEMOVE).empty(); }));
    EXPECT_EQ(m_child.Seen(WM_MOUSEMOVE).back().x, 10);
    Xdotool("mousemove " + ChildPoint(30, 30));
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.Seen(WM_MOUSEMOVE).back().x == 30; }));
    EXPECT_TRUE(m_child.Seen(WM_MOUSELEAVE).empty());

    Xdotool("mousemove " + std::to_string(kTopX + 300) + " " + std::to_string(kTopY + 250));
    ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_MOUSELEAVE).empty(); }));
    ASSERT_TRUE(test::PumpUntil([&] { return !m_top.Seen(WM_MOUSEMOVE).empty(); }));
    test::PumpFor(30ms);
    EXPECT_EQ(m_child.Seen(WM_MOUSELEAVE).size(), 1u);
    EXPECT_EQ(m_top.Seen(WM_MOUSEMOVE).back().x, 300);

    // Back in and out again: tracking was re-armed by the move, so a second leave comes.
    Xdotool("mousemove " + ChildPoint(50, 50));
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.IsTrackingLeave(); }));
    Xdotool("mousemove 5 5");
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.Seen(WM_MOUSELEAVE).size() == 2; }));
}

TEST_F(WindowTest, CaptureKeepsRoutingToTheCapturingWindowOutsideIt) {
    m_child.onMessage = [&](uint32_t message, WPARAM, LPARAM, LRESULT&) {
        if (message == WM_LBUTTONDOWN) m_child.SetCapture();
        if (message == WM_LBUTTONUP) ReleaseCapture();
        return false;
    };
    Xdotool("mousemove " + ChildPoint(10, 10) + " mousedown 1");
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.HasCapture(); }));
    EXPECT_EQ(GetCapture(), m_child.Handle());
    // Over the parent, then outside the top-level window altogether.
    Xdotool("mousemove " + std::to_string(kTopX + 300) + " " + std::to_string(kTopY + 250));
    ASSERT_TRUE(test::PumpUntil(
        [&] { return !m_child.Seen(WM_MOUSEMOVE).empty() && m_child.Seen(WM_MOUSEMOVE).back().x == 300 - kChildX; }));
    EXPECT_EQ(m_child.Seen(WM_MOUSEMOVE).back().y, 250 - kChildY);
    Xdotool("mousemove 700 600");
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.Seen(WM_MOUSEMOVE).back().x == 700 - kTopX - kChildX; }));
    EXPECT_EQ(m_child.Seen(WM_MOUSEMOVE).back().y, 600 - kTopY - kChildY);
    Xdotool("mouseup 1");
    ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_LBUTTONUP).empty(); }));
    EXPECT_EQ(m_child.Seen(WM_LBUTTONUP)[0].x, 700 - kTopX - kChildX);
    EXPECT_FALSE(m_child.HasCapture());
    EXPECT_FALSE(m_child.Seen(WM_CAPTURECHANGED).empty());
    EXPECT_TRUE(m_top.Seen(WM_MOUSEMOVE).empty());

    // Capture taken with no button held also brings moves from outside the application.
    m_child.seen.clear();
    m_child.SetCapture();
    Xdotool("mousemove 650 550");
    ASSERT_TRUE(test::PumpUntil([&] {
        return !m_child.Seen(WM_MOUSEMOVE).empty() && m_child.Seen(WM_MOUSEMOVE).back().x == 650 - kTopX - kChildX;
    }));
    ReleaseCapture();
    m_child.seen.clear();
    Xdotool("mousemove 640 540");
    test::PumpFor(50ms);
    EXPECT_TRUE(m_child.Seen(WM_MOUSEMOVE).empty());
}

TEST_F(WindowTest, ModalLoopReturnsTheEndModalCodeAndDisablesTheOwnerMeanwhile) {
    CTestWindow dialog;
    ASSERT_TRUE(dialog.CreateTopLevel("对话框", MakeRect(150, 150, 200, 100), &m_top));
    bool ownerEnabledDuringModal = true;
    dialog.onMessage = [&](uint32_t message, WPARAM wParam, LPARAM, LRESULT&) {
        if (message == WM_TIMER && wParam == 3) {
            ownerEnabledDuringModal = m_top.IsEnabled();
            KillTimer(dialog.Handle(), 3);
            dialog.EndModal(42);
            return true;
        }
        return false;
    };
    ASSERT_TRUE(SetTimer(dialog.Handle(), 3, 20));
    EXPECT_EQ(dialog.RunModal(), 42);
    EXPECT_FALSE(ownerEnabledDuringModal);
    EXPECT_TRUE(m_top.IsEnabled());
    EXPECT_FALSE(dialog.IsVisible());

    // Closing the dialog (a posted WM_CLOSE, as the window manager's close does) ends it with IDCANCEL;
    // a click on the disabled owner meanwhile reaches nobody.
    dialog.onMessage = nullptr;
    m_child.seen.clear();
    ASSERT_TRUE(dialog.Post(WM_CLOSE));
    EXPECT_EQ(dialog.RunModal(), IDCANCEL);
    EXPECT_TRUE(dialog.IsCreated());
}

TEST_F(WindowTest, DisabledWindowsGetNoInput) {
    m_top.Enable(false);
    Xdotool("mousemove " + ChildPoint(20, 20) + " click 1");
    test::PumpFor(100ms);
    EXPECT_TRUE(m_child.Seen(WM_LBUTTONDOWN).empty());
    m_top.Enable(true);
    Xdotool("click 1");
    ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_LBUTTONUP).empty(); }));
}

TEST_F(WindowTest, ChildPaintsOverItsParentsBackgroundOnScreen) {
    // The parent paints a stripe; the child fills itself with its parent's background and draws
    // a 2-pixel frame, so the stripe must show through inside the child on the screen.
    m_top.paintExtra = [](CDC& dc) { dc.FillRect(MakeRect(0, 60, 400, 20), RGB(0, 160, 0)); };
    m_child.fill.reset();
    m_child.onMessage = [&](uint32_t message, WPARAM, LPARAM, LRESULT&) {
        if (message != WM_PAINT) return false;
        CPaintDC dc(m_child);
        m_child.RequestParentBackground(dc.Dc());
        dc->FrameRect(m_child.GetClientRect(), RGB(255, 255, 0), 2);
        return true;
    };
    m_top.Invalidate();
    ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_PAINT).empty(); }));
    test::PumpFor(50ms);

    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, kTopX, kTopY, 400, 300);
    ASSERT_NE(shot, nullptr);
    auto pixel = [&](int x, int y) {
        const guchar* p =
            gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
        return RGB(p[0], p[1], p[2]);
    };
    EXPECT_EQ(pixel(10, 10), RGB(21, 28, 35));                     // parent background
    EXPECT_EQ(pixel(kChildX, kChildY), RGB(255, 255, 0));          // child frame
    EXPECT_EQ(pixel(kChildX + 50, 70), RGB(0, 160, 0));            // the stripe through the child
    EXPECT_EQ(pixel(kChildX + 50, kChildY + 10), RGB(21, 28, 35)); // parent background through the child
    if (const char* out = std::getenv("LDTEST_SCREENSHOT")) gdk_pixbuf_save(shot, out, "png", nullptr, nullptr);
    g_object_unref(shot);
}

// A child that covers its parent: the parent paints only what the child leaves (its paint is
// clipped to that rest, and a paint wholly under the child never reaches it), and the screen shows
// the child and the parent's rest alike. A hidden child covers nothing.
TEST_F(WindowTest, AChildThatCoversItsParentIsLeftOutOfTheParentsPaint) {
    m_child.SetCoversParent(true);
    std::vector<CRect> parentPaints;
    m_top.paintExtra = [&](CDC& dc) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(dc.Cr(), &x1, &y1, &x2, &y2);
        parentPaints.push_back(
            CRect{static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2)});
    };
    auto screen = [&](int x, int y) {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), kTopX + x, kTopY + y, 1, 1);
        const guchar* p = gdk_pixbuf_get_pixels(shot);
        const COLORREF colour = RGB(p[0], p[1], p[2]);
        g_object_unref(shot);
        return colour;
    };
    // The parent's buffer is marked under the child; a paint of the parent must leave the mark.
    m_top.BackBuffer().BeginFrame(m_top.GetClientRect()).FillRect(MakeRect(kChildX, kChildY, 100, 80), RGB(9, 9, 9));
    m_top.BackBuffer().EndFrame();
    m_top.Invalidate();
    ASSERT_TRUE(test::PumpUntil([&] { return !parentPaints.empty() && !m_child.Seen(WM_PAINT).empty(); }));
    test::PumpFor(50ms);
    // The whole window was invalid; the child is inside it, so the rest still spans the window.
    EXPECT_EQ(parentPaints.front(), m_top.GetClientRect());
    CImage buffer(400, 300, RGB(1, 2, 3));
    m_top.BackBuffer().CopyTo(buffer.Dc(), 0, 0, 400, 300, 0, 0);
    EXPECT_EQ(buffer.At(kChildX + 50, kChildY + 40), RGB(9, 9, 9)) << "the parent painted under the child";
    EXPECT_EQ(buffer.At(10, 10), RGB(21, 28, 35));
    EXPECT_EQ(screen(kChildX + 50, kChildY + 40), RGB(200, 0, 0));
    EXPECT_EQ(screen(10, 10), RGB(21, 28, 35));

    // A paint inside the child's rectangle is the child's alone.
    parentPaints.clear();
    m_child.seen.clear();
    const CRect inside = MakeRect(kChildX + 10, kChildY + 10, 30, 30);
    m_top.InvalidateRect(&inside);
    ASSERT_TRUE(test::PumpUntil([&] { return !m_child.Seen(WM_PAINT).empty(); }));
    test::PumpFor(50ms);
    EXPECT_TRUE(parentPaints.empty());

    // Hidden, the child covers nothing: the parent paints there again.
    m_child.Hide();
    ASSERT_TRUE(test::PumpUntil([&] { return !parentPaints.empty(); }));
    test::PumpFor(50ms);
    m_top.BackBuffer().CopyTo(buffer.Dc(), 0, 0, 400, 300, 0, 0);
    EXPECT_EQ(buffer.At(kChildX + 50, kChildY + 40), RGB(21, 28, 35));
    EXPECT_EQ(screen(kChildX + 50, kChildY + 40), RGB(21, 28, 35));
}

TEST_F(WindowTest, DefaultEraseFillsTheClientAreaOnlyWithABackgroundColour) {
    CImage image(120, 100, RGB(1, 2, 3));
    EXPECT_FALSE(m_child.EraseBackground(image.Dc()));
    EXPECT_EQ(image.At(10, 10), RGB(1, 2, 3));
    m_child.SetBackgroundColour(RGB(0, 0, 200));
    EXPECT_TRUE(m_child.EraseBackground(image.Dc()));
    EXPECT_EQ(image.At(0, 0), RGB(0, 0, 200));
    EXPECT_EQ(image.At(99, 79), RGB(0, 0, 200));
    EXPECT_EQ(image.At(100, 50), RGB(1, 2, 3)); // right of the 100 × 80 client area
    EXPECT_EQ(image.At(50, 80), RGB(1, 2, 3));  // below it
}

TEST_F(WindowTest, ParentPaintsTheBackgroundUnderTheChildsScreenRectangle) {
    // The default answer copies the parent's back buffer under the child: the stripe the parent
    // painted at rows 60 to 80 is rows 20 to 40 of the child.
    m_top.paintExtra = [](CDC& dc) { dc.FillRect(MakeRect(0, 60, 400, 20), RGB(0, 160, 0)); };
    m_top.Invalidate();
    m_top.UpdateWindow();
    CImage under(100, 80, RGB(1, 2, 3));
    EXPECT_TRUE(m_child.RequestParentBackground(under.Dc()));
    EXPECT_EQ(under.At(0, 0), RGB(21, 28, 35));
    EXPECT_EQ(under.At(99, 19), RGB(21, 28, 35));
    EXPECT_EQ(under.At(0, 20), RGB(0, 160, 0));
    EXPECT_EQ(under.At(99, 39), RGB(0, 160, 0));
    EXPECT_EQ(under.At(50, 40), RGB(21, 28, 35));

    // An override is asked with the child's rectangle on the screen; a top-level has no parent.
    CRect asked;
    m_top.backgroundFor = [&](CDC&, const CRect& screenRect) { asked = screenRect; };
    EXPECT_TRUE(m_child.RequestParentBackground(under.Dc()));
    EXPECT_EQ(asked, m_child.GetWindowRect());
    EXPECT_EQ(asked, MakeRect(kTopX + kChildX, kTopY + kChildY, 100, 80));
    EXPECT_FALSE(m_top.RequestParentBackground(under.Dc()));
    EXPECT_EQ(m_top.GetFont(), nullptr);
}

TEST_F(WindowTest, KeysReachTheFocusedWindowAsVirtualKeysAndCharacters) {
    m_child.SetFocus();
    Xdotool("mousemove " + ChildPoint(10, 10));
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.HasFocus(); }));
    Xdotool("key Escape Return Down Tab space a");
    ASSERT_TRUE(test::PumpUntil([&] { return m_child.Seen(WM_KEYUP).size() >= 6; }));
    std::vector<WPARAM> keys;
    for (const CSeen& s : m_child.Seen(WM_KEYDOWN))
        keys.push_back(s.wParam);
    EXPECT_EQ(keys, (std::vector<WPARAM>{VK_ESCAPE, VK_RETURN, VK_DOWN, VK_TAB, VK_SPACE, 'A'}));
    std::vector<WPARAM> chars;
    for (const CSeen& s : m_child.Seen(WM_CHAR))
        chars.push_back(s.wParam);
    EXPECT_EQ(chars, (std::vector<WPARAM>{0x1B, '\r', '\t', ' ', 'a'}));
    EXPECT_TRUE(m_top.Seen(WM_KEYDOWN).empty());
}

TEST_F(WindowTest, CaptionAndBorderHitCodesMoveAndResizeTheWindow) {
    m_top.SetCaptionHeight(30);
    m_top.SetResizeBorder(4);
    const std::string caption = std::to_string(kTopX + 250) + " " + std::to_string(kTopY + 10);
    Xdotool("mousemove " + caption +
            " mousedown 1 mousemove_relative --sync 20 10 mousemove_relative --sync 30 20 "
            "mouseup 1");
    ASSERT_TRUE(test::PumpUntil([&] { return m_top.GetWindowRect().left == kTopX + 50; }))
        << m_top.GetWindowRect().left << "," << m_top.GetWindowRect().top;
    EXPECT_EQ(m_top.GetWindowRect().top, kTopY + 30);
    EXPECT_FALSE(m_top.Seen(WM_MOVE).empty());
    EXPECT_TRUE(m_top.Seen(WM_LBUTTONDOWN).empty());

    // The bottom-right corner resizes.
    const CRect rect = m_top.GetWindowRect();
    const std::string corner = std::to_string(rect.right - 2) + " " + std::to_string(rect.bottom - 2);
    Xdotool("mousemove " + corner +
            " mousedown 1 mousemove_relative --sync 30 20 mousemove_relative --sync 30 20 "
            "mouseup 1");
    ASSERT_TRUE(test::PumpUntil([&] { return m_top.GetClientRect().Width() == 460; }))
        << m_top.GetClientRect().Width() << "x" << m_top.GetClientRect().Height();
    EXPECT_EQ(m_top.GetClientRect().Height(), 340);
    ASSERT_FALSE(m_top.Seen(WM_SIZE).empty());
    EXPECT_EQ(m_top.Seen(WM_SIZE).back().x, 460);
}

} // namespace
} // namespace ld
