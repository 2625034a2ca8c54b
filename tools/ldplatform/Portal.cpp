#include "Portal.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "PortalArt.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {

CPortal::CPortal(std::string stateDir, std::vector<CDemoGame> games)
    : m_stateDir(WithTrailingSlash(std::move(stateDir))), m_games(games), m_pages(std::move(games)) {}

bool CPortal::Picture(const std::string& name, std::string* png) {
    static const std::regex kName(R"((\d{1,10})_(logo|bg)\.png)");
    std::smatch match;
    if (!std::regex_match(name, match, kName)) return false;
    const unsigned long long gid = std::strtoull(match[1].str().c_str(), nullptr, 10);
    for (const CDemoGame& game : m_games) {
        if (game.gid != gid) continue;
        std::lock_guard guard(m_drawLock);
        std::string error;
        if (!CreateFolder(ImagesDir()) || !CPortalArt::EnsureImages(ImagesDir(), game, &error)) {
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
        bool ready = CreateFolder(ImagesDir());
        for (const CDemoGame& game : m_games)
            ready = ready && CPortalArt::EnsureImages(ImagesDir(), game, &error);
        // The pages still work without their pictures; a request for one tries to draw it again.
        if (!ready) std::fprintf(stderr, "ldplatform: portal pictures: %s\n", error.c_str());
    }
    auto page = [](std::string (CPortalPages::*build)() const, const CPortalPages& pages) {
        return [build, &pages](const httplib::Request&, httplib::Response& res) {
            res.set_content((pages.*build)(), "text/html; charset=utf-8");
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
    server.Get(R"(/games/(\d{1,10})\.html)", [this](const httplib::Request& req, httplib::Response& res) {
        const unsigned long long gid = std::strtoull(req.matches[1].str().c_str(), nullptr, 10);
        std::string html = gid <= 0xFFFFFFFFull ? m_pages.GamePage(static_cast<uint32_t>(gid)) : std::string();
        if (html.empty()) res.status = 404;
        res.set_content(html.empty() ? m_pages.NotFound() : html, "text/html; charset=utf-8");
    });
    server.Get("/do_not_delete/png.gif", [](const httplib::Request&, httplib::Response& res) {
        // The start page adds a random query so that no cache answers for the portal.
        res.set_header("Cache-Control", "no-store");
        res.set_content(CPortalArt::ProbeImage(), "image/gif");
    });
    server.Get(R"(/images/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string png;
        if (!Picture(req.matches[1], &png)) {
            res.status = 404;
            return;
        }
        res.set_content(png, "image/png");
    });
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Pictures and other files answer 404 with no body; pages get a page a person can read.
        if (res.status == 404 && req.path.rfind("/images/", 0) != 0)
            res.set_content(m_pages.NotFound(), "text/html; charset=utf-8");
    });
}

} // namespace ld
