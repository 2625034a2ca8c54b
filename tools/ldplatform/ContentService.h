#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace httplib {
class Server;
}

namespace ld {

// The content host: the tool info request "/api.php?mod=gameres&act=gettoolinfo&id=N", which a
// tool's download task asks for its package, and the resource lists of the info cache
// ("act=getlist", answered by CInfoReplies).
class CContentService {
public:
    inline static constexpr const char* kApiPath = "/api.php";

    // `packageOrigin` gives "http://127.0.0.1:PORT" of the package server when a reply is built.
    CContentService(std::string stateDir, std::vector<CDemoGame> games, std::function<std::string()> packageOrigin);
    void Register(httplib::Server& server);

    // The package infos of tool `idText`, or "{}" for an id the catalogue holds as no tool: a body
    // that short is a failed attempt for the client.
    std::string ToolInfos(const std::string& idText) const;

    // Who answers the resource lists ("act=getlist&type=T&gid=N"); without one they get 404.
    // Set before Register.
    void SetListReplies(std::function<std::string(const std::string& type, const std::string& gid)> lists) {
        m_lists = std::move(lists);
    }

private:
    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
    const std::function<std::string()> m_packageOrigin;
    std::function<std::string(const std::string&, const std::string&)> m_lists;
};

} // namespace ld
