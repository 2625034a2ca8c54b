#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "ServiceUserGameList.h"

namespace httplib {
class Server;
}

namespace ld {

// The platform's data service: the package infos of the demo games, runtime components and web
// games, the catalogue version and the catalogue file, the component list, the users' game lists
// and the bug report receiver.
class CDataService {
public:
    inline static constexpr const char* kGameInfoPath = "/interface/ldsoft/getgameinfo";
    inline static constexpr const char* kWebGameInfoPath = "/interface/ldsoft/getwebgameinfo";
    inline static constexpr const char* kUserAddGamePath = "/interface/userdata/gamesync/add";
    inline static constexpr const char* kUserDelGamePath = "/interface/userdata/gamesync/del";
    // Where the web-game host offers the web games' pages, and the file of the users' game lists.
    inline static constexpr const char* kWebGameFilesPath = "/sgames/";
    inline static constexpr const char* kUserListsFile = "usergames.json";
    inline static constexpr const char* kCatalogueVersionPath = "/interface/ldsoft/getgamelib";
    inline static constexpr const char* kCatalogueFilePath = "/ldsoft/ldccGameInfo.xml";
    inline static constexpr const char* kComponentsVersionPath = "/interface/ldsoft/getcomlib";
    inline static constexpr const char* kComponentsFilePath = "/ldsoft/CompInfo.dat";

    // The origins give "http://127.0.0.1:PORT" of the package server, of this service, of the
    // portal (which serves the images) and of the web-game host when a reply is built (the ports
    // are known only once the servers are bound). Bug reports go below `stateDir` + "bugreports/";
    // the catalogue file is read from `stateDir` and the users' game lists are kept there.
    CDataService(std::string stateDir, std::vector<CDemoGame> games, std::function<std::string()> packageOrigin,
                 std::function<std::string()> dataOrigin, std::function<std::string()> portalOrigin,
                 std::function<std::string()> webGameOrigin);
    ~CDataService();

    void Register(httplib::Server& server);

    // The package infos reply of client game or runtime component `gidText`, or "{}" for an id the
    // catalogue holds as neither: a body that short is a failed attempt for the client, which gives
    // up on the task after its retries, as it would against a data service that knows no such game.
    std::string GameInfos(const std::string& gidText) const;
    // The package infos reply of web game `gidText`, or "{}".
    std::string WebGameInfos(const std::string& gidText) const;

    // The portal's addresses of an entry's images.
    std::string LogoUrl(uint32_t gid) const;
    std::string BackgroundUrl(uint32_t gid) const;

    // The catalogue version reply: the version as a decimal string and where the file is.
    std::string CatalogueVersion() const;
    // The component list version reply, of the same shape.
    std::string ComponentsVersion() const;

private:
    // The entry of kind `taskType` whose id is `gidText` (decimal digits only) and that has a
    // package, or null.
    const CDemoGame* Find(const std::string& gidText, int taskType) const;
    std::string ClientGameInfos(const CDemoGame& game) const;
    std::string ComponentInfos(const CDemoGame& component) const;
    // Registers the add and remove requests of the users' game lists.
    void ServeUserLists(httplib::Server& server);
    // Registers a version request and the file it points at.
    void ServeVersioned(httplib::Server& server, const char* versionPath, const char* filePath,
                        std::string (CDataService::*reply)() const, const char* fileName, const char* type);
    // Stores one uploaded report and its "withinfo" text. False when the file cannot be written.
    bool StoreBugReport(const std::string& fileName, const std::string& content, const std::string& withInfo);

    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
    const std::function<std::string()> m_packageOrigin;
    const std::function<std::string()> m_dataOrigin;
    const std::function<std::string()> m_portalOrigin;
    const std::function<std::string()> m_webGameOrigin;
    std::unique_ptr<CServiceUserGameList> m_userLists;
    std::mutex m_reportLock; // serialises the choice of a free report name
};

} // namespace ld
