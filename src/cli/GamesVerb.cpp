// `ldsoft games`: lists, adds and removes the games of the local game library through the same
// library code the desktop client uses.
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/GameId.h"
#include "app/ServiceTable.h"
#include "cli/Cli.h"
#include "library/GameInfoManager.h"
#include "library/GameInstallManager.h"
#include "library/PlaySession.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "session/ClientSession.h"

namespace ld::cli {
namespace {

// Two minutes for file removals running on background threads to finish.
constexpr int kBackgroundWaitMs = 120000;

// Terminal columns taken by UTF-8 text: East Asian wide characters take two.
size_t DisplayWidth(const std::string& text) {
    // The length of each UTF-8 sequence comes from its lead byte. A byte that is no valid lead
    // byte counts as one column on its own.
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // E.g. lead byte 0xE4 has 0xE4 >> 4 == 14, so the sequence is 3 bytes long.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        // A sequence cut short at the end of the text uses only the bytes present; `i` may then
        // pass the size, which ends the outer loop.
        for (int k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (text[i + k] & 0x3F);
        // The usual East Asian wide ranges (Hangul, CJK ideographs and symbols, compatibility and
        // fullwidth forms), plus every code point from U+20000 up.
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                    (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
        width += wide ? 2 : 1;
        i += static_cast<size_t>(len);
    }
    return width;
}

// Zero or negative reads "-". Otherwise it is hours:mm:ss with hours never wrapped, e.g. 3723500
// ms gives "1:02:03".
std::string PlayTimeText(int64_t ms) {
    if (ms <= 0) return "-";
    int64_t seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// The library as the command line uses it: no folder scan is started behind the user's back.
std::unique_ptr<CGameInstallManager> OpenLibrary(std::string& error) {
    // The shared catalogue is loaded before the library, and its damage notices are printed before
    // the library's own.
    CGameInfoManager::Instance().LoadCatalogue();
    PrintStoreNotices(CGameInfoManager::Instance().TakeNotices());
    CLibraryHooks hooks = CLibraryHooks::Defaults();
    hooks.startFolderScan = nullptr;
    auto library = std::make_unique<CGameInstallManager>(hooks);
    const bool loaded = library->Load(CServiceTable::Instance().Get("NewGDataPath"));
    PrintStoreNotices(library->TakeNotices());
    // On failure the manager is dropped, so callers see only a null pointer and the error text.
    if (!loaded) {
        error = "cannot open the game library: " + library->LastError();
        library.reset();
    }
    return library;
}

// The header row `rows[0]` fixes the column count, so `rows` must not be empty; ListGames always
// passes the header.
void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Padding uses display width, so wide names still line up: a 10-column field holding
            // an 8-column cell gets 2 + 2 spaces. The last column gets none.
            if (c + 1 < row.size()) line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

int ListGames(CGameInstallManager& library) {
    std::vector<std::vector<std::string>> rows = {{"GID", "NAME", "FOLDER", "PROGRAM", "PLAY TIME"}};
    for (GameItem game : library.GetGames()) {
        // The loop works on copies, so filling a missing name from GetGame changes only the
        // printed row.
        if (game.gname.empty()) game.gname = library.GetGame(game.gid).gname;
        rows.push_back({std::to_string(game.gid), game.gname, game.installpath, game.exepath,
                        PlayTimeText(CPlaySessions::TotalPlayTime(game.gid))});
    }
    // Only the header row means no game was listed.
    if (rows.size() == 1) {
        std::cout << "The game library is empty.\n";
        return 0;
    }
    PrintTable(rows);
    return 0;
}

std::optional<int> ParseGid(const std::string& text) {
    const std::optional<uint32_t> parsed = ParseGameId(text);
    if (!parsed) return {};
    return static_cast<int>(*parsed);
}

int AddGame(CGameInstallManager& library, const std::vector<std::string>& args) {
    std::string program, name;
    std::optional<int> gid;
    // `args[0]` is "add". The first argument not starting with "--" is the program; a second such
    // argument, or an unknown option, returns usage 2.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--gid" && i + 1 < args.size()) {
            // A bad --gid fails at once, even after an earlier valid --gid.
            if (!(gid = ParseGid(args[++i]))) return Fail("\"" + args[i] + "\" is not a game id");
        } else if (args[i] == "--name" && i + 1 < args.size()) {
            name = args[++i];
        } else if (program.empty() && !args[i].starts_with("--")) {
            program = args[i];
        } else {
            return 2;
        }
    }
    if (program.empty()) return 2;
    std::error_code ec;
    // The program path is made absolute and normalised, so the duplicate check and the stored
    // folder use one form.
    program = std::filesystem::absolute(program, ec).lexically_normal().string();
    if (!FileExists(program)) return Fail("no program at " + program);

    // Without --gid the catalogue identifies the program. A result of 0, from it or from "--gid
    // 0", takes a new local id instead.
    if (!gid) gid = CGameInfoManager::Instance().IdentifyExe(program);
    if (*gid == 0) gid = library.NewLocalGid();
    // A game counts as already present when it has the same id or the same program path, compared
    // without case.
    for (const GameItem& game : library.GetGames()) {
        if (game.gid == *gid || EqualsNoCase(game.exepath, program))
            return Fail("the game \"" + game.gname + "\" (" + std::to_string(game.gid) + ") is already in the library");
    }
    // The name comes from --name first, then the catalogue, then the file stem:
    // "/games/x/Game.exe" gives "Game".
    if (name.empty()) name = CGameInfoManager::Instance().GetGameInfo(*gid).name;
    if (name.empty()) name = std::filesystem::path(program).stem().string();

    GameItem game{.gid = *gid,
                  .type = 1,
                  .status = 0,
                  .gname = name,
                  .installpath = std::filesystem::path(program).parent_path().string() + "/"};
    game.exepath = program;
    if (!library.SetGame(game)) return Fail("cannot add the game: " + library.LastError());
    std::cout << "added " << game.gid << ' ' << game.gname << '\n';
    return 0;
}

int RemoveGame(CGameInstallManager& library, const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    std::optional<int> gid = ParseGid(args[1]);
    if (!gid) return Fail("\"" + args[1] + "\" is not a game id");
    // The entry is read before deletion, so its name can still be printed after DelGame.
    GameItem game = library.GetGame(*gid);
    if (game.Empty()) return Fail("no game with id " + args[1] + " in the library");
    if (!library.DelGame(*gid)) return Fail("cannot remove the game: " + library.LastError());
    std::cout << "removed " << game.gid << ' ' << game.gname << '\n';
    return 0;
}

int RunGames(const std::vector<std::string>& args) {
    // Only a bare "games", "add" or "remove" passes; any other first word is a usage error.
    if (!args.empty() && args[0] != "add" && args[0] != "remove") return 2;
    if (!args.empty()) {
        // A change of the library reaches the user's game list on the data service, which needs
        // the stored sign-in.
        CClientSession session(ClientDataDir());
        // Sign-in problems become warnings and do not stop the change.
        session.RestoreSignIn(nullptr);
        for (const std::string& problem : session.TakeProblems())
            std::cerr << "ldsoft: warning: " << problem << '\n';
    }
    std::string error;
    std::unique_ptr<CGameInstallManager> library = OpenLibrary(error);
    if (!library) return Fail(error);
    int rc = args.empty()       ? ListGames(*library)
             : args[0] == "add" ? AddGame(*library, args)
                                : RemoveGame(*library, args);
    // File removals run on threads of their own; the process must not end before they do.
    if (!CGameInstallManager::WaitForBackgroundWork(kBackgroundWaitMs))
        std::cerr << "ldsoft: file removal still running\n";
    return rc;
}

} // namespace

// "ldsoft: warning: <file> was damaged; kept it as <aside>; restored the copy of <time>": the
// user learns which records were lost and where the damaged bytes are, before any listing.
void PrintStoreNotices(const std::vector<CStoreNotice>& notices) {
    for (const CStoreNotice& notice : notices) {
        std::string line = "ldsoft: warning: " + notice.path + " was damaged; kept it as " + notice.keptAs + "; ";
        // The three endings: no earlier copy but games found again by the scan, no earlier copy at
        // all, or a restored copy with its time.
        if (notice.restoredFrom.empty() && notice.foundAgain > 0) {
            line += "no earlier copy; the folder scan found " + std::to_string(notice.foundAgain) +
                    " installed games again";
        } else if (notice.restoredFrom.empty()) {
            line += "no earlier copy, so it starts empty";
        } else {
            // Stays "an unknown time" when localtime_r fails; the formatted stamp is 19 characters
            // and fits the buffer.
            char when[32] = "an unknown time";
            const time_t t = static_cast<time_t>(notice.restoredTime);
            struct tm local {};
            if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
            line += "restored the copy of " + std::string(when) + " (" + notice.restoredFrom + ")";
        }
        std::cerr << line << '\n';
    }
}

std::vector<CVerb> GamesVerbs() {
    return {{"games", "games | games add PROGRAM [--gid N] [--name NAME] | games remove GID",
             "list the game library, add a program on disk, or remove a game and its files", RunGames}};
}

} // namespace ld::cli
