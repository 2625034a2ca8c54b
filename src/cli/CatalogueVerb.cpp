// `ldsoft catalogue`: one check of the game version library against the data service, exactly
// as the client's update thread runs it, and a look at one entry of the local catalogue.
#include <iostream>
#include <optional>

#include "app/GameId.h"
#include "cli/Cli.h"
#include "library/GameInfoManager.h"

namespace ld::cli {
namespace {

// The manager over the service table's paths, without the detector refresh the client runs
// after its loads: the command line only wants the catalogue.
CGameInfoManager::Options CatalogueOptions() {
    // Starts from the manager's default options and clears only `afterLoad`, so every path the
    // service table gives stays as the client uses it.
    CGameInfoManager::Options options = CGameInfoManager::DefaultOptions();
    options.afterLoad = nullptr;
    return options;
}

// A missing file reads "none". A negative version reads "without a version". Any other value reads
// as e.g. "version 7".
std::string VersionText(bool exists, int version) {
    if (!exists) return "none";
    return version < 0 ? "without a version" : "version " + std::to_string(version);
}

int RunUpdate() {
    CGameInfoManager manager(CatalogueOptions());
    // Stays -1 unless ReadLocalVersion stores a version; VersionText shows -1 as "without a
    // version" when the file exists.
    int localVersion = -1;
    const bool localExists = manager.ReadLocalVersion(&localVersion);
    std::cout << "local catalogue:    " << VersionText(localExists, localVersion) << " (" << manager.CataloguePath()
              << ")\n";
    // One call both checks and, when needed, downloads: `result.check` holds the verdict, while
    // `downloaded` and `complete` describe the download that follows a newer version.
    const CatalogueUpdateResult result = manager.UpdateOnce();
    const CatalogueCheckResult& check = result.check;
    // A newest version of 0 is taken as nothing learned from the service, so the configured update
    // address is shown instead of `check.url`.
    if (check.newestVersion != 0) {
        std::cout << "platform catalogue: version " << check.newestVersion << " (" << check.url << ")\n";
    } else {
        std::cout << "platform catalogue: unknown (" << manager.UpdateUrl() << ")\n";
    }
    if (check.check == ECatalogueCheck::kError) return Fail("catalogue check failed: " + manager.LastError());
    // Up to date means nothing was downloaded, so the local file is loaded here; that gives
    // EntryCount something to count and surfaces notices about damaged records first.
    if (check.check == ECatalogueCheck::kUpToDate) {
        manager.LoadCatalogue();
        PrintStoreNotices(manager.TakeNotices());
        std::cout << "up to date; " << manager.EntryCount() << " games in the catalogue\n";
        return 0;
    }
    // Past this point the service had a newer version, and only the download's own outcome decides
    // the exit code.
    if (!result.downloaded) return Fail("catalogue download failed: " + manager.LastError());
    std::cout << "downloaded version " << check.newestVersion << "; " << manager.EntryCount()
              << " games in the catalogue\n";
    // The entry count above is still printed, but a partly read catalogue exits with a failure
    // code.
    if (!result.complete) return Fail("the new catalogue was read only in part: " + manager.LastError());
    return 0;
}

int RunShow(const std::string& gidText) {
    const std::optional<uint32_t> gid = ParseGameId(gidText);
    // An id that does not parse, or lies above kMaxCatalogueGid, is a usage error (2), not a
    // lookup failure.
    if (!gid || *gid > CGameInfoManager::kMaxCatalogueGid) return 2;
    CGameInfoManager manager(CatalogueOptions());
    const bool loaded = manager.LoadCatalogue();
    PrintStoreNotices(manager.TakeNotices());
    // A failed load stops the command only when no entries were read at all; a partial load still
    // lets the lookup go on.
    if (!loaded && manager.EntryCount() == 0) {
        return Fail("cannot read the catalogue " + manager.CataloguePath() + " (try ldsoft catalogue update)");
    }
    const GameInfoItem item = manager.GetGameInfo(static_cast<int>(*gid));
    // A returned item with gid 0 marks a game the catalogue does not hold.
    if (item.gid == 0) return Fail("game " + gidText + " is not in the catalogue");
    std::cout << "gid:          " << item.gid << '\n'
              << "name:         " << item.name << '\n'
              << "launcher:     " << item.launcher << '\n'
              << "launchersize: " << item.launchersize << '\n'
              << "md5:          " << item.md5 << '\n'
              << "osint:        " << item.osint << '\n'
              << "components:   " << item.components << '\n'
              << "gamescan:     " << item.gamescan << '\n';
    return 0;
}

// Only these two exact argument shapes are accepted; anything else returns 2, the usage exit code.
int RunCatalogue(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "update") return RunUpdate();
    if (args.size() == 2 && args[0] == "show") return RunShow(args[1]);
    return 2;
}

} // namespace

std::vector<CVerb> CatalogueVerbs() {
    return {{"catalogue", "catalogue update | catalogue show GID",
             "check the game catalogue against the platform and download a newer one; show one game of it",
             RunCatalogue}};
}

} // namespace ld::cli
