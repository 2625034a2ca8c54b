#include "library/GameRunner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/Config.h"
#include "app/Log.h"
#include "app/PlatformServices.h"
#include "app/ServiceTable.h"
#include "app/UsageEvents.h"
#include "library/GameInstallManager.h"
#include "library/UserGameList.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

constexpr int kWebGameType = 4;

// Only platform games earn play time on the platform: their play is added to the accumulated
// play time and reported online. Games the user added by hand are watched for the local records.
bool IsPlatformGame(int gid) {
    return gid > 0 && gid < GameItem::kFirstLocalGid;
}

} // namespace

// One watched game. The fields below `thread` are guarded by the runner's m_lock.
// The tree and the session belong to the watcher thread once it runs; until it does (and when it
// cannot be made) they belong to the request that started the game.
struct CGameRunner::CWatch {
    int gid = 0;
    pid_t pid = 0;
    std::optional<CProcessTree> tree;
    std::unique_ptr<CPlaySession> session;
    std::thread thread;
    std::vector<pid_t> members; // the game's live processes, for the window search
    bool finished = false;
    int64_t playedMs = 0; // the session's play time, set when finished
};

CGameRunner::CGameRunner(CGameRunnerOptions options)
    : m_options(std::move(options)), m_clock(m_options.clock ? *m_options.clock : SystemPlayClock()),
      m_records(m_options.dataDir.empty() ? ClientDataDir() : m_options.dataDir) {
    if (!m_options.findGame) m_options.findGame = [](int gid) { return CGameInstallManager::Instance().GetGame(gid); };
    if (m_options.pollMs < 1) m_options.pollMs = 1;
    int recovered = m_records.RecoverCrashed();
    if (recovered > 0) DebugLogF("counted %d play sessions left by an earlier run", recovered);
}

CGameRunner::~CGameRunner() {
    Shutdown();
}

namespace {

std::atomic<CGameRunner*> g_processRunner{nullptr};

} // namespace

CGameRunner& CGameRunner::Instance() {
    static CGameRunner instance;
    g_processRunner.store(&instance);
    return instance;
}

void CGameRunner::StopProcessWatchers() {
    CGameRunner* runner = g_processRunner.load();
    if (!runner) return;
    runner->Shutdown();
    std::lock_guard<std::mutex> guard(runner->m_lock);
    runner->m_stopping = false;
}

CRunOutcome CGameRunner::Run(int gid) {
    ReportUsageEvent(kUsageGameStarted, gid);
    JoinFinishedWatchers();
    GameItem game = m_options.findGame(gid);
    if (game.Empty())
        return {ERunResult::kUnknownGame, 0, "game " + std::to_string(gid) + " is not in the game library"};
    if (game.type == kWebGameType) {
        IWebGameWindows* webGames;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            webGames = m_webGames;
        }
        if (webGames && webGames->OpenWebGame(gid)) return {ERunResult::kWebGame, 0, {}};
        return {ERunResult::kStartFailed, 0,
                "\"" + game.gname + "\" is a web game; web games open in the client's window"};
    }

    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stopping) return {ERunResult::kStartFailed, 0, "the client is shutting down"};
    auto running = m_table.find(gid);
    if (running != m_table.end() && !running->second->finished) {
        m_windowMode = static_cast<int>(EWindowMode::kFront);
        std::vector<pid_t> members = running->second->members;
        pid_t pid = running->second->pid;
        IProcessWindows* windows = m_windows;
        lock.unlock();
        if (windows) windows->ShowProcessWindow(members, EWindowMode::kFront);
        return {ERunResult::kAlreadyRunning, pid, {}};
    }
    // Started under the lock, so that two requests at once never start the game twice.
    return StartProgram(game);
}

CRunOutcome CGameRunner::StartProgram(const GameItem& game) {
    if (game.exepath.empty())
        return {ERunResult::kNoProgram, 0, "game " + std::to_string(game.gid) + " names no program to start"};
    if (!FileExists(game.exepath))
        return {ERunResult::kNoProgram, 0,
                "the program of game " + std::to_string(game.gid) + " is missing: " + game.exepath};
    CSpawnRequest request;
    request.program = game.exepath;
    request.args = SplitCommandLine(game.exeparam);
    request.workDir = game.exepath.substr(0, game.exepath.rfind('/') + 1);
    // A Windows game runs in the prefix its setup and its components were installed into.
    request.environment = WinePrefixEnvironment();
    CSpawnResult spawned = SpawnProgram(request);
    if (!spawned.ok) {
        DebugLogF("cannot start game %d: %s", game.gid, spawned.error.c_str());
        return {ERunResult::kStartFailed, 0, spawned.error};
    }

    auto watch = std::make_shared<CWatch>();
    watch->gid = game.gid;
    watch->pid = spawned.pid;
    watch->tree.emplace(spawned.pid, request.newSession);
    watch->members = {spawned.pid};
    // The session starts with the program, before the watcher thread gets to run.
    watch->session = std::make_unique<CPlaySession>(m_records, game.gid, spawned.pid, m_clock);
    watch->session->Start();
    try {
        std::function<void()> body = [this, watch] { Watch(watch); };
        watch->thread = m_options.startThread ? m_options.startThread(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error&) {
        // The game runs, but without a watch: no bring-to-front for it, and its session counts
        // only the moment of the start.
        ErrorLogF("cannot start the watcher of game %d", game.gid);
        watch->session->Finish();
        return {ERunResult::kStarted, spawned.pid, {}};
    }
    m_table[game.gid] = watch;
    m_watches.push_back(watch);
    return {ERunResult::kStarted, spawned.pid, {}};
}

// Waits one poll period; false when the runner is stopping.
bool CGameRunner::WaitPoll() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(m_options.pollMs), [this] { return m_stopping; });
    return !m_stopping;
}

void CGameRunner::AccountPlayTime(CWatch& watch, int64_t ms, bool report) {
    if (!IsPlatformGame(watch.gid) || ms <= 0) return;
    m_accumulatedMs += ms;
    if (!report) return;
    OnlineActivitySender sender;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sender = m_onlineSender;
    }
    if (sender) sender(watch.gid);
}

// The watcher thread of one game: looks at the game's processes every poll period, saves the
// running session every minute, accounts play time in ten-minute steps, and records the session
// when the last process of the game has ended (or the runner stops).
void CGameRunner::Watch(const std::shared_ptr<CWatch>& watch) {
    CProcessTree& tree = *watch->tree;
    CPlaySession* session = watch->session.get();
    const int64_t startedAt = session->StartedAwakeMs();
    int64_t lastSave = startedAt;
    int64_t lastAccount = startedAt;
    int64_t accountedMs = 0;
    for (;;) {
        size_t live = tree.Refresh();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            watch->members = tree.Members();
        }
        int64_t now = m_clock.AwakeMs();
        if (now - lastSave >= kSessionSaveMs) {
            session->Update();
            lastSave = now;
        }
        if (now - lastAccount >= kAccountingPeriodMs) {
            AccountPlayTime(*watch, now - lastAccount, true);
            accountedMs += now - lastAccount;
            lastAccount = now;
        }
        if (live == 0 || !WaitPoll()) break;
    }
    int64_t played = session->Finish();
    // The time after the last ten-minute step counts too; it is reported with a later step of
    // the accumulated play time rather than dropped.
    AccountPlayTime(*watch, played - accountedMs, false);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        watch->finished = true;
        watch->playedMs = played;
        watch->members.clear();
        auto entry = m_table.find(watch->gid);
        if (entry != m_table.end() && entry->second == watch) m_table.erase(entry);
    }
    m_changed.notify_all();
}

void CGameRunner::JoinFinishedWatchers() {
    std::vector<std::shared_ptr<CWatch>> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto split =
            std::stable_partition(m_watches.begin(), m_watches.end(), [](const auto& w) { return !w->finished; });
        finished.assign(split, m_watches.end());
        m_watches.erase(split, m_watches.end());
    }
    // A finished watcher has nothing left to do but return.
    for (auto& watch : finished)
        if (watch->thread.joinable()) watch->thread.join();
}

std::vector<int> CGameRunner::GetRunningGames() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int> gids;
    for (const auto& [gid, watch] : m_table)
        if (!watch->finished) gids.push_back(gid);
    return gids;
}

bool CGameRunner::IsRunning(int gid) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto entry = m_table.find(gid);
    return entry != m_table.end() && !entry->second->finished;
}

std::optional<int64_t> CGameRunner::WaitForGame(int gid, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto entry = m_table.find(gid);
    if (entry == m_table.end()) return std::nullopt;
    std::shared_ptr<CWatch> watch = entry->second;
    auto ended = [&] { return watch->finished; };
    if (timeoutMs < 0)
        m_changed.wait(lock, ended);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
        return std::nullopt;
    return watch->playedMs;
}

void CGameRunner::ShowRunningGames(bool hide) {
    m_hidden = hide;
    EWindowMode mode = hide ? EWindowMode::kHide : EWindowMode::kFront;
    m_windowMode = static_cast<int>(mode);
    std::vector<std::vector<pid_t>> games;
    IProcessWindows* windows;
    IWebGameWindows* webGames;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& [gid, watch] : m_table)
            if (!watch->finished) games.push_back(watch->members);
        windows = m_windows;
        webGames = m_webGames;
    }
    if (windows)
        for (const auto& members : games)
            windows->ShowProcessWindow(members, mode);
    if (webGames) webGames->ShowWebGames(!hide);
}

void CGameRunner::SetProcessWindows(IProcessWindows* windows) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_windows = windows;
}

void CGameRunner::SetWebGameWindows(IWebGameWindows* windows) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_webGames = windows;
}

void CGameRunner::SetOnlineActivitySender(OnlineActivitySender sender) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_onlineSender = std::move(sender);
}

void CGameRunner::Shutdown() {
    std::vector<std::shared_ptr<CWatch>> watches;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        watches.swap(m_watches);
    }
    m_changed.notify_all();
    for (auto& watch : watches)
        if (watch->thread.joinable()) watch->thread.join();
}

std::string OnlineActivityUrl(const std::string& pattern, int gid, const std::string& authcode) {
    // The pattern comes from a configuration file: only the one shape it is documented to have
    // is filled in, so a changed file can never make a format string read arguments it lacks.
    const std::string gidField = "%u";
    const std::string codeField = "%s";
    size_t gidAt = pattern.find(gidField);
    size_t codeAt = gidAt == std::string::npos ? gidAt : pattern.find(codeField, gidAt + gidField.size());
    if (codeAt == std::string::npos) return {};
    std::string rest =
        pattern.substr(0, gidAt) + pattern.substr(gidAt + 2, codeAt - gidAt - 2) + pattern.substr(codeAt + 2);
    if (rest.find('%') != std::string::npos) return {};
    return pattern.substr(0, gidAt) + std::to_string(static_cast<unsigned>(gid)) +
           pattern.substr(gidAt + 2, codeAt - gidAt - 2) + PercentEncode(authcode) + pattern.substr(codeAt + 2);
}

void SendOnlineActivity(int gid, uint32_t userId, const std::string& authcode) {
    if (authcode.empty() || userId == 0) return;
    std::string url = OnlineActivityUrl(CServiceTable::Instance().Get("PlayTimeCountIF"), gid, authcode);
    if (url.empty()) return;
    CServiceRequest request;
    request.url = url;
    request.userAgent = "LDClient";
    if (!FetchService(request)) DebugLogF("online activity report for game %d got no answer", gid);
}

std::string FormatPlayTime(int64_t ms) {
    int64_t seconds = ms > 0 ? ms / 1000 : 0;
    char text[96];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld 小时 %lld 分 %lld 秒", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld 分 %lld 秒", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

} // namespace ld
