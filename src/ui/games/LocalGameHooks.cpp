/*
 * Copies the hooks and fills each empty operation with a default: the four main window operations
 * do nothing, and confirm asks through the skinned message box.
 */
#include "ui/games/LocalGameHooks.h"

#include "ui/skin/SkinMessageBox.h"

namespace ld {

SLocalGameHooks SLocalGameHooks::WithDefaults() const {
    SLocalGameHooks hooks = *this;
    if (!hooks.showGameCentre) hooks.showGameCentre = [] {};
    if (!hooks.addLocalGame) hooks.addLocalGame = [](const std::string&, const std::string&) {};
    if (!hooks.showGameIntro) hooks.showGameIntro = [](uint32_t) {};
    if (!hooks.shareGame) hooks.shareGame = [](uint32_t) {};
    if (!hooks.confirm) {
        hooks.confirm = [](CWindow* parent, const std::string& text) {
            // Only IDOK counts as going on.
            return ShowSkinMsgBox(text, "删除", true, parent) == IDOK;
        };
    }
    return hooks;
}

} // namespace ld
