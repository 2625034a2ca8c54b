#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace ld {

// The outcome of one change of a user's game list, as the data service answers it.
struct CUserListReply {
    int status = 200;    // HTTP status
    int errcode = 0;     // 1 on success, as the client reads it
    std::string message; // why a request was refused; empty on success
};

// The users' game lists on the data service: which platform games each user has installed, kept in
// one JSON file of the state folder ({"users": {"<user>": [gid, ...]}}, gids in the order they were
// added) and written atomically after every change, so a restart keeps them.
//
// Until the user service signs users in, a user is named by the authcode the client sends: any
// non-empty authcode is accepted as it stands.
class CServiceUserGameList {
public:
    // `path` is the list file; `knownGids` the ids a list may hold (the catalogue's client games
    // and web games, which the client reports after installing them).
    CServiceUserGameList(std::string path, std::set<uint32_t> knownGids);

    // Adds `gidText` to the list of `authcode`; adding a game that is already there changes nothing
    // and succeeds. The texts are the request's query values as they arrived.
    CUserListReply Add(const std::string& authcode, const std::string& gidText);
    // Removes `gidText` from the list of `authcode`; removing a game the list does not hold succeeds.
    CUserListReply Remove(const std::string& authcode, const std::string& gidText);

    // The list of `authcode`, empty when the user has none.
    std::vector<uint32_t> Games(const std::string& authcode);

    // The reply body: {"errcode": N} and, for a refusal, "msg".
    static std::string ReplyBody(const CUserListReply& reply);

private:
    // Checks a request: true with `gid` set, or false with the reply that refuses it.
    bool Check(const std::string& authcode, const std::string& gidText, uint32_t* gid, CUserListReply* refusal) const;
    CUserListReply Change(const std::string& authcode, const std::string& gidText, bool add);
    // Reads the file into m_lists once. A file that does not parse is kept aside as ".bad" so that
    // the next save does not silently replace the users' lists with nothing.
    void LoadOnce();
    static bool ParseLists(const Json::Value& root, std::map<std::string, std::vector<uint32_t>>* lists);
    bool Save() const;

    const std::string m_path;
    const std::set<uint32_t> m_knownGids;
    std::mutex m_lock;                                    // serialises the changes and the file writes
    bool m_loaded = false;                                // guarded by m_lock
    std::map<std::string, std::vector<uint32_t>> m_lists; // guarded by m_lock
};

} // namespace ld
