#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace httplib {
class Server;
}

namespace ld {

// The platform's data service: the package infos of the demo games and the bug report receiver.
class CDataService {
public:
    inline static constexpr const char* kGameInfoPath = "/interface/ldsoft/getgameinfo";

    // `packageOrigin` gives "http://127.0.0.1:PORT" of the package server when a reply is built
    // (its port is known only once the servers are bound). Bug reports go below
    // `stateDir` + "bugreports/".
    CDataService(std::string stateDir, std::vector<CDemoGame> games, std::function<std::string()> packageOrigin);

    void Register(httplib::Server& server);

    // The package infos reply of game `gid`, or "{}" for an id the catalogue does not hold: a
    // body that short is a failed attempt for the client, which gives up on the task after its
    // retries, as it would against a data service that knows no such game.
    std::string GameInfos(const std::string& gidText) const;

private:
    // Stores one uploaded report and its "withinfo" text. False when the file cannot be written.
    bool StoreBugReport(const std::string& fileName, const std::string& content, const std::string& withInfo);

    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
    const std::function<std::string()> m_packageOrigin;
    std::mutex m_reportLock;  // serialises the choice of a free report name
};

}  // namespace ld
