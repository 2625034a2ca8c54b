#include "tasks/Task.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/Config.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/UsageEvents.h"
#include "download/DiskCheck.h"
#include "download/PackageDownload.h"
#include "library/GameInstallManager.h"
#include "library/ToolManager.h"
#include "library/WebGameManager.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "tasks/InitTaskThread.h"
#include "tasks/TaskManager.h"

namespace ld {

namespace {

constexpr uint8_t kSpeedSamples = 10;
// Slightly below the tick, so that a tick that comes a little early still takes its sample.
constexpr int64_t kSampleIntervalMs = 450;
// Ticks (half seconds) a refusing disk is given before the task fails with "create file failed".
constexpr int kWriteErrorTicks = 4;
constexpr uint32_t kFirstUnsetupId = 1000000;

std::string ErrorText(int errorKind, int installerResult) {
    switch (errorKind) {
    case kErrorInfos:
        return "获取下载地址失败";
    case kErrorSize:
        return "获取文件大小失败";
    case kErrorFolder:
        return "创建目录失败";
    case kErrorFile:
        return "创建文件失败";
    case kErrorArchive:
        if (installerResult == 12 || installerResult == 13) return "安装包损坏";
        if (installerResult == 19) return "无法写入游戏数据";
        return "解压出错";
    case kErrorSpace:
        return "磁盘空间不足";
    case kErrorLargeFile:
        return "分区不支持4G以上文件";
    case kErrorInstall:
        return "安装失败";
    case kErrorNoGame:
        return "游戏不存在";
    default:
        return "下载出错";
    }
}

} // namespace

std::string TaskStatusText(int status, int errorKind, int installerResult) {
    switch (status) {
    case kStatusInit:
        if (errorKind == 1) return "获取信息中...";
        if (errorKind == 2) return "获取大小中...";
        if (errorKind == 4) return "创建文件中...";
        return "初始化";
    case kStatusWaiting:
        return "等待下载";
    case kStatusDownloading:
        return "正在下载";
    case kStatusPaused:
        return "下载暂停";
    case kStatusFailed:
        return ErrorText(errorKind, installerResult);
    case kStatusDownloaded:
        return "下载完成";
    case kStatusInstalling:
        return "正在安装";
    case kStatusWaitInstall:
        return "等待安装";
    case kStatusFinished:
        return "安装完成";
    case kStatusVerifying:
        return "校验中";
    default:
        return "初始化";
    }
}

const char* TaskTypeName(int type) {
    switch (type) {
    case kTaskGame:
        return "game";
    case kTaskComp:
        return "comp";
    case kTaskTool:
        return "tool";
    case kTaskWebGame:
        return "web";
    default:
        return "?";
    }
}

int TaskTypeFromName(const std::string& name) {
    for (int type = kTaskGame; type <= kTaskWebGame; ++type)
        if (name == TaskTypeName(type)) return type;
    return -1;
}

CTask::CTask(CTaskManager& owner, uint32_t id, int type, int64_t ownerWindow)
    : m_owner(owner), m_id(id), m_type(type), m_ownerWindow(type == kTaskWebGame ? ownerWindow : 0),
      m_meter(kSpeedSamples, &owner.Clock()) {
    // A component carries its id twice. So does a new tool: the tool info request, the tool
    // folder and the tool record all use the second id, and the task file stores the task id
    // there, so a tool restored from the file has the same value as the one that was created.
    if (type == kTaskComp || type == kTaskTool) m_secondId = id;
}

CTask::~CTask() {
    // The download's connections end with it, keeping what they wrote. The last reference may be
    // dropped on the installer's own thread, so the installer is handed to the manager to be
    // joined rather than joined here.
    m_download.reset();
    m_owner.RetireInstaller(m_installer);
}

bool CTask::SetStateLocked(int status, int errorKind) {
    if (m_status.load() == status && m_errorKind.load() == errorKind) return true;
    if (status == kStatusVerifying && m_status.load() != kStatusVerifying)
        m_verifyingSinceMs.store(m_owner.Clock().TickMs());
    m_status.store(status);
    m_errorKind.store(errorKind);
    if (status == kStatusFailed) m_errorTime.store(m_owner.Clock().TickMs());
    m_owner.MarkStale();
    return true;
}

void CTask::SetState(int status, int errorKind) {
    std::lock_guard<std::mutex> lock(m_lock);
    SetStateLocked(status, errorKind);
}

bool CTask::SetStateFrom(const CThread& from, int status, int errorKind) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (from.StopRequested()) return false;
        SetStateLocked(status, errorKind);
    }
    // The initialisation ended: the scheduler can start the download (or count the failure) now.
    if (status == kStatusWaiting || status == kStatusFailed) m_owner.Wake();
    m_owner.OnTaskChanged();
    return true;
}

bool CTask::ApplyInfos(const CThread& from, const TaskInfos& infos) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (from.StopRequested()) return false;
    m_infos = infos;
    m_owner.MarkStale();
    return true;
}

bool CTask::ApplySize(const CThread& from, int64_t size) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (from.StopRequested()) return false;
    m_size = size;
    m_owner.MarkStale();
    return true;
}

bool CTask::ApplyPath(const CThread& from, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (from.StopRequested()) return false;
    m_path = path;
    return true;
}

TaskSnapshot CTask::Snapshot() {
    TaskSnapshot s;
    s.id = m_id;
    s.type = m_type;
    s.status = m_status.load();
    s.errorKind = m_errorKind.load();
    s.installerResult = m_installerResult.load();
    s.received = m_received.load();
    s.installTotal = m_installTotal.load();
    s.installDone = m_installDone.load();
    s.elapsedMs = m_elapsedMs.load();
    s.bytesPerSecond = m_meter.Average();
    s.runBytesPerSecond = m_meter.RunAverage();
    std::lock_guard<std::mutex> lock(m_lock);
    s.secondId = m_secondId;
    s.name = m_infos.name;
    s.url = m_infos.url;
    s.path = m_path;
    s.digest = m_infos.digest;
    s.compIds = m_infos.compIds;
    s.pageUrl = m_infos.pageUrl;
    s.launcher = m_infos.launcher;
    s.runParams = m_infos.runParams;
    s.inGameFolder = m_infos.inGameFolder;
    s.size = m_size;
    s.installWarnings = m_installWarnings;
    return s;
}

TaskRecord CTask::ToRecord() {
    TaskSnapshot s = Snapshot();
    TaskRecord r;
    r.id = s.id;
    r.type = s.type;
    r.status = s.status;
    r.errorKind = s.errorKind;
    r.name = s.name;
    r.url = s.url;
    r.path = s.path;
    r.digest = s.digest;
    r.compIds = s.compIds;
    r.received = s.received;
    r.size = s.size;
    r.secondId = s.secondId;
    r.launcher = s.launcher;
    r.runParams = s.runParams;
    r.inGameFolder = s.inGameFolder;
    return r;
}

void CTask::FromRecord(const TaskRecord& r) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_status.store(r.status);
    m_errorKind.store(r.errorKind);
    m_infos.name = r.name;
    m_infos.url = r.url;
    m_path = r.path;
    m_infos.digest = r.digest;
    m_infos.compIds = r.compIds;
    m_received.store(r.received);
    m_size = r.size;
    if (m_type == kTaskTool) {
        m_secondId = r.secondId;
        m_infos.launcher = r.launcher;
        m_infos.runParams = r.runParams;
        m_infos.inGameFolder = r.inGameFolder;
    }
}

void CTask::StartInit() {
    std::lock_guard<std::mutex> lock(m_lock);
    SetStateLocked(kStatusInit, 0);
    // A thread still running here has already set the state it ended with and is on its way
    // out: it is stopped (so it can no longer touch the state) and a fresh one does the work.
    if (m_init && m_init->IsRunning()) m_owner.Retire(std::move(m_init));
    if (!m_init) m_init = std::make_unique<CInitTaskThread>(shared_from_this());
    // Without a thread nothing would ever move the task on; failing as "no infos" lets the
    // task manager try again later.
    if (!m_init->Start(false)) SetStateLocked(kStatusFailed, kErrorInfos);
}

void CTask::Pause() {
    std::lock_guard<std::mutex> lock(m_lock);
    const int status = m_status.load();
    if (status == kStatusWaiting || status == kStatusDownloading) SetStateLocked(kStatusPaused, 0);
}

void CTask::TryStart() {
    const int status = m_status.load();
    if (status == kStatusPaused || status == kStatusFailed) {
        StartInit();
        return;
    }
    if (status == kStatusWaiting) OpenDownload(kStatusWaiting);
}

bool CTask::OpenPendingDownload() {
    const int status = m_status.load();
    if (status != kStatusDownloading && status != kStatusVerifying) return false;
    return OpenDownload(status);
}

bool CTask::OpenDownload(int expected) {
    std::string url, path;
    Md5Digest digest{};
    int64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed || m_openingDownload || m_status.load() != expected) return false;
        if (m_download) {
            // Resumed before a tick released the store of its pause: that store goes on.
            if (expected == kStatusWaiting) SetStateLocked(kStatusDownloading, 0);
            return expected == kStatusWaiting;
        }
        m_openingDownload = true;
        url = m_infos.url;
        path = m_path;
        digest = m_infos.digest;
        size = m_size;
    }
    // Creating the package file (pre-sized, then renamed into place) may wait for the disk, so it
    // happens without the task lock: readers of the task never wait for it.
    auto download = std::make_unique<CPackageDownload>(url, path, size, &m_meter, &m_owner.Limiter());
    // The last missing byte arrived: verification need not wait for the next tick.
    download->SetAllInHandler([owner = &m_owner] { owner->Wake(); });
    const auto& open = m_owner.Env().openPackage;
    const bool opened = open ? open(*download, digest) : download->Open(digest);
    std::lock_guard<std::mutex> lock(m_lock);
    m_openingDownload = false;
    // Paused, deleted or changed meanwhile: the store goes again, keeping what it holds.
    if (m_closed || m_download || m_status.load() != expected || m_path != path) {
        if (opened) download->Close(true);
        return false;
    }
    if (!opened) {
        ErrorLogF("Fail to create the data store of task %u: %s", m_id, m_path.c_str());
        m_path.clear();
        SetStateLocked(kStatusFailed, kErrorFile);
        return false;
    }
    AdoptDownloadLocked(std::move(download));
    if (expected == kStatusWaiting) SetStateLocked(kStatusDownloading, 0);
    return true;
}

void CTask::AdoptDownloadLocked(std::unique_ptr<CPackageDownload> download) {
    m_download = std::move(download);
    m_writeErrorTicks = 0;
    // A new run: its speed is measured from now, not from before a pause or a restart.
    m_meter.Clear();
    m_lastSampleMs = m_owner.Clock().TickMs();
}

bool CTask::EnsureDownloadLocked() {
    if (m_download) return true;
    // Being opened without the lock: the next tick finds it open.
    if (m_openingDownload) return false;
    auto download = std::make_unique<CPackageDownload>(m_infos.url, m_path, m_size, &m_meter, &m_owner.Limiter());
    // The last missing byte arrived: verification need not wait for the next tick.
    download->SetAllInHandler([owner = &m_owner] { owner->Wake(); });
    if (!download->Open(m_infos.digest)) {
        ErrorLogF("Fail to create the data store of task %u: %s", m_id, m_path.c_str());
        m_path.clear();
        SetStateLocked(kStatusFailed, kErrorFile);
        return false;
    }
    AdoptDownloadLocked(std::move(download));
    return true;
}

void CTask::ReleaseActiveLocked(bool flushStore) {
    if (m_init) {
        m_init->RequestStop();
        if (m_init->IsRunning())
            m_owner.Retire(std::move(m_init));
        else
            m_init.reset();
    }
    if (m_download) m_download->Close(flushStore);
    m_download.reset();
}

void CTask::RestartForNewSizeLocked() {
    LogLine("The package of task " + std::to_string(m_id) + " changed on the server; downloading it again");
    if (m_download) m_download->DeleteFiles();
    m_download.reset();
    m_size = 0;
    m_received.store(0);
    m_meter.Clear();
}

bool CTask::UpdateDownloadingLocked(bool* restart) {
    // The meter's ten samples cover five seconds at the regular tick; the extra ticks the
    // scheduler makes while a package is verified do not shorten that window.
    const int64_t now = m_owner.Clock().TickMs();
    if (now - m_lastSampleMs >= kSampleIntervalMs) {
        m_lastSampleMs = now;
        m_meter.Sample();
    }
    if (!EnsureDownloadLocked()) return false;
    const EPackageStep step = m_download->Step();
    m_received.store(m_download->Received());
    switch (step) {
    case EPackageStep::kVerifying:
    case EPackageStep::kComplete:
        // Every piece is in: the next ticks wait for the checksum list's verdict.
        SetStateLocked(kStatusVerifying, 0);
        return true;
    case EPackageStep::kConnectionsFailed:
        if (m_download->LastFailure().sizeChanged) {
            // The bytes on disk belong to another version of the package: start over from the size.
            RestartForNewSizeLocked();
            *restart = true;
        } else {
            SetStateLocked(kStatusFailed, kErrorDownload);
        }
        return true;
    case EPackageStep::kDownloading:
    case EPackageStep::kRepairing:
        break;
    }
    const int writeError = m_download->WriteError();
    m_writeErrorTicks = writeError != 0 ? m_writeErrorTicks + 1 : 0;
    if (m_writeErrorTicks >= kWriteErrorTicks) {
        ErrorLogF("The package file of task %u cannot be written (error %d)", m_id, writeError);
        SetStateLocked(kStatusFailed, kErrorFile);
    }
    return true;
}

bool CTask::UpdateVerifyingLocked() {
    if (!EnsureDownloadLocked()) return false;
    const EPackageStep step = m_download->Step();
    if (step == EPackageStep::kComplete) {
        m_meter.Clear();
        m_download.reset();
        m_received.store(m_size);
        if (m_type == kTaskGame) ReportUsageEvent(kUsageDownloadDone, static_cast<int>(m_id));
        if (m_type == kTaskWebGame) {
            SetStateLocked(kStatusWaitInstall, 0);
            return true;
        }
        const bool autoSetup = m_owner.Env().config && m_owner.Env().config->AutoSetupForTask();
        SetStateLocked(autoSetup && m_id < kFirstUnsetupId ? kStatusWaitInstall : kStatusDownloaded, 0);
        return true;
    }
    m_received.store(m_download->Received());
    if (step == EPackageStep::kVerifying) return false;
    // The checksum list found bad chunks: they are downloaded again.
    SetStateLocked(kStatusDownloading, 0);
    return true;
}

bool CTask::Update() {
    bool active = false;
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        switch (m_status.load()) {
        case kStatusDownloading:
            active = UpdateDownloadingLocked(&restart);
            break;
        case kStatusPaused:
        case kStatusFailed:
            m_meter.Clear();
            ReleaseActiveLocked(true);
            return false;
        case kStatusVerifying:
            active = UpdateVerifyingLocked();
            break;
        default:
            return false;
        }
    }
    if (restart) StartInit();
    return active;
}

bool CTask::StartInstall() {
    CInstall* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed || m_makingInstaller) return false;
        std::swap(previous, m_installer);
        SetStateLocked(kStatusInstalling, 0);
        m_installTotal.store(0);
        m_installDone.store(0);
        m_installWarnings.clear();
        m_makingInstaller = true;
    }
    m_owner.RetireInstaller(previous);
    // The installer is made without the task lock, so readers of the task never wait for it.
    // Some installers start at once and report from their own thread: their reports wait for
    // m_makingInstaller to clear, and then find the installer.
    const auto& make = m_owner.Env().makeInstaller;
    CInstall* made = make ? make(*this, Snapshot()) : nullptr;
    bool startComp = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_makingInstaller = false;
        if (m_closed) {
            // Deleted while the installer was made: it is cancelled before it reports.
            m_owner.RetireInstaller(made);
            made = nullptr;
        } else if (!made) {
            SetStateLocked(kStatusFailed, kErrorInstall);
        } else {
            m_installer = made;
            startComp = m_type == kTaskComp;
        }
    }
    m_installerMade.notify_all();
    if (startComp) made->Start();
    return made != nullptr;
}

void CTask::StopAndClean(bool keepFiles) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A deleted task never starts another installation: its tick may have chosen it just before.
    m_closed = true;
    if (m_init) {
        m_init->RequestStop();
        m_owner.Retire(std::move(m_init));
    }
    if (m_download) {
        if (keepFiles)
            m_download->Close(true);
        else
            m_download->DeleteFiles();
        m_download.reset();
    } else if (!keepFiles && !m_path.empty()) {
        // A paused or failed task has no store open; its files are removed all the same.
        for (const char* suffix : {".ld", ".ld.cfg", ".ld.md5", ""})
            unlink((m_path + suffix).c_str());
    }
    m_owner.RetireInstaller(m_installer);
    m_installer = nullptr;
}

void CTask::Close() {
    StopAndClean(true);
}

std::unique_ptr<CInitTaskThread> CTask::TakeInitThread() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_init) m_init->RequestStop();
    return std::move(m_init);
}

} // namespace ld
