/*
 * Finds installed games in two ways: by resolving the desktop-entry shortcuts in Wine's shell
 * folders and testing a game's detection rule on each folder above their targets, and by scanning
 * install folders and fixed drives for subfolders named by a game id that hold the game's
 * launcher. An Environment of callbacks supplies volumes, the Wine prefix, shell folders, game
 * info, the install folders and the recorder of found games. Refresh fills the macro table under
 * m_lock; before it runs, rules and shortcut searches see no macros. The folder scan runs on a
 * background thread, at most one at a time, and ends early when m_stop is set.
 */
#include "library/GameDetector.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <deque>
#include <set>
#include <utility>

#include "app/Config.h"
#include "app/Log.h"
#include "library/DetectionRule.h"
#include "library/GameInstallManager.h"
#include "platform/FileUtil.h"
#include "platform/MessageTarget.h"
#include "platform/Paths.h"
#include "platform/ShellFolders.h"
#include "platform/TextCodec.h"
#include "platform/WineRegistry.h"

namespace ld {

namespace {

// Posted to the main window once a folder scan has finished without being stopped.
constexpr uint32_t kRefreshGameListMessage = 1149;
// A stop request is noticed within about this long while SleepUnlessStopped waits.
constexpr std::chrono::milliseconds kStopPollStep{50};

// The folder macros of detection rules and the shell folders they name.
constexpr std::pair<const char*, int> kMacroFolders[] = {
    {"AdminTools", kCsidlAdminTools},
    {"userappdata", kCsidlAppData},
    {"commonuserappdata", kCsidlCommonAppData},
    {"commonuserdesktop", kCsidlCommonDesktopDirectory},
    {"commondocs", kCsidlCommonDocuments},
    {"commonfavorites", kCsidlCommonFavorites},
    {"commonprograms", kCsidlCommonPrograms},
    {"commonstartmenu", kCsidlCommonStartMenu},
    {"commonstartup", kCsidlCommonStartup},
    {"commontemplates", kCsidlCommonTemplates},
    {"usercookies", kCsidlCookies},
    {"userdesktop", kCsidlDesktopDirectory},
    {"userfavorites", kCsidlFavorites},
    {"commonhistory", kCsidlHistory},
    {"userlocalappdata", kCsidlLocalAppData},
    {"programfiles", kCsidlProgramFiles},
    {"startprograms", kCsidlPrograms},
    {"userstartmenu", kCsidlStartMenu},
    {"userstartup", kCsidlStartup},
    {"system32", kCsidlSystem},
    {"usertemplates", kCsidlTemplates},
    {"windows", kCsidlWindows},
};

// Where shortcuts of installed programs are looked for, in this order. The per-user application
// menu is where Wine puts the menu entries of the programs it installs.
constexpr const char* kShortcutMacros[] = {"commonuserdesktop", "userdesktop", "commonprograms", "startprograms"};
constexpr const char* kShortcutPattern = "*.desktop";

// A lone "/" is kept, so the root stays the root: "/a/b//" gives "/a/b" and "///" gives "/".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

enum class EEntryKind { kOther, kFile, kFolder };

// Folders are real folders only: a link to a folder is neither entered nor matched.
EEntryKind KindOf(const std::string& folder, const dirent& entry) {
    std::string path = folder + "/" + entry.d_name;
    struct stat info {};
    // When d_type is DT_UNKNOWN, lstat recognises a real folder without following a link. Anything
    // else goes to stat, which follows links: a link to a file counts as a file, and a link to a
    // folder gives kOther.
    if (entry.d_type == DT_DIR) return EEntryKind::kFolder;
    if (entry.d_type == DT_REG) return EEntryKind::kFile;
    if (entry.d_type == DT_UNKNOWN && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return EEntryKind::kFolder;
    if (stat(path.c_str(), &info) != 0) return EEntryKind::kOther;
    return S_ISREG(info.st_mode) ? EEntryKind::kFile : EEntryKind::kOther;
}

// The breadth-first walk of FindFile and FindFiles; `found` returns true to stop.
void WalkFiles(const std::string& start, const std::string& pattern, const std::vector<std::string>& excluded,
               const std::function<bool(const std::string&)>& found) {
    // An empty pattern finds nothing, so no folder is read at all.
    if (pattern.empty()) return;
    // The FIFO queue makes the walk breadth-first: a folder's files are reported before those of
    // its subfolders, and within a folder in readdir order.
    std::deque<std::string> queue{WithoutTrailingSlash(start)};
    while (!queue.empty()) {
        std::string folder = std::move(queue.front());
        queue.pop_front();
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::pair<std::string, EEntryKind>> entries;
        // Names starting with "." are dropped, which skips "." and ".." as well as hidden entries.
        // The folder is closed before any callback runs.
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') entries.emplace_back(entry->d_name, KindOf(folder, *entry));
        closedir(dir);
        for (const auto& [name, kind] : entries) {
            std::string path = folder;
            path += '/';
            path += name;
            if (kind == EEntryKind::kFolder) {
                bool skip = false;
                for (const std::string& other : excluded)
                    skip = skip || EqualsNoCase(WithoutTrailingSlash(other), path);
                if (!skip) queue.push_back(path);
            } else if (kind == EEntryKind::kFile && WildcardMatch(pattern, name) && found(path)) {
                return;
            }
        }
    }
}

// The game id a folder name stands for: its leading decimal digits, 0 without any or when the
// number does not fit a gid.
int GidOfFolderName(const std::string& name) {
    // Checking against INT_MAX after each digit keeps the int64 from overflowing. For example,
    // "123_x" gives 123, "abc" gives 0, and "99999999999" gives 0.
    int64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

} // namespace

std::vector<std::string> ListFixedDrives(const std::vector<VolumeInfo>& volumes, bool largeFilesOnly,
                                         int64_t minFreeBytes) {
    std::vector<std::string> drives;
    for (const VolumeInfo& volume : volumes) {
        if (volume.removable || volume.usb) continue;
        if (largeFilesOnly && !volume.canHoldLargeFiles) continue;
        // A drive offered for downloads must take them.
        if (minFreeBytes > 0 && (volume.readOnly || volume.freeBytes <= minFreeBytes)) continue;
        // Mount points get a trailing slash, so callers append names directly, as ScanFamilies
        // does with "LDSoft".
        drives.push_back(WithTrailingSlash(volume.mountPoint));
    }
    return drives;
}

std::vector<std::string> ListFixedDrives(bool largeFilesOnly, int64_t minFreeBytes) {
    return ListFixedDrives(ListVolumes(), largeFilesOnly, minFreeBytes);
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
    std::vector<std::string> folders;
    std::string base = WithoutTrailingSlash(folder);
    DIR* dir = opendir(base.c_str());
    if (!dir) return folders;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = base + "/" + entry->d_name;
        // Unlike WalkFiles, this lists links to folders, and entries of unknown type, when
        // IsDirectory confirms them.
        if (entry->d_type == DT_DIR || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) && IsDirectory(path)))
            folders.push_back(path);
    }
    closedir(dir);
    return folders;
}

std::string FindFile(const std::string& start, const std::string& pattern) {
    std::string result;
    // Keeps the first match in breadth-first order; the result is empty when nothing matches.
    WalkFiles(start, pattern, {}, [&result](const std::string& path) {
        result = path;
        return true;
    });
    return result;
}

std::vector<std::string> FindFiles(const std::string& start, const std::string& pattern,
                                   const std::vector<std::string>& excluded) {
    std::vector<std::string> result;
    // Returning false keeps the walk going, so every match is collected.
    WalkFiles(start, pattern, excluded, [&result](const std::string& path) {
        result.push_back(path);
        return false;
    });
    return result;
}

// windowChecks, windowCheckInterval and familyPause are not set here and keep the defaults of
// Environment.
CGameDetector::Environment CGameDetector::SystemEnvironment() {
    Environment env;
    env.volumes = [] { return ListVolumes(); };
    env.winePrefix = ClientWinePrefix;
    env.shellFolder = [](int csidl, const std::string& prefix) {
        return CShellFolders::FromEnvironment(prefix).Path(csidl);
    };
    env.gameInfo = [](int gid) { return CGameInfoManager::Instance().GetGameInfo(gid); };
    env.setGame = [](const GameItem& item) { return CGameInstallManager::Instance().SetGame(item); };
    env.installFolders = [] {
        // Empty entries are skipped and repeated folders are dropped by ScanFamilies.
        return std::vector<std::string>{CConfig::Instance().Get("SetupDir"), DefaultSetupDir()};
    };
    return env;
}

CGameDetector& CGameDetector::Instance() {
    static CGameDetector instance(SystemEnvironment());
    return instance;
}

CGameDetector::CGameDetector(Environment environment) : m_env(std::move(environment)) {}

CGameDetector::~CGameDetector() {
    // Setting the flag first makes a running scan return at its next check, so the join below does
    // not wait for a whole scan.
    m_stop = true;
    WaitForFolderScan();
}

void CGameDetector::Refresh() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The quick check avoids building the table again once a refresh has stored it.
        if (m_refreshed) return;
    }
    // The table is built without the lock, since it reads the configuration; the first
    // refresh to finish fills it and later ones leave it as it is.
    std::map<std::string, std::string> macros;
    std::string prefix = m_env.winePrefix();
    for (const auto& [macro, csidl] : kMacroFolders) {
        std::string folder = WithoutTrailingSlash(m_env.shellFolder(csidl, prefix));
        // A shell folder without a path is left out, so MacroFolder reports that macro as missing.
        if (!folder.empty()) macros[macro] = folder;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag is checked again because two refreshes may both have built a table; only the first
    // one stores its table.
    if (m_refreshed) return;
    m_refreshed = true;
    m_macros = std::move(macros);
}

std::map<std::string, std::string> CGameDetector::Macros() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_macros;
}

bool CGameDetector::EvaluateRule(const std::string& rule, const std::string& folder) {
    CWineRegistry registry;
    std::string prefix = m_env.winePrefix();
    // Without a prefix, or when the registry cannot be loaded, the facts get no registry. The
    // registry is loaded afresh on every call.
    bool haveRegistry = !prefix.empty() && registry.LoadPrefix(prefix);
    CSystemRuleFacts facts(haveRegistry ? &registry : nullptr, Macros());
    return CDetectionRule::Evaluate(rule, WithoutTrailingSlash(folder), facts);
}

bool CGameDetector::FindInstalledGame(int gid, std::string* gameFolder, std::string* programPath) {
    m_currentGid = gid;
    GameInfoItem info = m_env.gameInfo(gid);
    std::map<std::string, std::string> macros = Macros();
    std::string prefix = m_env.winePrefix();

    std::vector<std::string> shortcuts;
    for (const char* macro : kShortcutMacros) {
        auto folder = macros.find(macro);
        if (folder == macros.end()) continue;
        // Shortcut folders are searched in kShortcutMacros order, each one breadth-first; macros
        // missing from the table are skipped.
        std::vector<std::string> found = FindFiles(folder->second, kShortcutPattern, {});
        shortcuts.insert(shortcuts.end(), found.begin(), found.end());
    }
    // Without shortcuts there is nothing to test, so the registry is not loaded.
    if (shortcuts.empty()) return false;

    // A setup program has just written the registry, so it is read afresh for every search.
    CWineRegistry registry;
    bool haveRegistry = !prefix.empty() && registry.LoadPrefix(prefix);
    CSystemRuleFacts facts(haveRegistry ? &registry : nullptr, std::move(macros));
    // Registry atoms do not depend on the folder, so they are decided once here.
    std::string rule = CDetectionRule::PreEvaluate(info.gamescan, facts);

    std::set<std::string> seen; // candidates and folders already tested give the same answer again
    for (const std::string& shortcut : shortcuts) {
        // A shortcut that cannot be resolved gives an empty candidate, which leaves the folder
        // empty, so nothing is tested for it.
        std::string candidate = ResolveShortcut(shortcut, prefix, info.launcher);
        // The "c:" and "f:" prefixes keep candidates and folders apart in the one set.
        if (!seen.insert("c:" + candidate).second) continue;
        size_t slash = candidate.rfind('/');
        std::string folder = slash == std::string::npos ? std::string() : candidate.substr(0, slash);
        // The root of the file system is never a game's folder, as a bare drive is not.
        while (folder.find('/') != std::string::npos) {
            if (seen.insert("f:" + folder).second && CDetectionRule::Evaluate(rule, folder, facts)) {
                *gameFolder = folder;
                *programPath = candidate.substr(folder.size() + 1);
                return true;
            }
            folder.resize(folder.rfind('/'));
        }
    }
    return false;
}

namespace {

// Splits an Exec line into arguments: blanks separate them, double quotes group them, and a
// backslash escapes a quote, "`", "$", a backslash or (outside quotes, as Wine writes) a blank.
std::vector<std::string> SplitExec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false;
    // The started flag keeps an empty quoted argument such as "" as an empty argument, while runs
    // of blanks produce no argument.
    bool started = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        char following = i + 1 < exec.size() ? exec[i + 1] : '\0';
        bool escapes = following == '"' || following == '`' || following == '$' || following == '\\' ||
                       (!quoted && following == ' ');
        if (c == '\\' && escapes) {
            // Indexing i + 1 is in range here, because at the end of the text the following
            // character is '\0' and never escapes.
            current.push_back(exec[++i]);
            started = true;
        } else if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (started) args.push_back(std::move(current));
            current.clear();
            started = false;
        } else {
            current.push_back(c);
            started = true;
        }
    }
    if (started) args.push_back(std::move(current));
    return args;
}

// Undoes the escapes of a desktop entry value (\s, \n, \t, \r, \\).
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept. An unknown escape keeps just the escaped character,
        // so "\q" gives "q".
        if (value[i] != '\\' || i + 1 >= value.size()) {
            out.push_back(value[i]);
            continue;
        }
        char c = value[++i];
        out.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    }
    return out;
}

// The program a wine command line runs: "wine start.exe /unix <path>", "wine <C:\path>" or
// "wine <unix path>".
std::string WineTarget(const std::vector<std::string>& args, size_t first, const std::string& prefix) {
    size_t i = first;
    std::string program = i < args.size() ? args[i] : std::string();
    for (char& c : program)
        if (c == '\\') c = '/';
    // Backslashes are turned into slashes only for this test, so "start" and any path whose base
    // name is start.exe both count.
    if (EqualsNoCase(program, "start") || EqualsNoCase(BaseName(program), "start.exe")) {
        ++i;
        bool unixPath = false;
        // Options are arguments that start with "/" and contain no other slash, such as "/unix" or
        // "/wait". A Unix path like "/h/a.exe" has a second slash and so ends the options. For
        // example, "start /unix /h/a.exe" gives "/h/a.exe".
        while (i < args.size() && args[i].size() > 1 && args[i][0] == '/' &&
               args[i].find('/', 1) == std::string::npos) {
            unixPath = unixPath || EqualsNoCase(args[i], "/unix");
            ++i;
        }
        if (i >= args.size()) return {};
        return unixPath ? args[i] : WinePathToUnix(prefix, args[i]);
    }
    if (i >= args.size()) return {};
    // A program written as a Unix path is used as it is; any other path is translated within the
    // prefix.
    if (!args[i].empty() && args[i][0] == '/') return args[i];
    return WinePathToUnix(prefix, args[i]);
}

} // namespace

bool CGameDetector::ReadDesktopEntry(std::string_view text, const std::string& winePrefix, std::string* target,
                                     std::string* workingFolder) {
    std::string exec;
    std::string path;
    bool inEntry = false;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // Lines ending in CRLF are accepted as well.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only lines inside a "[Desktop Entry]" group count. A later Exec or Path line replaces an
        // earlier one.
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        // A key must start the line exactly, so "Exec =" or a localized "Exec[xx]=" is not read.
        if (line.rfind("Exec=", 0) == 0)
            exec = UnescapeValue(line.substr(5));
        else if (line.rfind("Path=", 0) == 0)
            path = UnescapeValue(line.substr(5));
    }
    std::vector<std::string> args = SplitExec(exec);
    std::string prefix = winePrefix;
    size_t i = 0;
    // In the "env VAR=value program" form the assignments are skipped. A WINEPREFIX assignment
    // replaces the prefix used to translate Windows paths.
    if (i < args.size() && args[i] == "env") {
        for (++i; i < args.size() && args[i].find('=') != std::string::npos; ++i)
            if (args[i].rfind("WINEPREFIX=", 0) == 0) prefix = WithoutTrailingSlash(args[i].substr(11));
    }
    if (i >= args.size()) return false;
    std::string program = args[i];
    // When the program's base name begins with "wine", the target is the program that wine runs,
    // not wine itself.
    if (BaseName(program).rfind("wine", 0) == 0) program = WineTarget(args, i + 1, prefix);
    if (program.empty()) return false;
    *target = program;
    *workingFolder = WithoutTrailingSlash(path);
    return true;
}

std::string CGameDetector::ResolveShortcut(const std::string& shortcutFile, const std::string& winePrefix,
                                           const std::string& launcher) {
    std::string text;
    std::string target;
    std::string workingFolder;
    // An unreadable shortcut becomes its own candidate, so the folders above the shortcut file
    // still get tested.
    if (!ReadWholeFile(shortcutFile, text)) return shortcutFile; // unreadable: the candidate stays
    if (!ReadDesktopEntry(text, winePrefix, &target, &workingFolder)) return {};
    // An empty working folder always matches, because find("") returns 0. Otherwise the launcher
    // is placed in the working folder: the working folder "/p/G/X" with the launcher
    // "bin\game.exe" gives "/p/G/X/game.exe".
    if (target.find(workingFolder) != std::string::npos) return target;
    std::string launcherName = launcher;
    for (char& c : launcherName)
        if (c == '\\') c = '/';
    return WithTrailingSlash(workingFolder) + BaseName(launcherName);
}

bool CGameDetector::SleepUnlessStopped(std::chrono::milliseconds duration) {
    // A wait of 120 ms sleeps 50, 50 and then 20 ms. A zero duration only reports the flag.
    for (auto waited = std::chrono::milliseconds(0); waited < duration; waited += kStopPollStep) {
        if (m_stop) return false;
        std::this_thread::sleep_for(std::min(kStopPollStep, duration - waited));
    }
    return !m_stop;
}

// The result says whether the base had any subfolder, not whether a game was found; RunFolderScan
// uses it to decide whether to pause.
bool CGameDetector::ScanBase(const std::string& base, const std::function<void(const GameItem&)>& found) {
    std::vector<std::string> folders = ListSubfolders(base);
    for (const std::string& folder : folders) {
        if (m_stop) break;
        // Only subfolders whose names begin with a nonzero number, such as "123" or "123_x", are
        // considered.
        int gid = GidOfFolderName(BaseName(folder));
        if (gid == 0) continue;
        GameInfoItem info = m_env.gameInfo(gid);
        // The launcher is looked for breadth-first inside the folder, and the first match wins.
        std::string program = FindFile(folder, info.launcher);
        if (program.empty()) continue;
        GameItem item;
        item.gid = gid;
        item.type = 0;
        item.status = 0;
        item.gname = info.name;
        // The install path keeps its trailing slash.
        item.installpath = program.substr(0, program.rfind('/') + 1);
        item.exepath = program;
        found(item);
    }
    return !folders.empty();
}

// Each entry is a pair of folder families: game folders directly in the first, and in the
// second (its "Games" subfolder). Install folders come first, then every fixed drive.
std::vector<std::pair<std::string, std::string>> CGameDetector::ScanFamilies() const {
    std::vector<std::pair<std::string, std::string>> families;
    std::set<std::string> seen;
    auto add = [&](const std::string& first, const std::string& second) {
        // Families are deduplicated by their first folder, ignoring trailing slashes.
        if (seen.insert(WithoutTrailingSlash(first)).second) families.emplace_back(first, second);
    };
    for (const std::string& folder : m_env.installFolders())
        if (!folder.empty()) add(WithTrailingSlash(folder), WithTrailingSlash(folder) + "Games");
    for (const std::string& drive : ListFixedDrives(m_env.volumes(), false, 0))
        add(drive + "LDSoft", drive + "LDSoft/Games");
    return families;
}

void CGameDetector::RunFolderScan() {
    bool windowExists = false;
    // The first check comes only after one interval has passed. With no main window after
    // windowChecks checks, nothing is scanned and nothing is posted.
    for (int check = 0; check < m_env.windowChecks && !windowExists; ++check) {
        if (!SleepUnlessStopped(m_env.windowCheckInterval)) return;
        windowExists = HasMessageTarget(EAppWindow::kMain);
    }
    if (!windowExists) return;

    auto record = [this](const GameItem& item) {
        if (!m_env.setGame(item)) DebugLogF("folder scan: cannot record game %d (%s)", item.gid, item.exepath.c_str());
    };
    for (const auto& [first, second] : ScanFamilies()) {
        // The pause keeps the scan from competing with start-up for the disk; a family that did
        // not exist read nothing, so nothing needs to wait for it.
        if (ScanBase(first, record) && !SleepUnlessStopped(m_env.familyPause)) return;
        if (m_stop) return;
        ScanBase(second, record);
    }
    if (!m_stop) PostAppMessage(EAppWindow::kMain, CAppMessage{kRefreshGameListMessage, 0, 0, {}});
}

std::vector<GameItem> CGameDetector::FindInstalledGames() {
    std::vector<GameItem> games;
    auto collect = [&games](const GameItem& item) { games.push_back(item); };
    // Runs on the caller's thread without pauses. ScanBase still stops early if a stop is pending.
    for (const auto& [first, second] : ScanFamilies()) {
        ScanBase(first, collect);
        ScanBase(second, collect);
    }
    return games;
}

void CGameDetector::StartFolderScan() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A scan that is still running is not started again. A finished thread is joined before a new
    // one takes its place.
    if (m_scanRunning) return;
    if (m_scanThread.joinable()) m_scanThread.join();
    m_scanRunning = true;
    m_scanThread = std::thread([this] {
        RunFolderScan();
        m_scanRunning = false;
    });
}

void CGameDetector::StopFolderScan() {
    m_stop = true;
    WaitForFolderScan();
    // The flag is cleared after the join, so a later StartFolderScan scans normally.
    m_stop = false;
}

void CGameDetector::WaitForFolderScan() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The thread is taken out under the lock and joined after it is released, so Refresh and
        // Macros are not blocked while the scan finishes.
        finished = std::move(m_scanThread);
    }
    if (finished.joinable()) finished.join();
}

} // namespace ld
