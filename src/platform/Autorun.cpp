/*
 * Manages a freedesktop autostart entry for the client. SetAutorun writes the entry or deletes it.
 * IsAutorunOn reads it back with a small parser that undoes the value escapes and compares Exec,
 * ignoring case, with what AutorunCommand builds now.
 */
#include "platform/Autorun.h"

#include <unistd.h>

#include <cerrno>

#include "platform/DesktopEntry.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr const char* kAutorunSwitch = " /AutoRun";

// Maps \s, \n, \t and \r to their characters. Any other escaped character is kept without its
// backslash, so "\\\\" becomes "\\". A lone trailing backslash is kept as it is.
std::string UnescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char e = value[++i];
        out += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return out;
}

// Only trailing whitespace includes '\r', so lines from CRLF files still compare equal. A line of
// only blanks becomes empty.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Reads the keys of the "Desktop Entry" group that matter here.
void ReadEntry(const std::string& text, std::string& exec, bool& hidden) {
    // Only keys after a "[Desktop Entry]" header count, and any other header switches them off
    // again. A repeated key overwrites the earlier value.
    bool inMainGroup = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        size_t eq = line.find('=');
        if (!inMainGroup || eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        std::string value = UnescapeValue(Trim(line.substr(eq + 1)));
        if (key == "Exec") exec = value;
        // Only the exact value "true" hides the entry.
        if (key == "Hidden") hidden = value == "true";
    }
}

} // namespace

std::string AutorunEntryPath() {
    return ConfigHome() + "/autostart/ldsoft.desktop";
}

std::string AutorunCommand(const std::string& programPath) {
    return QuoteDesktopExecArgument(programPath) + kAutorunSwitch;
}

bool IsAutorunOn(const std::string& programPath) {
    std::string text;
    if (!ReadWholeFile(AutorunEntryPath(), text)) return false;
    std::string exec;
    bool hidden = false;
    ReadEntry(text, exec, hidden);
    // A hidden entry is one the desktop was told not to start, so autorun is off.
    return !hidden && EqualsNoCase(exec, AutorunCommand(programPath));
}

bool SetAutorun(bool on, const std::string& programPath) {
    std::string path = AutorunEntryPath();
    // Turning autorun off succeeds when the file is removed or was never there (ENOENT).
    if (!on) return unlink(path.c_str()) == 0 || errno == ENOENT;
    if (programPath.empty() || !CreateFolder(ConfigHome() + "/autostart")) return false;
    // The Exec value is quoted and then escaped, and IsAutorunOn undoes only the escaping before
    // comparing.
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Version=1.0\n"
                        "Name=LDClient\n"
                        "Comment=Starts the game client with the session\n"
                        "Exec=" +
                        EscapeDesktopValue(AutorunCommand(programPath)) +
                        "\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(path, entry);
}

} // namespace ld
