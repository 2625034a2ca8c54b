// `ldsoft run GID`: starts a game of the local game library the way the client does, waits until
// the game (with everything it started) has ended and says how long it was played.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/GameId.h"
#include "app/ServiceTable.h"
#include "cli/Cli.h"
#include "library/GameInfoManager.h"
#include "library/GameInstallManager.h"
#include "library/GameRunner.h"
#include "library/PlaySession.h"

namespace ld::cli {
namespace {

constexpr int kBackgroundWaitMs = 10000;

bool ParseGid(const std::string& text, int& gid) {
    const std::optional<uint32_t> parsed = ParseGameId(text);
    if (parsed) gid = static_cast<int>(*parsed);
    return parsed.has_value();
}

// Ctrl-C, a closed terminal or kill end the wait, not the play time: the watcher records the
// session up to that moment. The signals are blocked before any thread starts, so only the
// waiter below receives them.
class CBlockedSignals {
public:
    CBlockedSignals() {
        sigemptyset(&m_signals);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&m_signals, sig);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    }
    const sigset_t& Set() const { return m_signals; }

private:
    sigset_t m_signals;
};

// The thread that waits for those signals and stops the runner's watch. It holds the runner, so
// it is made after the runner and joined before the runner goes.
class CSignalWaiter {
public:
    CSignalWaiter(const CBlockedSignals& signals, CGameRunner& runner) {
        m_thread = std::thread([this, set = signals.Set(), &runner] {
            timespec step{0, 100'000'000};
            while (!m_done) {
                if (sigtimedwait(&set, nullptr, &step) <= 0) continue;
                m_interrupted = true;
                runner.Shutdown();
                return;
            }
        });
    }
    ~CSignalWaiter() { Stop(); }
    CSignalWaiter(const CSignalWaiter&) = delete;
    CSignalWaiter& operator=(const CSignalWaiter&) = delete;
    // Ends the wait and joins the thread; a signal that came before counts.
    void Stop() {
        m_done = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool Interrupted() const { return m_interrupted; }

private:
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_interrupted{false};
};

// Why a gid cannot be run: not installed when the catalogue knows it, unknown otherwise.
int NotInLibrary(int gid) {
    CGameInfoManager::Instance().LoadCatalogue();
    PrintStoreNotices(CGameInfoManager::Instance().TakeNotices());
    GameInfoItem info = CGameInfoManager::Instance().GetGameInfo(gid);
    if (info.gid != 0) return Fail("game " + std::to_string(gid) + " (" + info.name + ") is not installed");
    return Fail("unknown game " + std::to_string(gid) + ": it is neither in the game library nor in the catalogue");
}

int RunGameVerb(const std::vector<std::string>& args) {
    if (args.size() != 1) return 2;
    int gid = 0;
    if (!ParseGid(args[0], gid)) return Fail("not a game id: " + args[0]);
    CBlockedSignals signals; // before any thread starts

    // The library as the command line uses it: no folder scan behind the user's back.
    CLibraryHooks hooks = CLibraryHooks::Defaults();
    hooks.startFolderScan = nullptr;
    auto library = std::make_unique<CGameInstallManager>(hooks);
    const bool loaded = library->Load(CServiceTable::Instance().Get("NewGDataPath"));
    PrintStoreNotices(library->TakeNotices());
    if (!loaded) return Fail("cannot open the game library: " + library->LastError());
    GameItem game = library->GetGame(gid);
    if (game.Empty()) return NotInLibrary(gid);

    CGameRunnerOptions options;
    options.findGame = [&library](int id) { return library->GetGame(id); };
    CGameRunner runner(options);
    CRunOutcome outcome = runner.Run(gid);
    if (!outcome.Ok()) return Fail(outcome.error);
    std::cout << "已启动 " << game.gname << " (gid " << gid << ", pid " << outcome.pid << ")，等待游戏结束...\n"
              << std::flush;
    CSignalWaiter waiter(signals, runner);
    std::optional<int64_t> played = runner.WaitForGame(gid);
    waiter.Stop();
    runner.Shutdown();
    CGameInstallManager::WaitForBackgroundWork(kBackgroundWaitMs);
    int64_t total = CPlaySessions::TotalPlayTime(gid);
    if (waiter.Interrupted()) {
        std::cout << "已停止计时（游戏仍可能在运行），本次游戏时间 " << FormatPlayTime(played.value_or(0)) << '\n'
                  << "累计游戏时间 " << FormatPlayTime(total) << '\n';
        return 1;
    }
    std::cout << "游戏已结束，本次游戏时间 " << FormatPlayTime(played.value_or(0)) << '\n'
              << "累计游戏时间 " << FormatPlayTime(total) << '\n';
    return 0;
}

} // namespace

std::vector<CVerb> RunVerbs() {
    return {
        {"run", "run GID", "start an installed game, wait until it ends and print its play time", RunGameVerb},
    };
}

} // namespace ld::cli
