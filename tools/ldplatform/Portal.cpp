// (being written)
#include "Portal.h"

#include <httplib.h>

namespace ld {

CPortal::CPortal(std::string stateDir, std::vector<CDemoGame> games)
    : m_stateDir(std::move(stateDir)), m_games(std::move(games)) {}

void CPortal::Register(httplib::Server&) {}

}  // namespace ld
