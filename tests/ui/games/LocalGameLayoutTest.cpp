// The grid's arithmetic without a display: columns and gaps, tile places, content height, the
// rows a scrolled view shows, the tile under a point, and the order after a drag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/games/LocalGameLayout.h"

namespace ld {
namespace {

TEST(LocalGameLayout, ColumnsAndGapForAWidth) {
    struct Case {
        int width;
        int columns;
        int gap;
    };
    const Case cases[] = {
        {247, 0, 0},                         // too narrow: nothing is placed
        {248, 1, 0},                         // 228 + 20: exactly one tile
        {475, 1, 113},                       // usable 455 holds one column; 227 ÷ 2
        {476, 2, 0},                         // usable 456 = 2 × 228
        {1000, 4, 13},                       // usable 980: 4 columns, 68 ÷ 5
        {1280, 5, (1260 - 5 * 228) / 6},     // the usual window
        {20 + 10 * 228 + 227, 10, 227 / 11}, // the remainder never reaches another column
    };
    for (const Case& c : cases) {
        const SGridGeometry g = GridGeometry(c.width);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_EQ(g.gap, c.gap) << c.width;
    }
}

TEST(LocalGameLayout, TilePlacesFollowColumnsGapAndScroll) {
    const SGridGeometry g = GridGeometry(475); // one column, gap 113
    EXPECT_EQ(TileRect(0, g, 0), MakeRect(113, 0, 228, 213));
    EXPECT_EQ(TileRect(2, g, 0), MakeRect(113, 426, 228, 213));

    const SGridGeometry three{3, 10};
    struct Case {
        int index;
        int scroll;
        CRect rect;
    };
    const Case cases[] = {
        {0, 0, MakeRect(10, 0, 228, 213)},      {1, 0, MakeRect(248, 0, 228, 213)},
        {2, 0, MakeRect(486, 0, 228, 213)},     {3, 0, MakeRect(10, 213, 228, 213)},
        {4, 100, MakeRect(248, 113, 228, 213)}, {6, 426, MakeRect(10, 0, 228, 213)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TileRect(c.index, three, c.scroll), c.rect) << c.index << "@" << c.scroll;
}

TEST(LocalGameLayout, NewTilesOfATooNarrowGridStillGetOneColumn) {
    // Width 200: one column by force, gap (200 − 228 − 20) ÷ 2 = −24.
    EXPECT_EQ(NewTilePosition(0, 200), (CPoint{-24, 0}));
    EXPECT_EQ(NewTilePosition(2, 200), (CPoint{-24, 426}));
    // Where the grid is wide enough, new tiles go where Layout would put them.
    for (int width : {248, 475, 476, 1000, 1280}) {
        for (int index : {0, 1, 5, 13}) {
            const CRect rect = TileRect(index, GridGeometry(width), 0);
            EXPECT_EQ(NewTilePosition(index, width), (CPoint{rect.left, rect.top})) << width << "/" << index;
        }
    }
}

TEST(LocalGameLayout, ContentHeightCountsWholeRowsAndThePadding) {
    struct Case {
        int count;
        int columns;
        int height;
    };
    const Case cases[] = {
        {7, 3, 3 * 213 + 10}, {6, 3, 2 * 213 + 10}, {1, 5, 213 + 10}, {0, 3, 10}, {4, 0, 10}, {2000, 5, 400 * 213 + 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GridContentHeight(c.count, c.columns), c.height) << c.count;
}

TEST(LocalGameLayout, VisibleTilesAreTheRowsMeetingTheView) {
    const SGridGeometry g{5, 4};
    struct Case {
        int count;
        int scroll;
        int view;
        int overscan;
        int first;
        int last;
    };
    const Case cases[] = {
        {2000, 0, 600, 0, 0, 15},                    // rows 0..2 (the third only partly)
        {2000, 0, 639, 0, 0, 15},                    // 3 × 213 = 639: row 3 starts just below
        {2000, 0, 640, 0, 0, 20},                    // one pixel of row 3 is seen
        {2000, 213, 600, 0, 5, 20},                  // scrolled by exactly one row
        {2000, 212, 600, 0, 0, 20},                  // the last pixel of row 0 is still seen
        {2000, 426, 600, 1, 5, 30},                  // one row of overscan above and below
        {12, 0, 10000, 0, 0, 12},                    // a short last row
        {2000, 400 * 213 - 600, 600, 0, 1985, 2000}, // the bottom
        {0, 0, 600, 0, 0, 0},
        {10, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const SIndexRange r = VisibleTiles(c.count, g, c.scroll, c.view, c.overscan);
        EXPECT_EQ(r.first, c.first) << c.count << " " << c.scroll << " " << c.view;
        EXPECT_EQ(r.last, c.last) << c.count << " " << c.scroll << " " << c.view;
    }
    EXPECT_EQ(VisibleTiles(10, SGridGeometry{}, 0, 600).Size(), 0);
}

TEST(LocalGameLayout, TileUnderAPointSkipsGapsAndEmptyPlaces) {
    const SGridGeometry g{3, 10}; // columns at x 10..237, 248..475, 486..713
    struct Case {
        CPoint point;
        int scroll;
        int count;
        int index;
    };
    const Case cases[] = {
        {{10, 0}, 0, 7, 0},   {{237, 212}, 0, 7, 0}, {{238, 5}, 0, 7, -1},   // the gap right of column 0
        {{248, 5}, 0, 7, 1},  {{713, 5}, 0, 7, 2},   {{714, 5}, 0, 7, -1},   // right of the last column
        {{5, 5}, 0, 7, -1},   {{10, 213}, 0, 7, 3},  {{248, 430}, 0, 7, -1}, // place 7 holds no tile
        {{10, 430}, 0, 7, 6}, {{10, 4}, 426, 7, 6},  {{-1, 5}, 0, 7, -1},
        {{10, -1}, 0, 7, -1}, {{10, -1}, 213, 7, 0}, // above the view but inside the content
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TileIndexAt(c.point, g, c.scroll, c.count), c.index)
            << c.point.x << "," << c.point.y << " scroll " << c.scroll;
    }
    EXPECT_EQ(TileIndexAt({10, 10}, SGridGeometry{}, 0, 7), -1);
}

TEST(LocalGameLayout, MovingAnElementShiftsTheOnesBetweenTowardItsOldPlace) {
    using Order = std::vector<std::string>;
    struct Case {
        int from;
        int to;
        Order result;
    };
    const Case cases[] = {
        {2, 0, {"C", "A", "B", "D"}}, {0, 2, {"B", "C", "A", "D"}}, {1, 3, {"A", "C", "D", "B"}},
        {3, 1, {"A", "D", "B", "C"}}, {1, 1, {"A", "B", "C", "D"}}, {0, 3, {"B", "C", "D", "A"}},
    };
    for (const Case& c : cases) {
        Order order{"A", "B", "C", "D"};
        EXPECT_TRUE(MoveToIndex(order, c.from, c.to));
        EXPECT_EQ(order, c.result) << c.from << "->" << c.to;
    }
    for (auto [from, to] : {std::pair{-1, 0}, {0, 4}, {4, 0}, {0, -1}}) {
        Order order{"A", "B", "C", "D"};
        EXPECT_FALSE(MoveToIndex(order, from, to));
        EXPECT_EQ(order, (Order{"A", "B", "C", "D"}));
    }
}

} // namespace
} // namespace ld
