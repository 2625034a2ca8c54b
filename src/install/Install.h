#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "install/ArchiveExtractor.h"
#include "install/WineRunner.h"

namespace ld {

class CInstallQueue;

// The codes an installer passes to OnInstallError.
enum EInstallError : int {
    kInstallErrorSetup = 6,    // the setup script cannot be read or is refused
    kInstallErrorArchive = 7,  // no package, or the archive cannot be opened, listed or unpacked
    kInstallErrorSpace = 8,    // the package's file system has less room than the unpacked size
    kInstallErrorProgram = 11, // a setup program could not be followed, or its game not found
};

// How an installer reports back to the task that owns it. Every call is made on the installer's
// worker thread; the task locks its own state. An installer reports exactly one of
// OnInstallComplete and OnInstallError, or nothing at all when it was cancelled while working.
// Warnings (OnInstallWarning) come before that report and never replace it.
// An installer given a weak reference holds the receiver alive for the length of each report and
// reports nothing once the receiver is gone.
class IInstallNotify {
public:
    virtual ~IInstallNotify() = default;
    // Unpacking progress: `total` is the unpacked size of every entry, `done` what is on disk.
    virtual void OnInstallProgress(uint64_t total, uint64_t done) = 0;
    virtual void OnInstallComplete() = 0;
    virtual void OnInstallError(int code) = 0;
    // A step that did not take effect but does not stop the installation, such as a registry
    // import without Wine: `text` names the file and why, for the user. Receivers that show no
    // warnings keep this default.
    virtual void OnInstallWarning(const std::string& text) { (void)text; }
};

// What an installer takes from the rest of the system. System() gives the real pieces; tests
// replace any of them.
struct CInstallEnv {
    IWineRunner* runner = nullptr;  // not owned
    CInstallQueue* queue = nullptr; // not owned; games and tools wait here for their turn
    std::function<ArchiveOutcome(const std::string&, const ArchiveCancelled&, uint64_t*)> listArchive;
    std::function<ArchiveOutcome(const std::string&, const std::string&, const ArchiveProgress&)> extractArchive;
    // The bytes an ordinary user may still write on the file system holding `folder`; false when
    // that cannot be told (the space check is then passed).
    std::function<bool(const std::string& folder, uint64_t* available)> freeSpace;
    // The folder (and the program, relative to it) of a game a setup program installed.
    std::function<bool(int id, std::string* folder, std::string* program)> findInstalledGame;
    // The service table's GamesInfoPath, ending with "/".
    std::string gamesInfoPath;

    static CInstallEnv System();
};

// Tells whoever waits (the install queue) that a worker has ended. Shared between the installer
// and its waiters, so waiting never touches an installer that has already freed itself.
class CWorkerEnd {
public:
    void Signal();
    bool Ended();
    // Waits until the worker has ended or `stop` returns true (asked every 50 ms); true when ended.
    bool Wait(const std::function<bool()>& stop);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ended = false; // guarded by m_lock
};

// The base of the four installers. An installer is created by its task with `new` and works on a
// thread of its own, which the installer object owns (never detached). It is never deleted by
// its owner directly. Either the owner calls Cancel, later Join (bounded: every wait of a worker
// checks the cancel flag) and then Release, which frees it at once; or the owner calls Release
// alone, which frees it at once when no worker runs, or cancels the worker and hands the
// installer to the install queue, which joins the worker and frees it. A worker never frees its
// own installer.
//
// Threads: the getters are for the owner; the results (folders, program, parameters) are
// written by the worker before OnInstallComplete and read after it. Cancel, Join and Release are
// never called on the worker's own thread (from a report). m_lock guards the cancel and release
// flags and the worker state; the install queue's lock is never taken while it is held.
class CInstall {
public:
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

    // Starts the worker unless it runs or has run. False when no thread could be made.
    virtual bool Start();
    virtual uint64_t GetTotalSize() const { return m_total.load(); }
    virtual uint64_t GetDoneSize() const { return m_done.load(); }
    virtual std::string GetGameDir() const { return m_gameDir; }
    virtual std::string GetPackageDir() const { return m_packageDir; }
    virtual std::string GetExePath() const { return m_gameDir + m_startup; }
    virtual std::string GetExeParam() const { return m_parameters; }
    virtual std::string GetPackagePath() const { return m_packagePath; }
    // Instead of delete: frees the installer now, or, while its worker runs, cancels the worker
    // and leaves the installer to the install queue, which frees it once the worker has ended
    // (without another notify call). An installer still waiting
    // in the install queue is taken out of it first and never started.
    virtual void Release();
    // Asks the worker to stop at its next check without waiting for it, and takes an installer
    // that still waits in the install queue out of it. The worker reports nothing afterwards.
    void Cancel();
    // Waits for the worker thread to end and joins it; nothing when no worker was started.
    void Join();
    // True while a worker runs (started and not yet ended).
    bool Running();
    // The last archive layer result (0 before any archive step).
    virtual int GetArchiveResult() const { return m_archiveResult.load(); }
    // The end signal of the current or last worker; null before the first Start.
    virtual std::shared_ptr<CWorkerEnd> GetThread();
    // The setup script step and the registry step; only the game installer has them.
    virtual bool ProcessGameSetup() { return false; }
    virtual bool ImportRegFile(const std::string&) { return false; }

    int Id() const { return m_id; }

protected:
    // `notify` must outlive the installer's worker (its owner joins the worker before it goes).
    CInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env);
    // The receiver is held only for the length of each report.
    CInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath, CInstallEnv env);
    virtual ~CInstall() = default;

    // The worker's body, on the worker thread. It returns after a failed check or a report.
    virtual void Work() = 0;

    // The cancel check of the workers: true once the owner has cancelled or released the installer.
    bool Cancelled();
    // The reports to the owner, on the worker thread. Each holds the receiver for its length and
    // is dropped when the receiver is gone.
    void ReportProgress(uint64_t total, uint64_t done);
    void ReportComplete();
    void ReportError(int code);
    void ReportWarning(const std::string& text);
    // The listing pass with its space check, then the unpacking into `destFolder`. Reports 7 or
    // 8 itself; false after a failure or a cancel.
    bool ListAndExtract(const std::string& destFolder);
    // Starts a setup program and waits for it and everything it starts. False when it could not
    // be started (logged); `cancelled` tells whether the wait ended because of a cancel.
    bool RunSetupProgram(const std::string& path, bool* cancelled);

    const int m_id;
    const std::string m_packagePath;
    const CInstallEnv m_env;

    std::atomic<uint64_t> m_total{0};
    std::atomic<uint64_t> m_done{0};
    std::atomic<int> m_archiveResult{0};
    std::string m_packageDir; // with a trailing "/"; written by the worker
    std::string m_gameDir;    // with a trailing "/"; written by the worker
    std::string m_startup;    // relative to m_gameDir
    std::string m_parameters;
    std::string m_alias;

private:
    friend class CInstallQueue; // frees the installers handed to it by Release

    void RunWorker();
    // The receiver for one report: the locked weak reference, or the plain pointer without
    // ownership. Null once a weakly held receiver is gone.
    std::shared_ptr<IInstallNotify> LockNotify();

    IInstallNotify* const m_plainNotify = nullptr; // set by the first constructor; not owned
    const std::weak_ptr<IInstallNotify> m_notify;  // set by the second constructor

    std::mutex m_lock;
    bool m_running = false;            // guarded by m_lock
    bool m_started = false;            // guarded by m_lock
    bool m_released = false;           // guarded by m_lock
    std::atomic<bool> m_cancel{false}; // set under m_lock, read by the worker's checks
    std::shared_ptr<CWorkerEnd> m_end; // guarded by m_lock
    std::thread m_thread;              // guarded by m_lock; the worker, joined by Join or the queue
};

// Installs a client game package: unpacks the archive next to it and runs its "GameSetup.dat",
// or runs a setup program and finds the game it installed. Queued at construction.
class CGameInstall final : public CInstall {
public:
    CGameInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env = CInstallEnv::System());
    CGameInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath,
                 CInstallEnv env = CInstallEnv::System());
    bool ProcessGameSetup() override;
    bool ImportRegFile(const std::string& path) override;

protected:
    void Work() override;

private:
    bool InstallArchive();
    bool InstallWithProgram();
    // Runs the registry imports and control registrations of a script. A step that fails is
    // reported as a warning and the rest go on: the game runs without them in many cases, and
    // installing it again once Wine is there repairs it.
    void ApplySetupSteps(const std::vector<std::string>& regist, const std::vector<std::string>& activex,
                         bool* registered);
    void KeepOrDropScript(bool registered);
};

// Installs a tool: the archive is unpacked next to it, nothing else. Queued at construction.
class CToolInstall final : public CInstall {
public:
    CToolInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env = CInstallEnv::System());
    CToolInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath,
                 CInstallEnv env = CInstallEnv::System());

protected:
    void Work() override;
};

// Installs a runtime component by running its setup program: the package itself, or, for an
// archive, the "setup.sh" (else the single Windows setup program) it holds, unpacked into a
// temporary folder beside the package that is removed afterwards. Starts at construction; not
// queued. Reports nothing about presence: the owner tests the component again.
class CCompInstall final : public CInstall {
public:
    CCompInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env = CInstallEnv::System());
    CCompInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath,
                 CInstallEnv env = CInstallEnv::System());
    uint64_t GetTotalSize() const override { return 0; }
    uint64_t GetDoneSize() const override { return 0; }
    std::string GetGameDir() const override { return {}; }
    std::string GetPackageDir() const override { return {}; }
    std::string GetExePath() const override { return {}; }
    std::string GetExeParam() const override { return {}; }
    std::string GetPackagePath() const override { return {}; }

protected:
    void Work() override;

private:
    bool RunFromArchive(bool* cancelled);
};

// A web game needs no installation: its worker reports completion at once, and the program is
// the package itself (the game's page). Starts at construction.
class CSGameInstall final : public CInstall {
public:
    CSGameInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallEnv env = CInstallEnv::System());
    CSGameInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath,
                  CInstallEnv env = CInstallEnv::System());
    uint64_t GetTotalSize() const override { return 0; }
    uint64_t GetDoneSize() const override { return 0; }
    std::string GetGameDir() const override { return {}; }
    std::string GetPackageDir() const override { return {}; }
    std::string GetExePath() const override { return m_packagePath; }
    std::string GetExeParam() const override { return {}; }
    std::string GetPackagePath() const override { return {}; }

protected:
    void Work() override;
};

// The folder part of a path, up to and including its last "/" (empty when there is none).
std::string FolderWithSlash(const std::string& path);
// The file name of a path without its extension (the text before the last ".").
std::string FileStem(const std::string& path);

} // namespace ld
