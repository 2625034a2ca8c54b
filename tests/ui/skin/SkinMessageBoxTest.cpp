// Skinned message boxes: line splitting, the size arithmetic and the countdown without a display,
// the measured layout and the painted icon and text in an in-memory image, and on a real display
// boxes answered with the mouse, Enter, Escape, the close button and an expiring countdown, and
// the check-box box returning its check state. With LDTEST_SCREENSHOT_DIR set, each box kind is
// saved there as a PNG.
#include "ui/skin/SkinMessageBox.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiTestPump.h"
#include "ui/skin/SkinResources.h"
#include "ui/skin/TestCanvas.h"

using ld::test::Xdotool;

namespace ld {
namespace {

using CCanvas = test::CTestCanvas;

using namespace std::chrono_literals;

// Each of "\r\n", a lone "\r" and a lone "\n" ends a line, and empty lines are dropped. For
// example "\na\rb\n\n" yields only "a" and "b", and "\r\n" alone yields no lines at all.
TEST(SkinMsgBoxText, LinesSplitAtEveryBreakWithoutEmptyLines) {
    struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"一行", {"一行"}},
        {"确定要删除安装包?\r\n删除安装包可以释放磁盘空间,不影响游戏运行.",
         {"确定要删除安装包?", "删除安装包可以释放磁盘空间,不影响游戏运行."}},
        {"a\r\n\r\nb", {"a", "b"}},
        {"\na\rb\n\n", {"a", "b"}},
        {"\r\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSkinMsgBox::SplitLines(c.text), c.lines) << c.text;
}

// Worked rows: the box is at least 280 wide, so a 100-wide line still gives 280, while a 300-wide
// line gives 380 = 300 + 40 + 40. Height is text height + 100 (16 → 116, none → 100). An icon adds
// 58 to the width and raises the height to at least 148. In that case a 16-high text is centred at
// 40 + (48 - 16) / 2 = 56, and three 20-high lines (60 ≥ 48) stay at 40.
TEST(SkinMsgBoxText, LayoutArithmetic) {
    struct {
        std::vector<CSize> lines;
        bool icon, two;
        int width, height, textLeft, textTop, okLeft;
    } cases[] = {
        {{{100, 16}}, false, false, 280, 116, 40, 40, 97}, // narrow text: content width 200
        {{{100, 16}}, true, false, 338, 148, 98, 56, 126}, // icon: 58 wider, at least 148 high, text centred
        {{{100, 16}}, false, true, 280, 116, 40, 40, 50},  // two buttons: OK at (280 - 180) / 2
        {{{300, 16}, {120, 16}}, false, false, 380, 132, 40, 40, 147},
        {{{100, 20}, {100, 20}, {100, 20}}, true, true, 338, 160, 98, 40, 79}, // text as high as the icon
        {{}, false, false, 280, 100, 40, 40, 97},
    };
    // One OK button sits at (width - 85) / 2, e.g. (280 - 85) / 2 = 97 or (338 - 85) / 2 = 126.
    // Two buttons start at (width - 180) / 2, e.g. 50 or 79.
    for (const auto& c : cases) {
        const CMsgBoxLayout l = CSkinMsgBox::ComputeLayout(c.lines, c.icon, c.two);
        SCOPED_TRACE(testing::Message() << c.lines.size() << " lines, icon " << c.icon << ", two " << c.two);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        // The text rectangle keeps a 40-pixel right margin but reaches the box's full height at
        // the bottom.
        EXPECT_EQ(l.textRect, (CRect{c.textLeft, c.textTop, c.width - 40, c.height}));
        EXPECT_EQ(l.okRect, MakeRect(c.okLeft, c.height - 40, 85, 27));
        // Cancel is checked in every case, even with one button: it always lies 95 right of the
        // two-button OK position (85 wide plus a 10 gap).
        EXPECT_EQ(l.cancelRect, MakeRect((c.width - 180) / 2 + 95, c.height - 40, 85, 27));
    }
}

// The caption is the button's label followed by the remaining count in brackets. Tick reports true
// only on the tick that reaches zero, so a start of 5 needs exactly five ticks.
TEST(SkinMsgBoxCountdown, CountsDownOnItsButtonAndEndsAtZero) {
    CMsgBoxCountdown countdown;
    countdown.Start(5, IDOK);
    std::vector<std::string> captions{countdown.Caption()};
    int ticks = 0;
    bool finished = false;
    // The cap of 10 ticks stops the loop if Tick never reports the end.
    while (!finished && ticks < 10) {
        finished = countdown.Tick();
        ++ticks;
        captions.push_back(countdown.Caption());
    }
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(captions, (std::vector<std::string>{"确定[5]", "确定[4]", "确定[3]", "确定[2]", "确定[1]", "确定[0]"}));
    EXPECT_EQ(countdown.Button(), IDOK);
    EXPECT_FALSE(countdown.IsRunning());
    EXPECT_FALSE(countdown.Tick()); // a finished countdown never finishes again

    // Start reuses a finished countdown. From 2, the first tick is false and the second finishes,
    // giving its button IDCANCEL.
    countdown.Start(2, IDCANCEL);
    EXPECT_EQ(countdown.Caption(), "取消[2]");
    EXPECT_FALSE(countdown.Tick());
    EXPECT_TRUE(countdown.Tick());
    EXPECT_EQ(countdown.Button(), IDCANCEL);

    // A count of zero never starts running.
    countdown.Start(0, IDOK);
    EXPECT_FALSE(countdown.IsRunning());
}

// A single line measures 280 wide and textHeight + 100 high. This line's textHeight then serves as
// the line pitch for the three-row check below.
TEST(SkinMsgBoxText, MeasuredBoxKeepsTheEmptyLineWhenDrawn) {
    CSkinMsgBox one;
    one.SetText("一行");
    const CMsgBoxLayout single = one.MeasureLayout();
    EXPECT_EQ(single.width, 280);
    EXPECT_GT(single.textHeight, 10);
    EXPECT_EQ(single.height, single.textHeight + 100);

    // Two lines with an empty one between them: measured as two lines, drawn as three.
    CSkinMsgBox box;
    box.SetText("第一行\r\n\r\n第三行");
    const CMsgBoxLayout layout = box.MeasureLayout();
    // The empty middle line is not measured, yet drawing places the third line a full line lower.
    // Measured height is therefore two lines, while ink appears in rows one and three.
    EXPECT_EQ(layout.textHeight, 2 * single.textHeight);
    CCanvas canvas(layout.width, layout.height);
    box.PaintFrame(canvas.Dc(), layout.width, layout.height);
    const int line = single.textHeight;
    EXPECT_GT(canvas.CountBright({40, 40, 140, 40 + line}), 5);
    // The middle band is inset 2 pixels at each edge so the antialiased edges of the neighbouring
    // lines are not counted.
    EXPECT_EQ(canvas.CountBright({40, 40 + line + 2, 140, 40 + 2 * line - 2}), 0);
    EXPECT_GT(canvas.CountBright({40, 40 + 2 * line, 140, 40 + 3 * line}), 5);
}

// The strip is 192 wide, four 48-pixel cells, and the greeting icon is read from the fourth cell
// at x = 3 * 48. The box with a one-line text takes the icon's minimum height of 148.
TEST(SkinMsgBoxText, IconIsBlendedAtItsPlace) {
    const CSkinDib* icons = CSkinShared::Dib(CSkinMsgBox::kIconImageId, true);
    ASSERT_NE(icons, nullptr);
    EXPECT_EQ(icons->Width(), 192);
    CSkinMsgBox box;
    box.SetText("重新安装完成");
    box.SetIcon(CSkinMsgBox::kIconGreeting);
    const CMsgBoxLayout layout = box.MeasureLayout();
    ASSERT_EQ(layout.height, 148);
    CCanvas canvas(layout.width, layout.height);
    box.PaintFrame(canvas.Dc(), layout.width, layout.height);
    int compared = 0;
    for (int y = 0; y < 48; y += 3) {
        for (int x = 0; x < 48; x += 3) {
            // Source pixels are sampled every 3 pixels. Only fully opaque ones are compared,
            // because partly transparent pixels blend with the background.
            const uint8_t* p = icons->Bits() + y * icons->Pitch() + (3 * 48 + x) * 4;
            if (p[3] != 255) continue;
            // The strip stores bytes as blue, green, red, alpha, hence the reversed order in RGB.
            EXPECT_EQ(canvas.At(40 + x, 40 + y), RGB(p[2], p[1], p[0])) << x << "," << y;
            ++compared;
        }
    }
    // Requiring more than 20 compared samples keeps the check from passing with nothing compared.
    EXPECT_GT(compared, 20);
    // The text starts at 98 = 40 + 58, beside the icon.
    EXPECT_GT(canvas.CountBright({98, 40, layout.width - 40, 108}), 5); // the text beside the icon
}

// Boxes on a real display, answered with xdotool from inside the modal run.

std::string ScreenPoint(const CWindow& window, int x, int y) {
    // Returns "x y" in screen coordinates, ready for an xdotool mousemove.
    const CPoint p = window.ClientToScreen({x, y});
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

// Uses the midpoint of the window rectangle directly as a screen point for xdotool.
std::string Centre(const CWindow& button) {
    const CRect r = button.GetWindowRect();
    return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
}

class SkinMsgBoxScreenTest : public test::CPointerTest {
protected:
    // Runs `action` once from the modal loop, after the box has been shown for a moment. The
    // screenshot of the box is saved first when LDTEST_SCREENSHOT_DIR names a folder.
    static void WhenShown(CSkinMsgBox& box, std::string shotName, std::function<void()> action) {
        // The driver lives on the heap because the timeout outlives this call. The destroy
        // callback of g_timeout_add_full deletes it once the source is removed.
        struct CDriver {
            CSkinMsgBox* box;
            std::string shotName;
            std::function<void()> action;
            int ticks = 0;
        };
        auto* driver = new CDriver{&box, std::move(shotName), std::move(action)};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<CDriver*>(data);
                // Every 50 ms it waits until the box is visible and four ticks have passed, so the
                // box is painted before the screenshot and the input.
                if (!d->box->IsVisible() || ++d->ticks < 4) return G_SOURCE_CONTINUE;
                SaveShot(*d->box, d->shotName);
                // Because the timeout is added before DoModal, the action runs inside the modal
                // loop.
                d->action();
                return G_SOURCE_REMOVE;
            },
            driver, [](gpointer data) { delete static_cast<CDriver*>(data); });
    }

    // Copies the screen area under the window from the root window, so anything overlapping the
    // box appears in the PNG too. An unnamed shot saves nothing.
    static void SaveShot(CWindow& window, const std::string& name) {
        const char* dir = std::getenv("LDTEST_SCREENSHOT_DIR");
        if (!dir || name.empty()) return;
        const CRect r = window.GetWindowRect();
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
        if (!shot) return;
        gdk_pixbuf_save(shot, (std::string(dir) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
};

// An icon of -1 means no icon. With the pointer inside the box at (60, 60), Return answers IDOK
// and Escape answers IDCANCEL, even when the box has one button.
TEST_F(SkinMsgBoxScreenTest, ButtonsEnterAndEscapeGiveTheirResults) {
    struct {
        const char* name;
        bool two;
        int icon;
        std::function<std::string(CSkinMsgBox&)> input; // xdotool arguments
        int result;
    } cases[] = {
        {"msgbox-ok", false, -1, [](CSkinMsgBox& b) { return "mousemove " + Centre(b.OkButton()) + " click 1"; }, IDOK},
        {"msgbox-two", true, 0, [](CSkinMsgBox& b) { return "mousemove " + Centre(b.CancelButton()) + " click 1"; },
         IDCANCEL},
        {"", true, 1, [](CSkinMsgBox& b) { return "mousemove " + ScreenPoint(b, 60, 60) + " key Return"; }, IDOK},
        {"", true, 2, [](CSkinMsgBox& b) { return "mousemove " + ScreenPoint(b, 60, 60) + " key Escape"; }, IDCANCEL},
        {"", false, -1, [](CSkinMsgBox& b) { return "mousemove " + ScreenPoint(b, 60, 60) + " key Escape"; }, IDCANCEL},
    };
    for (const auto& c : cases) {
        CSkinMsgBox box;
        box.SetCaption("乐途坊");
        box.SetText(c.two ? "确定要删除安装包?\r\n删除安装包可以释放磁盘空间,不影响游戏运行." : "请输入游戏名称！");
        box.SetTwoButtons(c.two);
        box.SetIcon(c.icon);
        WhenShown(box, c.name, [&] { Xdotool(c.input(box)); });
        EXPECT_EQ(box.DoModal(), c.result) << c.name << " icon " << c.icon;
        // DoModal destroys the box before it returns.
        EXPECT_FALSE(box.IsCreated());
    }
}

// Worked placement: the owner is at (100, 80) and 700 x 500, so the 280-wide box lands at x = 100
// + 210 = 310.
TEST_F(SkinMsgBoxScreenTest, BoxSizesItselfAndCentresOverItsParent) {
    CWindow owner;
    ASSERT_TRUE(owner.CreateTopLevel("主窗口", MakeRect(100, 80, 700, 500)));
    owner.SetBackgroundColour(RGB(21, 28, 35));
    owner.Show();
    ASSERT_TRUE(test::PumpUntil([&] { return owner.IsVisible(); }));
    CSkinMsgBox box(&owner);
    box.SetText("一行");
    box.SetTwoButtons(true);
    CRect rect, ok, cancel;
    bool cancelShown = false, ownerEnabled = true;
    WhenShown(box, "", [&] {
        rect = box.GetWindowRect();
        ok = box.OkButton().GetPlacement();
        cancel = box.CancelButton().GetPlacement();
        cancelShown = box.CancelButton().IsVisible();
        // The owner's enabled state is read during the modal run: it is disabled then and enabled
        // again once DoModal returns.
        ownerEnabled = owner.IsEnabled();
        box.EndDialog(IDOK);
    });
    EXPECT_EQ(box.DoModal(), IDOK);
    // The height is read after the run because it depends on the measured font.
    const int height = box.Layout().height;
    EXPECT_EQ(rect, MakeRect(100 + (700 - 280) / 2, 80 + (500 - height) / 2, 280, height));
    EXPECT_EQ(ok, MakeRect(50, height - 40, 85, 27));
    EXPECT_EQ(cancel, MakeRect(145, height - 40, 85, 27));
    EXPECT_TRUE(cancelShown);
    EXPECT_FALSE(ownerEnabled);
    EXPECT_TRUE(owner.IsEnabled());
}

// With three steps at 150 ms, the sampler should see at least three distinct captions, the first
// being the starting count. The third case counts on the hidden Cancel button of a one-button box
// and still ends with IDCANCEL.
TEST_F(SkinMsgBoxScreenTest, CountdownEndsTheBoxWithItsButtonUnlessClosedFirst) {
    struct {
        const char* name;
        bool two;
        int button;
        std::string firstCaption;
        int result;
    } cases[] = {
        {"msgbox-countdown", false, IDOK, "确定[3]", IDOK},
        {"", true, IDCANCEL, "取消[3]", IDCANCEL},
        {"", false, IDCANCEL, "取消[3]", IDCANCEL}, // counts on the hidden Cancel button
    };
    for (const auto& c : cases) {
        CSkinMsgBox box;
        box.SetText("重新安装完成");
        box.SetIcon(CSkinMsgBox::kIconGreeting);
        box.SetTwoButtons(c.two);
        box.SetCountdown(3, c.button);
        box.SetCountdownInterval(150);
        std::vector<std::string> captions;
        WhenShown(box, c.name, [&] {});
        // Each caption the counting button shows, sampled every 10 ms.
        struct CSampler {
            CSkinMsgBox* box;
            std::vector<std::string>* captions;
        } sampler{&box, &captions};
        const guint source = g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<CSampler*>(data);
                CImgButton& counting =
                    s->box->CountdownButton() == IDCANCEL ? s->box->CancelButton() : s->box->OkButton();
                // The button may not exist yet when the first samples fire. Only caption changes
                // are recorded, so repeated samples collapse into one entry.
                if (counting.IsCreated() && (s->captions->empty() || s->captions->back() != counting.Text())) {
                    s->captions->push_back(counting.Text());
                }
                return G_SOURCE_CONTINUE;
            },
            &sampler);
        EXPECT_EQ(box.DoModal(), c.result) << c.firstCaption;
        g_source_remove(source);
        ASSERT_FALSE(captions.empty());
        EXPECT_EQ(captions.front(), c.firstCaption);
        EXPECT_GE(captions.size(), 3u);
    }

    // The close button ends a counting box with IDCANCEL at once.
    CSkinMsgBox box;
    box.SetText("重新安装完成");
    box.SetCountdown(60, IDOK);
    WhenShown(box, "", [&] {
        // The click lands inside the close button's rectangle, computed from the client width.
        // Remaining staying at 60 shows the countdown did not advance.
        const CRect close = CSkinWnd::CloseButtonRect(box.GetClientRect().Width());
        Xdotool("mousemove " + ScreenPoint(box, close.left + 6, close.top + 8) + " click 1");
    });
    EXPECT_EQ(box.DoModal(), IDCANCEL);
    EXPECT_EQ(box.CountdownState().Remaining(), 60);
}

// The box starts checked and labels its buttons 是 and 否. The check state is returned separately
// from the answer, and the client area is 16 taller than the text layout to fit the check box.
TEST_F(SkinMsgBoxScreenTest, CheckBoxBoxReturnsTheCheckState) {
    struct {
        const char* name;
        bool untick;
        bool yes;
        int result;
        bool checked;
    } cases[] = {
        {"msgbox-check", false, true, IDOK, true},
        {"", true, true, IDOK, false},
        {"", true, false, IDCANCEL, false},
        {"", false, false, IDCANCEL, true},
    };
    for (const auto& c : cases) {
        CCheckButtonMsgBox box;
        std::string yesText, noText;
        int height = 0;
        CRect checkRect;
        WhenShown(box, c.name, [&] {
            yesText = box.OkButton().Text();
            noText = box.CancelButton().Text();
            height = box.GetClientRect().Height();
            checkRect = box.CheckBox().GetPlacement();
            std::string input;
            // The trailing space lets the button click be appended as a further xdotool command.
            if (c.untick) input = "mousemove " + Centre(box.CheckBox()) + " click 1 ";
            input += "mousemove " + Centre(c.yes ? box.OkButton() : box.CancelButton()) + " click 1";
            Xdotool(input);
        });
        EXPECT_EQ(box.DoModal(), c.result);
        EXPECT_EQ(box.IsChecked(), c.checked);
        EXPECT_EQ(yesText, "是");
        EXPECT_EQ(noText, "否");
        EXPECT_EQ(height, box.Layout().height + 16);
        EXPECT_EQ(checkRect, CCheckButtonMsgBox::CheckBoxRect(box.Layout().height));
    }
}

// Without a box object to watch, a fixed 400 ms timer sends the key. The point 10 above the
// work-area centre is expected to fall inside the centred box.
TEST_F(SkinMsgBoxScreenTest, ShowSkinMsgBoxAnswersWithItsFocusedOkButton) {
    // Without a parent the box is centred on the work area; Return there answers its focused OK button.
    g_timeout_add(
        400,
        [](gpointer) -> gboolean {
            const CRect work = GetWorkArea();
            const std::string point =
                std::to_string((work.left + work.right) / 2) + " " + std::to_string((work.top + work.bottom) / 2 - 10);
            Xdotool("mousemove " + point + " key Return");
            return G_SOURCE_REMOVE;
        },
        nullptr);
    EXPECT_EQ(ShowSkinMsgBox("输入的游戏路径文件不存在，请重新输入！", "乐途坊", false), IDOK);
}

} // namespace
} // namespace ld
