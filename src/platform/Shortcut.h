#pragma once

#include <string>

namespace ld {

// The user's desktop folder as `xdg-user-dir DESKTOP` gives it: XDG_DESKTOP_DIR from
// $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/..." or an absolute path), else ~/Desktop. No trailing "/".
std::string DesktopDir();

// The file name a shortcut called `name` gets: the name with "/" and control characters replaced
// by "_" (an empty name becomes "_"), followed by ".desktop".
std::string ShortcutFileName(const std::string& name);

// Quotes one argument of a desktop entry's Exec key (the freedesktop quoting and escaping rules,
// "%" doubled); the result is ready to be written as the key's value.
std::string DesktopExecArgument(const std::string& arg);

// Writes (or replaces) a launcher for `program` in `dir`, started in `workDir`; Windows programs
// (.exe, .msi, .bat) start through wine. The file is written atomically and made executable, as
// desktops require of trusted launchers. `written` (optional) receives the file's path.
bool CreateProgramShortcut(const std::string& dir, const std::string& name, const std::string& program,
                           const std::string& workDir, std::string* written = nullptr);

// Writes (or replaces) a link to `url` in `dir` (Type=Link).
bool CreateUrlShortcut(const std::string& dir, const std::string& name, const std::string& url,
                       std::string* written = nullptr);

} // namespace ld
