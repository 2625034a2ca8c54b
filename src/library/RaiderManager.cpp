/*
 * Keeps the guides of games in a list in memory that mirrors Raiders.dat; one lock covers both,
 * and GetRaiders hands out copies, so no caller holds references into the list.
 */
#include "library/RaiderManager.h"

#include <tinyxml2.h>

#include "app/ServiceTable.h"
#include "platform/TextCodec.h"

namespace ld {

CRaiderManager& CRaiderManager::Instance() {
    // Built once on first call and never deleted, so the store stays usable for code that runs
    // during exit.
    static CRaiderManager* instance = [] {
        auto* store = new CRaiderManager();
        store->Load(CServiceTable::Instance().Get("RaiderPath"));
        return store;
    }();
    return *instance;
}

bool CRaiderManager::LoadIntoMem(const std::string& path) {
    tinyxml2::XMLDocument doc;
    // Parsing happens before the lock; a file that does not parse leaves the current list as it
    // was.
    if (!ParseFile(path, doc)) return false;
    std::lock_guard lock(m_lock);
    m_raiders.clear();
    for (const tinyxml2::XMLElement* e = Root(doc)->FirstChildElement(); e; e = e->NextSiblingElement("raider"))
        m_raiders.push_back(
            {IntAttribute(e, "gid"), TextAttribute(e, "name"), TextAttribute(e, "url"), IntAttribute(e, "gameid")});
    return true;
}

bool CRaiderManager::AddRaider(int gid, int gameid, const std::string& name, const std::string& url) {
    const std::string path = FilePath();
    std::lock_guard lock(m_lock);
    for (const RaiderItem& raider : m_raiders) {
        if (raider.gid == gid || EqualsNoCase(raider.url, url)) {
            SetLastError("exist Raider");
            return false;
        }
    }
    // The guide is remembered for this session even when the file cannot take it.
    m_raiders.push_back({gid, name, url, gameid});
    tinyxml2::XMLDocument doc;
    // The file is read again and the element appended to it, so what the file already holds is
    // saved back with it.
    if (!ParseFile(path, doc)) {
        SetLoadFileError(path);
        return false;
    }
    tinyxml2::XMLElement* element = doc.NewElement("raider");
    if (!element) {
        SetLastError("NewXmlNode ITEM error");
        return false;
    }
    if (!WriteInt(element, "gid", gid) || !WriteText(element, "name", name.c_str()) ||
        !WriteText(element, "url", url.c_str()) || !WriteInt(element, "gameid", gameid)) {
        SetLastError("set xml node attribute error");
        // Takes the half-written element out of the document; nothing is saved.
        doc.DeleteNode(element);
        return false;
    }
    Root(doc)->InsertEndChild(element);
    if (!SaveFile(doc, path)) {
        SetLastError("save file error, file=" + path);
        return false;
    }
    return true;
}

std::vector<RaiderItem> CRaiderManager::GetRaiders(int gameid) {
    std::lock_guard lock(m_lock);
    std::vector<RaiderItem> raiders;
    for (const RaiderItem& raider : m_raiders)
        if (raider.gameid == gameid) raiders.push_back(raider);
    return raiders;
}

} // namespace ld
