#pragma once
// (being written) The interface below is fixed; the owner of this file may add to it.

#include <string>
#include <vector>

#include "library/GameItem.h"

namespace ld {

// The game library: Games.dat, one GameItem per game.
class CGameInstallManager {
public:
    static CGameInstallManager& Instance();

    bool SetGame(const GameItem& item);
    GameItem GetGame(int gid);
    std::vector<GameItem> GetGames();
    bool DelGame(int gid);
    bool MoveGame(int from, int to);
    int NewLocalGid();
    bool CreateShortcut(int gid);
};

}  // namespace ld
