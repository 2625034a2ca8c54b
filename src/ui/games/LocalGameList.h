// CLocalGameList: the grid view of the local game page. Every library game is a 228×213 tile in
// library order, in as many columns as the width minus the scroll bar's 20 pixels holds, scrolled
// vertically by a CScrollControl (arrows, thumb, and the wheel over the grid or a tile). Tiles are
// reordered by dragging: the tile detects the drag and reports the pointer through OnDragItem and
// the release through EndDrag; the grid moves the tile and saves the order with MoveGame.
//
// Only the tiles of the rows in view exist as windows. The grid keeps every game's entry (gid,
// name, picture path) and creates a tile when its row scrolls into view and destroys it when the
// row leaves, so a library of thousands of games costs thousands of small records, not windows,
// and a tile's picture is decoded only when it is about to be seen. A tile that is busy (a
// reinstallation it started is running, its menu is open, it is being dragged) is kept, out of
// view, until it is idle and a later Layout finds it out of view.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/games/GameTileCommands.h"
#include "ui/games/LocalGameDrop.h"
#include "ui/games/LocalGameHooks.h"
#include "ui/games/LocalGameLayout.h"
#include "ui/games/LocalGameTiles.h"
#include "ui/skin/ScrollControl.h"
#include "ui/skin/WinControl.h"

namespace ld {

class CLocalGamePager;
struct GameItem;

class CLocalGameList : public CWinControl, public ITileHost {
public:
    static constexpr COLORREF kBackground = RGB(21, 28, 35);
    static constexpr int kScrollBarWidth = 16;
    // Posted to itself: the tiles retired since the last one are destroyed. A tile may be retired
    // from inside one of its own handlers (its delete command), so it must outlive that call.
    static constexpr uint32_t kMsgReleaseTiles = WM_USER + 60;

    CLocalGameList();
    ~CLocalGameList() override;

    // What the grid and its tiles ask of the engine (the hooks' core); after Create.
    IGamesCore& Core() { return *m_hooks.core; }
    // The tile maker; MakeGameInfoTile unless set before Create.
    void SetTileFactory(LocalGameTileFactory factory) { m_factory = std::move(factory); }

    using CWinControl::Create;
    // Creates the grid, hidden, as a child of `parent` and fills it from the library. `page` (may be null)
    // is told of removals and of a reordered library.
    bool Create(CWindow& parent, const CRect& rect, CLocalGamePager* page, const SLocalGameHooks& hooks);
    const char* ClassName() const override { return "LocalGameList"; }

    // Adds every library game in library order, then lays out.
    void Fill();
    // Removes every tile.
    void Clear();
    // Appends the game's tile (nothing for a game the library does not hold).
    void AddTile(uint32_t gid);
    // Removes the first tile of the game.
    void RemoveTile(uint32_t gid);
    // Gives the game's tile the logo the lookup finds now.
    void UpdateTileLogo(uint32_t gid);
    // Places the scroll bar and the tiles in view; creates and destroys tile windows to match
    // (a hidden grid only lets tiles go; the page lays it out again when it shows it).
    void Layout();

    // The tile showing `gid` starts a drag (0: the drag is abandoned). OnDragItem finds the
    // dragged tile by the mouse capture when no one called this.
    void BeginDrag(uint32_t gid);
    // ITileHost: a tile started dragging (null: the dragged tile went away).
    void SetDraggedTile(CGameInfo* tile) override;
    // The pointer of a drag is at a screen point: the tile under it becomes the drop target.
    void OnDragItem(int screenX, int screenY) override;
    // The drag ended: the dragged tile moves to the target and the library saves the order.
    void EndDrag() override;
    // The tile's delete command: confirm for an installed game, remove it from the library and
    // from the page.
    void DeleteGame(uint32_t gid) override;
    // A drop of a uri-list: the first file is proposed to the add-game dialog when it is a program.
    void OnDropFiles(const std::string& uriList);

    // State, for the page and for tests.
    std::vector<uint32_t> Order() const;
    int TileCount() const { return static_cast<int>(m_entries.size()); }
    // The tile windows that exist now.
    int LiveTileCount() const;
    // The tiles that exist now, in display order.
    std::vector<ILocalGameTile*> LiveTiles() const;
    // The live tile of a game, or null (scrolled out of view, or no such game).
    ILocalGameTile* TileOf(uint32_t gid) const;
    // The picture the game's tile shows or will show; empty until its tile was first made.
    const std::string& PictureOf(uint32_t gid) const;
    int DragTarget() const { return m_dragTarget; }
    uint32_t DraggedGid() const { return m_draggedGid; }
    CScrollControl& ScrollBar() { return m_scroll; }
    SGridGeometry Geometry() const { return GridGeometry(ClientWidth()); }
    CDropTarget& DropTarget() { return m_drop; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnSize(int type, int cx, int cy) override;

private:
    struct SEntry {
        uint32_t gid = 0;
        std::string name;
        std::string picture;
        bool pictureKnown = false;            // picture holds the lookup's answer
        std::unique_ptr<ILocalGameTile> tile; // only while the entry's row is in view
    };

    int IndexOf(uint32_t gid) const;
    bool MakeTile(SEntry& entry, const CRect& rect);
    void RetireTile(SEntry& entry);
    bool AppendEntry(const GameItem& game);

    LocalGameTileFactory m_factory;
    SLocalGameHooks m_hooks;
    CLocalGamePager* m_page = nullptr;
    std::vector<SEntry> m_entries; // display order, which is the library order
    std::vector<std::unique_ptr<ILocalGameTile>> m_retired;
    CScrollControl m_scroll;
    CDropTarget m_drop;
    int m_dragTarget = -1;
    uint32_t m_draggedGid = 0; // 0: no drag
};

} // namespace ld
