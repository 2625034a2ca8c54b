#pragma once

#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace ld {

// What the portal calls each task type ("单机游戏", "网页游戏", ...).
const char* PortalKindName(int taskType);

// The portal's pages: UTF-8 HTML in the client's dark colours, built from the demo catalogue.
// Client games link to "ldsoft://gid=<gid>" and web games to "ldsoft://wid=<gid>", which the
// client's browser turns into a download or a game window; tools go through the page bridge.
class CPortalPages {
public:
    explicit CPortalPages(std::vector<CDemoGame> games);

    std::string Index() const;      // "/": every entry of the catalogue, grouped by kind
    std::string PcGames() const;    // "/pcgames/"
    std::string NetGames() const;   // "/netgames/": the demo has none, the page says so
    std::string SmallGames() const; // "/sgames/": the web games
    std::string NewGames() const;   // "/newgames.html": the latest additions
    std::string Topics() const;     // "/zt/": a hand-picked selection
    std::string Help() const;       // "/help.html"
    std::string NotFound() const;
    // "/games/<gid>.html", or empty text when the catalogue has no such id.
    std::string GamePage(uint32_t gid) const;

    // The address a page links to for an entry: an "ldsoft://" link, a bridge call, or empty
    // text when the entry cannot be started from a page (runtime components).
    static std::string StartLink(const CDemoGame& game);
    static std::string GamePagePath(uint32_t gid) { return "/games/" + std::to_string(gid) + ".html"; }
    static std::string EscapeHtml(const std::string& text);

private:
    std::string Layout(const std::string& title, const std::string& body, const std::string& extraStyle = {}) const;
    std::string Cards(const std::vector<const CDemoGame*>& games, const std::string& empty) const;
    std::vector<const CDemoGame*> OfType(int taskType) const;

    const std::vector<CDemoGame> m_games;
};

} // namespace ld
