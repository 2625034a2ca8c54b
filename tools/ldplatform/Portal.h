#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "PackageBuilder.h"
#include "PortalPages.h"

namespace httplib {
class Server;
}

namespace ld {

// The portal host: the pages the client's browser shows (home, the game lists of the navigation
// bar, a page per game, "/help.html"), the probe image of the client's start page
// ("/do_not_delete/png.gif") and the game pictures "/images/<gid>_logo.png" and
// "/images/<gid>_bg.png". The pictures are drawn once into <state>/portal/images/ and drawn again
// only when one goes missing.
class CPortal {
public:
    CPortal(std::string stateDir, std::vector<CDemoGame> games);

    // Draws the missing pictures and registers the portal's requests on `server`.
    void Register(httplib::Server& server);

    std::string ImagesDir() const { return m_stateDir + "portal/images/"; }

private:
    // The PNG of picture `name` ("<gid>_logo.png" or "<gid>_bg.png"), drawn first when missing.
    // False when no catalogue entry has that id or the picture cannot be made.
    bool Picture(const std::string& name, std::string* png);

    const std::string m_stateDir;
    const std::vector<CDemoGame> m_games;
    const CPortalPages m_pages;
    std::mutex m_drawLock; // one drawing at a time: Cairo's font lookup is shared by the process
};

} // namespace ld
