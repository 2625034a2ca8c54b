#include "DataService.h"

#include <httplib.h>
#include <json/json.h>

#include <cstdlib>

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
    std::string name = uploaded.substr(uploaded.find_last_of("/\\") == std::string::npos
                                           ? 0
                                           : uploaded.find_last_of("/\\") + 1);
    while (!name.empty() && name[0] == '.') name.erase(0, 1);
    return name.empty() ? "report.dmp" : name;
}

// A version reply: the version as decimal text and the file's URL. Every value is a quoted
// string without commas, because the component list's reader cuts the object at commas and
// takes each value from between the last two double quotes of its piece.
std::string VersionReply(int version, const std::string& url) {
    Json::Value reply(Json::objectValue);
    reply["lastversion"] = std::to_string(version);
    reply["url"] = url;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, reply);
}

}  // namespace

CDataService::CDataService(std::string stateDir, std::vector<CDemoGame> games,
                           std::function<std::string()> packageOrigin, std::function<std::string()> dataOrigin)
    : m_stateDir(WithTrailingSlash(std::move(stateDir))),
      m_games(std::move(games)),
      m_packageOrigin(std::move(packageOrigin)),
      m_dataOrigin(std::move(dataOrigin)) {}

std::string CDataService::CatalogueVersion() const {
    return VersionReply(CDemoCatalogue::kCatalogueVersion, m_dataOrigin() + kCatalogueFilePath);
}

std::string CDataService::ComponentsVersion() const {
    return VersionReply(CDemoCatalogue::kComponentsVersion, m_dataOrigin() + kComponentsFilePath);
}

void CDataService::ServeVersioned(httplib::Server& server, const char* versionPath, const char* filePath,
                                  std::string (CDataService::*reply)() const, const char* fileName,
                                  const char* type) {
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

std::string CDataService::GameInfos(const std::string& gidText) const {
    char* end = nullptr;
    const unsigned long gid = std::strtoul(gidText.c_str(), &end, 10);
    const CDemoGame* game = nullptr;
    if (!gidText.empty() && *end == '\0') {
        for (const CDemoGame& candidate : m_games) {
            if (candidate.gid == gid && candidate.taskType == 0 && !candidate.files.empty()) game = &candidate;
        }
    }
    if (!game) return "{}";
    // The client fetches one package file per game. For a volume set that is the first volume,
    // which names the rest; its digest is the one the client checks.
    const CDemoPackageFile& package = game->files.front();
    Json::Value infos(Json::objectValue);
    infos["name"] = game->name;
    infos["logo"] = "";
    infos["files"] = EncodePackageLink(m_packageOrigin() + "/" + package.name);
    infos["packagemd5"] = package.digest;
    infos["url"] = "";
    infos["comids"] = "";
    infos["cpu"] = "双核 2.0GHz";
    infos["ram"] = "2GB";
    infos["graphics"] = "支持 OpenGL 3.3 的显卡";
    // The large game asks to show its requirements, the others do not.
    infos["showhardware"] = game->size > (16 << 20) ? "1" : "";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, infos);
}

bool CDataService::StoreBugReport(const std::string& fileName, const std::string& content,
                                  const std::string& withInfo) {
    const std::string folder = m_stateDir + "bugreports/";
    if (!CreateFolder(folder)) return false;
    const std::string base = SafeReportName(fileName);
    std::lock_guard<std::mutex> lock(m_reportLock);
    // A second report under the same name keeps the first one.
    std::string path = folder + base;
    for (int n = 1; FileExists(path); ++n) path = folder + std::to_string(n) + "-" + base;
    return WriteFileAtomic(path, content) && WriteFileAtomic(path + ".txt", withInfo + "\n");
}

void CDataService::Register(httplib::Server& server) {
    server.set_payload_max_length(kMaxReportBytes);
    server.Get(kGameInfoPath, [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(GameInfos(req.get_param_value("gid")), "application/json; charset=utf-8");
    });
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

}  // namespace ld
