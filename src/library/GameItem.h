#pragma once

#include <string>

namespace ld {

// One entry of the game library, field by field one "game" element of Games.dat.
struct GameItem {
    // Ids from the platform's catalogue are below this; ids the client allocates for games it
    // does not know start here.
    static constexpr int kFirstLocalGid = 16777216;

    int gid = 0;
    int type = -1;  // 0 installed or found on disk, 1 added by the user, 3 like 0, 4 web game
    int status = 0; // 2 marks an entry whose files are to be removed at the next load
    std::string gname;
    std::string exeparam;
    std::string installpath; // folder of the installed game, with a trailing separator
    std::string exepath;     // program to start; for a web game the location of its game file
    std::string setupath;    // package file the game was installed from

    bool Empty() const { return gid == 0; }
};

} // namespace ld
