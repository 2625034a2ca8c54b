/*
 * Pure integer arithmetic for the grid: GridGeometry turns a width into columns and a gap, and the
 * other functions place, count and hit-test tiles from that geometry and a scroll position.
 */
#include "ui/games/LocalGameLayout.h"

namespace ld {

SGridGeometry GridGeometry(int clientWidth) {
    const int usable = clientWidth - kScrollRoom;
    if (usable < kGridTileWidth) return {};
    SGridGeometry geometry;
    geometry.columns = usable / kGridTileWidth;
    // Width 700: usable 680, 2 columns take 456, and the 224 left split into 3 gaps of 74, with 2
    // pixels unused.
    geometry.gap = (usable % kGridTileWidth) / (geometry.columns + 1);
    return geometry;
}

CRect TileRect(int index, const SGridGeometry& geometry, int scrollPos) {
    const int column = index % geometry.columns;
    const int row = index / geometry.columns;
    return MakeRect(column * (geometry.gap + kGridTileWidth) + geometry.gap, row * kGridTileHeight - scrollPos,
                    kGridTileWidth, kGridTileHeight);
}

CPoint NewTilePosition(int index, int clientWidth) {
    const int columns = std::max(1, (clientWidth - kScrollRoom) / kGridTileWidth);
    // Width 200 gives 1 column and gap (200 − 228 − 20) ÷ 2 = −24, so the tile starts left of the
    // edge.
    const int gap = (clientWidth - columns * kGridTileWidth - kScrollRoom) / (columns + 1);
    return {gap + (index % columns) * (kGridTileWidth + gap), (index / columns) * kGridTileHeight};
}

int GridContentHeight(int count, int columns) {
    if (count <= 0 || columns <= 0) return kContentPadding;
    // 5 tiles in 2 columns: 3 rows, 639 + 10 = 649.
    return (count + columns - 1) / columns * kGridTileHeight + kContentPadding;
}

SIndexRange VisibleTiles(int count, const SGridGeometry& geometry, int scrollPos, int viewHeight, int overscanRows) {
    if (count <= 0 || geometry.columns <= 0 || viewHeight <= 0) return {};
    const int rows = (count + geometry.columns - 1) / geometry.columns;
    // A row r covers [r × 213 − scroll, (r + 1) × 213 − scroll); it is seen when that meets [0, view).
    int firstRow = scrollPos / kGridTileHeight - overscanRows;
    // Scroll 300, view 500: first row 1, last (799 ÷ 213) + 1 = 4 exclusive, so rows 1 to 3.
    int lastRow = (scrollPos + viewHeight - 1) / kGridTileHeight + 1 + overscanRows;
    firstRow = std::clamp(firstRow, 0, rows);
    // Clamping the last row to at least the first keeps the range empty, never negative, when
    // scrolled past the end.
    lastRow = std::clamp(lastRow, firstRow, rows);
    SIndexRange range;
    range.first = std::min(count, firstRow * geometry.columns);
    range.last = std::min(count, lastRow * geometry.columns);
    return range;
}

int TileIndexAt(CPoint client, const SGridGeometry& geometry, int scrollPos, int count) {
    if (geometry.columns <= 0 || count <= 0) return -1;
    const int contentY = client.y + scrollPos;
    if (client.x < 0 || contentY < 0) return -1;
    const int pitch = geometry.gap + kGridTileWidth;
    const int column = client.x / pitch;
    // Each column's pitch starts with its gap, then the tile.
    if (column >= geometry.columns || client.x % pitch < geometry.gap) return -1;
    const int index = contentY / kGridTileHeight * geometry.columns + column;
    return index < count ? index : -1;
}

} // namespace ld
