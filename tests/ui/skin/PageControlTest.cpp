// CPageControl: sheets are hidden child windows inside the borders, exactly one is shown after
// SetActivePage, out-of-range indices only hide, resizing moves every sheet, and the page
// control owns and destroys its sheets. Needs real (unshown) windows.
#include "ui/skin/PageControl.h"

#include <gtest/gtest.h>

namespace ld {
namespace {

class PageControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(m_top.CreateTopLevel("页面", MakeRect(0, 0, 520, 320)));
        ASSERT_TRUE(m_pages.Create(m_top, {2, 34, 497, 278}));
        m_pages.SetBorder(RGB(133, 133, 133));
    }
    std::vector<bool> Shown() const {
        std::vector<bool> out;
        for (int i = 0; i < m_pages.SheetCount(); ++i)
            out.push_back(m_pages.Sheet(i)->IsVisible());
        return out;
    }

    CWindow m_top;
    CPageControl m_pages;
};

TEST_F(PageControlTest, SheetsStartHiddenInsideTheBordersAndSwitchOneAtATime) {
    CTabSheet* first = m_pages.AddSheet();
    CTabSheet* second = m_pages.AddSheet();
    CTabSheet* third = m_pages.AddSheet();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(m_pages.SheetCount(), 3);
    EXPECT_EQ(first->PageControl(), &m_pages);
    EXPECT_STREQ(first->ClassName(), "TabSheet");
    EXPECT_STREQ(m_pages.ClassName(), "PageControl");
    EXPECT_EQ(first->GetPlacement(), (CRect{1, 1, 494, 243}));
    EXPECT_EQ(m_pages.ActivePage(), -1);
    EXPECT_EQ(Shown(), (std::vector<bool>{false, false, false}));

    struct Step {
        int index;
        std::vector<bool> shown;
        int active;
    } steps[] = {
        {1, {false, true, false}, 1},
        {1, {false, true, false}, 1}, // the same page again: nothing changes
        {0, {true, false, false}, 0},
        {7, {false, false, false}, 7}, // out of range: the old page is hidden, the index kept
        {2, {false, false, true}, 2},
        {-1, {false, false, false}, -1},
    };
    for (const Step& s : steps) {
        m_pages.SetActivePage(s.index);
        EXPECT_EQ(Shown(), s.shown) << s.index;
        EXPECT_EQ(m_pages.ActivePage(), s.active);
    }
    EXPECT_EQ(m_pages.Sheet(3), nullptr);
    EXPECT_EQ(m_pages.Sheet(-1), nullptr);
}

TEST_F(PageControlTest, ResizeMovesEverySheetAndSheetsDieWithTheControl) {
    m_pages.SetInnerBorder();
    CTabSheet* a = m_pages.AddSheet();
    CTabSheet* b = m_pages.AddSheet();
    EXPECT_EQ(a->GetPlacement(), (CRect{2, 2, 493, 242}));
    m_pages.MoveWindow(MakeRect(0, 0, 300, 200));
    EXPECT_EQ(a->GetPlacement(), (CRect{2, 2, 298, 198}));
    EXPECT_EQ(b->GetPlacement(), (CRect{2, 2, 298, 198}));
    const HWND sheetHandle = a->Handle();
    ASSERT_TRUE(IsWindow(sheetHandle));
    m_pages.Destroy();
    EXPECT_FALSE(IsWindow(sheetHandle));
}

TEST(PageControlNoWindowTest, AnUncreatedPageControlMakesNoSheets) {
    CPageControl pages;
    EXPECT_EQ(pages.AddSheet(), nullptr);
    EXPECT_EQ(pages.SheetCount(), 0);
    pages.SetActivePage(0); // no sheets: only the index is kept
    EXPECT_EQ(pages.ActivePage(), 0);
}

} // namespace
} // namespace ld
