// The drop-down geometry and its scrolling, as tables: where the background, the entries and the
// scroll controls sit, and what a run of clicks on "▲" and "▼" shows.
#include "ui/games/GameMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ld {
namespace {

TEST(GameMenuGeometry, BackgroundGrowsWithEntriesUpToSeven) {
    struct Case {
        int x;
        int count;
        bool wide;
        CRect expected;
    };
    const Case cases[] = {
        {kToolsMenuX, 1, true, {30, 40, 163, 82}},        // only "查找游戏工具": two rows high
        {kOperationsMenuX, 2, false, {96, 40, 177, 103}}, // a type-0 game without its package
        {kOperationsMenuX, 6, false, {96, 40, 177, 187}},
        {kToolsMenuX, 7, true, {30, 40, 163, 208}}, // exactly 7 entries: 168 high, no scrolling
        {kToolsMenuX, 8, true, {30, 40, 163, 208}}, // past 7 the height stops growing
        {kToolsMenuX, 11, true, {30, 40, 163, 208}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MenuBackgroundRect(c.x, c.count, c.wide), c.expected) << c.count << " entries, wide " << c.wide;
    }
    EXPECT_EQ(MenuBackgroundRect(kToolsMenuX, 7, true).Height(), 168);
}

TEST(GameMenuGeometry, EntriesAndScrollControls) {
    struct Case {
        CRect actual;
        CRect expected;
        const char* what;
    };
    const Case cases[] = {
        {MenuEntryRect(kToolsMenuX, 0, true), {42, 56, 152, 76}, "first wide entry"},
        {MenuEntryRect(kToolsMenuX, 6, true), {42, 182, 152, 202}, "seventh wide entry"},
        {MenuEntryRect(kOperationsMenuX, 0, false), {108, 56, 166, 76}, "first narrow entry"},
        {MenuEntryRect(kOperationsMenuX, 3, false), {108, 119, 166, 139}, "fourth narrow entry"},
        {MenuScrollUpRect(kToolsMenuX, true), {42, 56, 152, 76}, "up control"},
        {MenuScrollDownRect(kToolsMenuX, true), {42, 182, 152, 202}, "down control"},
        {MenuScrollDownRect(kOperationsMenuX, false), {108, 182, 166, 202}, "narrow down control"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(GameMenuScroll, FirstEntryStepsByTwoAtEitherEnd) {
    struct Case {
        int first;
        int id;
        int expected;
    };
    const Case cases[] = {
        {0, kScrollDownId, 2}, {2, kScrollDownId, 3}, {4, kScrollDownId, 5},
        {5, kScrollUpId, 4},   {3, kScrollUpId, 2},   {2, kScrollUpId, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScrollFirst(c.first, c.id), c.expected) << c.first << " " << c.id;
}

// The visible entries of an 11-entry drop-down (10 tools and "查找游戏工具") as a string of
// indexes, with "^" for "▲" and "v" for "▼", so each step of a scroll reads as one line.
std::string Shown(const SMenuScrollView& view) {
    std::string out = view.upVisible ? "^" : "";
    for (size_t i = 0; i < view.visible.size(); ++i) {
        if (view.visible[i]) out += std::to_string(i) + ",";
    }
    return out + (view.downVisible ? "v" : "");
}

TEST(GameMenuScroll, ElevenEntriesThroughAWholeRun) {
    struct Step {
        int click; // 0 for the starting view
        std::string shown;
        int entriesTop;
    };
    const std::vector<Step> steps = {
        {0, "0,1,2,3,4,5,v", 56},
        {kScrollDownId, "^2,3,4,5,6,v", 77},
        {kScrollDownId, "^3,4,5,6,7,v", 77},
        {kScrollDownId, "^4,5,6,7,8,v", 77},
        {kScrollDownId, "^5,6,7,8,9,10,", 77}, // the last entry reached: "▼" goes, six entries show
        {kScrollUpId, "^4,5,6,7,8,v", 77},
        {kScrollUpId, "^3,4,5,6,7,v", 77},
        {kScrollUpId, "^2,3,4,5,6,v", 77},
        {kScrollUpId, "0,1,2,3,4,5,v", 56}, // "▲" with entry 2 first goes back to the start
    };
    int first = 0;
    for (const Step& step : steps) {
        if (step.click != 0) first = ScrollFirst(first, step.click);
        const SMenuScrollView view = MenuScrollView(11, first, 40);
        EXPECT_EQ(Shown(view), step.shown) << "first " << first;
        EXPECT_EQ(view.entriesTop, step.entriesTop) << "first " << first;
        // Shown entries stack from the top in rows of 21.
        for (int i = first; i < 11; ++i) {
            if (view.visible[i]) {
                EXPECT_EQ(view.y[i], step.entriesTop + 21 * (i - first)) << i;
            }
        }
    }
}

TEST(GameMenuScroll, EightEntriesNeedOnlyOneStepDown) {
    EXPECT_EQ(Shown(MenuScrollView(8, 0, 40)), "0,1,2,3,4,5,v");
    EXPECT_EQ(Shown(MenuScrollView(8, ScrollFirst(0, kScrollDownId), 40)), "^2,3,4,5,6,7,");
}

} // namespace
} // namespace ld
