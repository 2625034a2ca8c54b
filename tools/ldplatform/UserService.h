#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "StatUserLevel.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace ld {

// One account of the user service.
struct CUserAccount {
    int32_t uid = 0;
    std::string name;     // what the user signs in with (UTF-8)
    std::string password; // kept in clear: these are demo accounts on loopback
    std::string nickname;
    int32_t downloadSpeed = 150; // KB/s the account may download at; 0 means no limit
    bool microblogBound = false; // the account has a microblog to share to
    int32_t level = 1;           // the user level the user centre shows
};

// The user service: sign-in ("/uapi/login"), the check of an auth code ("/api/auth/checkauth"),
// sign-out ("/uapi/logout"), the avatar ("/avatar.php") and sharing a game to the microblog
// ("/api/ldclient/gamesharetomblog"), plus the two small scripts that the sign-in and sign-out
// answers name for the client's start page to load.
//
// The accounts live in <state>/users.json, created with the demo accounts when missing. Every
// sign-in issues a fresh auth code; codes are kept in memory only, so a restarted platform asks
// every client to sign in again. A sign-in also sets the cookie "ldauth" to its code, which is how
// a sign-out (a plain GET without parameters) names the code to end.
//
// The script addresses of the sign-in and sign-out answers are loaded by the client's start page,
// a local file, so every cookie they set is a third party's there. The user service's own script
// sets "ldauth" for its host (its address carries the code, as the page has no cookie to send);
// the portal's address that follows it sets the portal's cookie. They are separate addresses of
// one list, not one script loading the other, because the start page waits for every address of
// the list before it leaves for the portal: a script started from inside another one could still
// be under way when the portal's home page is asked for.
class CUserService {
public:
    using COriginFn = std::function<std::string()>;

    static constexpr const char* kCookieName = "ldauth";
    // The oldest codes are forgotten beyond this many, so repeated sign-ins cannot fill memory.
    static constexpr size_t kMaxSessions = 10000;

    // `origin` gives "http://127.0.0.1:PORT" of the user service once it is bound, `portalOrigin`
    // that of the portal (none: the answers name no portal script).
    CUserService(std::string stateDir, COriginFn origin, COriginFn portalOrigin = {});

    // Registers the requests on `server`; the handlers keep `service` alive.
    static void Register(httplib::Server& server, const std::shared_ptr<CUserService>& service);

    // The accounts written into a new users.json.
    static std::vector<CUserAccount> DemoAccounts();

    std::string UsersPath() const { return m_stateDir + "users.json"; }

    // The account an auth code is signed in as, none for a code that is not (or no longer) valid.
    std::optional<CUserAccount> AccountOfCode(const std::string& authcode);
    std::optional<CUserAccount> AccountById(int32_t uid) const;
    // The codes of `uid` that are still valid, oldest first.
    std::vector<std::string> CodesOf(int32_t uid);

    // The reply bodies (UTF-8 JSON), public for the tests of their exact bytes.
    std::string Login(const std::string& name, const std::string& password, std::string* authcode);
    std::string Check(const std::string& authcode, bool withConnect);
    std::string Logout(const std::string& authcode);
    std::string Share(const std::string& authcode, const std::string& gidText);
    // The PNG of a user's avatar; an unknown user gets the default picture.
    std::string Avatar(const std::string& uidText, const std::string& size);
    // The online-time and play-time report ("addUserEmp") and the level request
    // ("getUserRankPer"); a code that is not signed in gets {"result":0}.
    std::string AddExperience(const std::string& authcode, const std::string& type);
    std::string LevelInfo(const std::string& authcode);

private:
    // Reads users.json, writing the demo accounts first when it does not exist. A file that does
    // not read leaves it alone and serves the demo accounts.
    void LoadAccounts();
    std::string IssueCode(int32_t uid);
    std::string SignedInReply(const CUserAccount& account, const std::string& authcode, const char* scriptKey,
                              bool withConnect) const;

    const std::string m_stateDir;
    const COriginFn m_origin;
    const COriginFn m_portalOrigin;
    std::vector<CUserAccount> m_accounts; // fixed after construction

    std::mutex m_lock;
    std::map<std::string, int32_t> m_sessions; // guarded by m_lock: auth code -> uid
    std::deque<std::string> m_sessionOrder;    // guarded by m_lock: codes, oldest first
    CStatUserLevels m_levels;
    std::mutex m_drawLock; // one drawing at a time: Cairo's font lookup is shared
};

} // namespace ld
