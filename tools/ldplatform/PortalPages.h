#pragma once

#include <string>
#include <vector>

#include "PackageBuilder.h"

namespace ld {

// What the portal calls each task type ("单机游戏", "网页游戏", ...).
const char* PortalKindName(int taskType);

// A guide of the portal: the page "/guide/<id>.html" about game `gid`.
struct CPortalGuide {
    uint32_t id = 0;
    uint32_t gid = 0;
    std::string title; // without the game's name
};

// Who a page is built for: nobody signed in when `name` is empty.
struct CPortalVisitor {
    std::string name;
    std::string token; // the portal's sign-in cookie
};

// The portal's pages: UTF-8 HTML in the client's dark colours, built from the demo catalogue.
// Client games link to "ldsoft://gid=<gid>" and web games to "ldsoft://wid=<gid>", which the
// client's browser turns into a download or a game window; starting an installed game, tools and
// guides go through the client's page bridge (window.external). Every bridge call is guarded by
// a test for the bridge, so the pages still work in an ordinary browser.
//
// The page header carries kSignInMarker where the visitor's sign-in state goes: the pages are
// built once, the state is put in for each request (SignInBar).
class CPortalPages {
public:
    explicit CPortalPages(std::vector<CDemoGame> games);

    static constexpr const char* kSignInMarker = "<!--ld-signin-->";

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
    // "/guide/<id>.html", or empty text when there is no such guide.
    std::string GuidePage(uint32_t guideId) const;
    // The guides of a client game; other entries have none.
    std::vector<CPortalGuide> Guides(uint32_t gid) const;

    // What replaces kSignInMarker: the welcome and a link to the user centre `userCentre` for a
    // signed-in visitor, else a sign-in button; and the script that reports the page's token (one
    // character, "0", for nobody) to the client once the page has loaded.
    static std::string SignInBar(const CPortalVisitor& visitor, const std::string& userCentre);
    // `html` with its marker replaced by the visitor's bar.
    static std::string WithVisitor(std::string html, const CPortalVisitor& visitor, const std::string& userCentre);

    // The user service's pages: the signed-in user's centre and a user's space, both showing the
    // name, the level and the games of the user's list; `portal` is the portal's origin.
    std::string UserCentre(int32_t uid, const std::string& name, const std::string& nickname, int level,
                           const std::vector<uint32_t>& gids, const std::string& portal) const;
    std::string UserSignedOut(const std::string& portal) const;

    // The address a page links to for an entry: an "ldsoft://" link, a bridge call, or empty
    // text when the entry cannot be started from a page (runtime components).
    static std::string StartLink(const CDemoGame& game);
    static std::string GamePagePath(uint32_t gid) { return "/games/" + std::to_string(gid) + ".html"; }
    static std::string EscapeHtml(const std::string& text);
    // `text` as a single-quoted script string that may stand inside an HTML attribute once the
    // attribute is escaped.
    static std::string JsString(const std::string& text);
    // An onclick handler that makes `call` through the client's bridge when there is one; with
    // `fallback`, an ordinary browser goes there instead. The result is unescaped script.
    static std::string BridgeCall(const std::string& call, const std::string& fallback = {});

    // A whole page in the portal's look: header with its section links, `body`, footer.
    std::string Layout(const std::string& title, const std::string& body, const std::string& extraStyle = {}) const;
    // The cards of `games` (picture, name, kind, start link, actions), or `empty` as a note.
    std::string Cards(const std::vector<const CDemoGame*>& games, const std::string& empty) const;

private:
    std::vector<const CDemoGame*> OfType(int taskType) const;
    const CDemoGame* Find(uint32_t gid) const;
    // The buttons of a card or a game page: start, its tools and its first guide (or all guides).
    std::string Actions(const CDemoGame& game, bool allGuides) const;
    std::string GuideLink(const CPortalGuide& guide, const std::string& text) const;
    std::string UserLayout(const std::string& title, const std::string& body, const std::string& portal) const;

    const std::vector<CDemoGame> m_games;
};

} // namespace ld
