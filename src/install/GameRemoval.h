#pragma once

#include <functional>
#include <string>

#include "install/WineRunner.h"
#include "library/GameItem.h"

namespace ld {

// What removing a game's files takes from the rest of the system. System() gives the real
// pieces; tests replace them.
struct CRemovalEnv {
    IWineRunner* runner = nullptr; // not owned
    std::string setupDir;          // the configured SetupDir
    std::string gamesInfoPath;     // the service table's GamesInfoPath, ending with "/"
    // Moves a folder and everything in it out of the way (to the trash); false when it failed.
    std::function<bool(const std::string& folder)> removeFolder;

    static CRemovalEnv System();
};

enum class ERemovalResult {
    kRemoved, // the package folder is gone
    kNothing, // the entry names no folder, or the folder does not exist
    kRefused, // the folder is not one a game may own (logged)
    kFailed,  // the folder could not be removed (logged)
};

// The folder a removed game's files live in: the package file's folder for types 0 and 3, the
// game file's folder for type 4; empty for other types or an entry without the path. No
// trailing "/".
std::string GamePackageFolder(const GameItem& item);

// True when `folder` may be removed for `item`: an absolute path without ".." strictly below the
// configured SetupDir, or the game's own folder (named after its gid and holding its install
// folder); never the root, the home folder or a folder above it, nor anything in the client
// data folder.
bool MayRemoveGameFolder(const GameItem& item, const std::string& folder, const std::string& setupDir);

// Removes an installed game's files on the calling thread: unregisters the controls its setup
// script registered (the copy kept below GamesInfoPath, resolved against the package folder and
// the script's Alias; the copy is deleted afterwards), then moves the package folder to the trash.
ERemovalResult RemoveGameFiles(const GameItem& item, const CRemovalEnv& env);

// The same on a thread of its own with a copy of the entry, as the game library's DelGame needs.
// The thread is one of the library's background jobs, so CGameInstallManager::WaitForBackgroundWork
// waits for it.
void StartGameRemoval(const GameItem& item);

} // namespace ld
