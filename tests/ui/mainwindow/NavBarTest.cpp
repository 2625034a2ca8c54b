// The navigation bar on a display (Xvfb in CI): its place on the sheet, the items' looks under
// the mouse, clicks that navigate, the selection a completed address makes, and the search box
// driven by the keyboard.
#include "ui/mainwindow/NavBar.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/ServiceTable.h"
#include "platform/ui/UiTestPump.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

class CHostWindow : public CWindow {};

CPoint Centre(const CRect& rect) {
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

class NavBar : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        m_table = CServiceTable::Defaults("/data/");
        m_table["GameGzsearch"] = "http://127.0.0.1:9/gzsearch.php?q=";
        ASSERT_TRUE(m_host.CreateTopLevel("NavBarTest", MakeRect(40, 40, 800, 300)));
        ASSERT_TRUE(m_bar.Create(m_host, Hooks()));
    }
    void TearDown() override {
        m_bar.Destroy();
        m_host.Destroy();
    }

    CGameNavigateBar::Hooks Hooks() {
        return {[this](const std::string& url) { m_urls.push_back(url); },
                [this](const std::string& key) { return m_table.count(key) ? m_table[key] : std::string(); }};
    }
    LRESULT Mouse(uint32_t message, CPoint at) {
        return m_bar.WindowProc(message, message == WM_MOUSEMOVE ? 0 : MK_LBUTTON, MakeLParam(at.x, at.y));
    }
    void Click(CPoint at) {
        Mouse(WM_LBUTTONDOWN, at);
        Mouse(WM_LBUTTONUP, at);
    }
    std::vector<int> States() const {
        std::vector<int> states;
        for (int i = 0; i <= CGameNavigateBar::kSearchPosition; ++i)
            states.push_back(m_bar.ItemState(i));
        return states;
    }
    std::string SearchUrl(const std::string& query) const {
        return "http://127.0.0.1:9/search.php?typeid=1&q=" + query;
    }

    std::map<std::string, std::string> m_table;
    std::vector<std::string> m_urls;
    CHostWindow m_host;
    CGameNavigateBar m_bar;
};

TEST_F(NavBar, CoversTheSheetTopWithTheSearchEditInItsBoxAndFollowsResizes) {
    EXPECT_EQ(m_bar.GetPlacement(), (CRect{0, 0, 800, 30}));
    EXPECT_EQ(CGameNavigateBar::BrowserRect(m_host.GetClientRect()), (CRect{0, 30, 800, 300}));
    EXPECT_EQ(m_bar.SearchEditRect(), (CRect{585, 9, 740, 26}));
    EXPECT_EQ(m_bar.ItemRect(CGameNavigateBar::kSearchPosition), (CRect{745, 6, 762, 23}));
    EXPECT_EQ(m_bar.ItemRect(0), (CRect{20, 3, 92, 26}));   // home, 72x23 frames
    EXPECT_EQ(m_bar.ItemRect(6), (CRect{572, 3, 644, 26})); // topics
    EXPECT_EQ(m_bar.SearchText(), CGameNavigateBar::kSearchPrompt);
    // Home is selected at start and nothing was opened for it.
    EXPECT_EQ(m_bar.SelectedIndex(), 6);
    EXPECT_EQ(States(), (std::vector<int>{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(m_urls.empty());

    m_host.Show();
    m_bar.MoveWindow(CGameNavigateBar::BarRect(MakeRect(0, 0, 1000, 300)));
    EXPECT_EQ(m_bar.SearchEditRect(), (CRect{785, 9, 940, 26}));
    EXPECT_EQ(m_bar.ItemRect(CGameNavigateBar::kSearchPosition).left, 945);
    GtkWidget* edit = m_bar.SearchEdit();
    ASSERT_TRUE(PumpUntil([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(edit, &a);
        return a.x == 785 && a.y == 9 && a.width == 155;
    }));
}

TEST_F(NavBar, HoverFollowsThePointerButNeverTakesTheSelectedLook) {
    const CPoint pcGames = Centre(m_bar.ItemRect(1)), home = Centre(m_bar.ItemRect(0));
    const CPoint button = Centre(m_bar.ItemRect(CGameNavigateBar::kSearchPosition));
    struct Step {
        CPoint at;
        std::vector<int> states;
    };
    const Step steps[] = {
        {pcGames, {2, 1, 0, 0, 0, 0, 0, 0}},
        {home, {2, 0, 0, 0, 0, 0, 0, 0}}, // the selected item keeps its look
        {button, {2, 0, 0, 0, 0, 0, 0, 1}},
        {{400, 28}, {2, 0, 0, 0, 0, 0, 0, 0}}, // between and below the items
    };
    for (const Step& step : steps) {
        Mouse(WM_MOUSEMOVE, step.at);
        EXPECT_EQ(States(), step.states) << step.at.x << "," << step.at.y;
    }
    Mouse(WM_MOUSEMOVE, pcGames);
    m_bar.WindowProc(WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(States(), (std::vector<int>{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(m_urls.empty());
}

TEST_F(NavBar, ClickingAnItemOpensItsSectionAndSelectsIt) {
    // Left to right: home, PC games, online games, web games, small games, new games, topics.
    const char* keys[kNavSectionCount] = {"url_homepage", "url_pcGame",  "url_netGame",    "url_webGame",
                                          "url_sGame",    "url_newGame", "url_specialGame"};
    const int selectIndexes[kNavSectionCount] = {6, 0, 1, 2, 3, 5, 4};
    for (int position : {1, 6, 3, 0, 5, 2, 4}) {
        m_urls.clear();
        Click(Centre(m_bar.ItemRect(position)));
        EXPECT_EQ(m_urls, std::vector<std::string>{m_table[keys[position]]}) << position;
        EXPECT_EQ(m_bar.SelectedIndex(), selectIndexes[position]);
        for (int i = 0; i < kNavSectionCount; ++i)
            EXPECT_EQ(m_bar.ItemState(i), i == position ? 2 : 0) << position << " " << i;
    }
    // The selected item again opens its page again.
    m_urls.clear();
    Click(Centre(m_bar.ItemRect(4)));
    Click(Centre(m_bar.ItemRect(4)));
    EXPECT_EQ(m_urls, (std::vector<std::string>{m_table["url_sGame"], m_table["url_sGame"]}));
    // Clicks beside the items open nothing and keep the selection.
    m_urls.clear();
    Click({100, 15}); // the gap between home and PC games
    Click({700, 28});
    EXPECT_TRUE(m_urls.empty());
    EXPECT_EQ(m_bar.SelectedIndex(), 3);
}

TEST_F(NavBar, SearchButtonSearchesTheEditTextAndKeepsTheSelection) {
    m_bar.SelectItem(1, false);
    ASSERT_TRUE(m_urls.empty());
    struct Case {
        std::string text;
        std::string query;
    };
    const Case cases[] = {
        {"星砂 农场", "%E6%98%9F%E7%A0%82%20%E5%86%9C%E5%9C%BA"},
        {"a&b#c", "a%26b%23c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        m_urls.clear();
        m_bar.SetSearchText(c.text);
        Click(Centre(m_bar.ItemRect(CGameNavigateBar::kSearchPosition)));
        EXPECT_EQ(m_urls, std::vector<std::string>{SearchUrl(c.query)}) << c.text;
        EXPECT_EQ(m_bar.SelectedIndex(), 1);
        EXPECT_EQ(m_bar.ItemState(CGameNavigateBar::kSearchPosition), 0);
    }
    // The edit takes 24 characters, counted as characters, not bytes.
    m_bar.SetSearchText(std::string(30, 'x'));
    EXPECT_EQ(m_bar.SearchText(), std::string(24, 'x'));
    std::string chinese;
    for (int i = 0; i < 30; ++i)
        chinese += "游";
    m_bar.SetSearchText(chinese);
    EXPECT_EQ(m_bar.SearchText().size(), 24u * 3);
}

TEST_F(NavBar, CompletedAddressesSelectWithoutNavigating) {
    struct Case {
        std::string key;
        std::string suffix;
        int index; // -1: the selection stays
    };
    const Case cases[] = {
        {"url_pcGame", "1003.html", 0},          {"url_webGame", "", 2}, {"url_specialGame", "", 4},
        {"url_homepage", "games/1001.html", -1}, {"url_newGame", "", 5}, {"url_homepage", "", 6},
    };
    int expected = m_bar.SelectedIndex();
    for (const Case& c : cases) {
        EXPECT_EQ(m_bar.SelectForAddress(m_table[c.key] + c.suffix), c.index >= 0) << c.key << c.suffix;
        if (c.index >= 0) expected = c.index;
        EXPECT_EQ(m_bar.SelectedIndex(), expected) << c.key << c.suffix;
    }
    EXPECT_TRUE(m_urls.empty());
}

TEST_F(NavBar, WithoutAMainWindowNothingIsSelectedOrOpened) {
    CGameNavigateBar lone;
    ASSERT_TRUE(lone.Create(m_host, {}));
    lone.SelectItem(0, true);
    lone.SelectItem(0, false);
    lone.Search();
    EXPECT_EQ(lone.SelectedIndex(), 6);
    lone.Destroy();
}

TEST_F(NavBar, PaintingShowsTheSelectionMove) {
    const CRect home = m_bar.ItemRect(0), pcGames = m_bar.ItemRect(1), topics = m_bar.ItemRect(6);
    test::CTestCanvas before(800, 30);
    m_bar.Paint(before.Dc());
    m_bar.SelectItem(0, false);
    test::CTestCanvas after(800, 30);
    m_bar.Paint(after.Dc());
    auto differing = [&](const CRect& rect) {
        int count = 0;
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                count += before.At(x, y) != after.At(x, y);
        return count;
    };
    EXPECT_GT(differing(home), 50);
    EXPECT_GT(differing(pcGames), 50);
    EXPECT_EQ(differing(topics), 0);
    EXPECT_EQ(differing(MakeRect(0, 0, 800, 3)), 0);
    // The strip's fill shows at the bottom row between the items, never the canvas's transparency.
    EXPECT_NE(after.At(100, 29), RGB(0, 0, 0));
}

// The edit is made after the window first shows; a click that comes before it makes it at once
// and gives it the focus, as a click on the edit would.
TEST_F(NavBar, AClickInTheBoxBeforeTheEditIsMadeMakesItAndFocusesIt) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
    test::CXPointerLock pointer;
    m_host.MoveWindow(MakeRect(240, 620, 800, 300));
    m_host.Show();
    m_host.BringToTop();
    ASSERT_TRUE(PumpUntil([&] { return gdk_window_is_viewable(gtk_widget_get_window(m_bar.Widget())); }));
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(m_bar.SearchText(), CGameNavigateBar::kSearchPrompt);
    const CPoint edit = m_host.ClientToScreen(Centre(m_bar.SearchEditRect()));
    ASSERT_NO_FATAL_FAILURE(
        test::Xdotool("mousemove --sync " + std::to_string(edit.x) + " " + std::to_string(edit.y) + " click 1"));
    ASSERT_TRUE(PumpUntil([&] { return m_bar.SearchText().empty(); }, 10s)) << m_bar.SearchText();
    EXPECT_TRUE(gtk_widget_has_focus(m_bar.SearchEdit()));
    EXPECT_TRUE(m_urls.empty()) << "the click belongs to the box, not to the item at the same spot";
}

TEST_F(NavBar, TypingInTheSearchBoxAndEnterSearches) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
    test::CXPointerLock pointer;
    // Away from where the other cases show their windows, which may run at the same time, and on
    // top of whatever else is on the display.
    m_host.MoveWindow(MakeRect(240, 620, 800, 300));
    m_host.Show();
    m_host.BringToTop();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(m_bar.SearchEdit()); }));
    ASSERT_TRUE(PumpUntil([&] { return gdk_window_is_viewable(gtk_widget_get_window(m_bar.SearchEdit())); }));
    // The server has mapped the window before the pointer goes there.
    gdk_display_sync(gdk_display_get_default());
    // A click into the box gives it the focus, which clears the prompt.
    const CPoint edit = m_host.ClientToScreen(Centre(m_bar.SearchEditRect()));
    ASSERT_NO_FATAL_FAILURE(
        test::Xdotool("mousemove --sync " + std::to_string(edit.x) + " " + std::to_string(edit.y) + " click 1"));
    ASSERT_TRUE(PumpUntil([&] { return m_bar.SearchText().empty(); }, 10s)) << m_bar.SearchText();
    // Typed Chinese does not survive xdotool's keymap juggling; the button test covers it.
    ASSERT_NO_FATAL_FAILURE(test::Xdotool("type --delay 20 'red fox&co'"));
    ASSERT_TRUE(PumpUntil([&] { return m_bar.SearchText() == "red fox&co"; }, 10s)) << m_bar.SearchText();
    ASSERT_NO_FATAL_FAILURE(test::Xdotool("key Return"));
    ASSERT_TRUE(PumpUntil([&] { return !m_urls.empty(); }, 10s));
    // Only the search: the click into the box is the box's own and never a click on the item
    // that lies at the same spot of the bar.
    EXPECT_EQ(m_urls, std::vector<std::string>{SearchUrl("red%20fox%26co")});
    EXPECT_EQ(m_bar.SelectedIndex(), 6);
}

} // namespace
} // namespace ld
