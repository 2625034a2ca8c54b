/*
 * Holds the service table as a key-to-text map, filled once on first use and read thereafter under
 * one mutex. EnsureLoaded reads Cfg/GConfig.cfg under the data folder. A file with more than one
 * entry replaces the defaults, except that missing client-data keys still get this folder's
 * defaults; a smaller file gives way to the built-in defaults. Get, FromFile and DataServiceOrigin
 * each take m_lock and call EnsureLoaded before reading, so whichever comes first does the load.
 */
#include "app/ServiceTable.h"

#include <cerrno>
#include <string_view>

#include "app/Config.h"
#include "app/Log.h"
#include "app/XmlDoc.h"
#include "platform/Paths.h"
#include "platform/UrlOrigin.h"

namespace ld {

// Paths below are formed by appending straight onto m_dataDir, as in m_dataDir +
// "Cfg/GConfig.cfg", so the folder is stored with its trailing slash.
CServiceTable::CServiceTable(std::string dataDir) : m_dataDir(WithTrailingSlash(std::move(dataDir))) {}

CServiceTable& CServiceTable::Instance() {
    // Never deleted, so no destructor runs at exit and lookups from late code still find the
    // table.
    static auto* instance = new CServiceTable(ClientDataDir());
    return *instance;
}

std::map<std::string, std::string> CServiceTable::Defaults(const std::string& dataDir) {
    // Copied into std::string so that the URL entries below can be built with operator+ on the
    // host constants.
    const std::string data = kDataServiceHost, user = kUserServiceHost, content = kContentHost, portal = kPortalHost,
                      web = kWebGameHost;
    return {
        {"CompInfoPath", dataDir + "Data/CompInfo.dat"},
        {"GetVerLibIF", data + "/interface/ldsoft/getgamelib"},
        {"GetCompInfoIF", data + "/interface/ldsoft/getcomlib"},
        {"GameInfoIF", data + "/interface/ldsoft/getgameinfo?gid="},
        {"WGameInfoIF", data + "/interface/ldsoft/getwebgameinfo?gid="},
        {"PlayTimeCountIF", user + "/api/ldclient/onlineactive?gid=%u&authcode=%s"},
        {"GetPlayTimeCount", user + "/api/ldclient/onlineactive?gid=%u&authcode=%s&return=yes"},
        {"GetPlayTimeCountIF", user + "/api/ldclient/lsonlinec?rows=3&gid=%u"},
        {"GamesInfoPath", dataDir + "GamesInfo/"},
        {"TasksPath", dataDir + "Data/Tasks.dat"},
        {"NewTasksPath", dataDir + "Data/NewTasks.dat"},
        {"NewGDataPath", dataDir + "Data/Games.dat"},
        {"ToolDataPath", dataDir + "Data/Tools.dat"},
        {"RaiderPath", dataDir + "Data/Raiders.dat"},
        {"ldccGameInfoXml", dataDir + "Data/ldccGameInfo.xml"},
        {"SGameInfoXml", dataDir + "Data/sgame.xml"},
        {"UserAddGame", data + "/interface/userdata/gamesync/add"},
        {"UserDelGame", data + "/interface/userdata/gamesync/del"},
        {"GameGzsearch", content + "/gzsearch.php?q="},
        {"GetGameRaider", content + "/api.php?mod=gameres&act=getlist&type=raiders&gid=%u"},
        {"GetGameModifier", content + "/api.php?mod=gameres&act=getlist&type=modifier&gid=%u"},
        {"GetGamePatch", content + "/api.php?mod=gameres&act=getlist&type=patch&gid=%u"},
        {"GetGameTool", content + "/api.php?mod=gameres&act=getlist&type=tool&gid=%u"},
        {"GetGameToolFromTID", content + "/api.php?mod=gameres&act=gettoolinfo&id="},
        {"UpdateTipsInfo", web + "/clients/ad"},
        {"GameIntroduce", content + "/?mod=redirect&type=pcgame&gid=%d"},
        {"UserLevelInfo", user + "/api/ldclient/getUserRankPer"},
        {"PlayingUsers", user + "/api/ldclient/playingnow?rows=8&gid=%d"},
        {"UserTimeCount", user + "/api/ldclient/addUserEmp"},
        {"url_homepage", portal + "/"},
        {"url_pcGame", portal + "/pcgames/"},
        {"url_webGame", web + "/clients"},
        {"url_netGame", portal + "/netgames/"},
        {"url_sGame", portal + "/sgames/"},
        {"url_newGame", portal + "/newgames.html"},
        {"url_specialGame", portal + "/zt/"},
        {"url_commonunity", user},
        {"url_usercommonunity", user + "/space/%u"},
        {"url_clipGameImage_mblog", user + "/api/ldclient/sharescreentomblog"},
        {"url_sgame_loadingAD", user + "/api/ldclient/flashloadingad"},
    };
}

std::vector<std::string> CServiceTable::ClientDataKeys() {
    // Exactly the defaults that change with the folder, so the list cannot fall behind Defaults.
    const std::map<std::string, std::string> one = Defaults("/a/"), other = Defaults("/b/");
    std::vector<std::string> keys;
    for (const auto& [key, value] : one)
        if (other.at(key) != value) keys.push_back(key);
    return keys;
}

void CServiceTable::EnsureLoaded() {
    // Called with m_lock held.
    if (m_loaded) return;
    // Set before reading, so a missing or unreadable file is tried only once and the defaults then
    // stand.
    m_loaded = true;
    std::map<std::string, std::string> values;
    CXmlDoc doc;
    if (doc.Load(m_dataDir + "Cfg/GConfig.cfg") && doc.FindElem("Config") && doc.IntoElem()) {
        while (doc.FindElem())
            values[doc.GetTagName()] = doc.GetData();
    }
    // A file with a single entry is taken for a leftover, not a table: the defaults apply.
    if (values.size() > 1) {
        m_values = std::move(values);
        m_fromFile = true;
        const std::map<std::string, std::string> defaults = Defaults(m_dataDir);
        // try_emplace keeps any path the file itself gives and adds only the absent ones.
        for (const std::string& key : ClientDataKeys())
            m_values.try_emplace(key, defaults.at(key));
        return;
    }
    m_values = std::move(values);
    // Every default overwrites the file's value; a lone entry survives only when its key is not a
    // default key.
    for (auto& [key, value] : Defaults(m_dataDir))
        m_values[key] = std::move(value);
}

std::string CServiceTable::Get(const std::string& key) {
    std::string value;
    bool found;
    {
        std::lock_guard guard(m_lock);
        EnsureLoaded();
        auto it = m_values.find(key);
        found = it != m_values.end();
        if (found) value = it->second;
    }
    // Logged after the lock is released, so a slow log never holds up other lookups.
    if (!found && IsDebugOn()) {
        errno = ENOENT;
        LogErrorLine("取得" + key + " 的配置值失败!\r\n");
    }
    return value;
}

bool CServiceTable::FromFile() {
    std::lock_guard guard(m_lock);
    EnsureLoaded();
    return m_fromFile;
}

std::string CServiceTable::DataServiceOrigin() {
    // The lock is taken per key; the first key present whose URL yields a non-empty origin wins,
    // and the built-in host is the fallback.
    for (const char* key : {"GetVerLibIF", "GameInfoIF", "GetCompInfoIF", "UserAddGame"}) {
        std::lock_guard guard(m_lock);
        EnsureLoaded();
        auto it = m_values.find(key);
        if (it == m_values.end()) continue;
        if (std::string origin = OriginOfUrl(it->second); !origin.empty()) return origin;
    }
    return kDataServiceHost;
}

} // namespace ld
