// The level bar: its progress fill and badge painted into an image, the level from a level
// reply of ldplatform's user service and from message 1170, and its hover popup on a display.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "account/StatService.h"
#include "platform/ui/UiTestPump.h"
#include "tools/PlatformFixture.h"
#include "ui/mainwindow/LevelProcess.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

// The background differs from the fill colour, so a pixel counts as fill only where the bar
// painted it, and CountNot sees anything painted at all.
constexpr COLORREF kCanvas = RGB(1, 2, 3);
constexpr int kWidth = 160;
constexpr int kHeight = 16;

// The fill's width as painted: fill-coloured pixels along the fill's middle row.
int PaintedFill(CLevelProcess& bar) {
    // Each call paints onto a fresh canvas, so nothing from an earlier paint is left in the count.
    test::CTestCanvas canvas(kWidth, kHeight, kCanvas);
    bar.PaintTo(canvas.Dc(), kWidth, kHeight);
    // The 99% rect is used only for its top and bottom, which give the fill's middle row; if they
    // were 4 and 12, the row scanned would be 8.
    const CRect full = CLevelProcess::ProgressRect(kWidth, kHeight, 99);
    const int row = (full.top + full.bottom) / 2;
    int width = 0;
    // The whole row is scanned, not just the fill's rect, so the count also includes any other
    // fill-coloured pixel on that row.
    for (int x = 0; x < kWidth; ++x)
        width += canvas.At(x, row) == CLevelProcess::kFillColour;
    return width;
}

// The expected width is percent times the inner width over 100, with integer division. If inner
// were 150, then 1% gives 1, 50% gives 75 and 99% gives 148 (14850/100), and 0% paints nothing.
TEST(LevelProcess, FillIsThePercentOfTheBarWithoutItsCaps) {
    const CRect bar = CLevelProcess::BarRect(kWidth, kHeight);
    const int inner = (bar.right - bar.left) - 2 * CLevelProcess::kCapWidth;
    const struct {
        int percent;
        int width;
    } cases[] = {{0, 0}, {1, inner / 100}, {50, 50 * inner / 100}, {99, 99 * inner / 100}};
    CLevelProcess control;
    for (const auto& c : cases) {
        CUserLevel level;
        level.level = level.shownLevel = 3;
        level.percent = c.percent;
        control.SetLevel(level);
        // Whatever the percent, the fill starts just past the left cap.
        EXPECT_EQ(CLevelProcess::ProgressRect(kWidth, kHeight, c.percent).left, bar.left + CLevelProcess::kCapWidth);
        EXPECT_EQ(PaintedFill(control), c.width) << c.percent << "%";
    }
}

TEST(LevelProcess, BadgeFollowsTheShownLevelAndNobodySignedInHasNone) {
    // Paints one bar at the given shown level. It returns the badge strip's pixels as text, so two
    // badges can be compared exactly, and the number of pixels painted in the strip.
    auto badge = [](int shown) {
        CLevelProcess control;
        CUserLevel level;
        level.level = level.shownLevel = shown;
        control.SetLevel(level);
        test::CTestCanvas canvas(kWidth, kHeight, kCanvas);
        control.PaintTo(canvas.Dc(), kWidth, kHeight);
        std::string pixels;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < CLevelProcess::kBadgeWidth; ++x)
                pixels += std::to_string(canvas.At(x, y)) + ",";
        return std::make_pair(pixels, canvas.CountNot(MakeRect(0, 0, CLevelProcess::kBadgeWidth, kHeight), kCanvas));
    };
    EXPECT_EQ(badge(0).second, 0) << "level 0 draws no badge";
    EXPECT_GT(badge(1).second, 0);
    EXPECT_NE(badge(2).first, badge(3).first) << "each level its own badge";
    // Levels past 31 reuse the last badge, so 31 and 40 paint the same pixels.
    EXPECT_EQ(badge(31).first, badge(40).first) << "the strip ends at level 31";
}

// The bar shows what ldplatform's user service answers for a signed-in demo user, carried to the
// window by message 1170.
class LevelProcessPlatform : public LdplatformTest {};

// Signs the demo user in, fetches that user's level reply with the auth code and carries it to the
// control as message 1170.
TEST_F(LevelProcessPlatform, ShowsLevelExperienceAndRankFromALevelReply) {
    Start();
    httplib::Client user("127.0.0.1", m_ports["user"]);
    auto login = user.Post("/uapi/login", "username=demo&password=demo", "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    const std::string cookie = login->get_header_value("Set-Cookie");
    // The code is taken from between the first '=' and the first ';' of Set-Cookie, so "k=abc;
    // Path=/" gives "abc".
    const std::string code = cookie.substr(cookie.find('=') + 1, cookie.find(';') - cookie.find('=') - 1);
    auto reply = user.Get(("/api/ldclient/getUserRankPer?authcode=" + code).c_str());
    ASSERT_TRUE(reply && reply->status == 200);
    CUserLevel level;
    ASSERT_TRUE(level.ApplyAnswer(reply->body)) << reply->body;

    CLevelProcess control;
    EXPECT_EQ(control.HoverText(), "亲，您还没有登录 ");
    // A message with another id is refused and leaves the level as it was.
    EXPECT_FALSE(control.OnLevelMessage(CAppMessage{kMsgLevelChanged + 1, 0, 0, "1 1 1 1 1"}));
    ASSERT_TRUE(control.OnLevelMessage(LevelMessage(level)));
    control.SetSignedIn(true);
    EXPECT_EQ(control.Level(), level);
    EXPECT_EQ(control.Level().shownLevel, 2) << "the demo user starts at level 2";
    // Once signed in, the hover shows the reply's experience and the rank 3 the platform gives the
    // demo user.
    EXPECT_EQ(control.HoverText(), "当前经验:" + std::to_string(level.experience) + " 玩家排名:3");
    // The painted fill is as wide as the progress rect for the reply's percent.
    EXPECT_EQ(PaintedFill(control), CLevelProcess::ProgressRect(kWidth, kHeight, level.percent).right -
                                        CLevelProcess::ProgressRect(kWidth, kHeight, level.percent).left);

    // "per" 100 moves the badge on and empties the bar.
    CUserLevel next = level;
    // With lv 2 and per 100, the shown level becomes 3 and the fill starts again at zero.
    ASSERT_TRUE(next.ApplyAnswer(R"({"lv":"2","per":"100","empiric":"151","order":"3"})"));
    control.OnLevelMessage(LevelMessage(next));
    EXPECT_EQ(control.Level().shownLevel, 3);
    EXPECT_EQ(PaintedFill(control), 0);
}

TEST(LevelProcessWindow, HoverPopupShowsTheTextBelowTheBarWhileThePointerIsOver) {
    if (!UiInit()) GTEST_SKIP() << "no display";
    CWindow parent;
    ASSERT_TRUE(parent.CreateTopLevel("parent", MakeRect(200, 200, 400, 100)));
    CLevelProcess control;
    ASSERT_TRUE(control.Create(parent, CLevelProcess::DefaultRect()));
    parent.Show(true);
    // The hover text below shows 1234 as the experience and 17 as the rank.
    CUserLevel level{5, 5, 40, 1234, 17};
    control.SetLevel(level);
    control.SetSignedIn(true);

    // The point (60, 8) lies inside the bar's default rect, so the move opens the popup.
    control.Send(WM_MOUSEMOVE, 0, MakeLParam(60, 8));
    ASSERT_TRUE(control.IsHoverShown());
    const CRect bar = control.GetWindowRect();
    const CRect hover = control.HoverWindow()->GetWindowRect();
    // Both rects are window rects, so the popup's top lies at or below the bar's bottom on screen.
    EXPECT_GE(hover.top, bar.bottom) << "below the bar";
    EXPECT_EQ(control.HoverText(), "当前经验:1234 玩家排名:17");

    // Signed out while shown: the popup says so at once.
    control.SetSignedIn(false);
    EXPECT_EQ(control.HoverText(), "亲，您还没有登录 ");
    // Leaving the bar hides the popup again.
    control.Send(WM_MOUSELEAVE);
    EXPECT_FALSE(control.IsHoverShown());
}

} // namespace
} // namespace ld
