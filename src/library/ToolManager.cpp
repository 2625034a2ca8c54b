#include "library/ToolManager.h"

#include <spawn.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "app/ServiceTable.h"
#include "app/UsageEvents.h"
#include "platform/TextCodec.h"

extern char** environ;

namespace ld {

namespace {

ToolItem ReadTool(const tinyxml2::XMLElement* e) {
    ToolItem item;
    item.toolid = CbaseManager::IntAttribute(e, "toolid");
    item.gameid = CbaseManager::IntAttribute(e, "gameid");
    item.toolname = CbaseManager::TextAttribute(e, "toolname");
    item.params = CbaseManager::TextAttribute(e, "params");
    item.toolpath = CbaseManager::TextAttribute(e, "toolpath");
    item.exename = CbaseManager::TextAttribute(e, "exename");
    return item;
}

// Splits a parameters text the way a Windows program would see it: blanks separate arguments,
// double quotes group, a quote inside quotes is written "".
std::vector<std::string> SplitParams(const std::string& params) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    for (size_t i = 0; i < params.size(); ++i) {
        char c = params[i];
        if (c == '"') {
            if (quoted && i + 1 < params.size() && params[i + 1] == '"') {
                current += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) args.push_back(std::move(current));
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(std::move(current));
    return args;
}

bool IsWindowsProgram(const std::string& program) {
    std::string lower = ToLowerAscii(program);
    for (const char* ext : {".exe", ".msi", ".bat", ".com"})
        if (lower.ends_with(ext)) return true;
    return false;
}

bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool StartProgram(const std::string& program, const std::string& params, const std::string& dir) {
    std::vector<std::string> args;
    if (IsWindowsProgram(program)) {
        if (!OnPath("wine")) return false;
        args.push_back("wine");
    }
    args.push_back(program);
    for (std::string& arg : SplitParams(params)) args.push_back(std::move(arg));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // The tool runs on its own; a short-lived helper reaps it so it never stays a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

CToolManager& CToolManager::Instance() {
    static CToolManager* instance = [] {
        auto* store = new CToolManager();
        store->Load(CServiceTable::Instance().Get("ToolDataPath"));
        return store;
    }();
    return *instance;
}

CToolManager::CToolManager(Launcher launcher) : m_launcher(launcher ? std::move(launcher) : Launcher(StartProgram)) {}

bool CToolManager::LoadIntoMem(const std::string& path) {
    tinyxml2::XMLDocument doc;
    if (!ParseFile(path, doc)) return false;
    std::lock_guard lock(m_lock);
    m_tools.clear();
    // Every element child of the root is a tool, whatever its name.
    for (const tinyxml2::XMLElement* e = Root(doc)->FirstChildElement(); e; e = e->NextSiblingElement())
        m_tools.push_back(ReadTool(e));
    return true;
}

bool CToolManager::SetTool(const ToolItem& item) {
    ReportUsageEvent(7, item.toolid);
    const std::string path = FilePath();
    std::lock_guard lock(m_lock);
    tinyxml2::XMLDocument doc;
    if (!ParseFile(path, doc)) {
        SetLoadFileError(path);
        return false;
    }
    tinyxml2::XMLElement* root = Root(doc);
    auto it = std::find_if(m_tools.begin(), m_tools.end(), [&](const ToolItem& t) { return t.toolid == item.toolid; });
    const bool isNew = it == m_tools.end();
    tinyxml2::XMLElement* element = nullptr;
    if (!isNew) {
        *it = item;
        const std::string idText = std::to_string(item.toolid);
        for (tinyxml2::XMLElement* e = root->FirstChildElement(); e && !element; e = e->NextSiblingElement("tool"))
            if (TextAttribute(e, "toolid") == idText) element = e;
        if (!element) {
            SetLastError("get nodes value error");
            return false;
        }
    } else {
        m_tools.push_back(item);
        const tinyxml2::XMLElement* first = root->FirstChildElement();
        element = doc.NewElement(first ? first->Name() : "tool");
        if (!element) {
            SetLastError("NewXmlNode ITEM error");
            return false;
        }
    }
    bool ok = (isNew ? WriteInt(element, "toolid", item.toolid) : true) && WriteInt(element, "gameid", item.gameid) &&
              WriteText(element, "toolname", item.toolname.c_str()) &&
              WriteText(element, "toolpath", item.toolpath.c_str()) &&
              WriteText(element, "params", item.params.c_str()) && WriteText(element, "exename", item.exename.c_str());
    if (!ok) {
        SetLastError(isNew ? "add xml node attribute error" : "change xml node attribute error");
        if (isNew) doc.DeleteNode(element);
        return false;
    }
    if (isNew) root->InsertEndChild(element);
    if (!SaveFile(doc, path)) {
        SetLastError("save file error, file=" + path);
        return false;
    }
    return true;
}

bool CToolManager::RunTool(int toolid) {
    ReportUsageEvent(8, toolid);
    ToolItem tool;
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_tools.begin(), m_tools.end(), [&](const ToolItem& t) { return t.toolid == toolid; });
        if (it == m_tools.end()) return false;
        tool = *it;
    }
    return m_launcher(tool.toolpath + tool.exename, tool.params, tool.toolpath);
}

std::vector<ToolItem> CToolManager::GetTools(int gameid) {
    std::lock_guard lock(m_lock);
    std::vector<ToolItem> tools;
    for (const ToolItem& tool : m_tools)
        if (tool.gameid == gameid) tools.push_back(tool);
    return tools;
}

}  // namespace ld
