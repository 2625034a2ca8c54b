#include "platform/Shortcut.h"

#include <sys/stat.h>

#include "platform/DesktopEntry.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

// One value of user-dirs.dirs: the text between double quotes, with "\" escapes, "$HOME" first.
std::string ParseUserDirValue(const std::string& raw) {
    size_t open = raw.find('"');
    size_t close = raw.rfind('"');
    if (open == std::string::npos || close <= open) return {};
    std::string value;
    for (size_t i = open + 1; i < close; ++i) {
        if (raw[i] == '\\' && i + 1 < close) ++i;
        value += raw[i];
    }
    if (value == "$HOME") return HomeDir();
    if (value.rfind("$HOME/", 0) == 0) return WithTrailingSlash(HomeDir()) + value.substr(6);
    return value.rfind('/', 0) == 0 ? value : std::string();
}

bool WriteEntry(const std::string& dir, const std::string& name, const std::string& body, std::string* written) {
    if (!CreateFolder(dir)) return false;
    std::string path = WithTrailingSlash(dir) + ShortcutFileName(name);
    std::string text = "[Desktop Entry]\nVersion=1.0\nName=" + EscapeDesktopValue(name) + "\n" + body;
    if (!WriteFileAtomic(path, text)) return false;
    chmod(path.c_str(), 0755);
    if (written) *written = path;
    return true;
}

} // namespace

std::string DesktopDir() {
    std::string text;
    if (ReadWholeFile(ConfigHome() + "/user-dirs.dirs", text)) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line.compare(first, 16, "XDG_DESKTOP_DIR=") != 0) continue;
            std::string dir = ParseUserDirValue(line.substr(first + 16));
            while (dir.size() > 1 && dir.back() == '/')
                dir.pop_back();
            if (!dir.empty()) return dir;
        }
    }
    return WithTrailingSlash(HomeDir()) + "Desktop";
}

std::string ShortcutFileName(const std::string& name) {
    std::string out;
    for (char c : name)
        out += (c == '/' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    if (out.empty() || out == "." || out == "..") out = "_";
    return out + ".desktop";
}

std::string DesktopExecArgument(const std::string& arg) {
    return EscapeDesktopValue(QuoteDesktopExecArgument(arg));
}

bool CreateProgramShortcut(const std::string& dir, const std::string& name, const std::string& program,
                           const std::string& workDir, std::string* written) {
    std::string exec = (IsWindowsProgram(program) ? "wine " : "") + DesktopExecArgument(program);
    std::string body = "Type=Application\nExec=" + exec + "\n";
    if (!workDir.empty()) body += "Path=" + EscapeDesktopValue(workDir) + "\n";
    body += "Terminal=false\n";
    return WriteEntry(dir, name, body, written);
}

bool CreateUrlShortcut(const std::string& dir, const std::string& name, const std::string& url, std::string* written) {
    std::string target = url.rfind('/', 0) == 0 ? "file://" + url : url;
    return WriteEntry(dir, name, "Type=Link\nURL=" + EscapeDesktopValue(target) + "\n", written);
}

} // namespace ld
