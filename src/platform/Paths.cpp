/*
 * Works out where the client keeps its data and the user's standard folders, using environment
 * variables and the user's home folder, and creates the folders the client needs. EnvOr treats an
 * unset variable and an empty one the same way. ClientDataDir computes its path once, through
 * ComputeClientDataDir, then creates that folder and each subfolder through PrepareClientDataDir
 * and CreateFolder. The XDG helpers strip trailing slashes but keep a lone "/". WithTrailingSlash
 * gives exactly one trailing slash.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ld {
namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so LDSOFT_DATA_DIR="" falls back exactly like an absent
    // variable.
    return value && *value ? std::string(value) : fallback;
}

std::string ComputeClientDataDir() {
    std::string dir = EnvOr("LDSOFT_DATA_DIR", "");
    if (dir.empty()) {
        std::string dataHome = EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share");
        // Example: XDG_DATA_HOME="/data//" becomes "/data/", and the fixed folder name is appended
        // to that.
        dir = WithTrailingSlash(dataHome) + "LDSoft/";
    }
    // Also normalizes an environment-supplied path, so callers can append subfolder names such as
    // "Cfg/" directly.
    return WithTrailingSlash(dir);
}

} // namespace

std::string WithTrailingSlash(std::string dir) {
    if (dir.empty()) return dir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir != "/") dir += '/';
    return dir;
}

void PrepareClientDataDir(const std::string& dir) {
    CreateFolder(dir);
    for (const char* sub : kClientSubfolders)
        CreateFolder(dir + sub);
}

const std::string& ClientDataDir() {
    // A function-local static is initialized only once, even with concurrent first callers. The
    // results of folder creation are not checked here.
    static const std::string dir = [] {
        std::string d = ComputeClientDataDir();
        PrepareClientDataDir(d);
        return d;
    }();
    return dir;
}

std::string ProgramPath() {
    char buf[PATH_MAX];
    // readlink does not terminate the text, so the returned length is used. Any failure gives an
    // empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramDir() {
    std::string path = ProgramPath();
    size_t slash = path.rfind('/');
    // An empty ProgramPath has no slash, so it yields "./".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::string ConfigHome() {
    std::string dir = EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string DataHome() {
    std::string dir = EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share");
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string RuntimeDir() {
    std::string dir = EnvOr("XDG_RUNTIME_DIR", "/tmp");
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string DefaultSetupDir() {
    return WithTrailingSlash(HomeDir()) + "Games/LDSoft/";
}

bool CreateFolder(const std::string& path) {
    if (path.empty()) return false;
    // Walk the path from the root, creating each missing component. The client's folders
    // live in the user's own home, so they get the usual owner-writable mode rather than
    // write access for every local user.
    std::string partial;
    partial.reserve(path.size());
    // i runs one step past the end, so the last component is created even without a trailing
    // slash. Example: "a/b" creates "a" at i=1 and "a/b" at i=3.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && partial != "/") {
                if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
                    struct stat st {};
                    // A mkdir error other than EEXIST (for example, a read-only file system) is
                    // still accepted when the component is already a folder.
                    if (stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
                }
            }
        }
        if (i < path.size()) partial += path[i];
    }
    struct stat st {};
    // EEXIST is also returned for a plain file, so the final check makes a file at `path` report
    // false.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace ld
