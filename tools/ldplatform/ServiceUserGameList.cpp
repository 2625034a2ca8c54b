/*
 * Keeps each user's list of installed game ids in memory and in one JSON file, and validates the
 * add and remove requests that change them. Add and Remove go through Change. Change checks the
 * request before taking the lock, loads the file on first use and applies the change to a copy. It
 * then saves the whole map atomically and rolls memory back if the save fails. Games reads under
 * the same lock, and ReplyBody turns any outcome into the compact JSON body.
 */
#include "ServiceUserGameList.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "platform/FileUtil.h"

namespace ld {
namespace {

// Authcodes are sign-in tokens of a few dozen characters; a far longer one is not one of ours and
// would only grow the file.
constexpr size_t kMaxAuthcodeBytes = 512;

// A gid as the client writes it ("%d" of a positive id): decimal digits only, 1 to 2^32 - 1.
bool ParseGid(const std::string& text, uint32_t* gid) {
    // Ten digits keep the value below 10^10, so the 64-bit accumulator cannot overflow. Leading
    // zeros pass, so "007" is gid 7, while "4294967296" is refused as above 2^32 - 1.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value > UINT32_MAX) return false;
    *gid = static_cast<uint32_t>(value);
    return true;
}

} // namespace

CServiceUserGameList::CServiceUserGameList(std::string path, std::set<uint32_t> knownGids)
    : m_path(std::move(path)), m_knownGids(std::move(knownGids)) {}

bool CServiceUserGameList::Check(const std::string& authcode, const std::string& gidText, uint32_t* gid,
                                 CUserListReply* refusal) const {
    // The checks run in order, so a request with both a bad authcode and a bad gid is refused for
    // the authcode.
    if (authcode.empty() || authcode.size() > kMaxAuthcodeBytes) {
        *refusal = {400, 0, "authcode is missing or invalid"};
    } else if (!ParseGid(gidText, gid)) {
        *refusal = {400, 0, "gid is missing or invalid"};
    } else if (m_knownGids.count(*gid) == 0) {
        *refusal = {404, 0, "no such game"};
    } else {
        return true;
    }
    return false;
}

CUserListReply CServiceUserGameList::Add(const std::string& authcode, const std::string& gidText) {
    return Change(authcode, gidText, true);
}

CUserListReply CServiceUserGameList::Remove(const std::string& authcode, const std::string& gidText) {
    return Change(authcode, gidText, false);
}

CUserListReply CServiceUserGameList::Change(const std::string& authcode, const std::string& gidText, bool add) {
    uint32_t gid = 0;
    CUserListReply refusal;
    // Validation happens before the lock, so a refused request never loads or touches the file.
    if (!Check(authcode, gidText, &gid, &refusal)) return refusal;
    std::lock_guard<std::mutex> lock(m_lock);
    LoadOnce();
    const auto old = m_lists.find(authcode);
    // Working on a copy lets both the unchanged case and a failed save be decided against the
    // untouched list.
    const std::vector<uint32_t> before = old == m_lists.end() ? std::vector<uint32_t>{} : old->second;
    std::vector<uint32_t> after = before;
    const auto at = std::find(after.begin(), after.end(), gid);
    if (add && at == after.end()) after.push_back(gid);
    if (!add && at != after.end()) after.erase(at);
    // Adding a gid already present, or removing one that is absent, succeeds without writing the
    // file.
    if (after == before) return {200, 1, ""};
    auto store = [&](const std::vector<uint32_t>& games) {
        // A list that becomes empty is erased, so the file never holds a user with no games.
        if (games.empty()) {
            m_lists.erase(authcode);
        } else {
            m_lists[authcode] = games;
        }
    };
    store(after);
    if (!Save()) {
        // The file keeps the old lists, so memory must too.
        store(before);
        return {500, 0, "cannot store the game list"};
    }
    return {200, 1, ""};
}

std::vector<uint32_t> CServiceUserGameList::Games(const std::string& authcode) {
    std::lock_guard<std::mutex> lock(m_lock);
    LoadOnce();
    auto it = m_lists.find(authcode);
    return it == m_lists.end() ? std::vector<uint32_t>{} : it->second;
}

void CServiceUserGameList::LoadOnce() {
    if (m_loaded) return;
    // The flag is set before reading, so a missing or unreadable file is not retried on every
    // call; the lists then start empty.
    m_loaded = true;
    std::string text;
    if (!ReadWholeFile(m_path, text)) return; // no list stored yet
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    std::map<std::string, std::vector<uint32_t>> lists;
    // Parsing goes into a local map first, so a file that fails halfway leaves m_lists as it was.
    if (Json::parseFromStream(builder, in, &root, &errors) && ParseLists(root, &lists)) {
        m_lists = std::move(lists);
        return;
    }
    const std::string aside = m_path + ".bad";
    std::fprintf(stderr, "ldplatform: the user game lists in %s do not read; kept as %s, starting anew\n",
                 m_path.c_str(), aside.c_str());
    std::rename(m_path.c_str(), aside.c_str());
}

bool CServiceUserGameList::ParseLists(const Json::Value& root, std::map<std::string, std::vector<uint32_t>>* lists) {
    if (!root.isObject() || !root["users"].isObject()) return false;
    // Any malformed user entry or gid rejects the whole file. Gids are taken in file order,
    // duplicates included.
    for (const std::string& user : root["users"].getMemberNames()) {
        const Json::Value& games = root["users"][user];
        if (!games.isArray()) return false;
        for (const Json::Value& gid : games) {
            if (!gid.isUInt()) return false;
            (*lists)[user].push_back(gid.asUInt());
        }
    }
    return true;
}

bool CServiceUserGameList::Save() const {
    Json::Value users(Json::objectValue);
    // m_lists is an ordered map, so users are written sorted by authcode.
    for (const auto& [user, games] : m_lists) {
        Json::Value list(Json::arrayValue);
        for (uint32_t gid : games)
            list.append(gid);
        users[user] = list;
    }
    Json::Value root(Json::objectValue);
    root["users"] = users;
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    writer["indentation"] = "  ";
    return WriteFileAtomic(m_path, Json::writeString(writer, root) + "\n");
}

std::string CServiceUserGameList::ReplyBody(const CUserListReply& reply) {
    Json::Value body(Json::objectValue);
    body["errcode"] = reply.errcode;
    if (!reply.message.empty()) body["msg"] = reply.message;
    Json::StreamWriterBuilder writer;
    // No indentation gives a one-line body such as {"errcode":1}.
    writer["indentation"] = "";
    return Json::writeString(writer, body);
}

} // namespace ld
