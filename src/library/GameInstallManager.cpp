/*
 * Keeps the user's game library as a list in memory mirrored by an XML store file, and reaches the
 * catalogue, folder detector, account and service table only through the hooks. Every change
 * parses the file anew under m_lock, edits the matching element and saves the whole document, so
 * the list and the file change together. A load drops duplicate gids and keeps removal markers out
 * of the list while trashing their folders on a library job. It then asks for a folder scan when
 * the list is nearly empty and promotes catalogue games to installed. Deleting also removes the
 * game's files through a replaceable removal function and tells the platform's user game list.
 */
#include "library/GameInstallManager.h"

#include <tinyxml2.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "account/AccountState.h"
#include "app/Config.h"
#include "app/Log.h"
#include "app/ServiceTable.h"
#include "app/UsageEvents.h"
#include "library/GameDetector.h"
#include "library/UserGameList.h"
#include "platform/Paths.h"
#include "platform/Shortcut.h"
#include "platform/Trash.h"

namespace ld {

namespace {

// Highest gid for which GetGame asks the catalogue for a missing name; larger ids are treated as
// local ids.
constexpr int kLastCatalogueNameGid = 16777214;
// Values of the "type" and "status" attributes as this code uses them; status 2 marks an entry
// whose removal is pending.
constexpr int kTypeInstalled = 0;
constexpr int kTypeUserAdded = 1;
constexpr int kTypeLikeInstalled = 3;
constexpr int kTypeWebGame = 4;
constexpr int kStatusRemove = 2;

// Copies the eight attributes of a game element into an item; LoadElement checks the gid
// afterwards.
GameItem ReadGame(const tinyxml2::XMLElement* e) {
    GameItem item;
    item.gid = CbaseManager::IntAttribute(e, "gid");
    item.type = CbaseManager::IntAttribute(e, "type");
    item.status = CbaseManager::IntAttribute(e, "status");
    item.gname = CbaseManager::TextAttribute(e, "gname");
    item.exeparam = CbaseManager::TextAttribute(e, "exeparam");
    item.installpath = CbaseManager::TextAttribute(e, "installpath");
    item.exepath = CbaseManager::TextAttribute(e, "exepath");
    item.setupath = CbaseManager::TextAttribute(e, "setupath");
    return item;
}

// Writes the item's fields in the order a file of this library has always used: status first
// for SetGame, gid first for MoveGame.
bool WriteGame(CbaseManager& store, tinyxml2::XMLElement* e, const GameItem& item, bool gidFirst) {
    // The writes are chained with &&, so the first failed write stops the rest and leaves the
    // attributes before it already changed.
    bool ok = gidFirst ? store.WriteInt(e, "gid", item.gid) && store.WriteInt(e, "status", item.status)
                       : store.WriteInt(e, "status", item.status) && store.WriteInt(e, "gid", item.gid);
    return ok && store.WriteInt(e, "type", item.type) && store.WriteText(e, "gname", item.gname.c_str()) &&
           store.WriteText(e, "exeparam", item.exeparam.c_str()) &&
           store.WriteText(e, "installpath", item.installpath.c_str()) &&
           store.WriteText(e, "exepath", item.exepath.c_str()) && store.WriteText(e, "setupath", item.setupath.c_str());
}

// Everything before the last '/': "/games/12/run.exe" gives "/games/12", while both "run.exe" and
// "/run.exe" give an empty string.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// True when `other` is `folder` itself or lies inside it: folder "/home/u" with other "/home/u/x"
// gives rel "x", true; other "/home" gives "..", false; an empty relative path means the two paths
// could not be related.
bool IsSameOrAncestor(const std::filesystem::path& folder, const std::string& other) {
    if (other.empty()) return false;
    auto rel = std::filesystem::path(other).lexically_normal().lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Every removal passes this check first, so a path that is too shallow or holds the home or data
// folder is logged and left alone; a folder already gone is silent.
void TrashFolder(const std::string& folder) {
    if (!IsRemovableGameFolder(folder)) {
        LogLine("refused to remove the game folder " + folder + ": it is not a game's folder");
        return;
    }
    switch (MoveToTrash(folder)) {
    case ETrashResult::kTrashed:
        DebugLogF("moved %s to the trash", folder.c_str());
        break;
    case ETrashResult::kDeleted:
        LogLine("no trash could take " + folder + "; deleted it");
        break;
    case ETrashResult::kMissing:
        break;
    case ETrashResult::kFailed:
        LogErrorLine("cannot remove " + folder);
        break;
    }
}

} // namespace

// Wires each hook to the process-wide service it stands for; tests build their own hooks instead.
CLibraryHooks CLibraryHooks::Defaults() {
    CLibraryHooks hooks;
    hooks.gameInfo = [](int gid) { return CGameInfoManager::Instance().GetGameInfo(gid); };
    hooks.startFolderScan = [] { CGameDetector::Instance().StartFolderScan(); };
    hooks.authCode = [] { return AccountAuthCode(); };
    hooks.service = [](const std::string& key) { return CServiceTable::Instance().Get(key); };
    hooks.findInstalledGames = [] { return CGameDetector::Instance().FindInstalledGames(); };
    return hooks;
}

// For gid 123 and installpath "/lib/123/Game" the parent "/lib/123" has a name whose digits parse
// to the gid, so the whole parent is removed; for gid 124 only "/lib/123/Game" is.
std::string PendingRemovalFolder(const GameItem& item) {
    if (item.installpath.empty()) return {};
    std::string p = FolderOf(item.installpath);
    std::string n = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    // A game kept in a folder named after its id is removed with that folder.
    bool numeric = !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric && CbaseManager::ParseAtoi(n.c_str()) == item.gid) return p;
    return item.installpath;
}

// Accepts only absolute paths with no ".." part that lie at least two levels below the root, such
// as "/opt/games" but not "/opt".
bool IsRemovableGameFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::path path(folder);
    if (!path.is_absolute()) return false;
    for (const fs::path& part : path)
        if (part == "..") return false;
    fs::path normal = path.lexically_normal();
    // A trailing separator leaves an empty file name, so "/opt/games/" is counted as "/opt/games".
    if (normal.has_filename() == false) normal = normal.parent_path();
    int depth = 0;
    for (const fs::path& part : normal.relative_path())
        depth += part.empty() ? 0 : 1;
    if (depth < 2) return false;
    // Refuses a folder that is, or contains, the home folder or the client's data folder.
    return !IsSameOrAncestor(normal, HomeDir()) && !IsSameOrAncestor(normal, ClientDataDir());
}

namespace {

// When set, this replaces StartGameFileRemoval for every removal DelGame triggers.
std::mutex g_removalLock;
std::function<void(const GameItem&)> g_removal; // guarded by g_removalLock

void RemoveGameFilesOf(const GameItem& item) {
    // The function is copied under the lock and called outside it, so a replacement may itself
    // call SetGameFileRemoval without blocking on g_removalLock.
    std::function<void(const GameItem&)> removal;
    {
        std::lock_guard lock(g_removalLock);
        removal = g_removal;
    }
    if (removal) {
        removal(item);
    } else {
        StartGameFileRemoval(item);
    }
}

} // namespace

// Passing an empty function restores the default StartGameFileRemoval.
void SetGameFileRemoval(std::function<void(const GameItem&)> removal) {
    std::lock_guard lock(g_removalLock);
    g_removal = std::move(removal);
}

// Installed and like-installed games lose the folder of their setup path, web games the folder of
// their program path; user-added games and entries without that path remove nothing.
void StartGameFileRemoval(const GameItem& item) {
    std::string folder;
    if (item.type == kTypeInstalled || item.type == kTypeLikeInstalled) folder = FolderOf(item.setupath);
    if (item.type == kTypeWebGame) folder = FolderOf(item.exepath);
    if (folder.empty()) return;
    CLibraryJobs::Run([folder] { TrashFolder(folder); });
}

// The first call also loads the store named by the service-table key NewGDataPath.
CGameInstallManager& CGameInstallManager::Instance() {
    // Created once, never destroyed: worker threads may outlive main.
    static CGameInstallManager* instance = [] {
        auto* library = new CGameInstallManager(CLibraryHooks::Defaults());
        library->Load(CServiceTable::Instance().Get("NewGDataPath"));
        return library;
    }();
    return *instance;
}

CGameInstallManager::CGameInstallManager(CLibraryHooks hooks) : m_hooks(std::move(hooks)) {}

CGameInstallManager::~CGameInstallManager() = default;

// Waits for the library jobs, which include the trash moves started by loads and deletions;
// returns what WaitIdle reports.
bool CGameInstallManager::WaitForBackgroundWork(int timeoutMs) {
    return CLibraryJobs::WaitIdle(timeoutMs);
}

// The base store's notices come first, then those of the web game store.
std::vector<CStoreNotice> CGameInstallManager::TakeNotices() {
    std::vector<CStoreNotice> notices = CbaseManager::TakeNotices();
    if (m_webGames) {
        std::vector<CStoreNotice> web = m_webGames->TakeNotices();
        notices.insert(notices.end(), web.begin(), web.end());
    }
    return notices;
}

// The web game store is reloaded and replaced first, even when the main file then fails to parse.
bool CGameInstallManager::LoadIntoMem(const std::string& path) {
    auto webGames = std::make_unique<CWebGameManager>();
    webGames->Load(m_hooks.service("SGameInfoXml"));
    m_webGames = std::move(webGames);

    size_t count = 0;
    {
        // One parse serves both the duplicate removal and the load: the document after the
        // removal is exactly what a second parse of the saved file would give.
        std::lock_guard lock(m_lock);
        tinyxml2::XMLDocument doc;
        if (!ParseFile(path, doc)) return false;
        RemoveDuplicates(doc, path);
        m_games.clear();
        // The first child is taken whatever its name, and the ones after it only when named
        // "game".
        for (const tinyxml2::XMLElement* e = Root(doc)->FirstChildElement(); e; e = e->NextSiblingElement("game"))
            LoadElement(e);
        count = m_games.size();
    }
    // CorrectTypes runs after the lock is released because it calls GetGames and SetGame, which
    // take m_lock themselves.
    if (count < 2 && m_hooks.startFolderScan) m_hooks.startFolderScan();
    CorrectTypes();
    return true;
}

// Returns -1 without the detector hook, else the number of found games SetGame recorded; each
// recorded game also reports a usage event.
int CGameInstallManager::RebuildLostRecords() {
    if (!m_hooks.findInstalledGames) return -1;
    int recorded = 0;
    for (const GameItem& game : m_hooks.findInstalledGames())
        recorded += SetGame(game) ? 1 : 0;
    LogLine("the game library was lost; the folder scan found " + std::to_string(recorded) + " installed games again");
    return recorded;
}

// Keeps the first element of every gid; the file is rewritten only when something was dropped.
void CGameInstallManager::RemoveDuplicates(tinyxml2::XMLDocument& doc, const std::string& path) {
    tinyxml2::XMLElement* root = Root(doc);
    std::unordered_set<int> seen;
    bool removed = false;
    for (tinyxml2::XMLElement* e = root->FirstChildElement(); e;) {
        // The next sibling is taken before DeleteChild frees `e`.
        tinyxml2::XMLElement* next = e->NextSiblingElement();
        if (!seen.insert(IntAttribute(e, "gid")).second) {
            root->DeleteChild(e);
            removed = true;
        }
        e = next;
    }
    // A failed save is only logged; the load still uses the deduplicated document.
    if (removed && !SaveFile(doc, path)) ErrorLogF("cannot save store file %s", path.c_str());
}

void CGameInstallManager::LoadElement(const tinyxml2::XMLElement* e) {
    GameItem item = ReadGame(e);
    // A game without a valid gid is logged but still kept.
    if (e->Attribute("gid") == nullptr || item.gid == 0) DebugLogF("Games.dat holds a game without a valid gid");
    if (item.status != kStatusRemove) {
        m_games.push_back(std::move(item));
        return;
    }
    // A removal marker: the entry stays out of the list and its folder goes to the trash, except
    // for games the user added, whose files the client never touches.
    if (item.type == kTypeUserAdded) return;
    std::string folder = PendingRemovalFolder(item);
    if (!folder.empty()) CLibraryJobs::Run([folder] { TrashFolder(folder); });
}

// A game the catalogue knows with a digest and a Windows program is an installed client game.
// Web games are left alone: their ids are a separate id space.
void CGameInstallManager::CorrectTypes() {
    // Iterates a copy from GetGames, since SetGame changes m_games. A type-1 or type-3 game
    // becomes type 0 when the catalogue has its gid, a digest and ".exe" anywhere in the launcher
    // name.
    if (!m_hooks.gameInfo) return;
    for (GameItem game : GetGames()) {
        if (game.type == kTypeInstalled || game.type == kTypeWebGame) continue;
        GameInfoItem info = m_hooks.gameInfo(game.gid);
        if (info.gid != 0 && !info.md5.empty() && info.launcher.find(".exe") != std::string::npos) {
            game.type = kTypeInstalled;
            SetGame(game);
        }
    }
}

// First position with the gid, or -1; the caller holds m_lock.
int CGameInstallManager::IndexOfLocked(int gid) const {
    for (size_t i = 0; i < m_games.size(); ++i)
        if (m_games[i].gid == gid) return static_cast<int>(i);
    return -1;
}

// A file that cannot be parsed returns before the list is touched; the usage event is reported
// after the lock is released, with the gid finally used, including a newly assigned local one.
bool CGameInstallManager::SetGame(const GameItem& item) {
    const std::string path = FilePath();
    bool ok = false;
    int gid = item.gid;
    {
        std::lock_guard lock(m_lock);
        tinyxml2::XMLDocument doc;
        if (!ParseFile(path, doc)) {
            SetLoadFileError(path);
            return false;
        }
        // An item without an id is always new: it never takes over an entry read without a gid.
        int index = item.gid >= 1 ? IndexOfLocked(item.gid) : -1;
        if (index >= 0) {
            m_games[static_cast<size_t>(index)] = item;
            ok = UpdateElement(doc, item);
        } else {
            GameItem added = item;
            if (added.gid < 1) added.gid = NewLocalGidLocked();
            gid = added.gid;
            m_games.push_back(added);
            ok = AppendElement(doc, added);
        }
        if (ok && !SaveFile(doc, path)) {
            SetLastError("save file error, file=" + path);
            ok = false;
        }
    }
    if (ok) ReportUsageEvent(kUsageGameRecorded, gid);
    return ok;
}

// The gid is matched as text, so an element whose gid reads "0123" does not match item 123; an
// empty root sets an error, a missing match returns false silently.
bool CGameInstallManager::UpdateElement(tinyxml2::XMLDocument& doc, const GameItem& item) {
    tinyxml2::XMLElement* root = Root(doc);
    if (!root->FirstChildElement()) {
        SetLastError("get nodes value error");
        return false;
    }
    const std::string gidText = std::to_string(item.gid);
    tinyxml2::XMLElement* element = root->FirstChildElement();
    while (element && TextAttribute(element, "gid") != gidText)
        element = element->NextSiblingElement("game");
    if (!element) return false;
    if (!WriteGame(*this, element, item, false)) {
        SetLastError("change xml node attribute error");
        return false;
    }
    return true;
}

bool CGameInstallManager::AppendElement(tinyxml2::XMLDocument& doc, const GameItem& item) {
    tinyxml2::XMLElement* root = Root(doc);
    const tinyxml2::XMLElement* first = root->FirstChildElement();
    // The new element takes the name of the existing first child, or "game" when the root is
    // empty, and is freed again when a write fails.
    tinyxml2::XMLElement* element = doc.NewElement(first ? first->Name() : "game");
    if (!element) {
        SetLastError("NewXmlNode ITEM error");
        return false;
    }
    if (!WriteGame(*this, element, item, false)) {
        SetLastError("add xml node attribute error");
        doc.DeleteNode(element);
        return false;
    }
    root->InsertEndChild(element);
    return true;
}

// An unknown gid gives a default item; the name lookup runs outside the lock because SetGame takes
// it, and the item is saved only when the catalogue supplied a name.
GameItem CGameInstallManager::GetGame(int gid) {
    GameItem item;
    {
        std::lock_guard lock(m_lock);
        int index = IndexOfLocked(gid);
        if (index < 0) return item;
        item = m_games[static_cast<size_t>(index)];
    }
    // Fill in a missing name from the catalogue. Local ids are never catalogue ids.
    if (item.gid <= kLastCatalogueNameGid && item.gname.empty() && m_hooks.gameInfo) {
        item.gname = m_hooks.gameInfo(item.gid).name;
        if (!item.gname.empty()) SetGame(item);
    }
    return item;
}

std::vector<GameItem> CGameInstallManager::GetGames() {
    std::lock_guard lock(m_lock);
    return m_games;
}

// The file removal, the list erase, the file update and the platform request all happen under
// m_lock; with an empty auth code UserDelGame refuses, but DelGame still returns true.
bool CGameInstallManager::DelGame(int gid) {
    GameItem entry;
    {
        std::lock_guard lock(m_lock);
        int index = IndexOfLocked(gid);
        if (index < 0 || gid == 0) {
            SetLastError("can't find gameid");
            return false;
        }
        entry = m_games[static_cast<size_t>(index)];
        ReportUsageEvent(kUsageGameRemoved, gid);
        if (entry.type == kTypeInstalled || entry.type == kTypeLikeInstalled || entry.type == kTypeWebGame)
            RemoveGameFilesOf(entry);
        m_games.erase(m_games.begin() + index);
        RemoveItemByGid(FilePath(), gid);
        UserDelGame(gid, m_hooks.authCode ? m_hooks.authCode() : std::string());
    }
    // Web games are also removed from the web game store, after the lock is released.
    if (entry.type == kTypeWebGame && m_webGames) return m_webGames->DelWebGame(gid);
    return true;
}

// Moves one entry and shifts the others: in [A,B,C,D] moving 1 to 3 gives [A,C,D,B], moving 3 to 1
// gives [A,D,B,C]; only positions 1 to 3 are rewritten.
bool CGameInstallManager::MoveGame(int from, int to) {
    std::lock_guard lock(m_lock);
    const int count = static_cast<int>(m_games.size());
    if (from < 0 || to < 0 || from == to || from >= count || to >= count) {
        SetLastError("Invalid Parameter");
        return false;
    }
    auto first = m_games.begin();
    if (from < to) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else {
        std::rotate(first + to, first + from, first + from + 1);
    }
    return RewriteMovedRange(std::min(from, to), std::max(from, to));
}

// Gives the elements of the entries lo..hi the fields of those entries in their new order. The
// elements are found by gid rather than by position, because the file may hold elements the list
// does not (removal markers), and a positional rewrite would overwrite them.
bool CGameInstallManager::RewriteMovedRange(int lo, int hi) {
    const std::string path = FilePath();
    tinyxml2::XMLDocument doc;
    if (!ParseFile(path, doc)) return true;
    // Collects every child, whatever its name, in file order.
    std::vector<tinyxml2::XMLElement*> order;
    for (tinyxml2::XMLElement* e = Root(doc)->FirstChildElement(); e; e = e->NextSiblingElement())
        order.push_back(e);
    std::vector<size_t> slots;
    for (int i = lo; i <= hi; ++i) {
        const std::string gidText = std::to_string(m_games[static_cast<size_t>(i)].gid);
        auto it = std::find_if(order.begin(), order.end(), [&](const tinyxml2::XMLElement* e) {
            // Removal markers are skipped, so a marker with the same gid keeps its fields.
            return TextAttribute(e, "gid") == gidText && IntAttribute(e, "status") != kStatusRemove;
        });
        if (it == order.end()) return false;
        slots.push_back(static_cast<size_t>(it - order.begin()));
    }
    // The sorted slots are the file positions of the moved entries. For [A,C,D,B] with B, C and D
    // at file slots 1, 2 and 3, C, D and B are written into them in that order, gid first.
    std::sort(slots.begin(), slots.end());
    for (size_t k = 0; k < slots.size(); ++k)
        if (!WriteGame(*this, order[slots[k]], m_games[static_cast<size_t>(lo) + k], true)) return false;
    if (!SaveFile(doc, path)) {
        SetLastError("save file error, file=" + path);
        return false;
    }
    return true;
}

int CGameInstallManager::NewLocalGid() {
    std::lock_guard lock(m_lock);
    return NewLocalGidLocked();
}

// Returns the smallest id from kFirstLocalGid up that the list does not use; removal markers are
// not in the list, so their ids may be handed out again.
int CGameInstallManager::NewLocalGidLocked() const {
    std::set<int> used;
    for (const GameItem& game : m_games)
        used.insert(game.gid);
    int gid = GameItem::kFirstLocalGid;
    while (used.count(gid))
        ++gid;
    return gid;
}

// Web games get a URL shortcut to their program path; other games a program shortcut whose working
// folder is the program's folder.
bool CGameInstallManager::CreateShortcut(int gid) {
    GameItem game;
    {
        std::lock_guard lock(m_lock);
        int index = IndexOfLocked(gid);
        if (index < 0) return false;
        game = m_games[static_cast<size_t>(index)];
    }
    const std::string desktop = DesktopDir();
    if (game.type == kTypeWebGame) return CreateUrlShortcut(desktop, game.gname, game.exepath);
    return CreateProgramShortcut(desktop, game.gname, game.exepath, FolderOf(game.exepath));
}

// Only a gid the list holds as a web game is looked up in the web game store.
WebGameItem CGameInstallManager::GetWebGame(int gid) {
    {
        std::lock_guard lock(m_lock);
        int index = IndexOfLocked(gid);
        if (index < 0 || m_games[static_cast<size_t>(index)].type != kTypeWebGame) return {};
    }
    return m_webGames ? m_webGames->GetWebGameItem(gid) : WebGameItem{};
}

// The library entry is recorded first; the web game store is written only when that succeeded.
bool CGameInstallManager::AddWebGame(const WebGameItem& item) {
    if (item.gid == 0 || item.flashpath.empty() || !m_webGames) return false;
    GameItem game;
    game.gid = item.gid;
    game.type = kTypeWebGame;
    game.status = 0;
    game.gname = item.gamename;
    game.exepath = item.flashpath;
    if (!SetGame(game)) return false;
    return m_webGames->SetWebGame(item);
}

// True means only that the request was started, not that the platform accepted it; an empty auth
// code or a gid below 1 is refused.
bool CGameInstallManager::UserAddGame(int gid, const std::string& authcode) {
    if (authcode.empty() || gid <= 0) {
        SetLastError("UserAddGame error , params is illegal");
        return false;
    }
    StartUserGameListRequest(UserGameListUrl(m_hooks.service("UserAddGame"), authcode, gid));
    return true;
}

bool CGameInstallManager::UserDelGame(int gid, const std::string& authcode) {
    if (authcode.empty() || gid <= 0) {
        SetLastError("UserDelGame error , params is illegal");
        return false;
    }
    StartUserGameListRequest(UserGameListUrl(m_hooks.service("UserDelGame"), authcode, gid));
    return true;
}

} // namespace ld
