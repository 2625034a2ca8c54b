// (being written)
#include "ContentService.h"

#include <httplib.h>

namespace ld {

CContentService::CContentService(std::string stateDir, std::vector<CDemoGame> games,
                                 std::function<std::string()> packageOrigin)
    : m_stateDir(std::move(stateDir)), m_games(std::move(games)), m_packageOrigin(std::move(packageOrigin)) {}

void CContentService::Register(httplib::Server&) {}

}  // namespace ld
