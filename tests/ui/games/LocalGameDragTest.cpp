// The page driven with the real pointer: a drag over the client's own tiles (the tile detects the
// press and the movement on its picture, the grid follows the pointer and moves the tile where it
// is released), and the list's context menu taking out the very item it was opened on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LocalGamePageFixture.h"
#include "platform/ui/UiTestPump.h"
#include "ui/games/GameTile.h"

namespace ld::test {
namespace {

using Gids = std::vector<uint32_t>;

class LocalGameDrag : public LocalGamePage {
protected:
    // A screen point on the picture of tile `index` (the picture is at (26, 44), 176×131).
    CPoint PictureCentre(int index) {
        CLocalGameList& grid = m_page->Grid();
        const CRect rect = TileRect(index, grid.Geometry(), grid.ScrollBar().GetPos());
        return grid.ClientToScreen({rect.left + 26 + 88, rect.top + 44 + 65});
    }
    void MoveTo(CPoint p) {
        Xdotool("mousemove --sync " + std::to_string(p.x) + " " + std::to_string(p.y));
        PumpFor(std::chrono::milliseconds(30));
    }
};

TEST_F(LocalGameDrag, DraggingATilePictureWithThePointerReordersTheLibrary) {
    CXPointerLock pointer;
    WriteLibrary({{1, 1, "A"}, {2, 1, "B"}, {3, 1, "C"}});
    OpenPage(kWidth, kHeight, true);
    m_page->OnButton(CLocalGamePager::kGridToggle);
    ASSERT_EQ(m_page->Grid().LiveTiles().size(), 3u);
    ASSERT_NE(dynamic_cast<CLocalGameTileAdapter<CGameInfo>*>(m_page->Grid().LiveTiles()[0]), nullptr);
    CLocalGameList& grid = m_page->Grid();
    ASSERT_TRUE(PumpUntil([&] { return grid.TileOf(3) && grid.TileOf(3)->Window().IsVisible(); }));
    PumpFor(std::chrono::milliseconds(100));

    // A press moved by no more than 10 pixels starts no drag.
    const CPoint fromC = PictureCentre(2);
    MoveTo(fromC);
    Xdotool("mousedown 1");
    PumpFor(std::chrono::milliseconds(30));
    MoveTo({fromC.x + 8, fromC.y + 8});
    Xdotool("mouseup 1");
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(grid.DraggedGid(), 0u);
    EXPECT_EQ(grid.Order(), (Gids{1, 2, 3}));

    // Pressed on C's picture, carried over B to A and released there. The press is away from the
    // first one, so that the two do not make a double click.
    const CPoint start{fromC.x + 20, fromC.y + 10};
    MoveTo(start);
    Xdotool("mousedown 1");
    PumpFor(std::chrono::milliseconds(30));
    MoveTo({start.x - 30, start.y});
    ASSERT_TRUE(PumpUntil([&] { return grid.DraggedGid() == 3u; })) << "the tile did not start a drag";
    MoveTo(PictureCentre(1));
    EXPECT_EQ(grid.DragTarget(), 1);
    MoveTo(PictureCentre(0));
    EXPECT_EQ(grid.DragTarget(), 0);
    Xdotool("mouseup 1");
    ASSERT_TRUE(PumpUntil([&] { return grid.Order() == Gids{3, 1, 2}; }));
    EXPECT_EQ(OrderOnDisk(), (Gids{3, 1, 2}));
    EXPECT_TRUE(m_page->IsOrderStale());
    MoveTo({5, 5});
}

TEST_F(LocalGameDrag, TheListMenuTakesOutTheItemItWasOpenedOn) {
    CXPointerLock pointer;
    WriteLibrary({{1, 1, "A"}, {2, 1, "B"}, {3, 1, "C"}});
    OpenPage();
    CGameDetailedView& view = m_page->DetailedView();
    PumpFor(std::chrono::milliseconds(100));
    const CRect item = view.List().Item(1)->Rect().Offset(0, CGameDetailedView::kListTop);
    const CPoint at = view.ClientToScreen({item.left + 40, item.top + 20});
    MoveTo(at);

    // The menu of a game the user added: 游戏介绍, 运行游戏, 打开目录, 移出游戏, ...; the fourth is
    // chosen with the keyboard once the menu is on the screen.
    std::thread driver([] {
        std::system("timeout 5 xdotool search --sync --onlyvisible --name LDSkinMenu >/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::system("xdotool key Down Down Down Down Return");
    });
    Xdotool("click 3");
    const bool removed = PumpUntil([&] { return view.Order().size() == 2; }, std::chrono::milliseconds(8000));
    driver.join();
    ASSERT_TRUE(removed);
    EXPECT_EQ(view.Order(), (Gids{1, 3}));
    EXPECT_EQ(m_page->Grid().Order(), (Gids{1, 3}));
    EXPECT_EQ(OrderOnDisk(), (Gids{1, 3}));
    EXPECT_TRUE(m_questions.empty());
    EXPECT_EQ(view.ShownGid(), 1u);
    MoveTo({5, 5});
}

} // namespace
} // namespace ld::test
