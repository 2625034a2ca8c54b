// A real tile on a window (Xvfb in CI): the hover buttons, the drop-downs under the pointer, the
// context menu, the reinstallation's progress, the drag reported to the grid and the tile's
// picture, with a fake games core and a fake grid.
#include "ui/games/GameTile.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/UserRequests.h"
#include "platform/ui/UiTestPump.h"
#include "support/TempDir.h"
#include "ui/games/FakeGamesCore.h"
#include "ui/skin/SkinMenu.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine (or a first font load) can hold the loop for seconds, and a wait
// that is met returns at once.
constexpr auto kWait = 20s;

class CFakeHost : public ITileHost {
public:
    void OnDragItem(int x, int y) override { calls.push_back("drag " + std::to_string(x) + "," + std::to_string(y)); }
    void EndDrag() override { calls.push_back("end"); }
    void SetDraggedTile(CGameInfo* tile) override { calls.push_back(tile ? "dragged tile" : "no dragged tile"); }
    void DeleteGame(uint32_t gid) override {
        calls.push_back("delete " + std::to_string(gid));
        // The grid removes the tile while the tile's own message is being handled.
        tile.reset();
    }

    std::unique_ptr<CGameInfo> tile;
    std::vector<std::string> calls;
};

// The grid's window: records what the tile sends on to it.
class CRecordingWindow : public CWindow {
public:
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_MOUSEWHEEL) wheels.push_back(GetWheelDelta(wParam));
        return CWindow::WindowProc(message, wParam, lParam);
    }
    std::vector<int> wheels;
};

class GameTileWindow : public test::CPointerTest {
protected:
    static constexpr int kTileX = 10;
    static constexpr int kTileY = 10;

    void SetUp() override {
        test::CPointerTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(m_owner.CreateTopLevel("格子", MakeRect(200, 200, 260, 240)));
        m_owner.Show();
    }
    void TearDown() override {
        m_host.tile.reset();
        m_owner.Destroy();
        test::CPointerTest::TearDown();
    }

    // The window's operations record into the core's lines.
    STileWindowOps Ops() {
        STileWindowOps ops;
        ops.notifyDone = [this](const std::string& text) { m_core.calls.push_back("done " + text); };
        ops.showLogin = [this] { m_core.calls.push_back("login"); };
        return ops;
    }
    void AddGame(uint32_t gid) {
        GameItem game;
        game.gid = static_cast<int>(gid);
        game.type = gid >= kFirstUserGid ? 1 : 0;
        game.gname = "游戏";
        game.installpath = "/g/";
        game.exepath = "/g/a.exe";
        game.setupath = "/pkg/a.rar";
        m_core.games.push_back(game);
        m_core.packages.insert(gid);
        m_core.catalogue[gid] = "仙剑";
    }

    CGameInfo& MakeTile(uint32_t gid, const std::string& picture = {}) {
        AddGame(gid);
        m_core.searchBase = "http://content.test/s?q=";
        m_host.tile = std::make_unique<CGameInfo>(m_host, m_core, Ops());
        EXPECT_TRUE(m_host.tile->Create(m_owner, MakeRect(kTileX, kTileY, 228, 213), gid, "仙剑奇侠传", picture));
        // The pointer can only enter a tile that is on the screen.
        EXPECT_TRUE(test::PumpUntil([this] { return gtk_widget_get_mapped(m_host.tile->Widget()) != FALSE; }, kWait));
        test::PumpFor(50ms);
        return *m_host.tile;
    }
    // xdotool's "x y" for a point in tile coordinates.
    std::string At(int x, int y) {
        const CPoint p = m_owner.ClientToScreen({kTileX + x, kTileY + y});
        return std::to_string(p.x) + " " + std::to_string(p.y);
    }
    // Moves the pointer to (x, y) of the tile until `reached` holds. A window that has only just
    // been mapped can miss the first move; the pointer then comes again, one pixel aside.
    template <typename Pred> bool MoveUntil(int x, int y, Pred reached) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            test::Xdotool("mousemove " + At(x, y + attempt % 2));
            if (test::PumpUntil(reached, 1s)) return true;
        }
        return false;
    }
    static std::vector<bool> ButtonsShown(const CGameInfo& tile) {
        std::vector<bool> shown;
        shown.reserve(4);
        for (int i = 0; i < 4; ++i)
            shown.push_back(tile.Button(i)->IsVisible());
        return shown;
    }

    // Declared before the host, so that it outlives the tile.
    test::CFakeGamesCore m_core;
    std::vector<std::string>& m_calls = m_core.calls;
    CRecordingWindow m_owner;
    CFakeHost m_host;
};

TEST_F(GameTileWindow, HoverShowsTheButtonsTheGameHas) {
    struct Case {
        uint32_t gid;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {7, {true, true, true, true}}, {16777216, {false, false, true, false}}, // added by the user: only "操作"
    };
    for (const Case& c : cases) {
        CGameInfo& tile = MakeTile(c.gid);
        EXPECT_EQ(ButtonsShown(tile), (std::vector<bool>{false, false, false, false}));
        EXPECT_TRUE(MoveUntil(114, 120, [&] { return tile.Button(2)->IsVisible(); })) << c.gid;
        EXPECT_EQ(ButtonsShown(tile), c.shown) << c.gid;
        test::Xdotool("mousemove 5 5");
        EXPECT_TRUE(test::PumpUntil([&] { return !tile.Button(2)->IsVisible(); }, kWait)) << c.gid;
    }
}

TEST_F(GameTileWindow, OperationsDropDownRunsTheGame) {
    CGameInfo& tile = MakeTile(7);
    // Straight onto the hidden button's place: it shows and opens its drop-down at once.
    ASSERT_TRUE(MoveUntil(136, 32, [&] { return tile.Menu() != nullptr; }));
    EXPECT_FALSE(tile.Menu()->IsWide());
    EXPECT_TRUE(tile.Button(2)->IsHighlighted());
    ASSERT_EQ(tile.Menu()->Items().size(), 6u);
    const CRect run = tile.Menu()->Items()[0]->Rect();
    EXPECT_EQ(run, MenuEntryRect(kOperationsMenuX, 0, false));
    // Down the button's column onto the first entry, then click it.
    test::Xdotool("mousemove " + At(136, 45) + " sleep 0.05 mousemove " + At(run.left + 20, run.top + 10) +
                  " sleep 0.1 click 1");
    EXPECT_TRUE(test::PumpUntil([&] { return !m_calls.empty(); }, kWait));
    EXPECT_EQ(m_calls, (std::vector<std::string>{"run 7"}));
    EXPECT_NE(tile.Menu(), nullptr); // the drop-down stays open after a command
}

TEST_F(GameTileWindow, MovingAlongTheButtonsSwapsOrClosesTheDropDown) {
    CGameInfo& tile = MakeTile(7);
    m_core.tools[7] = {{5, 7, "修改器", "", "", ""}};
    ASSERT_TRUE(MoveUntil(114, 120, [&] { return tile.Button(1)->IsVisible(); }));
    test::Xdotool("mousemove " + At(90, 32));
    ASSERT_TRUE(test::PumpUntil([&] { return tile.Menu() != nullptr; }, kWait));
    EXPECT_TRUE(tile.Menu()->IsWide());
    EXPECT_EQ(tile.Menu()->Entries(), (std::vector<STileEntry>{{105, "修改器"}, {4, "查找游戏工具"}}));
    EXPECT_EQ(tile.Menu()->Background()->Rect(), MenuBackgroundRect(kToolsMenuX, 2, true));

    test::Xdotool("mousemove " + At(136, 32));
    ASSERT_TRUE(test::PumpUntil([&] { return tile.Menu() && !tile.Menu()->IsWide(); }, kWait));
    EXPECT_FALSE(tile.Button(1)->IsHighlighted());
    EXPECT_TRUE(tile.Button(2)->IsHighlighted());

    test::Xdotool("mousemove " + At(46, 32));
    ASSERT_TRUE(test::PumpUntil([&] { return tile.Menu() == nullptr; }, kWait));
    EXPECT_FALSE(tile.Button(2)->IsHighlighted());
}

TEST_F(GameTileWindow, RightClickOnThePictureOpensTheContextMenu) {
    CGameInfo& tile = MakeTile(7);
    // The same entries in a menu of our own tell where the tile's menu puts them.
    CSkinMenu layout;
    layout.Create();
    for (const STileEntry& e : ContextEntries(m_core, 7))
        layout.AppendMenu(MF_OWNERDRAW, static_cast<uint32_t>(e.id), e.text);
    const CRect runEntry = layout.ItemRect(1);
    const CPoint press = m_owner.ClientToScreen({kTileX + 100, kTileY + 100});
    const std::string entry = std::to_string(press.x + runEntry.left + 20) + " " +
                              std::to_string(press.y + runEntry.top + runEntry.Height() / 2);
    std::thread driver([&] {
        std::system(("xdotool mousemove " + At(100, 100) + " sleep 0.1 click 3").c_str());
        std::system("timeout 5 xdotool search --sync --onlyvisible --name LDSkinMenu >/dev/null");
        std::system(("xdotool mousemove " + entry + " sleep 0.1 click 1").c_str());
    });
    // The command can only have come through the menu's own window.
    EXPECT_TRUE(test::PumpUntil([&] { return !m_calls.empty(); }, kWait));
    driver.join();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"run 7"}));
    EXPECT_FALSE(tile.IsContextMenuOpen());
}

TEST_F(GameTileWindow, TenToolsScrollInTheRealDropDown) {
    CGameInfo& tile = MakeTile(7);
    for (int i = 1; i <= 10; ++i)
        m_core.tools[7].push_back({i, 7, "工具" + std::to_string(i), "", "", ""});
    tile.OnButtonEnter(tile.Button(1));
    CGameMenu* menu = tile.Menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->Items().size(), 11u);
    EXPECT_EQ(menu->Entries().back(), (STileEntry{4, "查找游戏工具"}));
    auto shown = [&] {
        std::string out = menu->ScrollUp()->IsVisible() ? "^" : "";
        for (size_t i = 0; i < menu->Items().size(); ++i) {
            if (menu->Items()[i]->IsVisible())
                out += std::to_string(i) + "@" + std::to_string(menu->Items()[i]->Rect().top) + ",";
        }
        return out + (menu->ScrollDown()->IsVisible() ? "v" : "");
    };
    EXPECT_EQ(shown(), "0@56,1@77,2@98,3@119,4@140,5@161,v");
    menu->OnClick(menu->ScrollDown());
    EXPECT_EQ(shown(), "^2@77,3@98,4@119,5@140,6@161,v");
    for (int i = 0; i < 3; ++i)
        menu->OnClick(menu->ScrollDown());
    EXPECT_EQ(shown(), "^5@77,6@98,7@119,8@140,9@161,10@182,");
    for (int i = 0; i < 3; ++i)
        menu->OnClick(menu->ScrollUp());
    EXPECT_EQ(shown(), "^2@77,3@98,4@119,5@140,6@161,v");
    menu->OnClick(menu->ScrollUp());
    EXPECT_EQ(shown(), "0@56,1@77,2@98,3@119,4@140,5@161,v");
}

TEST_F(GameTileWindow, ReinstallFollowsTheInstallerAndRefusesASecondStart) {
    CGameInfo& tile = MakeTile(7);
    tile.OnButtonEnter(tile.Button(2));
    ASSERT_NE(tile.Menu(), nullptr);
    // The entry's own click starts it: the drop-down closes under the entry that is clicked.
    CGameMenuItem* entry = tile.Menu()->Items()[2];
    ASSERT_EQ(entry->Id(), kDropReinstall);
    tile.Menu()->OnClick(entry);
    EXPECT_EQ(tile.Menu(), nullptr);
    EXPECT_TRUE(tile.IsReinstalling());
    EXPECT_TRUE(tile.Progress()->IsVisible());
    EXPECT_EQ(tile.Progress()->Percentage(), 0);
    tile.Reinstall();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"reinstall 7"}));

    // The core posts its events from the installer's own thread; the tile handles them on its loop.
    std::thread worker([&] { m_core.PostReinstallEvent(7, kMsgReinstallProgress, 25); });
    worker.join();
    EXPECT_TRUE(test::PumpUntil([&] { return tile.Progress()->Percentage() == 25; }, kWait));
    std::thread finisher([&] { m_core.PostReinstallEvent(7, kMsgReinstallDone, 0); });
    finisher.join();
    EXPECT_TRUE(test::PumpUntil([&] { return !tile.IsReinstalling(); }, kWait));
    EXPECT_FALSE(tile.Progress()->IsVisible());
    EXPECT_EQ(m_calls.back(), "done 重新安装完成");
    tile.Reinstall();
    EXPECT_EQ(m_calls.back(), "reinstall 7");
    EXPECT_TRUE(tile.IsReinstalling());
}

TEST_F(GameTileWindow, AFailedReinstallLeavesTheTileFreeForAnother) {
    CGameInfo& tile = MakeTile(7);
    tile.Reinstall();
    ASSERT_TRUE(tile.IsReinstalling());
    std::thread worker([&] {
        m_core.PostReinstallEvent(7, kMsgReinstallProgress, 40);
        m_core.PostReinstallEvent(7, kMsgReinstallFailed, 7);
    });
    worker.join();
    EXPECT_TRUE(test::PumpUntil([&] { return !tile.IsReinstalling(); }, kWait));
    EXPECT_FALSE(tile.Progress()->IsVisible());
    // No completion box for a failure; a new reinstallation may start, its bar where the last one left it.
    tile.Reinstall();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"reinstall 7", "reinstall 7"}));
    EXPECT_TRUE(tile.IsReinstalling());
    EXPECT_TRUE(tile.Progress()->IsVisible());
    EXPECT_EQ(tile.Progress()->Percentage(), 40);
}

TEST_F(GameTileWindow, ReinstallTheCoreRefusesOrATileThatGoesAwayCancels) {
    m_core.reinstallStarts = false;
    CGameInfo& refused = MakeTile(7);
    refused.Reinstall();
    EXPECT_FALSE(refused.IsReinstalling());
    EXPECT_FALSE(refused.Progress()->IsVisible());
    m_core.reinstallStarts = true;
    refused.Reinstall();
    ASSERT_TRUE(refused.IsReinstalling());
    // The tile goes while the core still runs its reinstallation: the core is told, and what it
    // posts afterwards is dropped with the tile's window.
    const CReplyPoster post = m_core.reinstalls.at(7);
    m_host.tile.reset();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"reinstall 7", "reinstall 7", "cancel reinstall 7"}));
    post(CAppMessage{kMsgReinstallDone, 7, 0, {}});
    CMessageQueue::Instance().DispatchPending();
    EXPECT_EQ(m_calls.back(), "cancel reinstall 7");
}

TEST_F(GameTileWindow, DeleteReachesTheGridAfterTheClickReturns) {
    CGameInfo& tile = MakeTile(7);
    tile.OnButtonEnter(tile.Button(2));
    ASSERT_NE(tile.Menu(), nullptr);
    tile.Menu()->OnClick(tile.Menu()->Items()[1]);
    EXPECT_TRUE(m_host.calls.empty()); // the tile is still on the stack
    EXPECT_TRUE(test::PumpUntil([&] { return !m_host.calls.empty(); }, kWait));
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{"delete 7"}));
    EXPECT_EQ(m_host.tile, nullptr);
}

TEST_F(GameTileWindow, DragStartsPastTenPixelsAndEndsAtRelease) {
    CGameInfo& tile = MakeTile(7);
    const LPARAM press = MakeLParam(60, 80);
    tile.Send(WM_LBUTTONDOWN, MK_LBUTTON, press);
    struct Move {
        int x, y;
        bool dragging;
    };
    const Move moves[] = {{70, 80, false}, {60, 90, false}, {50, 70, false}, {71, 80, true}, {40, 60, true}};
    for (const Move& m : moves) {
        tile.Send(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(m.x, m.y));
        EXPECT_EQ(tile.IsDragging(), m.dragging) << m.x << "," << m.y;
        ASSERT_EQ(tile.DragImage() != nullptr, m.dragging) << m.x << "," << m.y;
        if (!m.dragging) continue;
        // The picture follows the pointer with the pressed point under it.
        const CPoint pointer = tile.ClientToScreen({m.x, m.y});
        EXPECT_EQ(tile.DragImage()->GetWindowRect(), MakeRect(pointer.x - 34, pointer.y - 36, 176, 131));
    }
    const CPoint a = tile.ClientToScreen({71, 80});
    const CPoint b = tile.ClientToScreen({40, 60});
    tile.Send(WM_LBUTTONUP, 0, MakeLParam(40, 60));
    EXPECT_FALSE(tile.IsDragging());
    EXPECT_EQ(tile.DragImage(), nullptr);
    EXPECT_EQ(m_host.calls,
              (std::vector<std::string>{"dragged tile", "drag " + std::to_string(a.x) + "," + std::to_string(a.y),
                                        "drag " + std::to_string(b.x) + "," + std::to_string(b.y), "end"}));

    // A press that stays within ten pixels is no drag, and a press off the picture arms nothing.
    m_host.calls.clear();
    tile.Send(WM_LBUTTONDOWN, MK_LBUTTON, press);
    tile.Send(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(65, 85));
    tile.Send(WM_LBUTTONUP, 0, MakeLParam(65, 85));
    tile.Send(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
    tile.Send(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(100, 100));
    tile.Send(WM_LBUTTONUP, 0, MakeLParam(100, 100));
    EXPECT_TRUE(m_host.calls.empty());
}

TEST_F(GameTileWindow, ButtonClicksSearchAndShareAndTheAnswerComesBackToTheTile) {
    CGameInfo& tile = MakeTile(7);
    tile.OnButtonEnter(tile.Button(2));
    ASSERT_NE(tile.Menu(), nullptr);
    tile.OnClick(tile.Button(0));
    EXPECT_EQ(tile.Menu(), nullptr); // any click on a button closes the drop-down
    tile.OnClick(tile.Button(3));
    tile.OnDblClick(tile.Picture());
    tile.OnClick(tile.Picture());
    EXPECT_EQ(m_calls,
              (std::vector<std::string>{"open http://content.test/s?q=%E4%BB%99%E5%89%91", "check sign-in", "run 7"}));
    // The sign-in check answers the tile's window; signed out, the login follows.
    m_calls.clear();
    ASSERT_TRUE(m_core.signInReply);
    std::thread service([&] { m_core.signInReply(CUserReply{EUserRequest::kCheck, 200, "{}"}.ToMessage()); });
    service.join();
    EXPECT_TRUE(test::PumpUntil([&] { return !m_calls.empty(); }, kWait));
    EXPECT_EQ(m_calls, (std::vector<std::string>{"apply check", "login"}));
}

TEST_F(GameTileWindow, PaintsNameHighlightAndButtonFaces) {
    CGameInfo& tile = MakeTile(7);
    const CRect nameBand{26, 184, 202, 200};
    test::CTestCanvas calm(228, 213);
    tile.PaintTo(calm.Dc());
    EXPECT_EQ(calm.At(3, 3), RGB(21, 28, 35)); // the tile's own background where nothing covers it
    EXPECT_GT(calm.CountBright(nameBand, 120), 40) << calm.CountBright(nameBand, 60); // the white name
    EXPECT_EQ(calm.CountNot({26, 24, 201, 40}, RGB(21, 28, 35)), 0);                  // no buttons yet

    // The pointer comes in: the highlight covers the tile and the buttons show.
    tile.Send(WM_MOUSEMOVE, 0, MakeLParam(114, 120));
    test::CTestCanvas lit(228, 213);
    tile.PaintTo(lit.Dc());
    EXPECT_GT(lit.CountNot({0, 0, 228, 213}, RGB(21, 28, 35)) - calm.CountNot({0, 0, 228, 213}, RGB(21, 28, 35)), 500);
    EXPECT_GT(lit.CountNot({26, 24, 66, 40}, calm.At(26, 24)), 100);

    // The operations button is lit while its drop-down is open: its face differs from the plain
    // face of the guide button beside it.
    tile.OnButtonEnter(tile.Button(2));
    test::CTestCanvas open(228, 213);
    tile.PaintTo(open.Dc());
    int differing = 0;
    for (int y = 24; y < 40; ++y) {
        for (int x = 0; x < 40; ++x)
            differing += open.At(116 + x, y) != open.At(26 + x, y);
    }
    EXPECT_GT(differing, 100);
}

TEST_F(GameTileWindow, WheelGoesOnToTheGrid) {
    CGameInfo& tile = MakeTile(7);
    tile.Send(WM_MOUSEWHEEL, MakeWParam(0, -120), 0);
    EXPECT_EQ(m_owner.wheels, (std::vector<int>{-120}));
}

TEST_F(GameTileWindow, PictureFromFileProgramOrDefault) {
    ldtest::CTempDir dir;
    const std::string png = dir / "logo.png";
    {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 180, 135);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(s, png.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(s);
    }
    const std::string exe = dir / "GAME.EXE";
    ldtest::WriteFile(exe, "MZ");
    struct Case {
        std::string path;
        bool image;
        bool program;
    };
    const Case cases[] = {
        {png, true, false},
        {exe, false, true}, // ".exe" in capitals still names a program
        {dir / "missing.png", false, false},
        {dir / "missing.exe", false, false},
        {"", false, false},
    };
    CGameInfo& tile = MakeTile(7);
    for (const Case& c : cases) {
        tile.SetPicture(c.path);
        EXPECT_EQ(tile.Picture()->HasImage(), c.image) << c.path;
        EXPECT_EQ(tile.Picture()->IsProgram(), c.program) << c.path;
    }
    // The loaded picture shows through the frame: its red reaches the middle of the picture.
    tile.SetPicture(png);
    test::CTestCanvas canvas(228, 213);
    tile.PaintTo(canvas.Dc());
    const COLORREF middle = canvas.At(26 + 88, 44 + 65);
    EXPECT_GT(GetRValue(middle), 200);
    EXPECT_LT(GetGValue(middle), 60);
}

} // namespace
} // namespace ld
