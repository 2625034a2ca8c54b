// The local game page on a display: views and banner follow the library, the grid reorders by
// dragging and the library file keeps the order, the info folder of a removed game goes to the
// trash, and a dropped program reaches the add-game dialog.
#include <gtest/gtest.h>

#include <filesystem>

#include "LocalGamePageFixture.h"
#include "platform/ui/UiMessages.h"
#include "platform/ui/UiTestPump.h"
#include "ui/skin/TestCanvas.h"

namespace ld::test {
namespace {

namespace fs = std::filesystem;
using Gids = std::vector<uint32_t>;

TEST_F(LocalGamePage, EmptyLibraryShowsTheBannerUntilTheFirstGameArrives) {
    WriteLibrary({});
    OpenPage();
    EXPECT_TRUE(m_page->Banner()->IsVisible());
    EXPECT_FALSE(m_page->GridToggle()->IsVisible());
    EXPECT_FALSE(m_page->DetailToggle()->IsVisible());
    EXPECT_FALSE(m_page->Grid().IsVisible());
    EXPECT_FALSE(m_page->DetailedView().IsVisible());
    EXPECT_FALSE(m_host.visible);

    // The banner leads to the game centre.
    m_page->OnButton(CLocalGamePager::kBanner);
    EXPECT_EQ(m_gameCentre, 1);

    GameItem game;
    game.gid = 77;
    game.type = 1;
    game.gname = "First";
    ASSERT_TRUE(m_library->SetGame(game));
    m_page->OnGameInstalled(77);
    EXPECT_FALSE(m_page->Banner()->IsVisible());
    EXPECT_TRUE(m_page->GridToggle()->IsVisible());
    EXPECT_TRUE(m_page->DetailToggle()->IsVisible());
    // The detailed view is the initial view: it shows the new game's page on its right side.
    EXPECT_TRUE(m_page->DetailedView().IsVisible());
    EXPECT_FALSE(m_page->Grid().IsVisible());
    EXPECT_EQ(m_page->DetailedView().Order(), (Gids{77}));
    EXPECT_EQ(m_page->Grid().Order(), (Gids{77}));
    ASSERT_FALSE(m_host.shown.empty());
    EXPECT_EQ(m_host.shown.back(), 77u);
    EXPECT_TRUE(m_host.visible);
    EXPECT_EQ(m_host.lastRect, (CRect{202, 0, kWidth, kHeight - 30}));
}

TEST_F(LocalGamePage, TogglesSwitchViewsAndTheDetailPageFollows) {
    WriteLibrary({{11, 1, "A"}, {12, 1, "B"}});
    OpenPage();
    CLocalGamePager& page = *m_page;
    EXPECT_EQ(page.DetailToggle()->RowIndex(), 1);
    EXPECT_EQ(page.GridToggle()->RowIndex(), 0);
    EXPECT_TRUE(page.DetailedView().IsVisible());
    EXPECT_EQ(page.DetailedView().ShownGid(), 11u);
    EXPECT_TRUE(m_host.visible);
    EXPECT_EQ(m_tiles.created, 0) << "the hidden grid makes no tiles";

    // A click on the grid toggle, through the header's widgets.
    const CRect toggle = page.GridToggle()->Rect();
    const LPARAM at = MakeLParam(toggle.left + 5, toggle.top + 5);
    page.Send(WM_MOUSEMOVE, 0, at);
    page.Send(WM_LBUTTONDOWN, MK_LBUTTON, at);
    page.Send(WM_LBUTTONUP, 0, at);
    EXPECT_EQ(page.GridToggle()->RowIndex(), 1);
    EXPECT_EQ(page.DetailToggle()->RowIndex(), 0);
    EXPECT_TRUE(page.Grid().IsVisible());
    EXPECT_FALSE(page.DetailedView().IsVisible());
    EXPECT_FALSE(m_host.visible) << "the detail page stays over the grid";
    EXPECT_EQ(page.Grid().LiveTileCount(), 2);

    page.OnButton(CLocalGamePager::kDetailToggle);
    EXPECT_FALSE(page.Grid().IsVisible());
    EXPECT_TRUE(page.DetailedView().IsVisible());
    EXPECT_TRUE(m_host.visible);
    EXPECT_EQ(m_host.shown.back(), 11u);

    // The add button opens the add-game dialog empty.
    page.OnButton(CLocalGamePager::kAddButton);
    ASSERT_EQ(m_added.size(), 1u);
    EXPECT_EQ(m_added[0], (std::pair<std::string, std::string>{"", ""}));
}

TEST_F(LocalGamePage, DraggingATileReordersTheGridTheLibraryFileAndTheDetailedView) {
    WriteLibrary({{1, 1, "A"}, {2, 1, "B"}, {3, 1, "C"}});
    OpenPage();
    m_page->OnButton(CLocalGamePager::kGridToggle);
    CLocalGameList& grid = m_page->Grid();

    // Released outside every tile, or over a gap: nothing changes.
    for (CPoint outside :
         {grid.ClientToScreen({kWidth - 30, 5}), grid.ClientToScreen({5, 5}), grid.ClientToScreen({300, 500})}) {
        grid.BeginDrag(3);
        grid.OnDragItem(outside.x, outside.y);
        EXPECT_EQ(grid.DragTarget(), -1);
        grid.EndDrag();
        EXPECT_EQ(grid.Order(), (Gids{1, 2, 3}));
        EXPECT_FALSE(m_page->IsOrderStale());
    }

    // C (index 2) dropped on A (index 0): [C, A, B], passing over B on the way.
    grid.BeginDrag(3);
    const CPoint overB = TileCentre(1);
    grid.OnDragItem(overB.x, overB.y);
    EXPECT_EQ(grid.DragTarget(), 1);
    const CPoint overA = TileCentre(0);
    grid.OnDragItem(overA.x, overA.y);
    EXPECT_EQ(grid.DragTarget(), 0);
    grid.EndDrag();
    EXPECT_EQ(grid.Order(), (Gids{3, 1, 2}));
    EXPECT_EQ(grid.DragTarget(), -1);
    EXPECT_EQ(grid.DraggedGid(), 0u);
    EXPECT_TRUE(m_page->IsOrderStale());
    // The tiles moved with their games.
    for (int i = 0; i < 3; ++i) {
        ILocalGameTile* tile = grid.TileOf(grid.Order()[i]);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->Window().GetPlacement(), TileRect(i, grid.Geometry(), 0));
    }

    // The library file holds the new order for the next start.
    EXPECT_EQ(OrderOnDisk(), (Gids{3, 1, 2}));

    // The detailed view still lists the old order until it is shown again.
    EXPECT_EQ(m_page->DetailedView().Order(), (Gids{1, 2, 3}));
    m_page->OnButton(CLocalGamePager::kDetailToggle);
    EXPECT_EQ(m_page->DetailedView().Order(), (Gids{3, 1, 2}));
    EXPECT_EQ(m_page->DetailedView().ShownGid(), 3u);
    EXPECT_FALSE(m_page->IsOrderStale());
}

TEST_F(LocalGamePage, OnlyTheRowsInViewHaveTilesWhileScrolling) {
    std::vector<std::tuple<int, int, std::string>> games;
    for (int gid = 1; gid <= 60; ++gid)
        games.emplace_back(gid, 1, "G" + std::to_string(gid));
    WriteLibrary(games);
    OpenPage();
    m_page->OnButton(CLocalGamePager::kGridToggle);
    CLocalGameList& grid = m_page->Grid();
    // 1000 wide: 4 columns; 670 high: rows 0 to 3 are seen.
    ASSERT_EQ(grid.Geometry().columns, 4);
    EXPECT_EQ(grid.ScrollBar().ContentHeight(), 15 * 213 + 10);
    EXPECT_EQ(grid.LiveTileCount(), 16);
    EXPECT_EQ(m_tiles.created, 16);
    // Logos are looked up (and downloads started) only for the games whose tiles were made.
    EXPECT_EQ(m_logoLookups.size(), 16u);
    EXPECT_EQ(m_logoLookups.count(17), 0u);
    EXPECT_NE(grid.TileOf(16), nullptr);
    EXPECT_EQ(grid.TileOf(17), nullptr);

    // One wheel notch down over the grid scrolls 30 pixels; the rows seen stay the same.
    const CPoint over = TileCentre(0);
    grid.Send(WM_MOUSEWHEEL, MakeWParam(0, -120), MakeLParam(over.x, over.y));
    ASSERT_TRUE(PumpUntil([&] { return grid.TileOf(1)->Window().GetPlacement().top == -30; }));
    EXPECT_EQ(grid.ScrollBar().GetPos(), 30);
    EXPECT_EQ(grid.LiveTileCount(), 16);

    // A page further down: row 0 goes, rows 4 and 5 come; nothing else is made.
    grid.ScrollBar().ScrollTo(2 * 213);
    ASSERT_TRUE(PumpUntil([&] { return grid.TileOf(1) == nullptr; }));
    EXPECT_EQ(grid.LiveTileCount(), 16);
    EXPECT_EQ(grid.TileOf(9)->Window().GetPlacement(), MakeRect(grid.Geometry().gap, 0, 228, 213));
    EXPECT_EQ(m_tiles.created, 24);
    EXPECT_EQ(m_logoLookups.size(), 24u);

    // A busy tile (say, reinstalling its game) is kept while it scrolls out of view, and goes once
    // it is idle.
    m_tiles.busy.insert(9);
    grid.ScrollBar().ScrollTo(4 * 213);
    ASSERT_TRUE(PumpUntil([&] { return grid.TileOf(10) == nullptr; }));
    ASSERT_NE(grid.TileOf(9), nullptr);
    EXPECT_EQ(grid.TileOf(9)->Window().GetPlacement(), MakeRect(grid.Geometry().gap, -2 * 213, 228, 213));
    m_tiles.busy.clear();
    grid.Layout();
    EXPECT_EQ(grid.TileOf(9), nullptr);

    // The bottom: the last tile is in view, the first rows are not.
    grid.ScrollBar().ScrollTo(grid.ScrollBar().Maximum());
    ASSERT_TRUE(PumpUntil([&] { return grid.TileOf(60) != nullptr; }));
    EXPECT_LE(grid.LiveTileCount(), 20);
    ASSERT_TRUE(PumpUntil([&] { return m_tiles.destroyed == m_tiles.created - grid.LiveTileCount(); }));
}

TEST_F(LocalGamePage, DeletingAGameAsksOnlyForInstalledOnesAndTrashesItsInfoFolder) {
    struct Case {
        int type;
        bool answer;
        bool asked;
        bool removed;
    };
    const Case cases[] = {
        {0, false, true, false},
        {0, true, true, true},
        {1, false, false, true},
        {3, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " answer " << c.answer);
        WriteLibrary({{5, 1, "Keep"}, {6, c.type, "Gone"}});
        m_core.calls.clear();
        m_questions.clear();
        m_confirmAnswer = c.answer;
        OpenPage();
        m_page->OnButton(CLocalGamePager::kGridToggle);

        m_page->Grid().DeleteGame(6);
        EXPECT_EQ(m_questions.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(m_questions[0], kDeleteGameQuestion);
        }
        const Gids expected = c.removed ? Gids{5} : Gids{5, 6};
        EXPECT_EQ(m_page->Grid().Order(), expected);
        EXPECT_EQ(m_page->DetailedView().Order(), expected);
        EXPECT_EQ(OrderOnDisk(), expected);
        // The game's info folder goes with it.
        EXPECT_EQ(Calls("trash info "), c.removed ? std::vector<std::string>{"6"} : std::vector<std::string>{});
        m_page.reset();
    }
}

TEST_F(LocalGamePage, RemovingTheLastGameBringsTheBannerBack) {
    WriteLibrary({{9, 1, "Only"}});
    OpenPage();
    m_page->DetailedView().RunCommand(9, 5);
    EXPECT_TRUE(m_questions.empty()) << "a game the user added is taken out without a question";
    EXPECT_TRUE(m_page->DetailedView().Order().empty());
    EXPECT_TRUE(m_page->Banner()->IsVisible());
    EXPECT_FALSE(m_page->DetailedView().IsVisible());
    EXPECT_FALSE(m_host.visible);
}

TEST_F(LocalGamePage, ADroppedProgramReachesTheAddGameDialogFromEveryPartOfThePage) {
    WriteLibrary({{1, 1, "A"}});
    OpenPage();
    const std::string exe = m_dir / "My Game.exe";
    ldtest::WriteFile(exe, "MZ");
    const std::string text = m_dir / "notes.txt";
    ldtest::WriteFile(text, "x");
    const std::string launcher = m_dir / "Launcher.desktop";
    ldtest::WriteFile(launcher, "[Desktop Entry]\nExec=wine \"" + exe + "\"\n");

    CDropTarget* targets[] = {&m_page->DropTarget(), &m_page->Grid().DropTarget(),
                              &m_page->DetailedView().DropTarget()};
    // A uri-list of the paths, as a file manager sends it.
    const auto uris = [](std::initializer_list<std::string> paths) {
        std::string list;
        for (const std::string& path : paths) {
            list += "file://";
            list += path;
            list += "\r\n";
        }
        return list;
    };
    const std::string escapedExe = m_dir.Path() + "My%20Game.exe";
    for (CDropTarget* target : targets) {
        m_added.clear();
        target->Deliver(uris({escapedExe, text}));
        target->Deliver(uris({text, exe})); // only the first file counts
        target->Deliver(uris({launcher}));
        using Added = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(m_added, (Added{{"", exe}, {"Launcher", exe}}));
    }
}

TEST_F(LocalGamePage, LogosArriveLaterAndUserGamesShowTheirProgram) {
    WriteLibrary({{20, 0, "Platform game"}, {16777216, 1, "Own game"}});
    GameItem own = m_library->GetGame(16777216);
    own.exepath = "/games/own/run.exe";
    ASSERT_TRUE(m_library->SetGame(own));
    m_logos[20] = "";
    OpenPage();
    m_page->OnButton(CLocalGamePager::kGridToggle);
    CLocalGameList& grid = m_page->Grid();
    EXPECT_EQ(m_tiles.pictures[20], "");
    EXPECT_EQ(m_tiles.pictures[16777216], "/games/own/run.exe");

    // The logo download finished: the tile takes it.
    m_logos[20] = m_dir / "GamesInfo/20/logo.jpg";
    grid.UpdateTileLogo(20);
    EXPECT_EQ(m_tiles.pictures[20], m_logos[20]);
    EXPECT_EQ(grid.PictureOf(20), m_logos[20]);
    // A lookup that still finds nothing leaves the logo it has.
    m_logos[20] = "";
    grid.UpdateTileLogo(20);
    EXPECT_EQ(grid.PictureOf(20), m_dir / "GamesInfo/20/logo.jpg");
}

TEST_F(LocalGamePage, RebuildAllRefillsBothViewsFromTheLibrary) {
    WriteLibrary({{1, 1, "A"}, {2, 1, "B"}});
    OpenPage();
    ASSERT_TRUE(m_library->DelGame(1));
    GameItem game;
    game.gid = 4;
    game.type = 1;
    game.gname = "D";
    ASSERT_TRUE(m_library->SetGame(game));
    m_refreshed.clear();
    m_page->RebuildAll();
    EXPECT_EQ(m_page->Grid().Order(), (Gids{2, 4}));
    EXPECT_EQ(m_page->DetailedView().Order(), (Gids{2, 4}));
    EXPECT_EQ(m_refreshed, (Gids{2, 4})) << "every listed game's info is refreshed";
}

TEST(LocalGameMenu, EntriesDependOnTheGame) {
    using Entries = std::vector<SGameMenuEntry>;
    struct Case {
        uint32_t gid;
        int type;
        Entries entries;
    };
    const Case cases[] = {
        {16777215, 1, {{2, "运行游戏"}, {4, "打开目录"}, {5, "移出游戏"}}},
        {16777216, 0, {{2, "运行游戏"}, {4, "打开目录"}, {5, "移出游戏"}}},
        {300, 4, {{1, "游戏介绍"}, {2, "运行游戏"}, {5, "移出游戏"}, {8, "分享到微博"}}},
        {300,
         0,
         {{1, "游戏介绍"},
          {2, "运行游戏"},
          {4, "打开目录"},
          {5, "删除游戏"},
          {6, "创建桌面图标"},
          {8, "分享到微博"},
          {7, "修复游戏"}}},
        {300,
         1,
         {{1, "游戏介绍"},
          {2, "运行游戏"},
          {4, "打开目录"},
          {5, "移出游戏"},
          {6, "创建桌面图标"},
          {8, "分享到微博"},
          {7, "修复游戏"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetailedViewMenu(c.gid, c.type), c.entries) << c.gid << "/" << c.type;
}

TEST_F(LocalGamePage, MenuCommandsReachTheirServices) {
    WriteLibrary({{40, 1, "A"}, {41, 1, "B"}});
    GameItem game = m_library->GetGame(41);
    game.installpath = "/games/b/";
    ASSERT_TRUE(m_library->SetGame(game));
    OpenPage();
    CGameDetailedView& view = m_page->DetailedView();
    view.RunCommand(41, 1);
    view.RunCommand(41, 2);
    view.RunCommand(41, 4);
    view.RunCommand(41, 7);
    view.RunCommand(41, 8);
    EXPECT_EQ(m_intro, (Gids{41}));
    EXPECT_EQ(Runs(), (Gids{41}));
    EXPECT_EQ(Opened(), (std::vector<std::string>{"/games/b/", "http://portal.test/help.html"}));
    EXPECT_EQ(m_shared, (Gids{41}));

    // A double click launches the game shown on the right.
    view.SelectGame(40);
    EXPECT_EQ(m_host.shown.back(), 40u);
    view.Send(WM_LBUTTONDBLCLK, MK_LBUTTON, MakeLParam(400, 100));
    EXPECT_EQ(Runs(), (Gids{41, 40}));

    // The ten-minute timer refreshes every listed game.
    m_refreshed.clear();
    view.Send(WM_TIMER, CGameDetailedView::kRefreshTimer, 0);
    EXPECT_EQ(m_refreshed, (Gids{40, 41}));
}

} // namespace
} // namespace ld::test

namespace ld::test {
namespace {

TEST_F(LocalGamePage, TheHeaderStripAndTheSelectedItemArePainted) {
    constexpr COLORREF kPage = RGB(21, 28, 35);
    WriteLibrary({});
    OpenPage();
    {
        CTestCanvas canvas(kWidth, kHeight - 0);
        m_page->PaintTo(canvas.Dc());
        // No header strip while the banner shows; the banner itself is drawn in the middle.
        EXPECT_EQ(canvas.CountNot(MakeRect(200, 0, 500, 30), kPage), 0);
        EXPECT_GT(canvas.CountNot(m_page->Banner()->Rect(), kPage), 1000);
    }
    m_page.reset();

    WriteLibrary({{1, 1, "A"}, {2, 1, "B"}});
    OpenPage();
    {
        CTestCanvas canvas(kWidth, kHeight);
        m_page->PaintTo(canvas.Dc());
        EXPECT_GT(canvas.CountNot(MakeRect(200, 0, 500, 30), kPage), 250 * 25) << "the header strip is stretched";
        EXPECT_EQ(canvas.CountNot(MakeRect(200, 300, 500, 400), kPage), 0) << "no banner";
        EXPECT_GT(canvas.CountNot(m_page->DetailToggle()->Rect(), kPage), 100);
    }
    // In the list, only the selected item has the highlight above its name.
    CGameDetailedView& view = m_page->DetailedView();
    CTestCanvas list(view.GetClientRect().Width(), view.GetClientRect().Height(), kPage);
    view.Root()->Paint(list.Dc());
    const CRect first = view.List().Item(0)->Rect().Offset(0, CGameDetailedView::kListTop);
    const CRect second = view.List().Item(1)->Rect().Offset(0, CGameDetailedView::kListTop);
    EXPECT_GT(list.CountNot(MakeRect(first.left, first.top, 180, 10), kPage), 500);
    EXPECT_EQ(list.CountNot(MakeRect(second.left, second.top, 180, 10), kPage), 0);
    // Both names are drawn in white.
    EXPECT_TRUE(list.AnyBright(MakeRect(first.left, first.top + 10, 186, 16), 200));
    EXPECT_TRUE(list.AnyBright(MakeRect(second.left, second.top + 10, 186, 16), 200));
}

} // namespace
} // namespace ld::test

namespace ld::test {
namespace {

TEST_F(LocalGamePage, ResizingRelaysTheTilesExceptBelowOneColumn) {
    WriteLibrary({{1, 1, "A"}, {2, 1, "B"}, {3, 1, "C"}});
    OpenPage();
    m_page->OnButton(CLocalGamePager::kGridToggle);
    CLocalGameList& grid = m_page->Grid();
    const auto placements = [&] {
        std::vector<CRect> rects;
        for (uint32_t gid : grid.Order())
            rects.push_back(grid.TileOf(gid)->Window().GetPlacement());
        return rects;
    };
    struct Case {
        int width;
        std::vector<CRect> rects; // empty: the tiles stay where they were
    };
    const Case cases[] = {
        {476, {MakeRect(0, 0, 228, 213), MakeRect(228, 0, 228, 213), MakeRect(0, 213, 228, 213)}},
        {475, {MakeRect(113, 0, 228, 213), MakeRect(113, 213, 228, 213), MakeRect(113, 426, 228, 213)}},
        {247, {}},
        {248, {MakeRect(0, 0, 228, 213), MakeRect(0, 213, 228, 213), MakeRect(0, 426, 228, 213)}},
    };
    for (const Case& c : cases) {
        const std::vector<CRect> before = placements();
        m_page->MoveWindow(MakeRect(0, 0, c.width, kHeight));
        EXPECT_EQ(grid.ClientWidth(), c.width);
        EXPECT_EQ(placements(), c.rects.empty() ? before : c.rects) << c.width;
        if (!c.rects.empty()) {
            EXPECT_EQ(grid.ScrollBar().GetPlacement(), MakeRect(c.width - 16, 0, 16, kHeight - 30)) << c.width;
        }
    }
    // The header follows the width; the views keep the header's 30 pixels.
    EXPECT_EQ(m_page->GridToggle()->Rect(), MakeRect(248 - 65, 2, 30, 24));
    EXPECT_EQ(m_page->DetailToggle()->Rect(), MakeRect(248 - 33, 2, 30, 24));
    EXPECT_EQ(grid.GetPlacement(), (CRect{0, 30, 248, kHeight}));
    EXPECT_EQ(m_page->DetailedView().GetPlacement(), (CRect{0, 30, 248, kHeight}));
}

TEST_F(LocalGamePage, ArrowKeysMoveTheSelectionAndTheDetailPageFollows) {
    WriteLibrary({{1, 1, "A"}, {2, 1, "B"}, {3, 1, "C"}});
    OpenPage();
    CGameDetailedView& view = m_page->DetailedView();
    EXPECT_EQ(view.ShownGid(), 1u);
    view.Send(WM_KEYDOWN, VK_DOWN, 0);
    view.Send(WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(view.ShownGid(), 3u);
    EXPECT_EQ(m_host.shown.back(), 3u);
    view.Send(WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(view.ShownGid(), 2u);
    // Removing the shown game shows the first one.
    m_page->RemoveGame(2);
    EXPECT_EQ(view.Order(), (Gids{1, 3}));
    EXPECT_EQ(view.ShownGid(), 1u);
    EXPECT_EQ(m_host.shown.back(), 1u);
}

} // namespace
} // namespace ld::test
