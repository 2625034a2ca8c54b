// The client game installer (its worker is the one the debug lines call GameInstallFunc).
#include "app/Log.h"
#include "install/GameSetup.h"
#include "install/Install.h"
#include "install/InstallQueue.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {

CGameInstall::CGameInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(notify, id, std::move(packagePath), std::move(env)) {
    if (m_env.queue) m_env.queue->Append(this);
}

CGameInstall::CGameInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(std::move(notify), id, std::move(packagePath), std::move(env)) {
    if (m_env.queue) m_env.queue->Append(this);
}

void CGameInstall::Work() {
    if (Cancelled()) return;
    m_packageDir = FolderWithSlash(m_packagePath);
    DebugPrint("CInstall::GameInstallFunc m_insdir:%s\r\n", m_packageDir.c_str());
    bool installed = SetupProgramKind(m_packagePath) == ESetupKind::kNone ? InstallArchive() : InstallWithProgram();
    if (!installed || Cancelled()) return;
    ReportComplete();
}

// An archive: the listing pass, the unpacking next to the package, then the setup script.
bool CGameInstall::InstallArchive() {
    if (!ListAndExtract(m_packageDir) || Cancelled()) return false;
    if (!FileExists(m_packageDir + kGameSetupFile)) {
        m_gameDir = m_packageDir + FileStem(m_packagePath) + "/";
        m_startup.clear();
        m_parameters.clear();
        return true;
    }
    // Only a script that cannot be read or is refused fails here; its registry and control steps
    // end in warnings at worst.
    if (ProcessGameSetup()) return true;
    if (!Cancelled()) ReportError(kInstallErrorSetup);
    return false;
}

// A setup program: run it, wait for it and everything it starts, then find what it installed.
// The search decides even when the program could not be started, because the game may already
// be on the disk.
bool CGameInstall::InstallWithProgram() {
    bool cancelled = false;
    RunSetupProgram(m_packagePath, &cancelled);
    if (cancelled || Cancelled()) return false;
    std::string folder;
    std::string program;
    if (!m_env.findInstalledGame || !m_env.findInstalledGame(m_id, &folder, &program)) {
        LogLine("the game " + std::to_string(m_id) + " installed by " + m_packagePath + " was not found");
        ReportError(kInstallErrorProgram);
        return false;
    }
    m_gameDir = WithTrailingSlash(folder);
    m_startup = program;
    return true;
}

} // namespace ld
