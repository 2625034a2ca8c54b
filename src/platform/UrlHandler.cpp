/*
 * Registers the program as the handler for ldsoft: links under the user's data and config folders.
 * RegisterUrlHandler writes the desktop entry built by UrlHandlerEntry and then rewrites
 * mimeapps.list through WithUrlHandlerDefault, writing each file only when its content would
 * change.
 */
#include "platform/UrlHandler.h"

#include <sys/stat.h>

#include "platform/DesktopEntry.h"
#include "platform/FileUtil.h"

namespace ld {

namespace {

constexpr const char* kEntryName = "ldsoft-url.desktop";
constexpr const char* kDefaultsGroup = "[Default Applications]";
constexpr const char* kSchemeKey = "x-scheme-handler/ldsoft";

// Clearing first means a failed read leaves the text empty rather than holding a caller's earlier
// value.
bool ReadText(const std::string& path, std::string& text) {
    text.clear();
    return ReadWholeFile(path, text);
}

} // namespace

std::string UrlHandlerEntryPath() {
    return DataHome() + "/applications/" + kEntryName;
}

std::string UrlHandlerEntry(const std::string& programPath) {
    // The program path is quoted as an Exec argument before the value is escaped, and " %u" hands
    // the clicked URL to it.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=乐途坊\n"
           "Comment=打开乐途坊游戏链接\n"
           "Exec=" +
           EscapeDesktopValue(QuoteDesktopExecArgument(programPath)) +
           " %u\n"
           "MimeType=x-scheme-handler/ldsoft;\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

// Each input line is copied with a trailing newline. For example, empty input gives "[Default
// Applications]\nx-scheme-handler/ldsoft=ldsoft-url.desktop\n".
std::string WithUrlHandlerDefault(const std::string& mimeapps) {
    const std::string line = std::string(kSchemeKey) + "=" + kEntryName;
    std::string out;
    bool inDefaults = false;
    bool groupSeen = false;
    bool written = false;
    size_t start = 0;
    while (start < mimeapps.size()) {
        size_t end = mimeapps.find('\n', start);
        if (end == std::string::npos) end = mimeapps.size();
        const std::string current = mimeapps.substr(start, end - start);
        start = end + 1;
        if (!current.empty() && current[0] == '[') {
            // Leaving the defaults group without having met the key appends it as that group's
            // last line.
            if (inDefaults && !written) {
                out += line + "\n";
                written = true;
            }
            inDefaults = current == kDefaultsGroup;
            groupSeen = groupSeen || inDefaults;
        } else if (inDefaults &&
                   current.compare(0, std::string(kSchemeKey).size() + 1, std::string(kSchemeKey) + "=") == 0) {
            // The first matching key is replaced and any later ones are dropped, so the key
            // appears once.
            if (!written) out += line + "\n";
            written = true;
            continue;
        }
        out += current + "\n";
    }
    // Reached when the defaults group is the last group or is absent; in the first case the line
    // simply extends it.
    if (!written) {
        if (!groupSeen) {
            if (!out.empty() && out.back() != '\n') out += "\n";
            out += std::string(kDefaultsGroup) + "\n";
        }
        out += line + "\n";
    }
    return out;
}

bool RegisterUrlHandler(const std::string& programPath) {
    bool ok = true;
    const std::string entryPath = UrlHandlerEntryPath();
    const std::string entry = UrlHandlerEntry(programPath);
    std::string current;
    // An unreadable or differing entry is rewritten.
    if (!ReadText(entryPath, current) || current != entry) {
        ok = CreateFolder(DataHome() + "/applications") && WriteFileAtomic(entryPath, entry) && ok;
    }
    const std::string listPath = ConfigHome() + "/mimeapps.list";
    std::string list;
    ReadText(listPath, list);
    const std::string wanted = WithUrlHandlerDefault(list);
    // Each failure clears `ok`, but later steps still run.
    if (wanted != list) ok = CreateFolder(ConfigHome()) && WriteFileAtomic(listPath, wanted) && ok;
    return ok;
}

} // namespace ld
