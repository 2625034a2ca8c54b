#include "ui/mainwindow/NavBarLogic.h"

#include <vector>

#include "app/ServiceTable.h"
#include "platform/TextCodec.h"
#include "ui/mainwindow/MainFormLogic.h"

namespace ld {
namespace {

// Commands in the order of the main window's SelectItem indexes.
constexpr int kCommandsBySelectIndex[kNavSectionCount] = {
    kNavCmdPcGames, kNavCmdNetGames, kNavCmdWebGames, kNavCmdSmallGames, kNavCmdTopics, kNavCmdNewGames, kNavCmdHome,
};

} // namespace

CPoint NavSearchBoxPos(int width) {
    return {width - kNavSearchBoxWidth - 30, 2};
}

CPoint NavSearchButtonPos(int width) {
    return {width - 55, 6};
}

CRect NavSearchEditRect(int width) {
    // The edit sits in the box's text field: 20 pixels from the box's right end, 8 rows shorter.
    return MakeRect(width - kNavSearchBoxWidth - 20, 9, 155, kNavSearchBoxHeight - 8);
}

int NavSectionLeft(int position, int frameWidth) {
    return kNavItemGap + position * (frameWidth + kNavItemGap);
}

int NavSelectIndexOfCommand(int command) {
    for (int i = 0; i < kNavSectionCount; ++i)
        if (kCommandsBySelectIndex[i] == command) return i;
    return -1;
}

int NavCommandOfSelectIndex(int index) {
    return index >= 0 && index < kNavSectionCount ? kCommandsBySelectIndex[index] : -1;
}

int NavSectionOfCommand(int command) {
    for (int i = 0; i < kNavSectionCount; ++i)
        if (kNavSections[i].command == command) return i;
    return -1;
}

int NavIndexForAddress(const std::string& address, const CServiceLookup& service) {
    if (!service) return -1;
    std::vector<std::string> values;
    for (const char* key : {"url_homepage", "url_pcGame", "url_newGame", "url_netGame", "url_webGame", "url_sGame",
                            "url_specialGame", "url_commonunity"})
        values.push_back(service(key));
    return NavigationItemFor(address, values);
}

std::string NavSearchUrl(const std::string& text, const CServiceLookup& service) {
    std::string origin = service ? OriginOfUrl(service("GameGzsearch")) : std::string();
    // A table without the value still searches somewhere sensible rather than on a relative path.
    if (origin.empty()) origin = kContentHost;
    return origin + "/search.php?typeid=1&q=" + PercentEncode(text);
}

} // namespace ld
