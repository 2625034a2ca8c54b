// What the local game page needs from outside itself: the games core, which answers everything
// about the games, and the main window's operations. The main window fills in the operations;
// an empty one does nothing, and an empty confirm asks with the skinned box.
//
// Thread: the UI thread only; the hooks are called there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/GamesCore.h"

namespace ld {

class CWindow;

struct SLocalGameHooks {
    // What the page asks of the engine; required, and it must outlive the page.
    IGamesCore* core = nullptr;

    // Main window operations: switch to the game-centre tab; open the add-game dialog with a
    // proposed (name, path); show the game's introduction page; share the game.
    std::function<void()> showGameCentre;
    std::function<void(const std::string& name, const std::string& path)> addLocalGame;
    std::function<void(uint32_t gid)> showGameIntro;
    std::function<void(uint32_t gid)> shareGame;
    // Asks the two-button question before a game is deleted; true to go on. Default: the skinned
    // message box, caption "删除".
    std::function<bool(CWindow* parent, const std::string& text)> confirm;

    // These hooks with every empty operation replaced by its default.
    SLocalGameHooks WithDefaults() const;
};

// The question asked before a type-0 game is deleted.
inline constexpr const char* kDeleteGameQuestion = "删除之后将无法恢复，您确定要删除这个游戏吗？";

} // namespace ld
