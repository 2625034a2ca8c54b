/*
 * Keeps an in-memory list of web games in step with an XML file. LoadIntoMem parses the file and
 * replaces the whole list. SetWebGame and DelWebGame change the file first, through the
 * CbaseManager helpers, and touch the list only after that succeeds. The getters hand out copies
 * taken under m_lock, which guards both the list and the file.
 */
#include "library/WebGameManager.h"

#include <tinyxml2.h>

#include <algorithm>

namespace ld {

namespace {

// The rect is built as (0, 0, winwidth, winheight), so Width() and Height() give the attributes
// back unchanged. For example, winwidth 800 gives right 800 and Width() 800.
WebGameItem ReadWebGame(const tinyxml2::XMLElement* e) {
    WebGameItem item;
    item.gid = CbaseManager::IntAttribute(e, "gid");
    item.rect = {0, 0, CbaseManager::IntAttribute(e, "winwidth"), CbaseManager::IntAttribute(e, "winheight")};
    item.homeurl = CbaseManager::TextAttribute(e, "homeurl");
    item.gamename = CbaseManager::TextAttribute(e, "gamename");
    item.keyboards = CbaseManager::TextAttribute(e, "keyboards");
    item.description = CbaseManager::TextAttribute(e, "description");
    item.flashpath = CbaseManager::TextAttribute(e, "flashpath");
    return item;
}

} // namespace

bool CWebGameManager::LoadIntoMem(const std::string& path) {
    tinyxml2::XMLDocument doc;
    // A parse failure returns before the lock is taken and the list is cleared, so the previous
    // list stays as it was.
    if (!ParseFile(path, doc)) return false;
    std::lock_guard lock(m_lock);
    m_games.clear();
    for (const tinyxml2::XMLElement* e = Root(doc)->FirstChildElement(); e; e = e->NextSiblingElement("game"))
        m_games.push_back(ReadWebGame(e));
    return true;
}

bool CWebGameManager::SetWebGame(const WebGameItem& item) {
    const std::string path = FilePath();
    std::lock_guard lock(m_lock);
    tinyxml2::XMLDocument doc;
    // The file is parsed again on every change, so the element is edited inside what the file
    // holds now.
    if (!ParseFile(path, doc)) {
        SetLoadFileError(path);
        return false;
    }
    tinyxml2::XMLElement* root = Root(doc);
    auto it = std::find_if(m_games.begin(), m_games.end(), [&](const WebGameItem& g) { return g.gid == item.gid; });
    // Whether the item is new is decided from the in-memory list, and ItemElement is told either
    // to create the element or to find it by gid.
    const bool isNew = it == m_games.end();
    tinyxml2::XMLElement* element = ItemElement(doc, root, isNew, "game", "gid", item.gid);
    if (!element) return false;
    // Only a new element needs its gid written. The && chain stops at the first failed write, and
    // that result goes to FinishItemChange as ok.
    bool ok = (isNew ? WriteInt(element, "gid", item.gid) : true) &&
              WriteText(element, "flashpath", item.flashpath.c_str()) &&
              WriteText(element, "homeurl", item.homeurl.c_str()) &&
              WriteText(element, "gamename", item.gamename.c_str()) &&
              WriteText(element, "keyboards", item.keyboards.c_str()) &&
              WriteText(element, "description", item.description.c_str()) &&
              WriteInt(element, "winwidth", item.rect.Width()) && WriteInt(element, "winheight", item.rect.Height());
    // The list changes only once the file holds the change, so a failed write leaves both as
    // they were.
    if (!FinishItemChange(doc, root, element, isNew, ok, path)) return false;
    // The iterator found above is still valid, because the list has not changed while the lock was
    // held.
    if (isNew) {
        m_games.push_back(item);
    } else {
        *it = item;
    }
    return true;
}

// Returns a copy. An unknown gid gives a default item with gid 0, for which Empty() is true.
WebGameItem CWebGameManager::GetWebGameItem(int gid) {
    std::lock_guard lock(m_lock);
    for (const WebGameItem& item : m_games)
        if (item.gid == gid) return item;
    return {};
}

bool CWebGameManager::DelWebGame(int gid) {
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_games.begin(), m_games.end(), [&](const WebGameItem& g) { return g.gid == gid; });
    if (it == m_games.end()) {
        SetLastError("can't find gameid");
        return false;
    }
    // The file entry is removed before the list entry, so a failed file write leaves the list
    // untouched.
    if (!RemoveItemByGid(FilePath(), gid)) return false;
    m_games.erase(it);
    return true;
}

// Returning a copy lets the caller walk the games without holding the lock.
std::vector<WebGameItem> CWebGameManager::GetWebGames() {
    std::lock_guard lock(m_lock);
    return m_games;
}

} // namespace ld
