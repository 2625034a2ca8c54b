#include "ui/games/LocalGameHooks.h"

#include "app/ServiceTable.h"
#include "library/GameInstallManager.h"
#include "library/GameRunner.h"
#include "library/InfoCache.h"
#include "platform/ChildReaper.h"
#include "platform/Process.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

SLocalGameHooks SLocalGameHooks::WithDefaults() const {
    SLocalGameHooks hooks = *this;
    if (!hooks.library) hooks.library = &CGameInstallManager::Instance();
    if (!hooks.showGameCentre) hooks.showGameCentre = [] {};
    if (!hooks.addLocalGame) hooks.addLocalGame = [](const std::string&, const std::string&) {};
    if (!hooks.showGameIntro) hooks.showGameIntro = [](uint32_t) {};
    if (!hooks.findLogo) hooks.findLogo = [](uint32_t) { return std::string(); };
    if (!hooks.runGame) hooks.runGame = [](uint32_t gid) { CGameRunner::Instance().RunGame(static_cast<int>(gid)); };
    if (!hooks.startInfoRefresh)
        hooks.startInfoRefresh = [](uint32_t gid) { CInfoCache::Instance().StartRefresh(gid); };
    if (!hooks.confirm) {
        hooks.confirm = [](CWindow* parent, const std::string& text) {
            return ShowSkinMsgBox(text, "删除", true, parent) == IDOK;
        };
    }
    if (!hooks.gamesInfoPath) hooks.gamesInfoPath = [] { return CServiceTable::Instance().Get("GamesInfoPath"); };
    if (!hooks.moveToTrash) hooks.moveToTrash = [](const std::string& path) { return MoveToTrash(path); };
    if (!hooks.shellOpen) {
        hooks.shellOpen = [](const std::string& target) {
            CSpawnRequest request;
            request.program = "xdg-open";
            request.args = {target};
            const CSpawnResult result = SpawnProgram(request);
            if (result.ok) ReapChildLater(result.pid);
        };
    }
    if (!hooks.helpPage) hooks.helpPage = [] { return CServiceTable::Instance().Get("url_homepage") + "help.html"; };
    if (!hooks.shareGame) hooks.shareGame = [](uint32_t) {};
    return hooks;
}

} // namespace ld
