// The runtime-component dialog: one ticked check box per known component, the window sized to
// them, "确定" handing back the ticked ids in list order, and closing declining them all.
#include "ui/mainwindow/SelectCompDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "install/CompManager.h"
#include "platform/ui/UiTestPump.h"
#include "support/TempDir.h"
#include "tasks/InitTaskThread.h"
#include "ui/mainwindow/DialogDriver.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

// Three components in the order 3, 1000005, 7; the tests only look at their ids and names through
// CompNamesOf, so the registry fields are not checked here.
const char* const kList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Components version=\"3\">\r\n"
                          "<Component ID=\"3\" Name=\"DirectX 9.0c\" KEY=\"HKLM\" SubKey=\"D\" VName=\"V\" "
                          "Type=\"REG_SZ\" Value=\"9\"/>\r\n"
                          "<Component ID=\"1000005\" Name=\"VC++ 2008 运行库\" KEY=\"HKLM\" SubKey=\"V\" VName=\"I\" "
                          "Type=\"REG_DWORD\" Value=\"1\"/>\r\n"
                          "<Component ID=\"7\" Name=\"Flash 播放器\" KEY=\"HKLM\" SubKey=\"F\" VName=\"I\" "
                          "Type=\"REG_DWORD\" Value=\"1\"/>\r\n"
                          "</Components>\r\n";

// Each test writes the list into its own temporary folder and loads a CCompLib from it, and is
// skipped when no display is available.
class SelectCompDlg : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        // The file must exist before Load runs, because the environment's compInfoPath points at
        // it.
        ldtest::WriteFile(m_dir / "CompInfo.dat", kList);
        CCompLibEnv env;
        env.compInfoPath = m_dir / "CompInfo.dat";
        m_lib = std::make_unique<CCompLib>(env);
        ASSERT_TRUE(m_lib->Load());
    }

    ldtest::CTempDir m_dir;
    std::unique_ptr<CCompLib> m_lib;
};

TEST_F(SelectCompDlg, OffersTheKnownComponentsTickedAndSizedToThem) {
    // 99 is not in the list and 0 never is: neither gets a row.
    CSelectCompDlg dialog(CSelectCompDlg::Choices({1000005, 99, 3, 0}, CompNamesOf(*m_lib)));
    ASSERT_TRUE(dialog.Create());
    // Rows follow the order of the ids passed in, not the list's order: 1000005 comes before 3,
    // and the unknown ids 99 and 0 are dropped, which leaves two rows.
    ASSERT_EQ(dialog.Offered().size(), 2u);
    EXPECT_EQ(dialog.Offered()[0].name, "VC++ 2008 运行库");
    EXPECT_EQ(dialog.Offered()[1].name, "DirectX 9.0c");
    EXPECT_EQ(dialog.Caption(), "安装必备组件");
    EXPECT_EQ(dialog.GetClientRect().Width(), 300);
    EXPECT_EQ(dialog.GetClientRect().Height(), 195);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(dialog.CheckBoxAt(i).IsChecked());
        EXPECT_EQ(dialog.CheckBoxAt(i).Text(), dialog.Offered()[i].name);
        EXPECT_EQ(dialog.CheckBoxAt(i).GetPlacement().left, 40);
        // Rows start at y 85 and are 25 pixels apart, so row 0 is at 85 and row 1 is at 110.
        EXPECT_EQ(dialog.CheckBoxAt(i).GetPlacement().top, 85 + 25 * static_cast<int>(i));
    }
    EXPECT_EQ(dialog.OkButton().GetPlacement().left, 96);
    // The button sits 20 pixels below the slot after the last row: 85 + 2 * 25 + 20 = 155.
    EXPECT_EQ(dialog.OkButton().GetPlacement().top, 85 + 2 * 25 + 20);
    EXPECT_EQ(dialog.OkButton().Text(), "确定");

    // The explanation wraps inside 25-pixel margins onto more than one line, starting at y 50.
    test::CTestCanvas canvas(300, 195);
    dialog.PaintFrame(canvas.Dc(), 300, 195);
    // Counts the pixels in a rectangle whose smallest colour channel is above 140; these are taken
    // as the explanation's text.
    auto textIn = [&](const CRect& r) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += std::min({GetRValue(canvas.At(x, y)), GetGValue(canvas.At(x, y)), GetBValue(canvas.At(x, y))}) >
                     140;
        return n;
    };
    // Both bands below y 50 hold text, which shows the explanation wraps onto a second line. The
    // band above y 50 and the two side margins stay empty.
    EXPECT_GT(textIn({25, 50, 275, 63}), 20);
    EXPECT_GT(textIn({25, 64, 275, 80}), 20);
    EXPECT_EQ(textIn({25, 40, 275, 49}), 0);
    EXPECT_EQ(textIn({2, 50, 24, 80}), 0);
    EXPECT_EQ(textIn({276, 50, 298, 80}), 0);
    dialog.Destroy();
}

// Check boxes follow the ids given to SelectComponents (3, 1000005, 7), so unticking index 1 drops
// 1000005. Escape gives nullopt even after unticking, while OK with every box unticked gives an
// empty vector.
TEST_F(SelectCompDlg, HandsBackTheTickedIdsOrNothingWhenClosed) {
    const struct {
        std::vector<size_t> untick;
        bool close;
        std::optional<std::vector<uint32_t>> chosen;
    } cases[] = {
        {{}, false, std::vector<uint32_t>{3, 1000005, 7}},
        {{1}, false, std::vector<uint32_t>{3, 7}},
        {{0, 2}, false, std::vector<uint32_t>{1000005}},
        {{0, 1, 2}, false, std::vector<uint32_t>{}},
        {{1}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<std::vector<uint32_t>> chosen;
        // The first step waits for a CSelectCompDlg made after driver.From(). The second step
        // unticks the boxes and then closes the dialog, while SelectComponents below blocks on it.
        test::CDialogDriver driver({
            [&] { return !test::WindowsSince<CSelectCompDlg>(driver.From()).empty(); },
            [&] {
                CSelectCompDlg& dialog = *test::WindowsSince<CSelectCompDlg>(driver.From()).front();
                // Returning false before the dialog shows keeps the step pending, so no click goes
                // to a hidden window.
                if (!dialog.IsVisible()) return false;
                for (size_t i : c.untick)
                    dialog.CheckBoxAt(i).Click();
                if (c.close)
                    PostMessage(dialog.Handle(), WM_KEYDOWN, VK_ESCAPE, 1);
                else
                    dialog.OkButton().Click();
                return true;
            },
        });
        chosen = SelectComponents(nullptr, {3, 1000005, 7}, CompNamesOf(*m_lib));
        EXPECT_FALSE(driver.TimedOut());
        EXPECT_EQ(chosen, c.chosen) << c.untick.size() << c.close;
    }
}

TEST_F(SelectCompDlg, NothingKnownOrUnreadableAsksNothing) {
    // Marks the window handles from here on, so WindowsSince can show that neither call opened any
    // dialog.
    const HWND from = test::NextWindowHandle();
    EXPECT_EQ(SelectComponents(nullptr, {99, 0}, CompNamesOf(*m_lib)), std::nullopt);
    // A payload that does not decode as a component notice opens nothing and yields nullopt.
    EXPECT_EQ(SelectComponentsOf(nullptr, CAppMessage{kMsgGameComponents, 1, 0, "not a notice"}, CompNamesOf(*m_lib)),
              std::nullopt);
    EXPECT_TRUE(test::WindowsSince<CSkinDialog>(from).empty());
}

// The notice lists 7, 99 and 3. The unknown 99 is dropped, and the two rows keep the notice's
// order: Flash before DirectX. Clicking OK returns both ids.
TEST_F(SelectCompDlg, OffersWhatATaskPostsInItsMessage) {
    ComponentNotice notice;
    notice.gameId = 12;
    notice.compIds = {7, 99, 3};
    notice.hardware = {{"CPU", "双核 2.0GHz"}};
    const CAppMessage message{kMsgGameComponents, 5, 0, EncodeComponentNotice(notice)};
    std::vector<std::string> offered;
    test::CDialogDriver driver({
        [&] { return !test::WindowsSince<CSelectCompDlg>(driver.From()).empty(); },
        [&] {
            CSelectCompDlg& dialog = *test::WindowsSince<CSelectCompDlg>(driver.From()).front();
            for (const CCompChoice& choice : dialog.Offered())
                offered.push_back(choice.name);
            dialog.OkButton().Click();
            return true;
        },
    });
    EXPECT_EQ(SelectComponentsOf(nullptr, message, CompNamesOf(*m_lib)), (std::vector<uint32_t>{7, 3}));
    EXPECT_FALSE(driver.TimedOut());
    EXPECT_EQ(offered, (std::vector<std::string>{"Flash 播放器", "DirectX 9.0c"}));
}

} // namespace
} // namespace ld
