#pragma once

#include <string>

namespace ld {

// The client data folder, always ending with "/". It is $LDSOFT_DATA_DIR when that is set,
// otherwise $XDG_DATA_HOME/LDSoft/ (default ~/.local/share/LDSoft/). Computed once per
// process; the first call also creates the folder and its subfolders Cfg/, Data/, GamesInfo/,
// Log/ and Update/.
const std::string& ClientDataDir();

// The subfolders created below the client data folder, each ending with "/".
inline constexpr const char* kClientSubfolders[] = {"Cfg/", "Data/", "GamesInfo/", "Log/", "Update/"};

// Creates the folders of a client data folder at `dir` (which must end with "/").
void PrepareClientDataDir(const std::string& dir);

// The folder of the running program (/proc/self/exe), ending with "/".
std::string ProgramDir();

// Full path of the running program.
std::string ProgramPath();

// The user's home folder ($HOME, else the password database).
std::string HomeDir();

// $XDG_CONFIG_HOME or ~/.config, without a trailing "/".
std::string ConfigHome();

// Where per-session sockets and locks live: $XDG_RUNTIME_DIR when it is set, otherwise /tmp.
// No trailing "/".
std::string RuntimeDir();
// $XDG_DATA_HOME, else ~/.local/share, without a trailing "/".
std::string DataHome();

// The default install folder: ~/Games/LDSoft/.
std::string DefaultSetupDir();

// Creates `path` and every missing parent. True when the folder exists afterwards; an empty
// path fails at once. Failures are logged by the caller, which knows whether diagnostics are on.
bool CreateFolder(const std::string& path);

// `dir` with exactly one trailing "/" (an empty text stays empty).
std::string WithTrailingSlash(std::string dir);

} // namespace ld
