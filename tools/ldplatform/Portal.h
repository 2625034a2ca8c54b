#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "PortalPages.h"
#include "PortalSections.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace ld {

class CUserService;

// The portal host: the pages the client's browser shows (home, the game lists of the navigation
// bar, a page per game and per guide, "/help.html"), the probe image of the client's start page
// ("/do_not_delete/png.gif") and the game pictures "/images/<gid>_logo.png" and
// "/images/<gid>_bg.png". The pictures are drawn once into <state>/portal/images/ and drawn again
// only when one goes missing.
//
// Sign-in: the portal's own cookie kCookieName holds the auth code of the user service that the
// page is signed in with. "/uapi/setcookie?token=CODE" sets it and "/uapi/clearcookie" clears it;
// both answer a small script, as the client's start page loads them with script elements.
// "/uapi/getsync?authcode=CODE&r=jsonp&callback=NAME" sets it too and answers the check of the
// code as JSONP. The user service's pages on its own host ("/" and "/space/<uid>") are built here
// as well, from the same catalogue.
class CPortal {
public:
    using COriginFn = std::function<std::string()>;

    static constexpr const char* kCookieName = "ldtoken";

    // Without `users` nobody is ever signed in on the portal.
    CPortal(std::string stateDir, std::vector<CDemoGame> games, std::shared_ptr<CUserService> users = nullptr,
            COriginFn userOrigin = {});

    // Draws the missing pictures and registers the portal's requests on `server`.
    void Register(httplib::Server& server);
    // Registers the user centre "/" and the users' spaces "/space/<uid>" on the user service's
    // `server`; `portalOrigin` is where their links to the portal go.
    void RegisterUserPages(httplib::Server& server, const COriginFn& portalOrigin);

    std::string ImagesDir() const { return m_stateDir + "portal/images/"; }
    // The search and web-game pages, which other hosts serve as well.
    const CPortalSections& Sections() const { return m_sections; }

private:
    // The PNG of picture `name` ("<gid>_logo.png" or "<gid>_bg.png"), drawn first when missing.
    // False when no catalogue entry has that id or the picture cannot be made.
    bool Picture(const std::string& name, std::string* png);
    // Who the request's portal cookie names; a cookie whose code is no longer signed in is
    // cleared on `res`, so the page and the cookie agree from now on.
    CPortalVisitor Visitor(const httplib::Request& req, httplib::Response& res) const;
    void SendPage(const httplib::Request& req, httplib::Response& res, const std::string& html) const;
    // The games of every list the user's valid codes have on the data service.
    std::vector<uint32_t> UserGames(int32_t uid) const;

    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
    const CPortalPages m_pages;
    const CPortalSections m_sections;
    const std::shared_ptr<CUserService> m_users;
    const COriginFn m_userOrigin;
    std::mutex m_drawLock; // one drawing at a time: Cairo's font lookup is shared by the process
};

} // namespace ld
