#pragma once
// (being written)

#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace httplib {
class Server;
}

namespace ld {

// The portal host: static pages listing the demo games, the help page and the images.
class CPortal {
public:
    CPortal(std::string stateDir, std::vector<CDemoGame> games);
    void Register(httplib::Server& server);

private:
    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
};

}  // namespace ld
