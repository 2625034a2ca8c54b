/*
 * Answers the content host's GET requests on one path. Register installs a handler that sends
 * getlist requests to the list callback when one is set, sends gettoolinfo requests to ToolInfos,
 * and gives everything else a 404. ToolInfos finds the id among the catalogue's tool tasks that
 * have files and builds a one-line UTF-8 JSON object.
 */
#include "ContentService.h"

#include <httplib.h>
#include <json/json.h>

#include <cstdlib>

namespace ld {

CContentService::CContentService(std::string stateDir, std::vector<CDemoGame> games,
                                 std::function<std::string()> packageOrigin)
    : m_stateDir(std::move(stateDir)), m_games(std::move(games)), m_packageOrigin(std::move(packageOrigin)) {}

std::string CContentService::ToolInfos(const std::string& idText) const {
    // Only one to ten plain decimal digits name an id, so "7x", "-7" or " 7" give "{}". Ten digits
    // always fit in unsigned long long.
    if (idText.empty() || idText.size() > 10 || idText.find_first_not_of("0123456789") != std::string::npos) {
        return "{}";
    }
    const unsigned long long id = std::strtoull(idText.c_str(), nullptr, 10);
    for (const CDemoGame& tool : m_games) {
        if (tool.gid != id || tool.taskType != kToolTask || tool.files.empty()) continue;
        // The tool's package link is plain; the client unpacks the package into a folder of its
        // own and starts "launcher" from there with "params".
        Json::Value infos(Json::objectValue);
        infos["title"] = tool.name;
        // Only the first package file is linked, under the package origin read at the moment the
        // reply is built.
        infos["fileurl"] = m_packageOrigin() + "/" + tool.files.front().name;
        infos["launcher"] = tool.launcher;
        infos["params"] = tool.params;
        infos["ingamefolder"] = tool.inGameFolder;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        return Json::writeString(writer, infos);
    }
    return "{}";
}

void CContentService::Register(httplib::Server& server) {
    server.Get(kApiPath, [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("mod") == "gameres" && req.get_param_value("act") == "getlist" && m_lists) {
            // The lists are marked no-store so that each request gets a fresh reply.
            res.set_header("Cache-Control", "no-store");
            res.set_content(m_lists(req.get_param_value("type"), req.get_param_value("gid")),
                            "application/json; charset=utf-8");
            return;
        }
        // The content host's other requests are not served yet.
        if (req.get_param_value("mod") != "gameres" || req.get_param_value("act") != "gettoolinfo") {
            res.status = 404;
            return;
        }
        res.set_content(ToolInfos(req.get_param_value("id")), "application/json; charset=utf-8");
    });
}

} // namespace ld
