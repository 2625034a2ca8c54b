#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ld {

// The name of a game's setup script inside its package folder, and of its kept copy below
// GamesInfoPath + gid + "/".
inline constexpr const char* kGameSetupFile = "GameSetup.dat";

// A game's setup script "GameSetup.dat", read with the document class (so UTF-8 and GBK files
// both work):
//
//     <Game Startup="bin\game.exe" DefaultParameter="-win" Alias="Game">
//         <Regist Filepath="settings.reg"/>
//         <Activex File="player.ocx"/>
//     </Game>
//
// Startup and Alias are relative paths with "\" turned into "/". Regist and Activex entries keep
// only their file name (the text after the last "\" or "/"), so an entry can name nothing outside
// the game folder; entries whose name is empty, "." or ".." are dropped.
struct CGameSetupScript {
    bool isGame = false; // the root element is named "Game"; otherwise the next three stay empty
    std::string startup;
    std::string defaultParameter;
    std::string alias;
    std::vector<std::string> regist;
    std::vector<std::string> activex;
    // A Startup or Alias that is absolute or climbs out with ".." (the script is then refused).
    bool unsafePath = false;
};

// Reads a setup script. False when the file does not load or has no root element.
bool ReadGameSetup(const std::string& path, CGameSetupScript* script);

// The file name part of a script entry; empty for names that are empty, "." or "..".
std::string SetupEntryFileName(std::string_view entry);

// A relative path of a script with "/" separators. False for absolute paths, drive names and
// paths with a ".." part.
bool SetupRelativePath(std::string_view text, std::string* out);

// Whether a script's paths stay where their text puts them once links on the disk are followed:
// the game folder (`packageDir` + Alias) inside the package folder, and the program (Startup) and
// the Regist and Activex files inside the game folder (the package folder for another root).
// Parts that do not exist yet are taken as written. A package can hold links, so a Startup of
// "bin/game" may name any program of the machine; the text checks above cannot see that. False
// with `why` naming the path that leaves.
bool SetupPathsStayInside(const std::string& packageDir, const CGameSetupScript& script, std::string* why);

} // namespace ld
