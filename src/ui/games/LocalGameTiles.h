// What the local game grid needs of a tile, and how it makes one. The grid only places tiles,
// gives them their picture and asks which game they show; the tile's look and menus are its own.
// Keeping the grid behind this small interface lets tests run it with plain stand-in tiles and
// lets the grid create and destroy tile windows as they scroll into and out of view.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/ui/Window.h"

namespace ld {

class CLocalGameList;

class ILocalGameTile {
public:
    virtual ~ILocalGameTile() = default;
    // A child window of `parent` at `rect` showing the game's name and the picture file (empty:
    // the default picture; a program's path: its icon).
    virtual bool Create(CWindow& parent, const CRect& rect, uint32_t gid, const std::string& name,
                        const std::string& picturePath) = 0;
    virtual void SetPicture(const std::string& path) = 0;
    virtual uint32_t Gid() const = 0;
    virtual CWindow& Window() = 0;
    // True while the tile holds work of its own that ending it would lose (a reinstallation it
    // started, its open context menu, a drag): the grid keeps such a tile when it scrolls away.
    virtual bool IsBusy() { return false; }
};

using LocalGameTileFactory = std::function<std::unique_ptr<ILocalGameTile>(CLocalGameList& grid)>;

// Adapts any tile class with the tile's member functions (and a constructor taking the grid).
template <typename Tile> class CLocalGameTileAdapter final : public ILocalGameTile {
public:
    // The tile is made with the grid as its host, followed by any further arguments.
    template <typename... Args>
    explicit CLocalGameTileAdapter(CLocalGameList& grid, Args&&... args) : m_tile(grid, std::forward<Args>(args)...) {}
    bool Create(CWindow& parent, const CRect& rect, uint32_t gid, const std::string& name,
                const std::string& picturePath) override {
        return m_tile.Create(parent, rect, gid, name, picturePath);
    }
    void SetPicture(const std::string& path) override { m_tile.SetPicture(path); }
    uint32_t Gid() const override { return m_tile.Gid(); }
    CWindow& Window() override { return m_tile.Window(); }
    bool IsBusy() override {
        bool busy = false;
        if constexpr (requires { m_tile.IsReinstalling(); }) busy = busy || m_tile.IsReinstalling();
        if constexpr (requires { m_tile.IsContextMenuOpen(); }) busy = busy || m_tile.IsContextMenuOpen();
        if constexpr (requires { m_tile.IsDragging(); }) busy = busy || m_tile.IsDragging();
        return busy;
    }
    Tile& Get() { return m_tile; }

private:
    Tile m_tile;
};

// The client's own tile, the game info panel (CGameInfo) over the grid's core, with the skinned
// boxes.
std::unique_ptr<ILocalGameTile> MakeGameInfoTile(CLocalGameList& grid);
// Loads the images and font every game info panel shares (a second call replaces them).
void LoadGameTileResources();

} // namespace ld
