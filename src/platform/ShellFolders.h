#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ld {

// Shell folder ids, numbered as the system numbers them; the detection rules' folder macros
// name folders by these.
inline constexpr int kCsidlPrograms = 2;
inline constexpr int kCsidlFavorites = 6;
inline constexpr int kCsidlStartup = 7;
inline constexpr int kCsidlStartMenu = 11;
inline constexpr int kCsidlDesktopDirectory = 16;
inline constexpr int kCsidlTemplates = 21;
inline constexpr int kCsidlCommonStartMenu = 22;
inline constexpr int kCsidlCommonPrograms = 23;
inline constexpr int kCsidlCommonStartup = 24;
inline constexpr int kCsidlCommonDesktopDirectory = 25;
inline constexpr int kCsidlAppData = 26;
inline constexpr int kCsidlLocalAppData = 28;
inline constexpr int kCsidlCommonFavorites = 31;
inline constexpr int kCsidlCookies = 33;
inline constexpr int kCsidlHistory = 34;
inline constexpr int kCsidlCommonAppData = 35;
inline constexpr int kCsidlWindows = 36;
inline constexpr int kCsidlSystem = 37;
inline constexpr int kCsidlProgramFiles = 38;
inline constexpr int kCsidlCommonTemplates = 45;
inline constexpr int kCsidlCommonDocuments = 46;
inline constexpr int kCsidlAdminTools = 48;

// Where the shell folders of a Windows system are on this desktop. Folders a user sees (the
// desktop, templates, the application menus, autostart, the configuration and data homes) are
// the XDG folders, since that is where Linux programs and Wine itself put shortcuts. Folders
// that only exist on Windows (program files, the system folders, the common application data,
// favorites, cookies, history) lie inside the Wine prefix's drive_c when a prefix is known, and
// are unknown otherwise. Paths carry no trailing "/"; no folder is created or required to exist.
class CShellFolders {
public:
    struct Places {
        std::string home;       // the user's home folder
        std::string configHome; // $XDG_CONFIG_HOME or ~/.config
        std::string dataHome;   // $XDG_DATA_HOME or ~/.local/share
        std::string winePrefix; // empty when there is none
        std::string systemDataDir = "/usr/share";
        std::string systemConfigDir = "/etc/xdg";
    };

    explicit CShellFolders(Places places);
    // The places of the running session, with the given Wine prefix.
    static CShellFolders FromEnvironment(const std::string& winePrefix);

    // The folder of a shell folder id, or empty text when this system has none.
    std::string Path(int csidl) const;

    // The XDG_*_DIR entries of a user-dirs.dirs text ("$HOME/..." expanded, quotes removed),
    // keyed by their name without "XDG_" and "_DIR" ("DESKTOP", "TEMPLATES", ...).
    static std::map<std::string, std::string> ParseUserDirs(std::string_view text, const std::string& home);

private:
    std::string UserDir(const std::string& name, const char* fallback) const;
    std::string PrefixPath(int csidl) const;
    std::string WineUserFolder() const;

    Places m_places;
    std::map<std::string, std::string> m_userDirs;
};

} // namespace ld
