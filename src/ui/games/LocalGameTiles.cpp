/*
 * Makes the grid's own tile, a CGameInfo panel built on the grid and its core, and loads what
 * those panels share.
 */
#include "ui/games/LocalGameTiles.h"

#include "ui/games/GameTile.h"
#include "ui/games/LocalGameList.h"

namespace ld {

std::unique_ptr<ILocalGameTile> MakeGameInfoTile(CLocalGameList& grid) {
    return std::make_unique<CLocalGameTileAdapter<CGameInfo>>(grid, grid.Core());
}

void LoadGameTileResources() {
    CGameInfo::LoadSharedResources();
}

} // namespace ld
