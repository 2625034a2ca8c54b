/*
 * Runs installers on worker threads and builds the environment they use. Start spawns a thread
 * that runs the subclass's Work and then signals a shared CWorkerEnd that waiters hold. Release
 * hands a still-running installer to the install queue, or joins it and deletes it. Results reach
 * the listener through a plain or weak pointer, and cancellation is an atomic flag that the worker
 * polls. Archive installs list the package, check free space next to it, then unpack with progress
 * reports.
 */
#include "install/Install.h"

#include <chrono>
#include <thread>

#include "app/Log.h"
#include "app/ServiceTable.h"
#include "install/InstallQueue.h"
#include "library/GameDetector.h"
#include "platform/FileUtil.h"
#include "platform/Volumes.h"

namespace ld {

// Wires the real pieces: the system Wine runner, the queue singleton, the archive functions, the
// volume query and the game detector.
CInstallEnv CInstallEnv::System() {
    CInstallEnv env;
    env.runner = &SystemWineRunner();
    env.queue = &CInstallQueue::Instance();
    env.listArchive = [](const std::string& path, const ArchiveCancelled& cancelled, uint64_t* total) {
        return ListArchive(path, cancelled, total);
    };
    env.extractArchive = [](const std::string& dest, const std::string& path, const ArchiveProgress& progress) {
        return ExtractArchive(dest, path, progress);
    };
    // Returns false when the volume cannot be queried, and ListAndExtract then skips its space
    // check.
    env.freeSpace = [](const std::string& folder, uint64_t* available) {
        VolumeInfo volume;
        if (!QueryVolumeSpace(folder, &volume)) return false;
        *available = static_cast<uint64_t>(volume.availableBytes);
        return true;
    };
    env.findInstalledGame = [](int id, std::string* folder, std::string* program) {
        return CGameDetector::Instance().FindInstalledGame(id, folder, program);
    };
    env.gamesInfoPath = CServiceTable::Instance().Get("GamesInfoPath");
    return env;
}

// Once set, the flag is never cleared, so every later Wait returns at once.
void CWorkerEnd::Signal() {
    std::lock_guard lock(m_lock);
    m_ended = true;
    m_changed.notify_all();
}

bool CWorkerEnd::Ended() {
    std::lock_guard lock(m_lock);
    return m_ended;
}

// Checks `stop` every 50 ms while holding the lock, because nothing notifies the condition when
// `stop` changes. Returns true once the worker has ended, and false as soon as `stop` answers
// true.
bool CWorkerEnd::Wait(const std::function<bool()>& stop) {
    std::unique_lock lock(m_lock);
    while (!m_ended) {
        if (stop && stop()) return false;
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

// "/games/a.zip" gives "/games/". A path without "/" gives an empty string.
std::string FolderWithSlash(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Cuts at the last dot of the file name, so "pack.tar.gz" gives "pack.tar" and "README" stays
// whole.
std::string FileStem(const std::string& path) {
    std::string name = BaseName(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The plain pointer is not owned, so its listener must outlive every report.
CInstall::CInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env)
    : m_id(id), m_packagePath(std::move(packagePath)), m_env(std::move(env)), m_plainNotify(notify) {}

CInstall::CInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath, CInstallEnv env)
    : m_id(id), m_packagePath(std::move(packagePath)), m_env(std::move(env)), m_notify(std::move(notify)) {}

// A second call, or a call after Release or Cancel, does nothing and returns true. Only a failed
// thread creation returns false; m_end is signalled then so waiters do not hang, and m_started
// stays set, so no retry is possible.
bool CInstall::Start() {
    std::lock_guard lock(m_lock);
    if (m_running || m_started || m_released || m_cancel) return true;
    m_end = std::make_shared<CWorkerEnd>();
    m_running = true;
    m_started = true;
    try {
        // The thread captures `this`, so the installer must stay alive until Join, Release or the
        // queue has joined it.
        m_thread = std::thread([this] { RunWorker(); });
    } catch (const std::system_error& e) {
        LogLine(std::string("cannot start an installer thread: ") + e.what());
        m_running = false;
        m_end->Signal();
        return false;
    }
    return true;
}

// m_running turns false before the signal, so a waiter woken by it sees Running() false. The local
// copy keeps the end object alive apart from the installer.
void CInstall::RunWorker() {
    Work();
    // The end of every worker: signal the waiters. The thread is joined by the installer's owner
    // (Join, Release) or, for an installer released while it ran, by the install queue.
    std::shared_ptr<CWorkerEnd> end;
    {
        std::lock_guard lock(m_lock);
        m_running = false;
        end = m_end;
    }
    end->Signal();
}

std::shared_ptr<CWorkerEnd> CInstall::GetThread() {
    std::lock_guard lock(m_lock);
    return m_end;
}

bool CInstall::Cancelled() {
    return m_cancel.load();
}

bool CInstall::Running() {
    std::lock_guard lock(m_lock);
    return m_running;
}

// With an empty owner the listener is not kept alive. A plain pointer, when given, wins over the
// weak one.
std::shared_ptr<IInstallNotify> CInstall::LockNotify() {
    // The plain pointer travels without ownership (an empty owner with an aliased pointer).
    if (m_plainNotify) return std::shared_ptr<IInstallNotify>(std::shared_ptr<void>(), m_plainNotify);
    return m_notify.lock();
}

// The weak listener is locked for each call, so it lives through the callback. A gone listener
// drops the report silently.
void CInstall::ReportProgress(uint64_t total, uint64_t done) {
    if (auto notify = LockNotify()) notify->OnInstallProgress(total, done);
}

void CInstall::ReportComplete() {
    if (auto notify = LockNotify()) notify->OnInstallComplete();
}

void CInstall::ReportError(int code) {
    if (auto notify = LockNotify()) notify->OnInstallError(code);
}

// The other reports do not check cancellation; their callers check it first.
void CInstall::ReportWarning(const std::string& text) {
    // A cancelled worker reports nothing, warnings included.
    if (Cancelled()) return;
    if (auto notify = LockNotify()) notify->OnInstallWarning(text);
}

// The worker sees the flag only at its next Cancelled check; Cancel itself does not wait.
void CInstall::Cancel() {
    if (m_env.queue) m_env.queue->Remove(this);
    std::lock_guard lock(m_lock);
    m_cancel = true;
}

// The thread is moved out under the lock and joined outside it, because RunWorker takes m_lock as
// it ends. A second Join finds no joinable thread.
void CInstall::Join() {
    std::thread thread;
    {
        std::lock_guard lock(m_lock);
        if (m_thread.get_id() == std::this_thread::get_id()) {
            LogErrorLine("an installer cannot wait for its own worker");
            return;
        }
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
}

// After this call the caller must not touch the object. It is deleted here, adopted by the queue,
// or, when released by its own worker, left alive.
void CInstall::Release() {
    // A queued installer that never started is simply taken out of the queue.
    const bool queued = m_env.queue != nullptr && m_env.queue->Remove(this);
    bool adopt = false;
    {
        std::lock_guard lock(m_lock);
        m_released = true;
        if (m_running && !queued) {
            m_cancel = true;
            if (m_thread.get_id() == std::this_thread::get_id()) {
                // A worker cannot join itself: the installer stays until the process ends.
                LogErrorLine("an installer was released by its own worker");
                return;
            }
            adopt = m_env.queue != nullptr;
        }
    }
    // The queue takes over an installer whose worker still runs: it joins the worker, which
    // stops at its next check, and frees the installer. The owner returns at once.
    if (adopt) {
        m_env.queue->Adopt(this);
        return;
    }
    // Without a queue the worker is waited for here; it stops at its next check.
    Join();
    delete this;
}

// A cancellation returns false without reporting an error. kArchiveEnd counts as success in both
// passes.
bool CInstall::ListAndExtract(const std::string& destFolder) {
    m_archiveResult = 0;
    m_total = 0;
    m_done = 0;
    if (m_packagePath.empty()) {
        ReportError(kInstallErrorArchive);
        return false;
    }
    uint64_t total = 0;
    ArchiveOutcome listed = m_env.listArchive(
        m_packagePath, [this] { return Cancelled(); }, &total);
    if (Cancelled()) return false;
    m_archiveResult = listed.result;
    if (listed.result != kArchiveOk && listed.result != kArchiveEnd) {
        LogLine("cannot list the package " + m_packagePath + ": " + listed.message);
        ReportError(kInstallErrorArchive);
        return false;
    }
    m_total = total;
    uint64_t available = 0;
    // Space is measured in the package's folder, not in `destFolder`. For example, 5 GB listed
    // against 3 GB free fails with kInstallErrorSpace.
    if (m_env.freeSpace && m_env.freeSpace(FolderWithSlash(m_packagePath), &available) && available < total) {
        LogLine("not enough room to unpack " + m_packagePath + ": " + std::to_string(total) + " bytes needed, " +
                std::to_string(available) + " available");
        ReportError(kInstallErrorSpace);
        return false;
    }
    if (Cancelled()) return false;
    // Chunks of 100 and then 250 bytes report 100 and then 350 done. Returning false asks the
    // extractor to stop.
    ArchiveOutcome extracted = m_env.extractArchive(destFolder, m_packagePath, [this](uint64_t chunk) {
        uint64_t done = m_done += chunk;
        if (Cancelled()) return false;
        ReportProgress(m_total.load(), done);
        return true;
    });
    if (Cancelled()) return false;
    m_archiveResult = extracted.result;
    if (extracted.result != kArchiveOk && extracted.result != kArchiveEnd) {
        ReportError(kInstallErrorArchive);
        DebugPrint("CInstall::GameInstallFunc ExtractArchive faild\r\n");
        LogLine("cannot unpack " + m_packagePath + ": " + extracted.message);
        return false;
    }
    return true;
}

// Returns false only when the program could not be started. `cancelled` is set when the wait for
// its process tree was stopped by Cancel.
bool CInstall::RunSetupProgram(const std::string& path, bool* cancelled) {
    *cancelled = false;
    ESetupKind kind = SetupProgramKind(path);
    // Windows and MSI setups run through Wine, so a missing wine fails before spawning.
    bool viaWine = kind == ESetupKind::kWindows || kind == ESetupKind::kMsi;
    if (viaWine && !m_env.runner->HasWine()) {
        LogLine("cannot run the setup program " + path + ": Wine is not installed (no \"wine\" on PATH)");
        return false;
    }
    CSpawnResult started = m_env.runner->Start(SetupProgramCommand(path, kind));
    if (!started.ok || started.pid <= 0) {
        LogLine("cannot run the setup program " + path + ": " + started.error);
        return false;
    }
    *cancelled = !m_env.runner->WaitForTree(started.pid, [this] { return Cancelled(); });
    return true;
}

// Appended to the queue when one is given; nothing in this file starts the installer.
CToolInstall::CToolInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(notify, id, std::move(packagePath), std::move(env)) {
    if (m_env.queue) m_env.queue->Append(this);
}

CToolInstall::CToolInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(std::move(notify), id, std::move(packagePath), std::move(env)) {
    if (m_env.queue) m_env.queue->Append(this);
}

// The tool folder is named after the package, so "/games/tool.zip" gives "/games/tool/".
void CToolInstall::Work() {
    if (Cancelled()) return;
    m_packageDir = FolderWithSlash(m_packagePath);
    DebugPrint("CInstall::GameInstallFunc m_insdir:%s\r\n", m_packageDir.c_str());
    if (!ListAndExtract(m_packageDir) || Cancelled()) return;
    m_gameDir = m_packageDir + FileStem(m_packagePath) + "/";
    if (Cancelled()) return;
    ReportComplete();
}

// Starts its own worker at construction instead of joining the queue.
CSGameInstall::CSGameInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(notify, id, std::move(packagePath), std::move(env)) {
    Start();
}

CSGameInstall::CSGameInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath, CInstallEnv env)
    : CInstall(std::move(notify), id, std::move(packagePath), std::move(env)) {
    Start();
}

// With nothing to unpack, the worker only reports completion unless it was cancelled.
void CSGameInstall::Work() {
    if (!Cancelled()) ReportComplete();
}

} // namespace ld
