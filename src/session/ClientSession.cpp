#include "session/ClientSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "account/AccountState.h"
#include "account/StatService.h"
#include "account/UserRequests.h"
#include "app/Config.h"
#include "app/Log.h"
#include "app/PlatformServices.h"
#include "app/Thread.h"
#include "install/CompManager.h"
#include "install/GameRemoval.h"
#include "install/InstallQueue.h"
#include "library/GameDetector.h"
#include "library/GameInfoManager.h"
#include "library/GameInstallManager.h"
#include "library/GameRunner.h"
#include "library/InfoCache.h"
#include "library/UserGameList.h"
#include "platform/ChildReaper.h"
#include "platform/CrashHandler.h"
#include "platform/MessageTarget.h"
#include "platform/Paths.h"
#include "session/ClientCore.h"
#include "session/GamesCoreImpl.h"
#include "session/TaskControl.h"
#include "tasks/TaskManager.h"

namespace ld {
namespace {

// Longer than a user-service request can take (10 s to connect plus 10 s without a byte).
constexpr int kSignInWaitMs = 30000;
// How often a wait looks at the front end's interrupt flag.
constexpr int kCancelPollMs = 100;

// The stored sign-in as the configuration holds it, to tell whether a reload changed it.
std::string StoredSignIn(CConfig& config) {
    return config.Get("AutoLogin") + '\n' + config.Get("UserToken") + '\n' + config.Get("UserName");
}

// Ends and joins the engine's background threads outside the task manager: each part gets what is
// left of the time until `deadline`. Requests in flight are cut short, so a part ends well within
// its share unless a disk hangs.
void StopBackgroundWork(std::chrono::steady_clock::time_point deadline) {
    const auto left = [deadline] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(ms.count(), 1));
    };
    StopUserRequests(left());
    CGameInfoManager::Instance().Stop();
    CCompLib::StopProcessUpdate();
    CGameDetector::Instance().StopFolderScan();
    CInfoCache::StopRefreshes(left());
    CLibraryJobs::Stop(left());
    // The watchers record the running games' sessions up to now; the games go on.
    CGameRunner::StopProcessWatchers();
    CInstallQueue::StopProcessQueue();
    CThread::JoinAutoDeleted();
}

// The statistics of this process, with what only the game library knows: the kind of a started
// game and the play time gathered since the last report.
CStatServiceEnv StatisticsEnv() {
    CStatServiceEnv env = CStatServiceEnv::System();
    env.gameRecordType = [](int gid) { return CGameInstallManager::Instance().GetGame(gid).type; };
    env.playTime = [] { return CGameRunner::Instance().AccumulatedPlayTime(); };
    env.takePlayTime = [] { return CGameRunner::Instance().TakeAccumulatedPlayTime(); };
    return env;
}

} // namespace

// Between the engine and the front end's main window: an installation recorded in the game
// library reaches the signed-in user's game list on the data service here, once for every front
// end, before the window hears of it. Called on the installer's thread; starts a request and
// never waits for it.
class CClientSession::CMainRelay : public IMessageTarget {
public:
    CMainRelay(IMessageTarget* window, CClientCore& core) : m_window(window), m_core(core) {}

    void Post(CAppMessage message) override {
        if (message.message == kMsgInstallRecorded && message.lParam == kTaskGame) {
            const std::string authCode = AccountAuthCode();
            if (!authCode.empty())
                CGameInstallManager::Instance().UserAddGame(static_cast<int>(message.wParam), authCode);
            // Whether the package stays is settled on the core's worker, for every front end.
            m_core.OnGameInstalled(static_cast<int>(message.wParam));
        }
        if (m_window) m_window->Post(std::move(message));
    }

private:
    IMessageTarget* const m_window; // the front end's, not owned; may be null
    CClientCore& m_core;
};

CClientSession::CClientSession(std::string dataDir)
    : m_dataDir(std::move(dataDir)), m_lock(TaskLockPath(m_dataDir)), m_games(std::make_unique<CGamesCore>()),
      m_core(std::make_unique<CClientCore>(*this, ClientCoreEnv::System(CConfig::Instance()), CConfig::Instance(),
                                           CAccountState::Instance())) {}

CClientSession::~CClientSession() {
    Stop();
}

void CClientSession::StartProcess(const SessionProcessOptions& options) {
    InitHttpLibrary();
    // The reporter is this program itself, run again with --crash-report.
    InstallCrashHandler(ProgramPath());
    SetDebugChannelOpen(options.debugChannelOpen);
    SetGameFileRemoval(StartGameRemoval);
}

ESessionStart CClientSession::Start(IPrompt* prompt, IMessageTarget* mainWindow, const std::atomic<bool>* cancel) {
    if (m_started) return ESessionStart::kStarted;
    if (!AcquireOwnerLock(m_lock, m_dataDir)) return ESessionStart::kOtherOwner;
    m_stopping.store(false);
    m_started = true;
    if (m_signInAtStart) SignInWithStoredCode(cancel);
    // The catalogue names new tasks, identifies programs and tells which systems a game runs
    // on; it loads on a thread of its own and is kept up to date while the session runs.
    CGameInfoManager::Instance().Start();
    CCompLib::StartProcessUpdate();
    CTaskEnv env = CTaskEnv::System();
    const std::string taskFile = env.service ? env.service("NewTasksPath") : std::string();
    env.prompt = prompt;
    m_core->SetFrontEnd(prompt, mainWindow);
    m_core->Start();
    m_relay = std::make_unique<CMainRelay>(mainWindow, *m_core);
    SetMessageTarget(EAppWindow::kMain, m_relay.get());
    m_stats = std::make_unique<CStatService>(StatisticsEnv());
    m_stats->Start();
    // The session owns its manager: nothing makes one behind its back on a first use.
    m_tasks = std::make_unique<CTaskManager>(std::move(env));
    CTaskManager& manager = *m_tasks;
    m_server = std::make_unique<CTaskControlServer>(
        TaskSocketPath(m_dataDir), [this](const std::string& request) { return HandleRequest(request); });
    if (!m_server->Start()) {
        Report("cannot serve " + TaskSocketPath(m_dataDir) + " (" + std::strerror(errno) +
               "); the other task verbs will not reach this process");
        m_server.reset();
    }
    if (!manager.Init() && !taskFile.empty() && access(taskFile.c_str(), F_OK) == 0)
        Report("the task file " + taskFile + " could not be read");
    // Loading alone sets the limit from the settings; the account's allowance comes on top.
    manager.ApplySpeedLimit(false);
    return ESessionStart::kStarted;
}

void CClientSession::Stop() {
    if (!m_started) return;
    m_started = false;
    m_stopping.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopLimitMs);
    // The statistics cut their request in flight short while the rest stops.
    if (m_stats) m_stats->RequestStop();
    // The game pages' picture fetches and reinstallations end and are joined.
    m_games->Stop();
    // A reload on the control server's thread may be waiting for the user service; ending the
    // requests first lets the server stop at once. No request may reach a manager that is going
    // away, so the server stops before the manager.
    StopUserRequests(kStopLimitMs / 2);
    if (m_server) m_server->Stop();
    m_server.reset();
    // A question about a package is withdrawn (the package stays) before the prompt goes.
    m_core->Stop();
    m_tasks->SaveTasks();
    m_tasks.reset();
    // The last installations' requests to the user's game list are let finish with half of what
    // is left of the limit; a silent service has them cut short with the rest.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    CGameInstallManager::WaitForBackgroundWork(static_cast<int>(std::max<int64_t>(left.count() / 2, 0)));
    StopBackgroundWork(deadline);
    m_stats.reset();
    // The task manager and its installers are gone: nothing posts to the relay any more.
    SetMessageTarget(EAppWindow::kMain, nullptr);
    m_relay.reset();
    m_lock.Release();
}

void CClientSession::EndProcess() {
    StopBackgroundWork(std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopLimitMs));
    StopChildReaper();
    StopLogWriter(kStopLimitMs / 4);
}

CTaskManager& CClientSession::Tasks() {
    return *m_tasks;
}

IGamesCore& CClientSession::Games() {
    return *m_games;
}

std::vector<std::string> CClientSession::TakeProblems() {
    std::lock_guard guard(m_problemsLock);
    return std::exchange(m_problems, {});
}

void CClientSession::Report(std::string problem) {
    ErrorLogF("%s", problem.c_str());
    std::lock_guard guard(m_problemsLock);
    m_problems.push_back(std::move(problem));
}

// On the control server's thread. The manager outlives the server: Stop ends the server first.
std::string CClientSession::HandleRequest(const std::string& request) {
    CTaskManager& owner = *m_tasks;
    if (request == "reload") {
        Reload();
        return "ok\n";
    }
    bool changed = false;
    std::string answer = ApplyControlRequest(owner, request, &changed);
    // The scheduler saves on its tick too, but a verb that asked for a change may read the file
    // as soon as it has its answer.
    if (changed) owner.SaveTasks();
    return answer;
}

// The owner's side of "reload". The account follows the file only when the stored sign-in in it
// changed (a login or logout elsewhere), so that changing another setting never ends a sign-in
// this process made; a stored sign-in not yet confirmed is tried again. The limit is applied
// again in any case, because the speed settings may have changed.
void CClientSession::Reload() {
    CConfig& config = CConfig::Instance();
    const std::string before = StoredSignIn(config);
    config.Load();
    const bool changed = StoredSignIn(config) != before;
    CAccountState& account = CAccountState::Instance();
    if (changed) account.LoadFromConfig();
    const bool stored = account.AutoLogin() && !account.AuthCode().empty();
    if (changed && !stored) {
        account.ForgetSignIn();
    } else if (stored && (changed || !account.SignedIn())) {
        SignInWithStoredCode(&m_stopping);
    }
    m_tasks->ApplySpeedLimit(false);
}

// The desktop client checks the stored sign-in when it starts; a session does the same on every
// start, because the download allowance depends on it.
void CClientSession::SignInWithStoredCode(const std::atomic<bool>* cancel) {
    CAccountState& account = CAccountState::Instance();
    if (!account.AutoLogin() || account.AuthCode().empty()) return;
    struct CReply {
        std::mutex lock;
        std::optional<CAppMessage> message; // guarded by lock
    };
    // The poster keeps the holder alive, so a reply arriving after the wait lands nowhere harmful.
    auto holder = std::make_shared<CReply>();
    account.CheckStoredAuthCode([holder](CAppMessage message) {
        std::lock_guard guard(holder->lock);
        holder->message = std::move(message);
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSignInWaitMs);
    while (!WaitForUserRequests(kCancelPollMs)) {
        if ((cancel && cancel->load()) || std::chrono::steady_clock::now() > limit) {
            StopUserRequests(kStopLimitMs / 2);
            break;
        }
    }
    CUserReply reply;
    std::lock_guard guard(holder->lock);
    if (!holder->message || !CUserReply::FromMessage(*holder->message, &reply) ||
        account.ApplyReply(reply) != EReplyOutcome::kSignedIn)
        Report("the stored sign-in of " + account.UserName() + " could not be confirmed; downloads are limited");
}

} // namespace ld
