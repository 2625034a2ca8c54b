// The client core: everything a front end (the desktop window, ldsoft) asks of the engine, behind a
// few narrow interfaces. A front end only displays what these return and forwards what the user
// asks; the rules (which game opens how, when a package is kept, how a stored sign-in is
// followed) live behind them, once for every front end. A test of a window fakes these
// interfaces and needs no engine.
//
// The core belongs to the client session (CClientSession::Core()); it lives as long as the
// session, and its engine parts work while the session is started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/AccountState.h"
#include "account/UserRequests.h"

namespace ld {

class CAccountState;
class CClientSession;
class CConfig;
class CTaskListSnapshot;
class CTipsService;
class CTaskManager;
class IGamesCore;
class IMessageTarget;
struct CRunOutcome;
struct CStoreNotice;
// The kind of a download task (tasks/Task.h); this header keeps the task headers out of the
// front ends' windows.
enum ETaskType : int;
class IProcessWindows;
enum class ESessionStart;
class IPrompt;
struct CUserReply;

// What the game library has recorded of an installation.
struct InstallRecord {
    bool recorded = false;       // the library holds it
    std::string folder;          // a game's install folder
    bool programPresent = false; // a game's program is on disk
};

// What the open-game rule did with a request.
enum class EOpenGame {
    kNothing,       // the id names no game, or the engine could not start
    kLaunched,      // the installed game was started, or it was already running
    kLaunchFailed,  // the installed game could not be started (see the error)
    kDownloading,   // its download task exists or was made: the front end shows the downloads
    kDeclined,      // the user did not want a game made for other systems
    kAlreadyAsking, // the same request's question is open; the first request acts on its answer
};

struct OpenGameResult {
    EOpenGame outcome = EOpenGame::kNothing;
    std::string error; // kLaunchFailed: what went wrong
};

// The tasks. Every call comes from the front end's main thread (the desktop's UI thread, ldsoft's
// main thread). OpenGame may block that thread on the prompt's question; the prompt answers on it
// (the desktop's prompt runs a nested loop). The snapshot is the task manager's published list:
// any thread may read it for as long as it holds it. Nothing here calls back into the front end.
class ITaskCore {
public:
    virtual ~ITaskCore() = default;

    // The open-game rule, for a link, a tile, another process's hand-off and page script alike:
    // an installed game is started; otherwise its download task is shown, or made, after the
    // compatibility question for a game whose catalogue entry names other systems.
    virtual OpenGameResult OpenGame(int gameId) = 0;
    // A tool of a game: started when installed, otherwise its download task is made.
    virtual OpenGameResult OpenTool(int toolId) = 0;
    // Download tasks for the components a game needs (the ones without a task yet); returns the
    // ids of the tasks made.
    virtual std::vector<uint32_t> AddComponents(const std::vector<uint32_t>& ids) = 0;

    virtual void PauseAll(bool pause) = 0;
    virtual bool ToggleTask(uint32_t id) = 0;
    virtual bool MarkForInstall(uint32_t id) = 0;
    virtual bool RemoveTaskAndFiles(uint32_t id) = 0;
    // Null before the engine started.
    virtual std::shared_ptr<const CTaskListSnapshot> Snapshot() = 0;
    // A task is being installed (an update must wait for it).
    virtual bool AnyInstalling() = 0;
    // Whether the package of a game just installed is still being settled (its question may be
    // up): the window holds its own questions about that game until it is not.
    virtual bool SettlingPackages() = 0;
    // The speed settings changed.
    virtual void ApplySpeedLimit() = 0;
    // The names of the games running now (the close question lists them).
    virtual std::vector<std::string> RunningGameNames() = 0;
    // The name of an installed game, or its id as text.
    virtual std::string GameName(int gameId) = 0;
    // Hides or shows the windows of the running games (the boss key).
    virtual void HideRunningGames(bool hide) = 0;
    // The name of a runtime component the library knows; empty for an unknown id.
    virtual std::string ComponentName(uint32_t id) = 0;
    // What the library records of the installation a task of `type` makes; nothing for a kind it
    // keeps no record of (tools).
    virtual std::optional<InstallRecord> FindInstallRecord(ETaskType type, uint32_t id) = 0;
    // The game library's damaged stores met since the last call (each kept aside and replaced by
    // its last good copy).
    virtual std::vector<CStoreNotice> TakeLibraryNotices() = 0;
};

// What the front end shows of the account.
struct AccountView {
    bool signedIn = false;
    std::string userName;
    int32_t userId = 0;
    int32_t speedCap = 0;        // KB/s of the account's allowance; 0 for no limit
    bool hasStoredCode = false;  // a sign-in code is stored (whether or not automatic sign-in is on)
    bool storedSignIn = false;   // automatic sign-in is on and a code is stored
    bool remember = false;       // the name is remembered for the sign-in dialog
    bool microblogBound = false; // the account can share to its microblog
};

// The account: the one stored-sign-in state machine. The front end's main thread only. Each
// request's answer comes back as a client event (kMsgUserReply, on the desktop's UI loop), or to
// `post` where one is given (a dialog of its own, a verb that waits); the front end hands it to
// ApplyReply and shows the outcome.
class IAccountCore {
public:
    virtual ~IAccountCore() = default;
    virtual AccountView View() = 0;
    virtual void SignIn(const std::string& name, const std::string& password, CReplyPoster post) = 0;
    // The stored sign-in checked with the user service (the automatic sign-in of the start); its
    // answer is a kCheck reply.
    virtual void CheckStoredSignIn(CReplyPoster post = {}) = 0;
    virtual void AdoptPageToken(const std::string& token) = 0;
    // Forgets the sign-in at once (the configuration too) and tells the user service.
    virtual void SignOut(CReplyPoster post = {}) = 0;
    virtual void RequestAvatar() = 0;
    virtual void ShareGame(int gameId) = 0;
    // Applies an answer; a sign-in or sign-out also starts the play time afresh.
    virtual EReplyOutcome ApplyReply(const CUserReply& reply) = 0;
    // The user's choice in the sign-in dialog, saved at once; false when it could not be saved.
    virtual bool SetAutoLoginAndRemember(bool on) = 0;
};

// The account part over an account state: the client core's, and a test's over its own state.
// Threads as IAccountCore.
class CAccountCore : public IAccountCore {
public:
    // `resetPlayTime` starts the play time afresh when the signed-in user changes; may be empty.
    explicit CAccountCore(CAccountState& account, std::function<void()> resetPlayTime = {})
        : m_account(account), m_resetPlayTime(std::move(resetPlayTime)) {}

    AccountView View() override;
    void SignIn(const std::string& name, const std::string& password, CReplyPoster post) override;
    void CheckStoredSignIn(CReplyPoster post = {}) override;
    void AdoptPageToken(const std::string& token) override;
    void SignOut(CReplyPoster post = {}) override;
    void RequestAvatar() override;
    void ShareGame(int gameId) override;
    EReplyOutcome ApplyReply(const CUserReply& reply) override;
    bool SetAutoLoginAndRemember(bool on) override;

private:
    CAccountState& m_account;
    const std::function<void()> m_resetPlayTime;
};

// The platform's notices and the user's level. UI thread only.
class INoticeCore {
public:
    virtual ~INoticeCore() = default;
    // The platform's notices: a thread of the core's, started and stopped with the engine, asks
    // for them and posts each one to show as a client event (kMsgTips). The front end tells it
    // which popup is up through this service's popup marks (UI thread).
    virtual CTipsService& Tips() = 0;
    // Asks the statistics service for the level again; the answer is a kMsgLevelChanged event.
    virtual void RefreshLevel() = 0;
    // The front end is in front of the user or not (the statistics report it).
    virtual void SetWindowVisible(bool visible) = 0;
};

// The core as a front end sees it. UI thread only.
class IClientCore {
public:
    virtual ~IClientCore() = default;
    virtual ITaskCore& Tasks() = 0;
    virtual IAccountCore& Account() = 0;
    virtual INoticeCore& Notices() = 0;
    // What the game pages ask (library, pictures, reinstallation); see GamesCore.h.
    virtual IGamesCore& Games() = 0;
    // Whether the engine runs (the session started).
    virtual bool IsStarted() const = 0;
    // The settings the front end shows and changes (its own keys and the engine's).
    virtual CConfig& Settings() = 0;
    // An address of the platform's service table ("url_homepage", ...); empty when unknown.
    virtual std::string ServiceUrl(const std::string& key) = 0;
};

// How the core answers when the package of an installed game is kept or deleted and the settings
// do not say: the desktop asks with a box that can remember the answer.
enum class EKeepPackage { kKeep, kDelete, kKeepAlways, kDeleteAlways };

// The engine behind the core's rules, as functions so that a test can fake each one. System()
// gives the running client's.
struct ClientCoreEnv {
    std::function<bool(int gid)> installed;          // in the library with an install folder
    std::function<std::string(int gid)> packagePath; // the installed game's package file, if kept
    std::function<std::string(int gid)> gameName;    // empty when unknown
    std::function<CRunOutcome(int gid)> runGame;
    std::function<bool(int toolId)> runTool;
    std::function<bool(int gid)> admitsSystem; // the catalogue lets the game run on this system
    std::function<std::vector<int>()> runningGames;
    std::function<void()> resetPlayTime;
    std::function<bool(const std::string& path)> removeFile;
    std::function<void(bool hide)> hideRunningGames;
    std::function<std::string(uint32_t id)> componentName;
    std::function<std::string(const std::string& key)> service;
    // The task list; empty: the session's task manager (a test gives its own).
    std::function<bool(uint32_t id)> hasTask;
    std::function<bool(ETaskType type, uint32_t id)> createTask;
    static ClientCoreEnv System(CConfig& config);
};

// The core's implementation over the session. Created by the session; the front end configures
// it (SetFrontEnd) before the session starts.
//
// Threads: everything on the front end's main thread, except OnGameInstalled (any thread) and the
// package worker, which applies the keep-or-delete rule off the main thread: the rule may ask the
// user and deletes a file, neither of which may hold up a window or the installer. The worker is
// started by Start and joined by Stop; m_jobLock guards the job queue and is taken after no
// other lock.
class CClientCore : public IClientCore, public ITaskCore, public INoticeCore {
public:
    CClientCore(CClientSession& session, ClientCoreEnv env, CConfig& config, CAccountState& account);
    ~CClientCore() override;
    CClientCore(const CClientCore&) = delete;
    CClientCore& operator=(const CClientCore&) = delete;

    // The front end's prompt and its receiver of client events (not owned; they outlive the
    // session's Stop). Before the start.
    void SetFrontEnd(IPrompt* prompt, IMessageTarget* events);
    // The question asked when the settings leave a package's fate open; called on the package
    // worker, it must return soon after `cancel` is set (the core stops), and the package is then
    // kept whatever it returns. Without one the prompt is asked and nothing is remembered.
    using KeepPackageQuestion = std::function<EKeepPackage(const std::string& text, const std::atomic<bool>& cancel)>;
    void SetKeepPackageQuestion(KeepPackageQuestion question);
    IPrompt* Prompt() const { return m_prompt; }
    IMessageTarget* Events() const { return m_events; }
    // The front end shows the platform's notices: the core fetches them while the engine runs.
    void WantNotices() { m_noticesWanted = true; }
    // How the front end finds a running game's windows (the desktop's display); not owned.
    void SetProcessWindows(IProcessWindows* windows);

    // Starts the session with the front end's prompt and receiver when it has not started yet.
    // The front end's start-up calls it once its window has first been painted; an operation that
    // acts on the tasks sooner (a page's request in the first moment) calls it too. `onStart`
    // (SetStartHandler) hears each attempt's outcome. False when the engine does not run.
    bool EnsureStarted();
    void SetStartHandler(std::function<void(ESessionStart)> onStart) { m_onStart = std::move(onStart); }

    // The session calls these: the worker starts with the engine and is joined before it stops.
    void Start();
    void Stop();
    // A game's installation was recorded (any thread): its package's fate is decided on the worker.
    void OnGameInstalled(int gameId);
    // Waits until the worker has no job left (tests and ldsoft's end); false after `timeoutMs`.
    bool WaitForPackageJobs(int timeoutMs);

    // IClientCore
    ITaskCore& Tasks() override { return *this; }
    IAccountCore& Account() override { return m_accountCore; }
    IGamesCore& Games() override;
    INoticeCore& Notices() override { return *this; }
    bool IsStarted() const override;
    CConfig& Settings() override { return m_config; }
    std::string ServiceUrl(const std::string& key) override;

    // ITaskCore
    OpenGameResult OpenGame(int gameId) override;
    OpenGameResult OpenTool(int toolId) override;
    std::vector<uint32_t> AddComponents(const std::vector<uint32_t>& ids) override;
    void PauseAll(bool pause) override;
    bool ToggleTask(uint32_t id) override;
    bool MarkForInstall(uint32_t id) override;
    bool RemoveTaskAndFiles(uint32_t id) override;
    std::shared_ptr<const CTaskListSnapshot> Snapshot() override;
    bool AnyInstalling() override;
    bool SettlingPackages() override { return !WaitForPackageJobs(0); }
    void ApplySpeedLimit() override;
    std::vector<std::string> RunningGameNames() override;
    std::string GameName(int gameId) override;
    void HideRunningGames(bool hide) override;
    std::string ComponentName(uint32_t id) override;
    std::optional<InstallRecord> FindInstallRecord(ETaskType type, uint32_t id) override;
    std::vector<CStoreNotice> TakeLibraryNotices() override;

    // INoticeCore
    void RefreshLevel() override;
    void SetWindowVisible(bool visible) override;
    CTipsService& Tips() override { return *m_tips; }

private:
    CTaskManager* Manager();
    CTaskManager* ActingManager();
    bool HasTask(uint32_t id);
    bool CreateTask(ETaskType type, uint32_t id);
    bool CreateTaskOnce(ETaskType type, uint32_t id);
    void RunPackageJobs();
    void SettlePackage(int gameId);

    CClientSession& m_session;
    const ClientCoreEnv m_env;
    CConfig& m_config;
    CAccountCore m_accountCore;
    std::unique_ptr<CTipsService> m_tips;
    IPrompt* m_prompt = nullptr;
    IMessageTarget* m_events = nullptr;
    bool m_frontEndSet = false;  // SetFrontEnd was called: EnsureStarted may start the session
    bool m_startRefused = false; // another process owns the tasks: no start is tried again
    bool m_noticesWanted = false;
    std::function<void(ESessionStart)> m_onStart;
    KeepPackageQuestion m_keepQuestion;
    std::atomic<bool> m_cancelQuestion{false}; // set by Stop: an open question is withdrawn

    std::mutex m_jobLock;
    std::condition_variable m_jobsChanged;
    std::deque<int> m_jobs;  // guarded by m_jobLock
    bool m_busy = false;     // guarded by m_jobLock: a job is being settled
    bool m_stopping = false; // guarded by m_jobLock
    std::thread m_worker;    // started by Start, joined by Stop
};

} // namespace ld
