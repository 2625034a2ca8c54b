#pragma once
// (being written)

#include <functional>
#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace httplib {
class Server;
}

namespace ld {

// The content host: the tool info request.
class CContentService {
public:
    CContentService(std::string stateDir, std::vector<CDemoGame> games, std::function<std::string()> packageOrigin);
    void Register(httplib::Server& server);

private:
    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
    const std::function<std::string()> m_packageOrigin;
};

}  // namespace ld
