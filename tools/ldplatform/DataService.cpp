#include "DataService.h"

#include <httplib.h>
#include <json/json.h>

#include <cstdlib>
#include <set>

#include "DemoCatalogue.h"
#include "download/PackageLink.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {
namespace {

constexpr const char* kBugReportPath = "/interface/ldsoft/bugreport";
// Crash records are small; anything far larger is not one of ours.
constexpr size_t kMaxReportBytes = 64u << 20;

// The name a report is stored under: the uploaded name without any folder, and never hidden or
// empty, so that an upload cannot write outside the reports folder.
std::string SafeReportName(const std::string& uploaded) {
    std::string name =
        uploaded.substr(uploaded.find_last_of("/\\") == std::string::npos ? 0 : uploaded.find_last_of("/\\") + 1);
    while (!name.empty() && name[0] == '.')
        name.erase(0, 1);
    return name.empty() ? "report.dmp" : name;
}

// A version reply: the version as decimal text and the file's URL. Every value is a quoted
// string without commas, because the component list's reader cuts the object at commas and
// takes each value from between the last two double quotes of its piece.
// A reply body: one line of UTF-8 JSON.
std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

std::string VersionReply(int version, const std::string& url) {
    Json::Value reply(Json::objectValue);
    reply["lastversion"] = std::to_string(version);
    reply["url"] = url;
    return CompactJson(reply);
}

// The ids a user's game list may hold: the client reports every game and web game it installs.
std::set<uint32_t> ListableGids(const std::vector<CDemoGame>& games) {
    std::set<uint32_t> gids;
    for (const CDemoGame& game : games) {
        if (game.taskType == kGameTask || game.taskType == kWebGameTask) gids.insert(game.gid);
    }
    return gids;
}

} // namespace

CDataService::CDataService(std::string stateDir, std::vector<CDemoGame> games,
                           std::function<std::string()> packageOrigin, std::function<std::string()> dataOrigin,
                           std::function<std::string()> portalOrigin, std::function<std::string()> webGameOrigin)
    : m_stateDir(WithTrailingSlash(std::move(stateDir))), m_games(std::move(games)),
      m_packageOrigin(std::move(packageOrigin)), m_dataOrigin(std::move(dataOrigin)),
      m_portalOrigin(std::move(portalOrigin)), m_webGameOrigin(std::move(webGameOrigin)),
      m_userLists(std::make_unique<CServiceUserGameList>(m_stateDir + kUserListsFile, ListableGids(m_games))) {}

CDataService::~CDataService() = default;

std::string CDataService::CatalogueVersion() const {
    return VersionReply(CDemoCatalogue::kCatalogueVersion, m_dataOrigin() + kCatalogueFilePath);
}

std::string CDataService::ComponentsVersion() const {
    return VersionReply(CDemoCatalogue::kComponentsVersion, m_dataOrigin() + kComponentsFilePath);
}

void CDataService::ServeVersioned(httplib::Server& server, const char* versionPath, const char* filePath,
                                  std::string (CDataService::*reply)() const, const char* fileName, const char* type) {
    server.Get(versionPath, [this, reply](const httplib::Request&, httplib::Response& res) {
        res.set_content((this->*reply)(), "application/json; charset=utf-8");
    });
    server.Get(filePath, [this, fileName, type](const httplib::Request&, httplib::Response& res) {
        std::string text;
        if (!ReadWholeFile(m_stateDir + fileName, text)) {
            res.status = 404;
            return;
        }
        res.set_content(text, type);
    });
}

const CDemoGame* CDataService::Find(const std::string& gidText, int taskType) const {
    // Only plain decimal digits name an id: "1001x", "-1001" or " 1001" name nothing.
    if (gidText.empty() || gidText.size() > 10 || gidText.find_first_not_of("0123456789") != std::string::npos) {
        return nullptr;
    }
    const unsigned long long gid = std::strtoull(gidText.c_str(), nullptr, 10);
    for (const CDemoGame& candidate : m_games) {
        if (candidate.gid == gid && candidate.taskType == taskType && !candidate.files.empty()) return &candidate;
    }
    return nullptr;
}

std::string CDataService::LogoUrl(uint32_t gid) const {
    return m_portalOrigin() + "/images/" + std::to_string(gid) + "_logo.png";
}

std::string CDataService::BackgroundUrl(uint32_t gid) const {
    return m_portalOrigin() + "/images/" + std::to_string(gid) + "_bg.png";
}

std::string CDataService::GameInfos(const std::string& gidText) const {
    // Game and component tasks ask the same request; the ids of the two kinds do not overlap.
    if (const CDemoGame* game = Find(gidText, kGameTask)) return ClientGameInfos(*game);
    if (const CDemoGame* component = Find(gidText, kComponentTask)) return ComponentInfos(*component);
    return "{}";
}

std::string CDataService::ClientGameInfos(const CDemoGame& game) const {
    // The client fetches one package file per game: the whole archive, also for a game whose
    // volume set lies beside it.
    const CDemoPackageFile& package = game.files.front();
    Json::Value infos(Json::objectValue);
    infos["name"] = game.name;
    infos["logo"] = LogoUrl(game.gid);
    infos["background"] = BackgroundUrl(game.gid);
    infos["files"] = EncodePackageLink(m_packageOrigin() + "/" + package.name);
    infos["packagemd5"] = package.digest;
    infos["url"] = "";
    infos["comids"] = game.comids;
    infos["cpu"] = "双核 2.0GHz";
    infos["ram"] = "2GB";
    infos["graphics"] = "支持 OpenGL 3.3 的显卡";
    // The large game asks to show its requirements, the others do not.
    infos["showhardware"] = game.size > (16 << 20) ? "1" : "";
    return CompactJson(infos);
}

std::string CDataService::ComponentInfos(const CDemoGame& component) const {
    // A component's package link is plain, and no digest is announced for it.
    Json::Value infos(Json::objectValue);
    infos["name"] = component.name;
    infos["logo"] = LogoUrl(component.gid);
    infos["fileurl"] = m_packageOrigin() + "/" + component.files.front().name;
    return CompactJson(infos);
}

std::string CDataService::WebGameInfos(const std::string& gidText) const {
    const CDemoGame* game = Find(gidText, kWebGameTask);
    if (!game) return "{}";
    // The web game's file is its page on the web-game host, which is also its home address.
    const std::string page = m_webGameOrigin() + kWebGameFilesPath + game->files.front().name;
    Json::Value infos(Json::objectValue);
    infos["name"] = game->name;
    infos["logo"] = LogoUrl(game->gid);
    infos["files"] = EncodePackageLink(page);
    infos["packagemd5"] = game->files.front().digest;
    infos["url"] = page;
    infos["description"] = game->description;
    infos["keyboards"] = game->keyboards;
    infos["widthheight"] = game->windowSize;
    return CompactJson(infos);
}

void CDataService::ServeUserLists(httplib::Server& server) {
    const std::pair<const char*, bool> requests[] = {{kUserAddGamePath, true}, {kUserDelGamePath, false}};
    for (const auto& [path, add] : requests) {
        server.Get(path, [this, add = add](const httplib::Request& req, httplib::Response& res) {
            const std::string authcode = req.get_param_value("authcode");
            const std::string gid = req.get_param_value("gid");
            const CUserListReply reply = add ? m_userLists->Add(authcode, gid) : m_userLists->Remove(authcode, gid);
            res.status = reply.status;
            res.set_content(CServiceUserGameList::ReplyBody(reply), "application/json; charset=utf-8");
        });
    }
}

bool CDataService::StoreBugReport(const std::string& fileName, const std::string& content,
                                  const std::string& withInfo) {
    const std::string folder = m_stateDir + "bugreports/";
    if (!CreateFolder(folder)) return false;
    const std::string base = SafeReportName(fileName);
    std::lock_guard<std::mutex> lock(m_reportLock);
    // A second report under the same name keeps the first one.
    std::string path = folder + base;
    for (int n = 1; FileExists(path); ++n)
        path = folder + std::to_string(n) + "-" + base;
    return WriteFileAtomic(path, content) && WriteFileAtomic(path + ".txt", withInfo + "\n");
}

void CDataService::Register(httplib::Server& server) {
    server.set_payload_max_length(kMaxReportBytes);
    server.Get(kGameInfoPath, [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(GameInfos(req.get_param_value("gid")), "application/json; charset=utf-8");
    });
    server.Get(kWebGameInfoPath, [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(WebGameInfos(req.get_param_value("gid")), "application/json; charset=utf-8");
    });
    ServeUserLists(server);
    ServeVersioned(server, kCatalogueVersionPath, kCatalogueFilePath, &CDataService::CatalogueVersion,
                   CDemoCatalogue::kCatalogueFile, "text/xml; charset=utf-8");
    ServeVersioned(server, kComponentsVersionPath, kComponentsFilePath, &CDataService::ComponentsVersion,
                   CDemoCatalogue::kComponentsFile, "application/octet-stream");
    server.Post(kBugReportPath, [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.is_multipart_form_data() || !req.has_file("file")) {
            res.status = 400;
            return;
        }
        const httplib::MultipartFormData file = req.get_file_value("file");
        const std::string withInfo = req.has_file("withinfo") ? req.get_file_value("withinfo").content : "";
        if (!StoreBugReport(file.filename, file.content, withInfo)) {
            res.status = 500;
            return;
        }
        res.set_content("ok", "text/plain");
    });
}

} // namespace ld
