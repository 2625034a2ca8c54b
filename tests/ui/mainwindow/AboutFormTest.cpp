// The about form: its lines painted on the form, centred over its parent, and the three ways it
// closes.
#include "ui/mainwindow/AboutForm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/Config.h"
#include "platform/Paths.h"
#include "platform/ui/UiTestPump.h"
#include "ui/mainwindow/DialogDriver.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

// Pixels of `rect` in `canvas` bright enough to be text on the dark form.
int CountText(test::CTestCanvas& canvas, const CRect& rect) {
    int count = 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            const COLORREF c = canvas.At(x, y);
            count += std::min({GetRValue(c), GetGValue(c), GetBValue(c)}) > 140 ? 1 : 0;
        }
    return count;
}

class AboutForm : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(m_main.CreateTopLevel("乐途坊", MakeRect(200, 150, 800, 500)));
        m_main.Show();
    }

    CWindow m_main;
};

TEST_F(AboutForm, ClosesByItsButtonTheCloseButtonAndEscape) {
    const struct {
        const char* how;
        std::function<void(CAboutForm&)> act;
        int result;
    } cases[] = {
        {"确定", [](CAboutForm& form) { form.OkButton().Click(); }, IDOK},
        {"close", [](CAboutForm& form) { form.CloseButton().Click(); }, IDCANCEL},
        {"Escape", [](CAboutForm& form) { PostMessage(form.Handle(), WM_KEYDOWN, VK_ESCAPE, 1); }, IDCANCEL},
    };
    for (const auto& c : cases) {
        CAboutForm form(&m_main);
        ASSERT_TRUE(form.Create());
        test::CDialogDriver driver({[&] {
            if (!form.IsVisible()) return false;
            c.act(form);
            return true;
        }});
        EXPECT_EQ(form.DoModal(), c.result) << c.how;
        EXPECT_FALSE(driver.TimedOut()) << c.how;
    }
}

TEST_F(AboutForm, PaintsTitleVersionAndCopyrightCentredOverItsParent) {
    CAboutForm form(&m_main);
    ASSERT_TRUE(form.Create());
    EXPECT_EQ(form.CaptionLabel().Text(), "关于");
    const CRect placed = form.GetWindowRect();
    const CRect main = m_main.GetWindowRect();
    EXPECT_EQ(placed.Width(), CAboutForm::kWidth);
    EXPECT_EQ(placed.Height(), CAboutForm::kHeight);
    // Centred: the margins on either side differ by the odd pixel at most.
    EXPECT_LE(std::abs((placed.left - main.left) - (main.right - placed.right)), 1);
    EXPECT_LE(std::abs((placed.top - main.top) - (main.bottom - placed.bottom)), 1);

    test::CTestCanvas canvas(CAboutForm::kWidth, CAboutForm::kHeight);
    form.PaintForm(canvas.Dc(), form.GetClientRect());
    EXPECT_GT(CountText(canvas, CAboutForm::TitleRect()), 50);
    EXPECT_GT(CountText(canvas, CAboutForm::VersionRect()), 20);
    EXPECT_GT(CountText(canvas, CAboutForm::CopyrightRect()), 20);
    // The lines are centred: nothing of them in the outer 40 pixels of either side.
    for (const CRect& line : {CAboutForm::VersionRect(), CAboutForm::CopyrightRect()}) {
        EXPECT_EQ(CountText(canvas, {2, line.top, 40, line.bottom}), 0);
        EXPECT_EQ(CountText(canvas, {CAboutForm::kWidth - 40, line.top, CAboutForm::kWidth - 2, line.bottom}), 0);
    }
    const CRect ok = form.OkButton().GetPlacement();
    EXPECT_EQ(ok.left + ok.Width() / 2, CAboutForm::kWidth / 2 - 1);
    EXPECT_GT(ok.top, CAboutForm::CopyrightRect().bottom);
    EXPECT_LE(ok.bottom, CAboutForm::kHeight);
    form.Destroy();
}

// The version line is the program's one version: as wide as its text measures (a line that said
// another version would be wider or narrower), and the same text the main window and the updater
// check use.
TEST_F(AboutForm, ShowsTheProgramsOneVersion) {
    EXPECT_EQ(SoftwareVersionText(), "软件版本: v" + ProgramVersionName());
    const CSpawnRequest check = UpdaterCheckRequest(CConfig::Instance().Get("AppVer"));
    EXPECT_EQ(check.program, ProgramDir() + "Update.exe");
    EXPECT_EQ(check.args, (std::vector<std::string>{"/Check", ProgramVersionText()}));

    CAboutForm form(&m_main);
    ASSERT_TRUE(form.Create());
    test::CTestCanvas canvas(CAboutForm::kWidth, CAboutForm::kHeight);
    form.PaintForm(canvas.Dc(), form.GetClientRect());
    const CRect line = CAboutForm::VersionRect();
    int first = line.right, last = line.left - 1;
    for (int x = line.left; x < line.right; ++x) {
        if (CountText(canvas, {x, line.top, x + 1, line.bottom}) == 0) continue;
        first = std::min(first, x);
        last = std::max(last, x);
    }
    const int width = canvas.Dc().MeasureText(SoftwareVersionText(), DefaultUiFont()).cx;
    EXPECT_NEAR(last - first + 1, width, 3);
    form.Destroy();
}

} // namespace
} // namespace ld
