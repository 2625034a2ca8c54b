#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "account/StatLevel.h"

namespace ld {

class IMonoClock;

// What the reports need from the rest of the client. Every function is called on the reports
// thread and must not block on the network.
struct CStatReportsEnv {
    // A value of the service table (UserTimeCount, UserLevelInfo).
    std::function<std::string(const std::string& key)> service;
    // The signed-in user's auth code, empty while nobody is signed in.
    std::function<std::string()> authCode;
    // Play time of platform games counted since the last take, in milliseconds: `playTime` reads
    // it, `takePlayTime` reads and resets it in one step. Either may be empty (nothing is played).
    std::function<int64_t()> playTime;
    std::function<int64_t()> takePlayTime;
    // GET `url`; true when the service answered with a success status, the body in `body`. A set
    // `cancel` ends it early. CInetFetch when empty.
    std::function<bool(const std::string& url, std::string* body, const std::atomic<bool>& cancel)> fetch;
    IMonoClock* clock = nullptr; // the system clock when null
    // How often an idle thread looks at the sign-in code on the real clock; 0 for
    // CStatReports::kCodeCheckMs.
    int64_t codeCheckMs = 0;
};

// The statistics requests over HTTP, on one thread of their own: the game statistics addresses
// of usage events, the online-time report of a signed-in user (every 1 + min(3 x level, 9)
// minutes), the play-time report (looked at every 60 s, sent once more than 599999 ms of play
// time have gathered) and the user's level (every 180 s, at once when the sign-in changes and
// when asked). Answers other than the level's are ignored, and no failure is ever reported.
//
// Threads: Start and Stop belong to the owner. QueueGet, RefreshLevel and Level may be called
// from any thread. The level listener runs on the reports thread.
class CStatReports {
public:
    static constexpr int64_t kRoundMs = 60000;
    static constexpr int64_t kLevelMs = 180000;
    static constexpr int64_t kPlayTimeThresholdMs = 599999;
    static constexpr int kStepMs = 50;
    // How soon a sign-in or sign-out shows in the level, on the real clock.
    static constexpr int kCodeCheckMs = 1000;
    static constexpr size_t kQueueLimit = 256;

    using LevelListener = std::function<void(const CUserLevel& level)>;

    explicit CStatReports(CStatReportsEnv env);
    ~CStatReports(); // Stop
    CStatReports(const CStatReports&) = delete;
    CStatReports& operator=(const CStatReports&) = delete;

    // Called once before Start.
    void SetLevelListener(LevelListener listener) { m_listener = std::move(listener); }

    bool Start();
    // Asks the thread to end and cuts a request in flight short, without waiting. Any thread.
    void RequestStop();
    // Ends the thread; a request in flight is cut short (within about a second).
    void Stop();

    // Fetches `url` on the reports thread and ignores the answer.
    void QueueGet(std::string url);
    // Asks for the level again soon (after a sign-in answer, or when the page asks).
    void RefreshLevel();
    // Sends one online-time report soon, outside the rounds (a web game window that was open for
    // a while). Nothing while nobody is signed in.
    void ReportOnlineNow();

    CUserLevel Level() const;

    // The wait after an online round: 60 s, plus min(3 x level, 9) minutes while signed in.
    static int64_t OnlineRoundMs(bool signedIn, int level);
    // How long the idle thread sleeps (unless woken) when its next round is `leftMs` away: until
    // that round but at most `codeCheckMs` on the real clock, kStepMs steps on a test's clock.
    static int64_t IdleWaitMs(const IMonoClock& clock, int64_t leftMs, int64_t codeCheckMs);

private:
    void Run();
    void OnlineRound(const std::string& authCode);
    void PlayTimeRound(const std::string& authCode);
    void LevelRound(const std::string& authCode);
    bool Fetch(const std::string& url, std::string* body);

    CStatReportsEnv m_env;
    IMonoClock& m_clock;
    LevelListener m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue; // guarded by m_lock
    bool m_levelRequested = false;   // guarded by m_lock
    bool m_onlineRequested = false;  // guarded by m_lock
    CUserLevel m_level;              // guarded by m_lock; written by the reports thread only
};

} // namespace ld
