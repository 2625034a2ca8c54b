// The runtime component installer.
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "app/Log.h"
#include "install/Install.h"
#include "platform/FileUtil.h"

namespace ld {

namespace {

// The setup program of an unpacked component: "setup.sh" at the top, otherwise the only Windows
// setup program at the top. Empty when there is neither.
std::string FindComponentSetup(const std::string& folder) {
    if (FileExists(folder + "setup.sh")) return folder + "setup.sh";
    std::string found;
    int windowsPrograms = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        ESetupKind kind = SetupProgramKind(entry.path().string());
        if (kind == ESetupKind::kWindows || kind == ESetupKind::kMsi) {
            found = entry.path().string();
            ++windowsPrograms;
        }
    }
    return windowsPrograms == 1 ? found : std::string();
}

// Removes the temporary unpacking folder whatever way the worker leaves.
struct CFolderCleanup {
    std::string folder;
    ~CFolderCleanup() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
        if (ec) LogLine("cannot remove the temporary folder " + folder + ": " + ec.message());
    }
};

} // namespace

CCompInstall::CCompInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(notify, id, std::move(packagePath), std::move(env)) {
    Start();
}

CCompInstall::CCompInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(std::move(notify), id, std::move(packagePath), std::move(env)) {
    Start();
}

void CCompInstall::Work() {
    if (Cancelled()) return;
    m_packageDir = FolderWithSlash(m_packagePath);
    bool cancelled = false;
    bool ran = false;
    if (SetupProgramKind(m_packagePath) != ESetupKind::kNone) {
        ran = RunSetupProgram(m_packagePath, &cancelled);
    } else if (!RunFromArchive(&cancelled)) {
        return; // reported, cancelled or nothing to run (reported as 11 there)
    } else {
        ran = true;
    }
    if (cancelled || Cancelled()) return;
    if (!ran) {
        ReportError(kInstallErrorProgram);
        return;
    }
    ReportComplete();
}

// A component package that is an archive: its setup program is unpacked into a temporary folder
// beside the package and run from there. False when it reported an error or was cancelled.
bool CCompInstall::RunFromArchive(bool* cancelled) {
    std::string pattern = m_packageDir + "." + FileStem(m_packagePath) + "-setup-XXXXXX";
    if (m_packagePath.empty() || !mkdtemp(pattern.data())) {
        LogErrorLine("cannot make a folder to unpack the component " + m_packagePath);
        ReportError(kInstallErrorArchive);
        return false;
    }
    CFolderCleanup cleanup{pattern};
    std::string folder = pattern + "/";
    if (!ListAndExtract(folder)) return false;
    if (Cancelled()) return false;
    std::string program = FindComponentSetup(folder);
    if (program.empty()) {
        LogLine("the component package " + m_packagePath + " holds no setup program");
        ReportError(kInstallErrorProgram);
        return false;
    }
    if (!RunSetupProgram(program, cancelled)) {
        ReportError(kInstallErrorProgram);
        return false;
    }
    return !*cancelled;
}

} // namespace ld
