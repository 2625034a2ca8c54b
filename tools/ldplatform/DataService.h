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

// The platform's data service: the package infos of the demo games, the catalogue version and
// the catalogue file, and the bug report receiver.
class CDataService {
public:
    inline static constexpr const char* kGameInfoPath = "/interface/ldsoft/getgameinfo";
    inline static constexpr const char* kCatalogueVersionPath = "/interface/ldsoft/getgamelib";
    inline static constexpr const char* kCatalogueFilePath = "/ldsoft/ldccGameInfo.xml";
    inline static constexpr const char* kComponentsVersionPath = "/interface/ldsoft/getcomlib";
    inline static constexpr const char* kComponentsFilePath = "/ldsoft/CompInfo.dat";

    // `packageOrigin` and `dataOrigin` give "http://127.0.0.1:PORT" of the package server and of
    // this service when a reply is built (the ports are known only once the servers are bound).
    // Bug reports go below `stateDir` + "bugreports/"; the catalogue file is read from `stateDir`.
    CDataService(std::string stateDir, std::vector<CDemoGame> games, std::function<std::string()> packageOrigin,
                 std::function<std::string()> dataOrigin);

    void Register(httplib::Server& server);

    // The package infos reply of game `gid`, or "{}" for an id the catalogue does not hold: a
    // body that short is a failed attempt for the client, which gives up on the task after its
    // retries, as it would against a data service that knows no such game.
    std::string GameInfos(const std::string& gidText) const;

    // The catalogue version reply: the version as a decimal string and where the file is.
    std::string CatalogueVersion() const;
    // The component list version reply, of the same shape.
    std::string ComponentsVersion() const;

private:
    // Registers a version request and the file it points at.
    void ServeVersioned(httplib::Server& server, const char* versionPath, const char* filePath,
                        std::string (CDataService::*reply)() const, const char* fileName, const char* type);
    // Stores one uploaded report and its "withinfo" text. False when the file cannot be written.
    bool StoreBugReport(const std::string& fileName, const std::string& content, const std::string& withInfo);

    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
    const std::function<std::string()> m_packageOrigin;
    const std::function<std::string()> m_dataOrigin;
    std::mutex m_reportLock;  // serialises the choice of a free report name
};

}  // namespace ld
