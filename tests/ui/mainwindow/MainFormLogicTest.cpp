/*
 * Checks the main window's rules that need no display: its first size from the work area, which
 * window part a point hits, the rotating download status line, the close policy with its
 * running-games question, and which navigation item an address selects. Each test calls the free
 * functions or CStatusRotation directly with fixed inputs.
 */
#include "ui/mainwindow/MainFormLogic.h"

#include <gtest/gtest.h>

#include "platform/ui/UiMessages.h"

namespace ld {
namespace {

TEST(MainFormLogic, InitialSizeFollowsTheWorkArea) {
    // A work area of at least 1040 by 669 gives that size; a work area too small in either
    // direction, such as 1280 by 640 or 1039 by 900, gives 1024 by 600, and the work area's offset
    // does not matter.
    EXPECT_EQ(InitialMainSize({0, 0, 1920, 1050}), (CSize{1040, 669}));
    EXPECT_EQ(InitialMainSize({0, 0, 1280, 640}), (CSize{1024, 600}));
    EXPECT_EQ(InitialMainSize({0, 0, 1039, 900}), (CSize{1024, 600}));
    EXPECT_EQ(InitialMainSize({100, 30, 1140, 699}), (CSize{1040, 669}));
}

TEST(MainFormLogic, HitTestRegions) {
    constexpr int w = 1040, h = 669;
    const struct {
        CPoint p;
        int code;
    } cases[] = {
        {{0, 300}, HTLEFT},
        {{6, 300}, HTLEFT},
        {{7, 300}, HTCLIENT},
        {{w - 1, 300}, HTRIGHT},
        {{w - 7, 300}, HTRIGHT},
        {{500, 0}, HTTOP},
        {{500, h - 1}, HTBOTTOM},
        {{0, 0}, HTTOPLEFT},
        {{w - 1, 0}, HTTOPRIGHT},
        {{0, h - 1}, HTBOTTOMLEFT},
        {{w - 20, h - 20}, HTBOTTOMRIGHT},
        {{w - 21, h - 20}, HTCAPTION},
        {{250, 10}, HTCAPTION},
        {{249, 10}, HTCLIENT},
        {{w - 181, 44}, HTCAPTION},
        {{w - 180, 10}, HTCLIENT},
        {{540, 45}, HTCAPTION},
        {{w - 141, 99}, HTCAPTION},
        {{539, 60}, HTCLIENT},
        {{200, h - 62}, HTCAPTION},
        {{199, h - 30}, HTCLIENT},
        {{500, 300}, HTCLIENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        // The side borders are seven pixels wide (x 6 is HTLEFT, x 7 is client), and the
        // bottom-right grip covers the last 20 pixels.
        EXPECT_EQ(MainHitTest(c.p, w, h), c.code);
    }
}

TEST(MainFormLogic, StatusLineRotatesEverySixTicks) {
    CStatusRotation rotation;
    EXPECT_EQ(rotation.Tick({}), "");
    // 512 * 1024 bytes per second prints as 512K/S and 3723 seconds as 01:02:03; 1.5 MiB per
    // second prints as 1.5M/S, and a remaining time of -1 prints as --:--:--.
    std::vector<StatusDownload> running = {{"甲", 512 * 1024, 3723, 0.5}, {"乙", 3 * 1024 * 1024 / 2, -1, 0.1}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rotation.Tick(running), "甲 当前速度: 512K/S 剩余时间: 01:02:03");
    EXPECT_EQ(rotation.Tick(running), "乙 当前速度: 1.5M/S 剩余时间: --:--:--");
    // The second download ends while it is shown: the rotation starts again at the first.
    for (int i = 0; i < 5; ++i)
        rotation.Tick(running);
    running.pop_back();
    EXPECT_EQ(rotation.Tick(running), "甲 当前速度: 512K/S 剩余时间: 01:02:03");
}

TEST(MainFormLogic, ClosePolicyAndRunningGames) {
    // Only "true", in any letter case, exits; empty or other text hides.
    EXPECT_EQ(ClosePolicy("True"), ECloseAction::kExit);
    EXPECT_EQ(ClosePolicy("true"), ECloseAction::kExit);
    EXPECT_EQ(ClosePolicy(""), ECloseAction::kHide);
    EXPECT_EQ(ClosePolicy("1"), ECloseAction::kHide);
    EXPECT_EQ(RunningGamesQuestion({}, {}), "");
    EXPECT_EQ(RunningGamesQuestion({"仙剑"}, {"修改器"}),
              "您当前以下游戏在运行:\r\n仙剑\r\n修改器\r\n\r\n退出将无法获得乐途坊积分\r\n是否退出乐途坊?");
}

TEST(MainFormLogic, NavigationItemFromAddress) {
    const std::vector<std::string> values = {"http://p/",          "http://p/pcgames/", "http://p/newgames.html",
                                             "http://p/netgames/", "http://w/",         "http://p/sgames/",
                                             "http://p/zt/",       "http://u"};
    // The result is not the value's position: the pcgames entry, second in the list, gives 0. An
    // address that starts with a value selects that value's item, and the home value is compared
    // without regard to case.
    EXPECT_EQ(NavigationItemFor("HTTP://P/", values), 6);
    EXPECT_EQ(NavigationItemFor("http://p/pcgames/12.html", values), 0);
    EXPECT_EQ(NavigationItemFor("http://p/newgames.html", values), 5);
    EXPECT_EQ(NavigationItemFor("http://p/zt/a", values), 4);
    EXPECT_EQ(NavigationItemFor("http://u/home", values), 6);
    EXPECT_EQ(NavigationItemFor("http://elsewhere/", values), -1);
}

} // namespace
} // namespace ld
