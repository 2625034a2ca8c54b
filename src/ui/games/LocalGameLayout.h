// The arithmetic of the local game grid, kept apart from its windows so that it can be checked
// without a display: columns and gaps for a width, where a tile goes, how tall the content is,
// which tiles a scrolled view shows, which tile lies under a point, and the order after a drag.
//
// Every tile is kGridTileWidth × kGridTileHeight; the rightmost kScrollRoom pixels of the grid are kept
// for the scroll bar.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ld {

inline constexpr int kGridTileWidth = 228;
inline constexpr int kGridTileHeight = 213;
inline constexpr int kScrollRoom = 20;
// The content ends this far below the last row, so the last row never touches the bottom edge.
inline constexpr int kContentPadding = 10;

struct SGridGeometry {
    int columns = 0; // 0: the grid is too narrow for one tile and nothing is placed
    int gap = 0;     // space left of every column (and right of the last)
};

// The geometry Layout places tiles with: usable = width − 20, columns = usable ÷ 228,
// gap = (usable mod 228) ÷ (columns + 1). columns is 0 below 248 pixels.
SGridGeometry GridGeometry(int clientWidth);

// The rectangle of tile `index` in the grid's client area for a view scrolled by `scrollPos`.
// Needs columns > 0.
CRect TileRect(int index, const SGridGeometry& geometry, int scrollPos);

// Where a tile appended as number `index` is created before the next Layout: the same rule with
// at least one column, so a grid still too narrow puts it at a negative gap rather than nowhere.
CPoint NewTilePosition(int index, int clientWidth);

// ⌈count ÷ columns⌉ × 213 + 10; just the padding for no tiles or no columns.
int GridContentHeight(int count, int columns);

// The half-open range of tile indexes whose rows intersect a view `viewHeight` high scrolled by
// `scrollPos`, widened by `overscanRows` whole rows on both sides and clipped to `count`.
struct SIndexRange {
    int first = 0;
    int last = 0; // one past the end
    bool Contains(int index) const { return index >= first && index < last; }
    int Size() const { return last - first; }
};
SIndexRange VisibleTiles(int count, const SGridGeometry& geometry, int scrollPos, int viewHeight, int overscanRows = 0);

// The tile under a client point, or −1 over a gap, beyond the last tile or outside the columns.
int TileIndexAt(CPoint client, const SGridGeometry& geometry, int scrollPos, int count);

// Moves the element at `from` to `to`, shifting the ones in between by one place toward `from`:
// dragging tile 2 onto tile 0 of [A, B, C] gives [C, A, B]. False (and nothing moved) when
// either index is outside the vector.
template <typename T> bool MoveToIndex(std::vector<T>& items, int from, int to) {
    const int count = static_cast<int>(items.size());
    if (from < 0 || to < 0 || from >= count || to >= count) return false;
    const auto first = items.begin();
    if (from < to) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else if (from > to) {
        std::rotate(first + to, first + from, first + from + 1);
    }
    return true;
}

} // namespace ld
