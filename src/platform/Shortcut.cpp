/*
 * Writes freedesktop desktop entries as shortcuts. Both creators build the body that follows the
 * common header and pass it to WriteEntry. WriteEntry creates the folder, names the file with
 * ShortcutFileName, writes it atomically and marks it executable. DesktopDir reads the desktop
 * folder through CShellFolders::ParseUserDirs.
 */
#include "platform/Shortcut.h"

#include <sys/stat.h>

#include "platform/DesktopEntry.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ShellFolders.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

bool WriteEntry(const std::string& dir, const std::string& name, const std::string& body, std::string* written) {
    if (!CreateFolder(dir)) return false;
    std::string path = WithTrailingSlash(dir) + ShortcutFileName(name);
    std::string text = "[Desktop Entry]\nVersion=1.0\nName=" + EscapeDesktopValue(name) + "\n" + body;
    if (!WriteFileAtomic(path, text)) return false;
    // A failed chmod does not fail the call.
    chmod(path.c_str(), 0755);
    if (written) *written = path;
    return true;
}

} // namespace

std::string DesktopDir() {
    std::string text;
    if (ReadWholeFile(ConfigHome() + "/user-dirs.dirs", text)) {
        const auto dirs = CShellFolders::ParseUserDirs(text, HomeDir());
        if (const auto found = dirs.find("DESKTOP"); found != dirs.end()) return found->second;
    }
    return WithTrailingSlash(HomeDir()) + "Desktop";
}

std::string ShortcutFileName(const std::string& name) {
    std::string out;
    for (char c : name)
        out += (c == '/' || static_cast<unsigned char>(c) < 0x20) ? '_' : c;
    // "." and ".." would name the folder itself or its parent, so they become "_" too; "a/b" gives
    // "a_b.desktop".
    if (out.empty() || out == "." || out == "..") out = "_";
    return out + ".desktop";
}

std::string DesktopExecArgument(const std::string& arg) {
    return EscapeDesktopValue(QuoteDesktopExecArgument(arg));
}

bool CreateProgramShortcut(const std::string& dir, const std::string& name, const std::string& program,
                           const std::string& workDir, std::string* written) {
    // Only the program is quoted; "wine " stays bare so the launcher runs wine with the program as
    // its argument.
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
