#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "PortalPages.h"

namespace httplib {
class Server;
}

namespace ld {

// The pages the client's navigation bar opens beyond the portal's own lists: the game search
// "/search.php?typeid=1&q=TEXT" (the client asks the content host; the portal answers it too) and
// the web-game section "/clients" of the web-game host. They are built in the portal's look; a
// page served off the portal links to the portal's pages and pictures and carries no sign-in bar,
// because only the portal knows who its cookie names and a page that reported "nobody" would sign
// the client out.
class CPortalSections {
public:
    using COriginFn = std::function<std::string()>;

    // What the client's search box holds before the user types: searched for, it means nothing.
    static constexpr const char* kSearchPrompt = "请输入您要搜索的游戏";

    explicit CPortalSections(std::vector<CDemoGame> games);

    // The search page for `query` (decoded UTF-8), with links relative to the portal.
    std::string Search(const std::string& query) const;
    // The web-game section, with links relative to the portal.
    std::string WebGames() const;

    // The entries a query finds: client games, web games and tools whose name holds every word of
    // it (words split at blanks, the ideographic space included; Latin letters in any case), in
    // catalogue order. An empty query finds nothing.
    static std::vector<const CDemoGame*> Matches(const std::vector<CDemoGame>& games, const std::string& query);
    // A portal page made fit for another host: its links and pictures lead to `portalOrigin` and
    // the sign-in marker is gone.
    static std::string OnHost(std::string html, const std::string& portalOrigin);

    // "/search.php" and "/clients" on hosts other than the portal.
    void RegisterSearch(httplib::Server& server, const COriginFn& portalOrigin) const;
    void RegisterWebGames(httplib::Server& server, const COriginFn& portalOrigin) const;

private:
    const std::vector<CDemoGame> m_games;
    const CPortalPages m_pages;
};

} // namespace ld
