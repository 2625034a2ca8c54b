// What the local game page needs from outside itself: the game library, the main window's
// operations, the logo lookup and a few shell services. The main window fills in the operations;
// everything left empty falls back to the process-wide service (Defaults), so tests replace
// exactly what they watch.
//
// Thread: the UI thread only; the hooks are called there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Trash.h"

namespace ld {

class CGameInstallManager;
class CWindow;

struct SLocalGameHooks {
    // The library the page shows; null means CGameInstallManager::Instance().
    CGameInstallManager* library = nullptr;

    // Main window operations: switch to the game-centre tab; open the add-game dialog with a
    // proposed (name, path); show the game's introduction page.
    std::function<void()> showGameCentre;
    std::function<void(const std::string& name, const std::string& path)> addLocalGame;
    std::function<void(uint32_t gid)> showGameIntro;

    // The game's logo file, or empty text while it is being downloaded (the main window calls
    // UpdateTileLogo when it arrives). Empty hook: no logos.
    std::function<std::string(uint32_t gid)> findLogo;

    // Launches the game; default the process-wide game runner.
    std::function<void(uint32_t gid)> runGame;
    // Starts the per-game info refresh on a thread of its own; default the process-wide cache.
    std::function<void(uint32_t gid)> startInfoRefresh;
    // Asks the two-button question before a game is deleted; true to go on. Default: the skinned
    // message box, caption "删除".
    std::function<bool(CWindow* parent, const std::string& text)> confirm;
    // The folder of per-game info files, ending with "/"; default the service table's GamesInfoPath.
    std::function<std::string()> gamesInfoPath;
    // Moves a file or folder to the trash; default MoveToTrash.
    std::function<ETrashResult(const std::string& path)> moveToTrash;
    // Opens a folder or URL with the desktop's handler; default xdg-open.
    std::function<void(const std::string& target)> shellOpen;
    // The portal's help page; default the service table's portal host + "/help.html".
    std::function<std::string()> helpPage;
    // Shares the game to the user's microblog (sign-in check first); default does nothing.
    std::function<void(uint32_t gid)> shareGame;

    // These hooks with every empty one replaced by the process-wide default.
    SLocalGameHooks WithDefaults() const;
};

// The question asked before a type-0 game is deleted.
inline constexpr const char* kDeleteGameQuestion = "删除之后将无法恢复，您确定要删除这个游戏吗？";

} // namespace ld
