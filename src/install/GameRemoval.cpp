#include "install/GameRemoval.h"

#include <filesystem>
#include <system_error>

#include "app/Config.h"
#include "app/Log.h"
#include "app/ServiceTable.h"
#include "install/GameSetup.h"
#include "install/RegImport.h"
#include "library/GameInstallManager.h"
#include "library/UserGameList.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/Trash.h"

namespace ld {

namespace {

namespace fs = std::filesystem;

constexpr int kTypeInstalled = 0;
constexpr int kTypeLikeInstalled = 3;
constexpr int kTypeWebGame = 4;

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// True when `inner` lies strictly below `outer` (both absolute and normal).
bool IsStrictlyBelow(const fs::path& inner, const std::string& outer) {
    if (outer.empty()) return false;
    fs::path base = fs::path(outer).lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    fs::path rel = inner.lexically_relative(base);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

bool IsSameOrBelow(const fs::path& inner, const std::string& outer) {
    if (outer.empty()) return false;
    fs::path base = fs::path(outer).lexically_normal();
    if (!base.has_filename()) base = base.parent_path();
    fs::path rel = inner.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
}

// Unregisters the controls the game's setup script registered at installation.
void UnregisterControls(const GameItem& item, const std::string& packageFolder, const CRemovalEnv& env) {
    std::string kept = env.gamesInfoPath + std::to_string(static_cast<unsigned>(item.gid)) + "/" + kGameSetupFile;
    if (!FileExists(kept)) return;
    CGameSetupScript script;
    if (ReadGameSetup(kept, &script) && !script.unsafePath) {
        std::string gameFolder = packageFolder + "/" + (script.isGame ? script.alias : std::string());
        if (gameFolder.back() != '/') gameFolder += '/';
        for (const std::string& name : script.activex)
            RegisterControl(*env.runner, gameFolder + name, true);
    }
    // The copy exists only for this moment; once the controls are gone it would mislead a later
    // removal of another installation of the same game.
    std::error_code ec;
    fs::remove(kept, ec);
}

} // namespace

CRemovalEnv CRemovalEnv::System() {
    CRemovalEnv env;
    env.runner = &SystemWineRunner();
    env.setupDir = CConfig::Instance().Get("SetupDir");
    env.gamesInfoPath = CServiceTable::Instance().Get("GamesInfoPath");
    env.removeFolder = [](const std::string& folder) {
        switch (MoveToTrash(folder)) {
        case ETrashResult::kTrashed:
            DebugLogF("moved %s to the trash", folder.c_str());
            return true;
        case ETrashResult::kDeleted:
            LogLine("no trash could take " + folder + "; deleted it");
            return true;
        case ETrashResult::kMissing:
            return true;
        case ETrashResult::kFailed:
            break;
        }
        LogErrorLine("cannot remove " + folder);
        return false;
    };
    return env;
}

std::string GamePackageFolder(const GameItem& item) {
    if (item.type == kTypeInstalled || item.type == kTypeLikeInstalled) return FolderOf(item.setupath);
    if (item.type == kTypeWebGame) return FolderOf(item.exepath);
    return {};
}

bool MayRemoveGameFolder(const GameItem& item, const std::string& folder, const std::string& setupDir) {
    if (!IsRemovableGameFolder(folder)) return false;
    fs::path path = fs::path(folder).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    if (IsSameOrBelow(path, ClientDataDir())) return false;
    if (IsStrictlyBelow(path, setupDir)) return true;
    // Outside the install folder (SetupDir was changed after the game was installed) only the
    // folder the client made for this game is taken: named after its id and holding its install
    // folder. An entry's install path alone never vouches for a folder.
    return !item.installpath.empty() && path.filename() == std::to_string(item.gid) &&
           IsStrictlyBelow(fs::path(item.installpath).lexically_normal(), path.string());
}

ERemovalResult RemoveGameFiles(const GameItem& item, const CRemovalEnv& env) {
    std::string folder = GamePackageFolder(item);
    if (folder.empty()) return ERemovalResult::kNothing;
    if (!MayRemoveGameFolder(item, folder, env.setupDir)) {
        LogLine("refused to remove " + folder + " for the game " + std::to_string(item.gid) +
                ": it is neither below the install folder " + env.setupDir + " nor the game's own folder");
        return ERemovalResult::kRefused;
    }
    UnregisterControls(item, folder, env);
    if (!IsDirectory(folder)) return ERemovalResult::kNothing;
    return env.removeFolder(folder) ? ERemovalResult::kRemoved : ERemovalResult::kFailed;
}

void StartGameRemoval(const GameItem& item) {
    CLibraryJobs::Run([item] { RemoveGameFiles(item, CRemovalEnv::System()); });
}

} // namespace ld
