#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "library/GameItem.h"
#include "library/PlaySession.h"
#include "platform/Process.h"

namespace ld {

// How a start request ended.
enum class ERunResult {
    kStarted,        // the program was started and is watched
    kAlreadyRunning, // the game runs already; its window was brought to the front
    kWebGame,        // a web game: its window was shown
    kUnknownGame,    // the game library does not hold the gid
    kNoProgram,      // the entry names no program, or the program file is missing
    kStartFailed,    // the program could not be started (see the error text)
};

struct CRunOutcome {
    ERunResult result = ERunResult::kUnknownGame;
    pid_t pid = 0;     // the started (or already watched) process
    std::string error; // what went wrong, for messages and logs; empty on success
    // What the start request's boolean answer is: true when a game was started or a web game shown.
    bool Ok() const { return result == ERunResult::kStarted || result == ERunResult::kWebGame; }
};

// The web-game windows belong to the desktop client, which installs this; until then web games
// cannot be opened.
class IWebGameWindows {
public:
    virtual ~IWebGameWindows() = default;
    // Shows the web game's window, opening it when needed. UI thread.
    virtual bool OpenWebGame(int gid) = 0;
    // The boss key: hides or shows every web-game window. UI thread.
    virtual void ShowWebGames(bool show) = 0;
};

// Sent from a watcher thread after every ten minutes a platform game has been played. The
// account state installs it (it knows who is signed in); SendOnlineActivity does the request.
using OnlineActivitySender = std::function<void(int gid)>;

struct CGameRunnerOptions {
    std::string dataDir;                       // client data folder (ending with "/"); ClientDataDir() when empty
    IPlayClock* clock = nullptr;               // SystemPlayClock() when null; must outlive the runner
    int pollMs = 1000;                         // how often a watcher looks at its game's processes
    std::function<GameItem(int gid)> findGame; // the game library's GetGame when empty
    // Makes a watcher thread running `body`; a plain std::thread when empty. It may throw
    // std::system_error like the std::thread constructor.
    std::function<std::thread(std::function<void()> body)> startThread;
};

// Running games: starts installed games, watches their processes, keeps the running session on
// disk and counts play time. One watcher thread per running game. A game runs at most once: a
// second start request brings it to the front.
//
// Locks: m_lock guards the running-game table and every watch entry. It is never held while
// calling the game library, the window interfaces or the online-activity sender.
class CGameRunner {
public:
    static constexpr int64_t kAccountingPeriodMs = 600'000; // play time is reported in ten-minute steps
    static constexpr int64_t kSessionSaveMs = 60'000;       // the running session is saved this often

    explicit CGameRunner(CGameRunnerOptions options = {});
    ~CGameRunner();
    CGameRunner(const CGameRunner&) = delete;
    CGameRunner& operator=(const CGameRunner&) = delete;

    // The process-wide runner over the client data folder. Its creation counts the sessions a
    // crash left behind.
    static CGameRunner& Instance();

    // Starts a game of the library (usage event 5 is reported first), shows a web game, or
    // brings a running game to the front. UI thread (any thread is safe).
    CRunOutcome Run(int gid);
    bool RunGame(int gid) { return Run(gid).Ok(); }

    // The gids with a live watch, in ascending order.
    std::vector<int> GetRunningGames();
    bool IsRunning(int gid);

    // Waits until the game's current watch ends (timeoutMs < 0: no limit) and returns the play
    // time of that session in milliseconds; std::nullopt when the game is not watched or the
    // time ran out.
    std::optional<int64_t> WaitForGame(int gid, int timeoutMs = -1);

    // Play time of platform games counted since the last take, in milliseconds: the main window
    // reports it and takes it. Take reads and resets in one step, so no time added in between is
    // lost.
    int64_t AccumulatedPlayTime() const { return m_accumulatedMs.load(); }
    int64_t TakeAccumulatedPlayTime() { return m_accumulatedMs.exchange(0); }
    void ResetAccumulatedPlayTime() { m_accumulatedMs.store(0); }

    // The boss key: hides the windows of every running game and every web-game window, or shows
    // them and brings each game to the front. The client hides and shows its own window itself.
    void ShowRunningGames(bool hide);
    bool GamesHidden() const { return m_hidden.load(); }

    void SetProcessWindows(IProcessWindows* windows);
    void SetWebGameWindows(IWebGameWindows* windows);
    void SetOnlineActivitySender(OnlineActivitySender sender);

    // Stops watching: every watcher counts its session up to now, records it and ends. The games
    // keep running. Called at exit; later start requests fail.
    void Shutdown();
    // Shutdown on the process-wide runner when it was made, after which it starts games again.
    // The client session calls it when it stops, so no watcher outlives the session.
    static void StopProcessWatchers();

private:
    struct CWatch;

    void Watch(const std::shared_ptr<CWatch>& watch);
    bool WaitPoll();
    void AccountPlayTime(CWatch& watch, int64_t ms, bool report);
    void JoinFinishedWatchers();
    CRunOutcome StartProgram(const GameItem& game);

    CGameRunnerOptions m_options;
    IPlayClock& m_clock;
    CPlaySessions m_records;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;              // a watch ended or a stop was asked
    std::map<int, std::shared_ptr<CWatch>> m_table; // guarded by m_lock; live watches by gid
    std::vector<std::shared_ptr<CWatch>> m_watches; // guarded by m_lock; every watch whose thread is not joined
    IProcessWindows* m_windows = nullptr;           // guarded by m_lock
    IWebGameWindows* m_webGames = nullptr;          // guarded by m_lock
    OnlineActivitySender m_onlineSender;            // guarded by m_lock
    bool m_stopping = false;                        // guarded by m_lock

    std::atomic<int64_t> m_accumulatedMs{0};
    std::atomic<bool> m_hidden{false};
    std::atomic<int> m_windowMode{static_cast<int>(EWindowMode::kFront)};
};

// The online-activity address: the PlayTimeCountIF pattern ("...gid=%u&authcode=%s") filled with
// the gid and the percent-encoded auth code; empty when the pattern is empty or has other fields.
std::string OnlineActivityUrl(const std::string& pattern, int gid, const std::string& authcode);

// Sends the online-activity report for a signed-in user (no request when `authcode` is empty or
// `userId` is 0) and discards the answer. Blocks the calling thread for the request.
void SendOnlineActivity(int gid, uint32_t userId, const std::string& authcode);

// "1 小时 2 分 5 秒" or "2 分 5 秒": how play time is shown to the user.
std::string FormatPlayTime(int64_t ms);

} // namespace ld
