#pragma once

#include <array>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PackageBuilder.h"
#include "PackageFaults.h"
#include "StatServer.h"

namespace httplib {
class Server;
struct Response;
} // namespace httplib

namespace ld {

// The roles the platform serves, each on its own loopback port; the value is the offset from
// the port base.
enum class EPlatformRole { kData = 0, kUser, kContent, kPortal, kWebGame, kPackages, kCount };

class CDataService;
class CContentService;
class CInfoReplies;
class CPortal;
class CPlatformTips;
class CUserService;

// The platform's HTTP servers. The package server answers the files of the packages folder with
// byte ranges, Content-Length and HEAD, and takes the fault requests of CPackageFaults; the data
// service answers the package infos, the catalogue, the users' game lists and receives bug
// reports; the content host answers the tool infos; the portal serves its pages and images; the
// web-game host serves the web games' pages the same way as the package server its files. The
// user service listens and answers 404 until its requests are served.
class CPlatformServer {
public:
    // `stateDir` holds packages/ and receives what the services store; `games` is the catalogue.
    CPlatformServer(std::string stateDir, std::vector<CDemoGame> games);
    ~CPlatformServer();
    CPlatformServer(const CPlatformServer&) = delete;
    CPlatformServer& operator=(const CPlatformServer&) = delete;

    // Binds every role to 127.0.0.1: port base + role offset, or free ports when `portBase` is 0,
    // and starts serving. False, with `error`, when a port cannot be bound.
    // The statistics server takes the UDP port of the same number as the data service.
    bool Start(int portBase, std::string* error);
    // Stops every server and waits for their threads.
    void Stop();

    int Port(EPlatformRole role) const { return m_ports[static_cast<size_t>(role)]; }
    // The UDP port of the statistics server.
    int StatPort() const { return m_stat.Port(); }
    static const char* RoleName(EPlatformRole role);

private:
    // The files of the web games that the web-game host offers: each page and its checksum list.
    static std::set<std::string> WebGameFiles(const std::vector<CDemoGame>& games);
    // The user signed in with `authcode`, 0 for none.
    int32_t UidOfCode(const std::string& authcode) const;
    // "http://127.0.0.1:PORT" of a role, once the servers are bound.
    std::string Origin(EPlatformRole role) const;
    // Answers a request for the packages folder's file `name` with `fault` applied.
    void SendFile(const std::string& name, const CPackageFault& fault, httplib::Response& res) const;
    void ServePackages(httplib::Server& server);
    void ServeWebGames(httplib::Server& server);

    const std::string m_packagesDir;
    const std::set<std::string> m_webGameFiles;
    // Built before the data service, which takes the game list last.
    std::unique_ptr<CContentService> m_content;
    // The info cache's replies, on the content and user hosts.
    std::unique_ptr<CInfoReplies> m_info;
    // The portal reads who a sign-in cookie names from the user service.
    std::shared_ptr<CUserService> m_users;
    std::unique_ptr<CPortal> m_portal;
    CStatServer m_stat;
    std::unique_ptr<CDataService> m_data;
    CPackageFaults m_faults;
    std::unique_ptr<CPlatformTips> m_tips; // on the web-game host
    std::vector<std::unique_ptr<httplib::Server>> m_servers;
    std::vector<std::thread> m_threads;
    std::array<int, static_cast<size_t>(EPlatformRole::kCount)> m_ports{};
};

} // namespace ld
