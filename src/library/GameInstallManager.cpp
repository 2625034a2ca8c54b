// (being written) Placeholder bodies so that the library links until the game library lands.
#include "library/GameInstallManager.h"

namespace ld {

CGameInstallManager& CGameInstallManager::Instance() {
    static CGameInstallManager instance;
    return instance;
}

bool CGameInstallManager::SetGame(const GameItem&) { return false; }
GameItem CGameInstallManager::GetGame(int) { return {}; }
std::vector<GameItem> CGameInstallManager::GetGames() { return {}; }
bool CGameInstallManager::DelGame(int) { return false; }
bool CGameInstallManager::MoveGame(int, int) { return false; }
int CGameInstallManager::NewLocalGid() { return 0; }
bool CGameInstallManager::CreateShortcut(int) { return false; }

}  // namespace ld
