#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "library/BaseManager.h"

namespace ld {

// A window rectangle as the web-game window uses it.
struct GameRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// One web (browser) game, one "game" element of sgame.xml.
struct WebGameItem {
    int gid = 0;
    GameRect rect; // read as (0, 0, winwidth, winheight); width and height are written
    std::string homeurl;
    std::string gamename;
    std::string keyboards; // keyboard help text
    std::string description;
    std::string flashpath; // location of the game file (a downloaded file or a URL)

    bool Empty() const { return gid == 0; }
};

// The web-game store (sgame.xml), owned by the game library. Its lock covers the list and the
// file; it is never held together with the game library's lock.
class CWebGameManager : public CbaseManager {
public:
    bool LoadIntoMem(const std::string& path) override;

    // Adds the item or updates the entry with the same gid (all attributes but gid). The list
    // changes only when the file was written; false (last error set) leaves both as they were.
    bool SetWebGame(const WebGameItem& item);
    WebGameItem GetWebGameItem(int gid);
    // Removes the entry from the file, then from the list; false when either has no such entry
    // or the file cannot be written.
    bool DelWebGame(int gid);
    std::vector<WebGameItem> GetWebGames();

private:
    std::mutex m_lock;
    std::vector<WebGameItem> m_games; // guarded by m_lock
};

} // namespace ld
