// What a task does when its installer reports: progress, warnings, the records of a completed installation
// in the library (games, web games) or the tool store, and the notices of an error.
//
// Every function here runs on the installer's worker thread, which holds the task (a strong
// reference taken for the report) but no lock. Each publishes its final state last: once the
// task reads "finished" the next tick may remove it, so nothing of the task is read after that.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "app/Prompt.h"
#include "app/UsageEvents.h"
#include "download/DiskCheck.h"
#include "install/ArchiveExtractor.h"
#include "library/GameInstallManager.h"
#include "library/ToolManager.h"
#include "library/WebGameManager.h"
#include "platform/Paths.h"
#include "tasks/Task.h"
#include "tasks/TaskManager.h"

namespace ld {

namespace {

constexpr const char* kFallbackGameName = "乐途坊";

bool IsDirectoryEntryFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Depth first below `folder` (names starting with "." skipped): the first folder that holds a
// file named `fileName`, with a trailing "/"; empty when none does.
std::string FindFolderHolding(const std::string& folder, const std::string& fileName, int depth = 0) {
    if (depth > 16) return {};
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::vector<std::string> subfolders;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = folder + entry->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subfolders.push_back(path + "/");
    }
    closedir(dir);
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string& sub : subfolders) {
        if (IsDirectoryEntryFile(sub + fileName)) return sub;
        std::string found = FindFolderHolding(sub, fileName, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

} // namespace

void CTask::OnInstallProgress(uint64_t total, uint64_t done) {
    m_installTotal.store(total);
    m_installDone.store(done);
}

CInstall* CTask::ReportingInstaller(std::string* path) {
    std::unique_lock<std::mutex> lock(m_lock);
    // An installer that reports at once may be faster than the task that is storing it.
    m_installerMade.wait(lock, [this] { return !m_makingInstaller; });
    if (path) *path = m_path;
    return m_closed ? nullptr : m_installer;
}

void CTask::OnInstallComplete() {
    CInstall* installer = ReportingInstaller(nullptr);
    // A task that was deleted meanwhile let go of its installer and records nothing.
    if (!installer) return;
    switch (m_type) {
    case kTaskGame:
        CompleteGame(*installer);
        break;
    case kTaskComp:
        CompleteComp();
        break;
    case kTaskTool:
        CompleteTool(*installer);
        break;
    case kTaskWebGame:
        CompleteWebGame(*installer);
        break;
    default:
        break;
    }
}

void CTask::Finish(int status, const CAppMessage* recorded) {
    CTaskManager& owner = m_owner;
    if (recorded) owner.NotifyWindow(EAppWindow::kMain, *recorded);
    SetState(status, 0);
    owner.Wake();
    owner.OnTaskChanged();
}

void CTask::CompleteGame(CInstall& installer) {
    GameItem item;
    item.gid = static_cast<int>(m_id);
    item.type = 0;
    item.setupath = installer.GetPackagePath();
    item.installpath = installer.GetGameDir();
    item.exepath = installer.GetExePath();
    item.exeparam = installer.GetExeParam();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        item.gname = m_infos.name;
    }
    if (item.gname.empty() && m_owner.Env().catalogueName) item.gname = m_owner.Env().catalogueName(m_id);
    if (item.gname.empty()) item.gname = kFallbackGameName;
    m_owner.Library().SetGame(item);
    const CAppMessage recorded{kMsgInstallRecorded, m_id, m_type, {}};
    Finish(kStatusFinished, &recorded);
}

void CTask::CompleteComp() {
    const auto& installed = m_owner.Env().isCompInstalled;
    if (installed && installed(m_id)) {
        // The task and its package go on the next tick; the task object cannot remove itself here.
        m_removeFiles.store(true);
        m_owner.MarkChanged();
        Finish(kStatusFinished, nullptr);
        return;
    }
    Finish(kStatusDownloaded, nullptr);
}

void CTask::CompleteTool(CInstall& installer) {
    ToolItem item;
    item.toolid = static_cast<int>(m_id);
    item.toolpath = installer.GetGameDir();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        item.gameid = static_cast<int>(m_secondId);
        item.toolname = m_infos.name;
        item.params = m_infos.runParams;
        item.exename = m_infos.launcher;
    }
    if (!item.exename.empty() && !IsDirectoryEntryFile(item.toolpath + item.exename)) {
        // A tool archive that holds its program at the top is unpacked straight into the package
        // folder, so that folder is looked at before its subfolders.
        const std::string packageDir = WithTrailingSlash(installer.GetPackageDir());
        std::string found =
            IsDirectoryEntryFile(packageDir + item.exename) ? packageDir : FindFolderHolding(packageDir, item.exename);
        if (!found.empty()) item.toolpath = found;
    }
    m_owner.Tools().SetTool(item);
    const CAppMessage recorded{kMsgInstallRecorded, m_id, m_type, {}};
    Finish(kStatusFinished, &recorded);
}

void CTask::CompleteWebGame(CInstall& installer) {
    WebGameItem item;
    item.gid = static_cast<int>(m_id);
    item.flashpath = installer.GetExePath();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int width = 0;
        int height = 0;
        std::sscanf(m_infos.windowSize.c_str(), "%d*%d", &width, &height);
        item.rect.right = width;
        item.rect.bottom = height;
        item.homeurl = m_infos.pageUrl;
        item.gamename = m_infos.name;
        item.keyboards = m_infos.keyboards;
        item.description = m_infos.description;
    }
    m_owner.Library().AddWebGame(item);
    // The window that asked is reached by its id: one closed meanwhile gets nothing.
    if (m_ownerWindow != 0) PostWindowMessage(m_ownerWindow, {kMsgWebGameRecorded, m_id, 0, {}});
    const CAppMessage recorded{kMsgInstallRecorded, m_id, m_type, {}};
    Finish(kStatusFinished, &recorded);
}

void CTask::OnInstallWarning(const std::string& text) {
    // A deleted task has let go of its installer: the warning is nobody's to show.
    if (!ReportingInstaller(nullptr)) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_installWarnings.push_back(text);
    }
    m_owner.NotifyWindow(EAppWindow::kMain, {kMsgInstallWarning, m_id, m_type, text});
}

void CTask::OnInstallError(int code) {
    std::string path;
    CInstall* installer = ReportingInstaller(&path);
    // A deleted task has let go of its installer: the error is nobody's to show.
    if (!installer) return;
    std::string notice;
    if (code == kErrorArchive) {
        const int result = installer ? installer->GetArchiveResult() : 0;
        m_installerResult.store(result);
        m_owner.MarkStale();
        if (const char* text = ArchiveResultNotice(result)) notice = text;
    } else if (code == kErrorSetup) {
        notice = "安装游戏出错.";
    } else if (code == kErrorSpace) {
        // The partition is named by its mount point, as the disk check names it.
        VolumeInfo volume;
        std::string drive = path.substr(0, 2);
        if (m_owner.Env().volumes && m_owner.Env().volumes->VolumeOf(path, &volume)) drive = volume.mountPoint;
        notice = "当前安装目录所在分区" + drive +
                 "的空闲空间可能不够，请释放部分空间\r\n或指定游戏下载安装目录到剩余空间更大的分区后重试。";
    }
    if (!notice.empty() && m_owner.Env().prompt) m_owner.Env().prompt->ShowNotice(notice, "");
    ReportUsageEvent(kUsageInstallError, m_type * 1000000 + static_cast<int>(m_id));
    CTaskManager& owner = m_owner;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (code == kErrorFolder) m_path.clear();
        SetStateLocked(kStatusFailed, code);
    }
    // The installation slot is free for the next task.
    owner.Wake();
    owner.OnTaskChanged();
}

} // namespace ld
