/*
 * Serves the portal host's pages, its sign-in scripts and the game pictures, and builds the user
 * host's centre and space pages. Every portal page goes through SendPage, which asks Visitor who
 * the portal cookie names and renders the page for that visitor. Visitor also clears a cookie
 * whose code the user service no longer knows. Sign-in state lives only in that cookie and in
 * CUserService: setcookie and getsync store an auth code in the cookie, and clearcookie removes
 * it. Pictures are drawn under m_drawLock, all of them at Register and again on demand in Picture.
 * The user pages read the data service's list file to show a user's games.
 */
#include "Portal.h"

#include <httplib.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "DataService.h"
#include "PortalArt.h"
#include "UserService.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kScript = "application/javascript; charset=utf-8";

// The value of cookie `name` in a Cookie header ("a=1; b=2"), empty when absent.
std::string CookieValue(const std::string& header, const std::string& name) {
    // Splits on ';' and strips leading spaces. For "a=1; ldtoken=xyz" and name ldtoken the result
    // is "xyz". The first matching cookie wins, and a cookie whose name only begins with `name`,
    // such as ldtoken2, does not match.
    std::istringstream in(header);
    for (std::string part; std::getline(in, part, ';');) {
        const size_t start = part.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        part.erase(0, start);
        if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    }
    return {};
}

std::string SetCookie(const std::string& token) {
    // No SameSite attribute: the start page that sets it is a local file, so the request is a
    // cross-site one, and a Lax or Strict cookie would not be stored from it.
    return std::string(CPortal::kCookieName) + "=" + token + "; Path=/; HttpOnly";
}

// Max-Age=0 with the same Path as SetCookie makes the browser drop the stored cookie.
std::string ClearCookie() {
    return std::string(CPortal::kCookieName) + "=; Max-Age=0; Path=/";
}

// A JSONP callback must be a plain (dotted) name: anything else would run the caller's text.
bool IsCallbackName(const std::string& name) {
    // Accepts names such as "cb" or "jQuery.cb_1". Anything with brackets, quotes or spaces, or
    // longer than 64 characters, is refused.
    static const std::regex kName(R"([A-Za-z_$][A-Za-z0-9_$]*(\.[A-Za-z_$][A-Za-z0-9_$]*)*)");
    return !name.empty() && name.size() <= 64 && std::regex_match(name, kName);
}

} // namespace

// m_games is a copy and m_pages takes the moved vector. m_sections is built from m_games, which is
// declared before it and so is already filled.
CPortal::CPortal(std::string stateDir, std::vector<CDemoGame> games, std::shared_ptr<CUserService> users,
                 COriginFn userOrigin)
    : m_stateDir(WithTrailingSlash(std::move(stateDir))), m_games(games), m_pages(std::move(games)),
      m_sections(m_games), m_users(std::move(users)), m_userOrigin(std::move(userOrigin)) {}

CPortalVisitor CPortal::Visitor(const httplib::Request& req, httplib::Response& res) const {
    CPortalVisitor visitor;
    const std::string token = CookieValue(req.get_header_value("Cookie"), kCookieName);
    // With no cookie the visitor is anonymous and no Set-Cookie header is added.
    if (token.empty()) return visitor;
    std::optional<CUserAccount> account = m_users ? m_users->AccountOfCode(token) : std::nullopt;
    if (!account) {
        res.set_header("Set-Cookie", ClearCookie());
        return visitor;
    }
    visitor.name = account->name;
    visitor.token = token;
    return visitor;
}

void CPortal::SendPage(const httplib::Request& req, httplib::Response& res, const std::string& html) const {
    const CPortalVisitor visitor = Visitor(req, res);
    // The page differs with the cookie: a cached copy would show the sign-in state of before.
    res.set_header("Cache-Control", "no-store");
    // Links to the user service go to its origin, or to "/" on this host when no origin is given.
    res.set_content(CPortalPages::WithVisitor(html, visitor, m_userOrigin ? m_userOrigin() + "/" : std::string("/")),
                    kHtml);
}

std::vector<uint32_t> CPortal::UserGames(int32_t uid) const {
    std::vector<uint32_t> gids;
    std::string text;
    Json::Value root;
    std::string errors;
    std::istringstream in;
    // With no user service, or no list file, the user has no games.
    if (!m_users || !ReadWholeFile(m_stateDir + CDataService::kUserListsFile, text)) return gids;
    in.str(text);
    // The data service owns the file and writes it whole (atomically); a file that does not read
    // shows no games here and is left for the data service to deal with.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors) || !root["users"].isObject()) return gids;
    // The lists of all the user's codes are merged in order without duplicates: codes with [3,5]
    // and [5,7] give [3,5,7]. Entries that are not unsigned integers are skipped.
    for (const std::string& code : m_users->CodesOf(uid)) {
        const Json::Value& list = root["users"][code];
        if (!list.isArray()) continue;
        for (const Json::Value& gid : list) {
            if (!gid.isUInt()) continue;
            if (std::find(gids.begin(), gids.end(), gid.asUInt()) == gids.end()) gids.push_back(gid.asUInt());
        }
    }
    return gids;
}

bool CPortal::Picture(const std::string& name, std::string* png) {
    // The regex must match the whole name, so only "<digits>_logo.png" or "<digits>_bg.png" pass.
    // This also keeps the name inside the images folder.
    static const std::regex kName(R"((\d{1,10})_(logo|bg)\.png)");
    std::smatch match;
    if (!std::regex_match(name, match, kName)) return false;
    const unsigned long long gid = std::strtoull(match[1].str().c_str(), nullptr, 10);
    for (const CDemoGame& game : m_games) {
        if (game.gid != gid) continue;
        // The lock covers both drawing and reading, so a request never reads a picture while
        // another request draws it.
        std::lock_guard guard(m_drawLock);
        std::string error;
        if (!CreateFolder(ImagesDir()) || !CPortalArt::EnsureImages(ImagesDir(), game, &error)) {
            // When CreateFolder fails there is no error text, so the folder path is printed
            // instead.
            std::fprintf(stderr, "ldplatform: %s\n", error.empty() ? ImagesDir().c_str() : error.c_str());
            return false;
        }
        return ReadWholeFile(ImagesDir() + name, *png);
    }
    return false;
}

void CPortal::Register(httplib::Server& server) {
    {
        std::lock_guard guard(m_drawLock);
        std::string error;
        // Once one game fails, && skips drawing for the rest; those games are drawn on their first
        // request through Picture.
        bool ready = CreateFolder(ImagesDir());
        for (const CDemoGame& game : m_games)
            ready = ready && CPortalArt::EnsureImages(ImagesDir(), game, &error);
        // The pages still work without their pictures; a request for one tries to draw it again.
        if (!ready) std::fprintf(stderr, "ldplatform: portal pictures: %s\n", error.c_str());
    }
    // Builds a handler that calls one page builder of CPortalPages. `pages` is held by reference,
    // which stays valid because m_pages lives as long as the portal.
    auto page = [this](std::string (CPortalPages::*build)() const, const CPortalPages& pages) {
        return [this, build, &pages](const httplib::Request& req, httplib::Response& res) {
            SendPage(req, res, (pages.*build)());
        };
    };
    server.Get("/", page(&CPortalPages::Index, m_pages));
    server.Get("/index.html", page(&CPortalPages::Index, m_pages));
    server.Get("/pcgames/", page(&CPortalPages::PcGames, m_pages));
    server.Get("/netgames/", page(&CPortalPages::NetGames, m_pages));
    server.Get("/sgames/", page(&CPortalPages::SmallGames, m_pages));
    server.Get("/newgames.html", page(&CPortalPages::NewGames, m_pages));
    server.Get("/zt/", page(&CPortalPages::Topics, m_pages));
    server.Get("/help.html", page(&CPortalPages::Help, m_pages));
    server.Get("/search.php", [this](const httplib::Request& req, httplib::Response& res) {
        SendPage(req, res, m_sections.Search(req.get_param_value("q")));
    });
    // Ten digits can exceed 32 bits. Such an id, like 4294967296, gets the not-found page without
    // a lookup.
    server.Get(R"(/games/(\d{1,10})\.html)", [this](const httplib::Request& req, httplib::Response& res) {
        const unsigned long long gid = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
        std::string html = gid <= 0xFFFFFFFFull ? m_pages.GamePage(static_cast<uint32_t>(gid)) : std::string();
        if (html.empty()) {
            res.status = 404;
            res.set_content(m_pages.NotFound(), kHtml);
            return;
        }
        SendPage(req, res, html);
    });
    server.Get(R"(/guide/(\d{1,10})\.html)", [this](const httplib::Request& req, httplib::Response& res) {
        const unsigned long long id = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
        std::string html = id <= 0xFFFFFFFFull ? m_pages.GuidePage(static_cast<uint32_t>(id)) : std::string();
        if (html.empty()) {
            res.status = 404;
            res.set_content(m_pages.NotFound(), kHtml);
            return;
        }
        SendPage(req, res, html);
    });
    server.Get("/uapi/setcookie", [this](const httplib::Request& req, httplib::Response& res) {
        // Only a code the user service knows becomes the portal's sign-in. The answer is a script
        // either way: an error would stop the start page on its way to the portal.
        const std::string token = req.get_param_value("token");
        // An empty or unknown token is not valid and sets no cookie.
        const bool valid = m_users && m_users->AccountOfCode(token);
        if (valid) res.set_header("Set-Cookie", SetCookie(token));
        res.set_header("Cache-Control", "no-store");
        res.set_content(valid ? "window.ldPortalSignIn = 'login';\n" : "window.ldPortalSignIn = 'invalid';\n", kScript);
    });
    server.Get("/uapi/clearcookie", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", ClearCookie());
        res.set_header("Cache-Control", "no-store");
        res.set_content("window.ldPortalSignIn = 'logout';\n", kScript);
    });
    server.Get("/uapi/getsync", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string authcode = req.get_param_value("authcode");
        const bool jsonp = req.get_param_value("r") == "jsonp";
        const std::string callback = req.get_param_value("callback");
        // A bad callback is refused before any cookie is set or cleared.
        if (jsonp && !IsCallbackName(callback)) {
            res.status = 400;
            res.set_content("bad callback\n", "text/plain; charset=utf-8");
            return;
        }
        // Without a user service or an auth code, the answer is a fixed empty check for uid 0.
        const std::string answer =
            m_users && !authcode.empty() ? m_users->Check(authcode, false) : std::string("{\"sync\":[],\"uid\":\"0\"}");
        const bool valid = m_users && !authcode.empty() && m_users->AccountOfCode(authcode);
        // The cookie follows the code on every call: a known code signs the portal in, and
        // anything else signs it out.
        res.set_header("Set-Cookie", valid ? SetCookie(authcode) : ClearCookie());
        res.set_header("Cache-Control", "no-store");
        if (jsonp)
            res.set_content(callback + "(" + answer + ");\n", kScript);
        else
            res.set_content(answer, "application/json; charset=utf-8");
    });
    server.Get("/do_not_delete/png.gif", [](const httplib::Request&, httplib::Response& res) {
        // The start page adds a random query so that no cache answers for the portal.
        res.set_header("Cache-Control", "no-store");
        res.set_content(CPortalArt::ProbeImage(), "image/gif");
    });
    server.Get(R"(/images/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string png;
        // Picture checks the name, so any other name under /images/ answers 404.
        if (!Picture(req.matches[1], &png)) {
            res.status = 404;
            return;
        }
        res.set_content(png, "image/png");
    });
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Pictures and other files answer 404 with no body; pages get a page a person can read.
        if (res.status == 404 && req.path.rfind("/images/", 0) != 0) res.set_content(m_pages.NotFound(), kHtml);
    });
}

void CPortal::RegisterUserPages(httplib::Server& server, const COriginFn& portalOrigin) {
    // The user host reads its own cookie, CUserService::kCookieName, not the portal's one. It
    // shows the signed-out page when that cookie names no account.
    server.Get("/", [this, portalOrigin](const httplib::Request& req, httplib::Response& res) {
        // With no portal origin, the pages' links to the portal get an empty origin.
        const std::string portal = portalOrigin ? portalOrigin() : std::string();
        const std::string code = CookieValue(req.get_header_value("Cookie"), CUserService::kCookieName);
        std::optional<CUserAccount> account = m_users && !code.empty() ? m_users->AccountOfCode(code) : std::nullopt;
        res.set_header("Cache-Control", "no-store");
        if (!account) {
            res.set_content(m_pages.UserSignedOut(portal), kHtml);
            return;
        }
        res.set_content(m_pages.UserCentre(account->uid, account->name, account->nickname, account->level,
                                           UserGames(account->uid), portal),
                        kHtml);
    });
    // Any visitor may view a space: the account is looked up by its id, and no cookie is needed.
    server.Get(R"(/space/(\d{1,10}))", [this, portalOrigin](const httplib::Request& req, httplib::Response& res) {
        const std::string portal = portalOrigin ? portalOrigin() : std::string();
        // Uids above 0x7FFFFFFF, which int32_t cannot hold, get the not-found page without a
        // lookup.
        const unsigned long long uid = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
        std::optional<CUserAccount> account =
            m_users && uid <= 0x7FFFFFFFull ? m_users->AccountById(static_cast<int32_t>(uid)) : std::nullopt;
        res.set_header("Cache-Control", "no-store");
        if (!account) {
            res.status = 404;
            res.set_content(m_pages.NotFound(), kHtml);
            return;
        }
        res.set_content(m_pages.UserCentre(account->uid, account->name, account->nickname, account->level,
                                           UserGames(account->uid), portal),
                        kHtml);
    });
}

} // namespace ld
