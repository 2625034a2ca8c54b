// The navigation bar's rules that need no window: its items and where they stand, which item an
// address selects, and the address of a search. The bar (NavBar.h) draws and clicks; this file
// decides.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/UrlOrigin.h"

#include "platform/ui/UiTypes.h"

namespace ld {

// A service-table lookup (CServiceTable::Get in the client, a map in tests).
using CServiceLookup = std::function<std::string(const std::string& key)>;

// One image item of the bar.
struct CNavItemSpec {
    int skinId;
    int columns;
    int command;
    const char* serviceKey; // the page it opens; null for the search button
};

// Commands of the items.
inline constexpr int kNavCmdSearch = 2050;
inline constexpr int kNavCmdPcGames = 2051;
inline constexpr int kNavCmdNetGames = 2052;
inline constexpr int kNavCmdWebGames = 2053;
inline constexpr int kNavCmdSmallGames = 2054;
inline constexpr int kNavCmdTopics = 2055;
inline constexpr int kNavCmdNewGames = 2056;
inline constexpr int kNavCmdHome = 2057;

// The seven section items, left to right.
inline constexpr int kNavSectionCount = 7;
inline constexpr std::array<CNavItemSpec, kNavSectionCount> kNavSections = {{
    {349, 3, kNavCmdHome, "url_homepage"},
    {336, 3, kNavCmdPcGames, "url_pcGame"},
    {337, 3, kNavCmdNetGames, "url_netGame"},
    {339, 3, kNavCmdWebGames, "url_webGame"},
    {338, 3, kNavCmdSmallGames, "url_sGame"},
    {344, 3, kNavCmdNewGames, "url_newGame"},
    {340, 3, kNavCmdTopics, "url_specialGame"},
}};
inline constexpr CNavItemSpec kNavSearchButton = {334, 2, kNavCmdSearch, nullptr};

// Geometry of a bar `width` pixels wide.
inline constexpr int kNavBarHeight = 30;
inline constexpr int kNavItemGap = 20;
inline constexpr int kNavItemTop = 3;
inline constexpr int kNavSearchBoxSkin = 333;
inline constexpr int kNavBackgroundSkin = 313;
inline constexpr int kNavSearchLimit = 24; // characters the search edit takes
// The search box image's natural size (the edit and the button are placed from it).
inline constexpr int kNavSearchBoxWidth = 195;
inline constexpr int kNavSearchBoxHeight = 25;

CPoint NavSearchBoxPos(int width);
CPoint NavSearchButtonPos(int width);
CRect NavSearchEditRect(int width);
// The left edge of section item `position` (0 = leftmost) when every frame is `frameWidth` wide.
int NavSectionLeft(int position, int frameWidth);

// The index the main window's SelectItem uses for a section (0 PC games, 1 online games, 2 web
// games, 3 small games, 4 topics, 5 new games, 6 home), and back; -1 when there is none.
int NavSelectIndexOfCommand(int command);
int NavCommandOfSelectIndex(int index);
// The section's place in kNavSections, or -1.
int NavSectionOfCommand(int command);

// The SelectItem index an address the main browser completed selects, or -1 for no change.
int NavIndexForAddress(const std::string& address, const CServiceLookup& service);

// The portal search for `text`: the search host's "/search.php?typeid=1&q=" and the text as UTF-8
// percent-escapes (a space is "%20", never "+"). The search host is the content host, taken from
// the service table (the origin of GameGzsearch), so a deployment that moves its hosts moves the
// search with them.
std::string NavSearchUrl(const std::string& text, const CServiceLookup& service);

} // namespace ld
