// (being written) Placeholder bodies so that the library links until the version library lands.
#include "library/GameInfoManager.h"

namespace ld {

CGameInfoManager& CGameInfoManager::Instance() {
    static CGameInfoManager instance;
    return instance;
}

bool CGameInfoManager::Start() { return false; }
GameInfoItem CGameInfoManager::GetGameInfo(int) const { return {}; }
int CGameInfoManager::IdentifyExe(const std::string&) const { return 0; }

}  // namespace ld
