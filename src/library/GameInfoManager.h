#pragma once
// (being written) The interface below is fixed; the owner of this file may add to it.

#include <string>

namespace ld {

// One entry of the game version library (the platform's catalogue of client games).
struct GameInfoItem {
    int gid = 0;
    std::string name;
    std::string launcher;   // file name (wildcard pattern) of the game's program
    int launchersize = 0;   // size in bytes of the program
    std::string md5;        // 32 hexadecimal digits, compared without regard to case
    int osint = 0;          // mask of supported systems; 0 means no restriction
    std::string components;
    std::string gamescan;   // detection rule
};

class CGameInfoManager {
public:
    static CGameInfoManager& Instance();

    // Loads the catalogue and starts the two-hourly update check.
    bool Start();
    // A copy of the entry, or an empty entry (gid 0).
    GameInfoItem GetGameInfo(int gid) const;
    // The catalogue game whose program has the same size and digest as the file, or 0.
    int IdentifyExe(const std::string& programPath) const;
};

}  // namespace ld
