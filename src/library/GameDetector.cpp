// (being written) Placeholder bodies so that the library links until the detector lands.
#include "library/GameDetector.h"

namespace ld {

CGameDetector& CGameDetector::Instance() {
    static CGameDetector instance;
    return instance;
}

void CGameDetector::Refresh() {}
void CGameDetector::StartFolderScan() {}
bool CGameDetector::FindInstalledGame(int, std::string*, std::string*) { return false; }
bool CGameDetector::EvaluateRule(const std::string&, const std::string&) { return false; }

}  // namespace ld
