// CSkinMenu: entry measuring, layout, placement and keyboard navigation without a display; the
// skin colours checked in an in-memory image; and, on a real X display, menus opened for real
// and driven with xdotool (click, hover then Return, arrow keys, Escape, a click elsewhere).
#include "ui/skin/SkinMenu.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/ui/UiTestPump.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

void Fill(CSkinMenu& menu) {
    // Create must come before AppendMenu. The ids 1, 2, 4 and 5 are not consecutive, so the tests
    // can tell an entry's index from its command: index 2 is id 4 and index 3 is id 5.
    menu.Create();
    menu.AppendMenu(MF_OWNERDRAW, 1, "游戏介绍");
    menu.AppendMenu(MF_OWNERDRAW, 2, "运行游戏");
    menu.AppendMenu(MF_OWNERDRAW, 4, "打开目录");
    menu.AppendMenu(MF_OWNERDRAW, 5, "删除游戏");
}

TEST(SkinMenuLayoutTest, EntriesAreMeasuredWithPaddingAndStackedInsideTheFrame) {
    CSkinMenu menu;
    Fill(menu);
    // Empty text is refused and leaves the count at 4.
    EXPECT_FALSE(menu.AppendMenu(MF_OWNERDRAW, 9, ""));
    ASSERT_EQ(menu.ItemCount(), 4);
    const CSize item = CSkinMenu::MeasureItem("运行游戏");
    // These are lower bounds only, because glyph widths depend on the font. A longer label must
    // measure wider.
    EXPECT_GE(item.cx, 16 + 4 * 12);
    EXPECT_GE(item.cy, 12 + 8);
    EXPECT_GT(CSkinMenu::MeasureItem("创建桌面图标").cx, item.cx);

    const CSize size = menu.MenuSize();
    // The width is the widest entry plus kRightMargin plus a 3-pixel border on each side. The
    // height is four stacked entries plus the top and bottom borders, so entry 0 starts at (3,3).
    EXPECT_EQ(size.cx, item.cx + CSkinMenu::kRightMargin + 6);
    EXPECT_EQ(size.cy, 4 * item.cy + 6);
    EXPECT_EQ(menu.ItemRect(0), (CRect{3, 3, size.cx - 3, 3 + item.cy}));
    EXPECT_EQ(menu.ItemRect(3).bottom, size.cy - 3);
    // A point one pixel below entry 0 hits entry 1. Points in the border return -1, and an index
    // past the end has id 0.
    EXPECT_EQ(menu.ItemAt({10, 3 + item.cy + 1}), 1);
    EXPECT_EQ(menu.ItemAt({1, 10}), -1); // the frame
    EXPECT_EQ(menu.ItemAt({10, size.cy - 2}), -1);
    EXPECT_EQ(menu.ItemId(2), 4u);
    EXPECT_EQ(menu.ItemId(7), 0u);
}

TEST(SkinMenuLayoutTest, PlacementFollowsTheFlagsAndStaysOnTheWorkArea) {
    const CRect area{0, 0, 1280, 1000};
    const CSize size{100, 80};
    struct Case {
        CPoint point;
        uint32_t flags;
        CPoint origin;
    };
    // With a 100x80 menu at (200,300): right alignment gives x 200-100 = 100, centring gives
    // (150,260), and bottom alignment gives y 300-80 = 220. At x 1250, 1250+100 passes 1280, so
    // the menu opens at 1150. At y 990 it opens at 910. The last case would start at (-60,-50) and
    // is clamped to (0,0).
    const Case cases[] = {
        {{200, 300}, TPM_LEFTALIGN | TPM_TOPALIGN, {200, 300}},
        {{200, 300}, TPM_RIGHTALIGN, {100, 300}},
        {{200, 300}, TPM_CENTERALIGN | TPM_VCENTERALIGN, {150, 260}},
        {{200, 300}, TPM_BOTTOMALIGN, {200, 220}},
        {{1250, 300}, 0, {1150, 300}}, // would cross the right edge: opens to the left
        {{200, 990}, 0, {200, 910}},   // would cross the bottom: opens upwards
        {{1250, 990}, 0, {1150, 910}},
        {{40, 30}, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, {0, 0}},
    };
    for (const Case& c : cases) {
        const CRect r = CSkinMenu::PlaceMenu(c.point, size, c.flags, area);
        EXPECT_EQ((CPoint{r.left, r.top}), c.origin) << c.point.x << "," << c.point.y << " flags " << c.flags;
        // The size never changes; only the origin moves.
        EXPECT_EQ(r.Width(), 100);
        EXPECT_EQ(r.Height(), 80);
    }
}

TEST(SkinMenuLayoutTest, ArrowKeysWrapAroundTheEntries) {
    struct Case {
        int hot;
        uint32_t key;
        int next;
    };
    // -1 means no entry is hot. Down from none goes to the first entry and Up from none to the
    // last, both ends wrap, Home and End jump, and other keys keep the hot entry.
    const Case cases[] = {{-1, VK_DOWN, 0}, {-1, VK_UP, 3},  {0, VK_UP, 3},  {3, VK_DOWN, 0}, {1, VK_DOWN, 2},
                          {2, VK_UP, 1},    {2, VK_HOME, 0}, {0, VK_END, 3}, {2, 'A', 2}};
    for (const Case& c : cases)
        EXPECT_EQ(CSkinMenu::NextHotItem(c.hot, 4, c.key), c.next) << c.hot << " " << c.key;
    // With no entries there is nothing to highlight, so the result stays -1.
    EXPECT_EQ(CSkinMenu::NextHotItem(-1, 0, VK_DOWN), -1);
}

TEST(SkinMenuLayoutTest, PaintsTheSkinColoursAndHighlightsTheSelectedEntry) {
    CSkinMenu menu;
    Fill(menu);
    const CSize size = menu.MenuSize();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.cx, size.cy);
    {
        CDC dc;
        // The block ends the CDC's life before the pixels are read below.
        dc.Attach(cairo_create(surface), true);
        menu.PaintMenu(dc, 1);
    }
    cairo_surface_flush(surface);
    auto at = [&](int x, int y) {
        const uint8_t* p = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface) + x * 4;
        return RGB(p[2], p[1], p[0]);
    };
    // Text is antialiased: look for a pixel near the text colour.
    auto anyText = [&](const CRect& r, COLORREF colour) {
        // Each channel may be within 12 of the wanted colour, because antialiased text rarely hits
        // it exactly.
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                const COLORREF c = at(x, y);
                if (std::abs(GetRValue(c) - GetRValue(colour)) <= 12 &&
                    std::abs(GetGValue(c) - GetGValue(colour)) <= 12 &&
                    std::abs(GetBValue(c) - GetBValue(colour)) <= 12) {
                    return true;
                }
            }
        }
        return false;
    };
    const CRect first = menu.ItemRect(0), second = menu.ItemRect(1);
    // The outer pixel is frame and (1,1) is already background, so the 3-pixel inset is not all
    // frame colour.
    EXPECT_EQ(at(0, 0), CSkinMenu::kFrame);
    EXPECT_EQ(at(size.cx - 1, size.cy - 1), CSkinMenu::kFrame);
    EXPECT_EQ(at(1, 1), CSkinMenu::kBackground);
    EXPECT_EQ(at(first.left + 4, first.top + 1), CSkinMenu::kBackground);
    // The highlight sits 2 pixels inside the entry rectangle on each side.
    EXPECT_EQ(at(second.left + 1, second.top + 1), CSkinMenu::kBackground); // 2 pixels round the highlight
    EXPECT_EQ(at(second.left + 2, second.top + 2), CSkinMenu::kHighlight);
    EXPECT_EQ(at(second.right - 3, second.bottom - 3), CSkinMenu::kHighlight);
    EXPECT_EQ(at(second.left + 8, second.top + 4), CSkinMenu::kHighlight); // left of the text at +16
    EXPECT_TRUE(anyText(second, CSkinMenu::kSelectedText));
    EXPECT_TRUE(anyText(first, CSkinMenu::kText));
    // The unselected entry must use only the normal text colour.
    EXPECT_FALSE(anyText(first, CSkinMenu::kSelectedText));
    cairo_surface_destroy(surface);
}

// ---- on a display ----

class SkinMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips when there is no display or no xdotool. The pointer lock is held until TearDown,
        // and the pointer is parked at (5,5), outside the owner and away from where the menu
        // opens.
        if (!UiInit()) GTEST_SKIP() << "no display";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
        m_lock.emplace();
        std::system("xdotool mousemove 5 5");
        ASSERT_TRUE(m_owner.CreateTopLevel("菜单测试", MakeRect(100, 100, 400, 300)));
        m_owner.Show();
        test::PumpFor(100ms);
        Fill(m_menu);
    }
    void TearDown() override {
        // The driver thread is joined first, so no xdotool run outlives the test. The lock is
        // released last.
        if (m_driver.joinable()) m_driver.join();
        m_owner.Destroy();
        test::PumpFor(10ms);
        m_lock.reset();
    }
    // Runs xdotool commands on another thread once the menu window is on the screen, while the
    // UI thread sits in TrackPopupMenu. A stuck menu is closed after a few seconds.
    uint32_t Track(uint32_t flags, const std::string& commands) {
        // Waits up to 5 s for a visible window named LDSkinMenu, then pauses 100 ms before sending
        // the commands.
        m_driver = std::thread([commands] {
            std::system("timeout 5 xdotool search --sync --onlyvisible --name LDSkinMenu >/dev/null");
            std::this_thread::sleep_for(100ms);
            std::system(("xdotool " + commands).c_str());
        });
        // 6 s is longer than the driver's 5 s wait. A menu nobody closes is ended here, so
        // TrackPopupMenu returns and the test fails instead of hanging.
        const guint guard = g_timeout_add(
            6000,
            [](gpointer menu) {
                static_cast<CSkinMenu*>(menu)->EndMenu();
                return G_SOURCE_REMOVE;
            },
            &m_menu);
        const uint32_t result = m_menu.TrackPopupMenu(flags, kX, kY, &m_owner);
        // The guard is removed once tracking ends, so it cannot fire on a later menu.
        g_source_remove(guard);
        m_driver.join();
        return result;
    }
    // Screen point inside entry `index`.
    std::string Entry(int index) const {
        const CRect r = m_menu.ItemRect(index);
        // 20 pixels into the entry and halfway down it. The screen position is offset by (kX, kY),
        // which assumes the menu's top-left lands on the point it was opened at.
        return std::to_string(kX + r.left + 20) + " " + std::to_string(kY + r.top + r.Height() / 2);
    }

    static constexpr int kX = 200, kY = 150;
    std::optional<test::CXPointerLock> m_lock;
    CWindow m_owner;
    CSkinMenu m_menu;
    std::thread m_driver;
};

TEST_F(SkinMenuTest, AClickOnAnEntryReturnsItsCommand) {
    EXPECT_EQ(Track(TPM_RETURNCMD, "mousemove " + Entry(2) + " sleep 0.1 click 1"), 4u);
    // Entry index 2 returns id 4, and tracking has ended by the time the call returns.
    EXPECT_FALSE(m_menu.IsTracking());
}

TEST_F(SkinMenuTest, HoverHighlightsAndReturnChoosesTheHighlightedEntry) {
    EXPECT_EQ(Track(TPM_RETURNCMD, "mousemove " + Entry(1) + " sleep 0.1 key Return"), 2u);
}

TEST_F(SkinMenuTest, ArrowKeysMoveTheHighlight) {
    EXPECT_EQ(Track(TPM_RETURNCMD, "key Down Down Down Down Down Up Return"), 5u); // 0 1 2 3 0, then up to 3
}

TEST_F(SkinMenuTest, EscapeAndAClickElsewhereDismissTheMenu) {
    EXPECT_EQ(Track(TPM_RETURNCMD, "mousemove " + Entry(0) + " sleep 0.1 key Escape"), 0u);
    // (450,350) is on the owner, which spans 100..500 by 100..400, but off the menu. (900,700) is
    // outside both. Each dismisses with 0.
    EXPECT_EQ(Track(TPM_RETURNCMD, "mousemove 450 350 sleep 0.1 click 1"), 0u); // on the owner
    EXPECT_EQ(Track(TPM_RETURNCMD, "mousemove 900 700 sleep 0.1 click 1"), 0u); // outside the application
}

TEST_F(SkinMenuTest, WithoutReturnCmdTheCommandIsPostedToTheOwner) {
    // An owner of its own records the wParam of WM_COMMAND, because Track always passes m_owner.
    struct COwner : public CWindow {
        LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
            if (message == WM_COMMAND) command = static_cast<uint32_t>(wParam);
            return DefWindowProc(message, wParam, lParam);
        }
        uint32_t command = 0;
    };
    COwner owner;
    ASSERT_TRUE(owner.CreateTopLevel("菜单主人", MakeRect(100, 100, 400, 300)));
    owner.Show();
    // The same driver as in Track, but it captures this so that Entry can use m_menu's layout.
    m_driver = std::thread([this] {
        std::system("timeout 5 xdotool search --sync --onlyvisible --name LDSkinMenu >/dev/null");
        std::this_thread::sleep_for(100ms);
        std::system(("xdotool mousemove " + Entry(3) + " sleep 0.1 click 1").c_str());
    });
    // Without TPM_RETURNCMD the return value is 1, not the id. The id, 5 for entry 3, arrives as
    // WM_COMMAND after tracking, so it is pumped for below.
    EXPECT_EQ(m_menu.TrackPopupMenu(0, kX, kY, &owner), 1u);
    m_driver.join();
    EXPECT_TRUE(test::PumpUntil([&] { return owner.command == 5; }));
    owner.Destroy();
}

} // namespace
} // namespace ld
