/*
 * Implements the client core that front ends call. Task requests go through ClientCoreEnv's
 * functions, or through the session's task manager once EnsureStarted has started the session. The
 * account part forwards to CAccountState. Installed games' packages are settled on a worker
 * thread: OnGameInstalled queues a game id under m_jobLock, RunPackageJobs pops each id and calls
 * SettlePackage outside the lock, and WaitForPackageJobs waits until the queue is empty and no job
 * is busy. Start must run before OnGameInstalled, because a job sent with no worker, or while
 * stopping, is dropped.
 */
#include "session/ClientCore.h"

#include <unistd.h>

#include <chrono>
#include <map>

#include "account/AccountState.h"
#include "account/StatService.h"
#include "account/TipsService.h"
#include "app/Config.h"
#include "app/GameId.h"
#include "app/Log.h"
#include "app/Prompt.h"
#include "app/ServiceTable.h"
#include "install/CompManager.h"
#include "library/GameInfoManager.h"
#include "library/GameInstallManager.h"
#include "library/GameRunner.h"
#include "library/ToolManager.h"
#include "library/WebGameManager.h"
#include "platform/FileUtil.h"
#include "platform/MessageTarget.h"
#include "platform/SystemVersion.h"
#include "session/ClientSession.h"
#include "tasks/Task.h"
#include "tasks/TaskManager.h"

namespace ld {
namespace {

// The caption of both yes/no questions the core asks through the prompt.
constexpr const char* kCaption = "乐途坊";
// The text of the keep-or-delete question that SettlePackage asks after an installation.
constexpr const char* kKeepPackageText = "游戏已经安装完成，是否保留安装包？";
// The text of the question OpenGame asks when admitsSystem refuses the running system.
constexpr const char* kOtherSystemText = "该游戏不兼容您当前的系统版本，是否继续下载";

} // namespace

// Binds each function to the engine's singletons and leaves hasTask and createTask empty, so the
// session's task manager is used. The config is captured by reference and must outlive the
// returned env.
ClientCoreEnv ClientCoreEnv::System(CConfig& config) {
    ClientCoreEnv env;
    env.installed = [](int gid) {
        const GameItem game = CGameInstallManager::Instance().GetGame(gid);
        // A library record with an empty install path counts as not installed, so OpenGame
        // downloads the game instead of running it.
        return !game.Empty() && !game.installpath.empty();
    };
    env.packagePath = [](int gid) { return CGameInstallManager::Instance().GetGame(gid).setupath; };
    env.gameName = [](int gid) { return CGameInstallManager::Instance().GetGame(gid).gname; };
    env.runGame = [](int gid) { return CGameRunner::Instance().Run(gid); };
    env.runTool = [](int toolId) { return CToolManager::Instance().RunTool(toolId); };
    env.admitsSystem = [&config](int gid) {
        const int mask = CGameInfoManager::Instance().GetGameInfo(gid).osint;
        // A mask of 0 means the catalogue names no systems and the game is admitted everywhere.
        // Otherwise the running version is found again on each call, using the WinePrefix setting.
        return mask == 0 || SystemAdmitsMask(mask, RunningWindowsVersion(config.Get("WinePrefix")));
    };
    env.runningGames = [] { return CGameRunner::Instance().GetRunningGames(); };
    env.resetPlayTime = [] { CGameRunner::Instance().ResetAccumulatedPlayTime(); };
    // True only when unlink returns 0; SettlePackage logs a failure and does nothing more.
    env.removeFile = [](const std::string& path) { return unlink(path.c_str()) == 0; };
    env.hideRunningGames = [](bool hide) { CGameRunner::Instance().ShowRunningGames(hide); };
    env.componentName = [](uint32_t id) {
        CompItem item;
        // An id that GetComp does not find gives an empty name.
        return CCompLib::Instance().GetComp(id, &item) ? item.name : std::string();
    };
    env.service = [](const std::string& key) { return CServiceTable::Instance().Get(key); };
    return env;
}

IGamesCore& CClientCore::Games() {
    return m_session.Games();
}

CClientCore::CClientCore(CClientSession& session, ClientCoreEnv env, CConfig& config, CAccountState& account)
    : m_session(session), m_env(std::move(env)), m_config(config),
      // The play time belongs to the running engine: a verb that only signs in has none.
      m_accountCore(account,
                    [this] {
                        // The lambda reads m_env, which is declared and so constructed before
                        // m_accountCore. Before the session starts there is no play time to reset.
                        if (m_env.resetPlayTime && m_session.IsStarted()) m_env.resetPlayTime();
                    }),
      m_tips(std::make_unique<CTipsService>()) {}

CClientCore::~CClientCore() {
    // Joins the worker before the members it uses are destroyed; a std::thread that is still
    // joinable at destruction calls std::terminate.
    Stop();
}

void CClientCore::SetFrontEnd(IPrompt* prompt, IMessageTarget* events) {
    m_prompt = prompt;
    m_events = events;
    // The flag separates a call with null pointers from no call at all: EnsureStarted starts
    // nothing until it is set.
    m_frontEndSet = true;
}

void CClientCore::SetProcessWindows(IProcessWindows* windows) {
    CGameRunner::Instance().SetProcessWindows(windows);
}

// Returns true at once when started. After a kOtherOwner outcome no start is tried again.
// m_onStart hears every attempt, failed ones included, and the result is the session's state after
// the attempt.
bool CClientCore::EnsureStarted() {
    if (m_session.IsStarted()) return true;
    if (!m_frontEndSet || m_startRefused) return false;
    const ESessionStart outcome = m_session.Start(m_prompt, m_events);
    if (outcome == ESessionStart::kOtherOwner) m_startRefused = true;
    if (m_onStart) m_onStart(outcome);
    return m_session.IsStarted();
}

// Empty when the env has no service function.
std::string CClientCore::ServiceUrl(const std::string& key) {
    return m_env.service ? m_env.service(key) : std::string();
}

void CClientCore::SetKeepPackageQuestion(KeepPackageQuestion question) {
    m_keepQuestion = std::move(question);
}

bool CClientCore::IsStarted() const {
    return m_session.IsStarted();
}

CTaskManager* CClientCore::Manager() {
    // Does not start the engine, so read-only calls such as Snapshot and ApplySpeedLimit leave a
    // stopped session stopped.
    return m_session.IsStarted() ? &m_session.Tasks() : nullptr;
}

// The task list of an operation the user asked for: the engine is started first when the front
// end's start-up has not started it yet.
CTaskManager* CClientCore::ActingManager() {
    // The result of EnsureStarted is not needed: Manager checks the session again.
    EnsureStarted();
    return Manager();
}

// ---- Tasks ----------------------------------------------------------------------------------

bool CClientCore::HasTask(uint32_t id) {
    // A test's hasTask replaces the task manager entirely, and the engine is not started for it.
    if (m_env.hasTask) return m_env.hasTask(id);
    CTaskManager* manager = ActingManager();
    return manager && manager->HasTask(id);
}

bool CClientCore::CreateTask(ETaskType type, uint32_t id) {
    if (m_env.createTask) return m_env.createTask(type, id);
    CTaskManager* manager = ActingManager();
    return manager && manager->CreateTask(type, 0, id);
}

bool CClientCore::CreateTaskOnce(ETaskType type, uint32_t id) {
    // The || short-circuits, so an existing task counts as success and no duplicate is made.
    return HasTask(id) || CreateTask(type, id);
}

OpenGameResult CClientCore::OpenGame(int gameId) {
    // The id may come from a page's script or another process: one that names no game starts
    // nothing and makes no task.
    if (!IsGameId(gameId)) return {};
    // installed, runGame and admitsSystem must be set: calling an empty std::function throws
    // std::bad_function_call. An installed game runs without starting the engine; only downloads
    // need the task manager.
    if (m_env.installed(gameId)) {
        const CRunOutcome outcome = m_env.runGame(gameId);
        // A second click on a game that is already running reports kLaunched, not an error.
        if (outcome.Ok() || outcome.result == ERunResult::kAlreadyRunning) return {EOpenGame::kLaunched, {}};
        return {EOpenGame::kLaunchFailed, outcome.error};
    }
    // With no test hook and no engine (the start failed or was refused), the result is kNothing.
    if (!m_env.hasTask && !ActingManager()) return {};
    const auto id = static_cast<uint32_t>(gameId);
    // An existing task wins before the compatibility check, so a game already downloading is never
    // asked about again.
    if (HasTask(id)) return {EOpenGame::kDownloading, {}};
    // A game whose catalogue entry names the systems it runs on is downloaded onto any other only
    // when the user still wants it. The same request may come again while the question is open:
    // it raises the open question, and only the first request acts on the answer.
    if (!m_env.admitsSystem(gameId)) {
        // Without a prompt, a game made for other systems is declined rather than downloaded.
        if (!m_prompt) return {EOpenGame::kDeclined, {}};
        // The key names the game (for example "open-game 42"), so a second request for the same
        // game gets kAlreadyAsking while the first one's question blocks.
        switch (m_prompt->AskYesNoOnce("open-game " + std::to_string(gameId), kOtherSystemText, kCaption)) {
        case EOnceAnswer::kAlreadyAsking:
            return {EOpenGame::kAlreadyAsking, {}};
        case EOnceAnswer::kNo:
            return {EOpenGame::kDeclined, {}};
        case EOnceAnswer::kYes:
            break;
        }
        // The task may have come meanwhile (from the download list or a page).
        if (HasTask(id)) return {EOpenGame::kDownloading, {}};
    }
    // kNothing when the task could not be made.
    return {CreateTaskOnce(kTaskGame, id) ? EOpenGame::kDownloading : EOpenGame::kNothing, {}};
}

OpenGameResult CClientCore::OpenTool(int toolId) {
    // No id check and no compatibility question here: a tool that does not run gets a download
    // task.
    if (m_env.runTool(toolId)) return {EOpenGame::kLaunched, {}};
    CreateTaskOnce(kTaskTool, static_cast<uint32_t>(toolId));
    return {EOpenGame::kDownloading, {}};
}

std::vector<uint32_t> CClientCore::AddComponents(const std::vector<uint32_t>& ids) {
    std::vector<uint32_t> created;
    for (uint32_t id : ids) {
        // Ids that already have a task, and ones whose creation fails, are left out. For example,
        // with {3, 5} where 3 is already queued, the result is {5} if 5 was made. A repeated id
        // finds its own new task and is made once.
        if (!HasTask(id) && CreateTask(kTaskComp, id)) created.push_back(id);
    }
    return created;
}

void CClientCore::PauseAll(bool pause) {
    // This is a user action, so it starts the engine if needed.
    if (CTaskManager* manager = ActingManager()) manager->PauseAll(pause);
}

bool CClientCore::ToggleTask(uint32_t id) {
    CTaskManager* manager = ActingManager();
    return manager && manager->ToggleTask(id);
}

bool CClientCore::MarkForInstall(uint32_t id) {
    CTaskManager* manager = ActingManager();
    return manager && manager->MarkForInstall(id);
}

bool CClientCore::RemoveTaskAndFiles(uint32_t id) {
    CTaskManager* manager = ActingManager();
    return manager && manager->RemoveTaskAndFiles(id);
}

std::shared_ptr<const CTaskListSnapshot> CClientCore::Snapshot() {
    CTaskManager* manager = Manager();
    // Null before the start; reading the list never starts the engine.
    return manager ? manager->Snapshot() : nullptr;
}

bool CClientCore::AnyInstalling() {
    const std::shared_ptr<const CTaskListSnapshot> snapshot = Snapshot();
    // With no engine, nothing can be installing.
    if (!snapshot) return false;
    for (const TaskListEntry& entry : snapshot->Entries()) {
        if (entry.info.status == kStatusInstalling) return true;
    }
    return false;
}

void CClientCore::ApplySpeedLimit() {
    // Skipped before the engine runs: a settings change does not start it.
    if (CTaskManager* manager = Manager()) manager->ApplySpeedLimit(false);
}

std::vector<std::string> CClientCore::RunningGameNames() {
    std::vector<std::string> names;
    // runningGames and gameName must be set in the env.
    for (int gid : m_env.runningGames())
        names.push_back(GameName(gid));
    return names;
}

std::string CClientCore::GameName(int gameId) {
    const std::string name = m_env.gameName(gameId);
    // An unknown name falls back to the id as text, so game 42 becomes "42".
    return name.empty() ? std::to_string(gameId) : name;
}

void CClientCore::HideRunningGames(bool hide) {
    if (m_env.hideRunningGames) m_env.hideRunningGames(hide);
}

std::string CClientCore::ComponentName(uint32_t id) {
    return m_env.componentName ? m_env.componentName(id) : std::string();
}

std::optional<InstallRecord> CClientCore::FindInstallRecord(ETaskType type, uint32_t id) {
    InstallRecord record;
    switch (type) {
    case kTaskGame: {
        // programPresent needs a recorded program path that also exists on disk. The folder is
        // copied even when empty.
        const GameItem game = CGameInstallManager::Instance().GetGame(static_cast<int>(id));
        record.recorded = !game.Empty();
        record.folder = game.installpath;
        record.programPresent = !game.exepath.empty() && FileExists(game.exepath);
        return record;
    }
    case kTaskWebGame: {
        CWebGameManager* webGames = CGameInstallManager::Instance().WebGames();
        // Web games report only whether they are recorded; a missing web-game manager counts as
        // not recorded.
        record.recorded = webGames && !webGames->GetWebGameItem(static_cast<int>(id)).Empty();
        return record;
    }
    case kTaskComp:
        record.recorded = CCompLib::Instance().IsCompInstalled(id);
        return record;
    case kTaskTool:
        // Tools fall through to nullopt: the library keeps no record of them.
        break;
    }
    return std::nullopt;
}

std::vector<CStoreNotice> CClientCore::TakeLibraryNotices() {
    return CGameInstallManager::Instance().TakeNotices();
}

// ---- The installed game's package ---------------------------------------------------------

void CClientCore::Start() {
    // The notices come with the engine; they reach the front end through its main window's
    // messages, which the session routes before it starts the core.
    if (m_noticesWanted && !m_tips->IsRunning()) m_tips->Start();
    // The tips thread is started even when the worker already runs. The lock covers the joinable
    // check and the creation, so a second Start leaves the running worker alone.
    std::lock_guard guard(m_jobLock);
    if (m_worker.joinable()) return;
    // Clears what the last Stop set, so the new worker does not exit at once and a new question is
    // not seen as withdrawn.
    m_stopping = false;
    m_cancelQuestion.store(false);
    m_worker = std::thread([this] { RunPackageJobs(); });
}

void CClientCore::Stop() {
    // The tips are stopped first, even when no worker was started.
    m_tips->Stop();
    {
        std::lock_guard guard(m_jobLock);
        if (!m_worker.joinable()) return;
        // Set under the lock so the worker's wait sees it. The lock is released before join
        // because the worker needs it to wake.
        m_stopping = true;
    }
    // SettlePackage holds no lock while it asks, so this flag and its notify are what make an open
    // question return before the join.
    m_cancelQuestion.store(true);
    m_cancelQuestion.notify_all();
    // Wakes the worker's wait and any WaitForPackageJobs caller.
    m_jobsChanged.notify_all();
    m_worker.join();
    std::lock_guard guard(m_jobLock);
    // An empty thread makes joinable() false, so a later Start can make a new worker.
    m_worker = std::thread();
    // Jobs left at the stop are dropped: the package stays, which loses nothing.
    m_jobs.clear();
}

void CClientCore::OnGameInstalled(int gameId) {
    {
        std::lock_guard guard(m_jobLock);
        // Dropped when there is no worker or it is stopping; the package then simply stays.
        if (!m_worker.joinable() || m_stopping) return;
        m_jobs.push_back(gameId);
    }
    m_jobsChanged.notify_all();
}

bool CClientCore::WaitForPackageJobs(int timeoutMs) {
    std::unique_lock guard(m_jobLock);
    // A timeout of 0 checks the condition once; SettlingPackages relies on that.
    return m_jobsChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_jobs.empty() && !m_busy; });
}

void CClientCore::RunPackageJobs() {
    std::unique_lock guard(m_jobLock);
    for (;;) {
        m_jobsChanged.wait(guard, [this] { return m_stopping || !m_jobs.empty(); });
        // Stopping wins over queued jobs, which Stop then clears.
        if (m_stopping) return;
        const int gameId = m_jobs.front();
        m_jobs.pop_front();
        // Set before unlocking, so a waiter never sees an empty queue while a job is still
        // running.
        m_busy = true;
        // Unlocked while settling, so OnGameInstalled and the waiters are not held up while the
        // question is open.
        guard.unlock();
        SettlePackage(gameId);
        guard.lock();
        m_busy = false;
        m_jobsChanged.notify_all();
    }
}

// The package an installation came from is kept or deleted as KeepGameArchive says: "1" keeps
// it, "2" deletes it, anything else asks (and the answer may be remembered).
void CClientCore::SettlePackage(int gameId) {
    const std::string path = m_env.packagePath(gameId);
    // When there is no package path, or the file is already gone, there is nothing to decide.
    if (path.empty() || access(path.c_str(), F_OK) != 0) return;
    const std::string keep = m_config.Get("KeepGameArchive");
    if (keep == "1") return;
    bool remove = keep == "2";
    if (keep != "2") {
        // With neither a question nor a prompt, the package is kept.
        EKeepPackage answer = EKeepPackage::kKeep;
        if (m_keepQuestion)
            answer = m_keepQuestion(kKeepPackageText, m_cancelQuestion);
        else if (m_prompt)
            answer = m_prompt->AskYesNo(kKeepPackageText, kCaption, &m_cancelQuestion) ? EKeepPackage::kKeep
                                                                                       : EKeepPackage::kDelete;
        // A question withdrawn at the stop decides nothing: the package stays.
        if (m_cancelQuestion.load()) return;
        // The "always" answers are stored in KeepGameArchive, so later installations follow them
        // without asking.
        if (answer == EKeepPackage::kKeepAlways) m_config.Set("KeepGameArchive", "1", true);
        if (answer == EKeepPackage::kDeleteAlways) m_config.Set("KeepGameArchive", "2", true);
        // Only kDelete and kDeleteAlways remove the package.
        remove = answer == EKeepPackage::kDelete || answer == EKeepPackage::kDeleteAlways;
    }
    if (remove && !m_env.removeFile(path)) ErrorLogF("the package %s could not be deleted", path.c_str());
}

// ---- Account --------------------------------------------------------------------------------

AccountView CAccountCore::View() {
    AccountView view;
    view.signedIn = m_account.SignedIn();
    view.userName = m_account.UserName();
    view.userId = m_account.UserId();
    view.speedCap = m_account.SpeedCap();
    view.hasStoredCode = !m_account.AuthCode().empty();
    // storedSignIn needs automatic sign-in and a code, while hasStoredCode needs only the code.
    view.storedSignIn = m_account.AutoLogin() && !m_account.AuthCode().empty();
    view.remember = m_account.Remember();
    view.microblogBound = m_account.MicroblogBound();
    return view;
}

void CAccountCore::SignIn(const std::string& name, const std::string& password, CReplyPoster post) {
    m_account.SignIn(name, password, std::move(post));
}

void CAccountCore::CheckStoredSignIn(CReplyPoster post) {
    // With no poster given, the reply goes to the main window.
    m_account.CheckStoredAuthCode(post ? std::move(post) : PostTo(EAppWindow::kMain));
}

void CAccountCore::AdoptPageToken(const std::string& token) {
    m_account.AdoptPageToken(token, PostTo(EAppWindow::kMain));
}

void CAccountCore::SignOut(CReplyPoster post) {
    m_account.SignOut(post ? std::move(post) : PostTo(EAppWindow::kMain));
}

void CAccountCore::RequestAvatar() {
    m_account.RequestAvatar(PostTo(EAppWindow::kMain));
}

void CAccountCore::ShareGame(int gameId) {
    m_account.ShareGame(gameId, PostTo(EAppWindow::kMain));
}

EReplyOutcome CAccountCore::ApplyReply(const CUserReply& reply) {
    // Only kSignedIn and kNotSignedIn change who is signed in; other outcomes keep the play time.
    const EReplyOutcome outcome = m_account.ApplyReply(reply);
    // The play time reported belongs to whoever is signed in now.
    if ((outcome == EReplyOutcome::kSignedIn || outcome == EReplyOutcome::kNotSignedIn) && m_resetPlayTime)
        m_resetPlayTime();
    return outcome;
}

bool CAccountCore::SetAutoLoginAndRemember(bool on) {
    m_account.SetAutoLoginAndRemember(on);
    // The state is changed even when saving fails; the result reports only the save.
    return m_account.SaveToConfig();
}

// ---- Notices --------------------------------------------------------------------------------

void CClientCore::RefreshLevel() {
    StatRefreshLevel();
}

void CClientCore::SetWindowVisible(bool visible) {
    StatSetWindowVisible(visible);
}

} // namespace ld
