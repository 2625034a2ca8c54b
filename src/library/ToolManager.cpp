/*
 * Keeps the tools of games in a list in memory that mirrors Tools.dat, and starts them. SetTool
 * rewrites the file first and changes the list only after it is saved; RunTool copies a tool under
 * the lock and hands it to the launcher after releasing it.
 */
#include "library/ToolManager.h"

#include <sys/wait.h>
#include <tinyxml2.h>

#include <algorithm>
#include <thread>

#include "app/Config.h"
#include "app/Log.h"
#include "app/ServiceTable.h"
#include "app/UsageEvents.h"
#include "platform/ChildReaper.h"
#include "platform/Process.h"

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

} // namespace

bool StartProgram(const std::string& program, const std::string& params, const std::string& dir) {
    // Windows tools run in the same prefix as the games they serve.
    CSpawnResult started = SpawnProgram({program, SplitCommandLine(params), dir, WinePrefixEnvironment()});
    if (!started.ok) {
        DebugLogF("cannot start tool: %s", started.error.c_str());
        return false;
    }
    // The tool runs on its own; the reaper collects it so it never stays a zombie.
    ReapChildLater(started.pid);
    // True means only that the process started; the tool's exit status never comes back to the
    // caller.
    return true;
}

CToolManager& CToolManager::Instance() {
    // Built once on first call and never deleted, so the store stays usable for code that runs
    // during exit.
    static CToolManager* instance = [] {
        auto* store = new CToolManager();
        store->Load(CServiceTable::Instance().Get("ToolDataPath"));
        return store;
    }();
    return *instance;
}

// An empty launcher falls back to StartProgram; a test can pass its own to see what RunTool would
// start.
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
    // Reported before any check, so a call that fails still counts as recorded.
    ReportUsageEvent(kUsageToolRecorded, item.toolid);
    const std::string path = FilePath();
    std::lock_guard lock(m_lock);
    tinyxml2::XMLDocument doc;
    if (!ParseFile(path, doc)) {
        SetLoadFileError(path);
        return false;
    }
    tinyxml2::XMLElement* root = Root(doc);
    // The list, not the file, decides whether the tool is new.
    auto it = std::find_if(m_tools.begin(), m_tools.end(), [&](const ToolItem& t) { return t.toolid == item.toolid; });
    const bool isNew = it == m_tools.end();
    tinyxml2::XMLElement* element = ItemElement(doc, root, isNew, "tool", "toolid", item.toolid);
    if (!element) return false;
    // toolid is written only on a new element, since an existing one already carries it; the chain
    // stops at the first failed write and its result goes to FinishItemChange.
    bool ok = (isNew ? WriteInt(element, "toolid", item.toolid) : true) && WriteInt(element, "gameid", item.gameid) &&
              WriteText(element, "toolname", item.toolname.c_str()) &&
              WriteText(element, "toolpath", item.toolpath.c_str()) &&
              WriteText(element, "params", item.params.c_str()) && WriteText(element, "exename", item.exename.c_str());
    // The list changes only once the file holds the change, so a failed write leaves both as
    // they were.
    if (!FinishItemChange(doc, root, element, isNew, ok, path)) return false;
    // `it` is still valid: the lock has been held since find_if, so no other call changed the
    // list.
    if (isNew) {
        m_tools.push_back(item);
    } else {
        *it = item;
    }
    return true;
}

bool CToolManager::RunTool(int toolid) {
    ReportUsageEvent(kUsageToolStarted, toolid);
    ToolItem tool;
    {
        std::lock_guard lock(m_lock);
        auto it = std::find_if(m_tools.begin(), m_tools.end(), [&](const ToolItem& t) { return t.toolid == toolid; });
        if (it == m_tools.end()) return false;
        // Copied so the launcher runs after the lock is released: a slow start holds up no other
        // call, and SetTool may change the list meanwhile.
        tool = *it;
    }
    // The path joins folder and file name and relies on toolpath's trailing separator: "/t/" and
    // "a.exe" give "/t/a.exe"; the tool starts in its own folder.
    return m_launcher(tool.toolpath + tool.exename, tool.params, tool.toolpath);
}

std::vector<ToolItem> CToolManager::GetTools(int gameid) {
    std::lock_guard lock(m_lock);
    std::vector<ToolItem> tools;
    for (const ToolItem& tool : m_tools)
        if (tool.gameid == gameid) tools.push_back(tool);
    return tools;
}

} // namespace ld
