/*
 * Maps Windows shell folder ids to folders on this desktop. The constructor reads user-dirs.dirs
 * once into m_userDirs through ParseUserDirs. Path answers the XDG-backed ids from that map and
 * the Places fields, then asks PrefixPath, which looks the id up in the PrefixFolders table under
 * the prefix's drive_c. When that gives nothing, Path falls back to XDG homes for three ids.
 * WineUserFolder chooses the prefix's user folder for table entries that start with "~/".
 */
#include "platform/ShellFolders.h"

#include <dirent.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {

namespace {

std::string WithoutTrailingSlash(std::string path) {
    // Stops at one character so "/" and "///" both give "/" rather than empty text.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // An unset, empty or relative variable gives the fallback.
    return value && *value == '/' ? WithoutTrailingSlash(value) : fallback;
}

// Folders below drive_c: the first part is relative to the Wine user's own folder when it
// starts with "~/", otherwise to drive_c itself.
const std::map<int, const char*>& PrefixFolders() {
    static const std::map<int, const char*> kFolders = {
        {kCsidlCommonDesktopDirectory, "users/Public/Desktop"},
        {kCsidlCommonDocuments, "users/Public/Documents"},
        {kCsidlCommonFavorites, "users/Public/Favorites"},
        {kCsidlCommonTemplates, "ProgramData/Microsoft/Windows/Templates"},
        {kCsidlCommonAppData, "ProgramData"},
        {kCsidlAppData, "~/AppData/Roaming"},
        {kCsidlLocalAppData, "~/AppData/Local"},
        {kCsidlFavorites, "~/Favorites"},
        {kCsidlCookies, "~/AppData/Roaming/Microsoft/Windows/Cookies"},
        {kCsidlHistory, "~/AppData/Local/Microsoft/Windows/History"},
        {kCsidlAdminTools, "~/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Administrative Tools"},
        {kCsidlProgramFiles, "Program Files"},
        {kCsidlWindows, "windows"},
        {kCsidlSystem, "windows/system32"},
    };
    return kFolders;
}

} // namespace

CShellFolders::CShellFolders(Places places) : m_places(std::move(places)) {
    std::string text;
    // A missing or unreadable file leaves m_userDirs empty, so UserDir falls back to names under
    // home.
    if (ReadWholeFile(m_places.configHome + "/user-dirs.dirs", text)) m_userDirs = ParseUserDirs(text, m_places.home);
}

CShellFolders CShellFolders::FromEnvironment(const std::string& winePrefix) {
    Places places;
    places.home = WithoutTrailingSlash(HomeDir());
    places.configHome = WithoutTrailingSlash(ConfigHome());
    places.dataHome = EnvOr("XDG_DATA_HOME", places.home + "/.local/share");
    places.winePrefix = WithoutTrailingSlash(winePrefix);
    return CShellFolders(std::move(places));
}

std::map<std::string, std::string> CShellFolders::ParseUserDirs(std::string_view text, const std::string& home) {
    // Read as xdg-user-dir reads it: NAME="value" lines, leading blanks allowed, "\" escapes in
    // the quotes, "$HOME" only as the whole value or its first part, and nothing but absolute
    // folders; anything else is passed over.
    std::map<std::string, std::string> dirs;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) continue;
        line.remove_prefix(first);
        const size_t equals = line.find('=');
        // equals < 8 demands room for both "XDG_" and "_DIR" before "="; for XDG_DESKTOP_DIR=
        // equals is 15 and the key is substr(4, 7), "DESKTOP".
        if (line.rfind("XDG_", 0) != 0 || equals == std::string_view::npos || equals < 8 ||
            line.substr(equals - 4, 4) != "_DIR")
            continue;
        const std::string_view raw = line.substr(equals + 1);
        const size_t open = raw.find('"');
        // The value is what lies between the first and the last quote, so text after the closing
        // quote is ignored.
        const size_t close = raw.rfind('"');
        if (open == std::string_view::npos || close <= open) continue;
        std::string value;
        for (size_t i = open + 1; i < close; ++i) {
            // A backslash takes the next character literally; a backslash just before the closing
            // quote is kept as it is.
            if (raw[i] == '\\' && i + 1 < close) ++i;
            value += raw[i];
        }
        if (value == "$HOME") {
            value = home;
        } else if (value.rfind("$HOME/", 0) == 0) {
            // substr(5) keeps the "/": with home "/home/a", "$HOME/Desk" becomes "/home/a/Desk".
            value = WithoutTrailingSlash(home) + value.substr(5);
        }
        if (value.empty() || value[0] != '/') continue;
        const std::string folder = WithoutTrailingSlash(value);
        dirs[std::string(line.substr(4, equals - 8))] = folder.empty() ? "/" : folder;
    }
    return dirs;
}

std::string CShellFolders::UserDir(const std::string& name, const char* fallback) const {
    auto found = m_userDirs.find(name);
    if (found != m_userDirs.end()) return found->second;
    // A null fallback means no default and gives empty text.
    return fallback ? m_places.home + "/" + fallback : std::string();
}

std::string CShellFolders::WineUserFolder() const {
    std::string users = m_places.winePrefix + "/drive_c/users/";
    const char* user = std::getenv("USER");
    if (user && *user && IsDirectory(users + user)) return users + user;
    // A prefix made by another account keeps its owner's folder name.
    std::string found;
    if (DIR* folder = opendir(users.c_str())) {
        while (dirent* entry = readdir(folder)) {
            std::string name = entry->d_name;
            // The first folder in readdir order that is not Public, Default or a dot-name wins, so
            // with several accounts the choice follows directory order.
            if (name[0] != '.' && name != "Public" && name != "Default" && IsDirectory(users + name)) {
                found = users + name;
                break;
            }
        }
        closedir(folder);
    }
    if (!found.empty()) return found;
    // When nothing is found, the path is built from $USER, or "user" when it is unset or empty,
    // whether or not that folder exists.
    return users + (user && *user ? user : "user");
}

std::string CShellFolders::PrefixPath(int csidl) const {
    auto folder = PrefixFolders().find(csidl);
    // Without a prefix every id gives empty text, which lets Path try its XDG fallbacks.
    if (m_places.winePrefix.empty() || folder == PrefixFolders().end()) return {};
    std::string relative = folder->second;
    // substr(1) keeps the "/": "~/Favorites" becomes the user folder plus "/Favorites".
    if (relative.rfind("~/", 0) == 0) return WineUserFolder() + relative.substr(1);
    return m_places.winePrefix + "/drive_c/" + relative;
}

std::string CShellFolders::Path(int csidl) const {
    // These ids are answered from XDG folders whether or not a prefix is set; none of them is in
    // the prefix table.
    switch (csidl) {
    case kCsidlDesktopDirectory:
        return UserDir("DESKTOP", "Desktop");
    case kCsidlTemplates:
        return UserDir("TEMPLATES", "Templates");
    case kCsidlPrograms:
    case kCsidlStartMenu:
        return m_places.dataHome + "/applications";
    case kCsidlCommonPrograms:
    case kCsidlCommonStartMenu:
        return m_places.systemDataDir + "/applications";
    case kCsidlStartup:
        return m_places.configHome + "/autostart";
    case kCsidlCommonStartup:
        return m_places.systemConfigDir + "/autostart";
    default:
        break;
    }
    std::string inPrefix = PrefixPath(csidl);
    if (!inPrefix.empty()) return inPrefix;
    // Without a prefix the per-user data folders have XDG counterparts; the rest have none.
    switch (csidl) {
    case kCsidlAppData:
        return m_places.configHome;
    case kCsidlLocalAppData:
        return m_places.dataHome;
    case kCsidlCommonDocuments:
        // Public documents have no home fallback: empty text when user-dirs.dirs lacks
        // XDG_PUBLICSHARE_DIR.
        return UserDir("PUBLICSHARE", nullptr);
    default:
        return {};
    }
}

} // namespace ld
