/*
 * One worker thread fetches queued statistics addresses and, on its own timers, runs the level,
 * online-time and play-time rounds. Other threads only touch the URL queue, the two request flags
 * and the cached level under m_lock and then notify m_wake. The worker takes at most one URL per
 * pass and does all network work with the lock released. m_stop doubles as the fetch's cancel
 * flag, so RequestStop both wakes the wait and cuts a request in flight short.
 */
#include "account/StatReports.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "app/InetFetch.h"
#include "platform/MonoClock.h"

namespace ld {

// m_clock is a reference, so a clock given in the environment must outlive this object.
CStatReports::CStatReports(CStatReportsEnv env)
    : m_env(std::move(env)), m_clock(m_env.clock ? *m_env.clock : SystemMonoClock()) {}

CStatReports::~CStatReports() {
    Stop();
}

bool CStatReports::Start() {
    if (m_thread.joinable()) return true;
    // Cleared here so that a Start after Stop runs the loop again.
    m_stop.store(false);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // A thread that cannot be created is reported as false, leaving nothing to join.
        return false;
    }
    return true;
}

void CStatReports::RequestStop() {
    {
        // Under the lock, so that the thread cannot miss the flag between its test and its wait.
        std::lock_guard guard(m_lock);
        m_stop.store(true);
    }
    m_wake.notify_all();
}

void CStatReports::Stop() {
    if (!m_thread.joinable()) return;
    RequestStop();
    m_thread.join();
}

void CStatReports::QueueGet(std::string url) {
    {
        std::lock_guard guard(m_lock);
        // With 256 URLs already waiting, further ones are dropped without notice.
        if (m_queue.size() >= kQueueLimit) return;
        m_queue.push_back(std::move(url));
    }
    m_wake.notify_all();
}

void CStatReports::RefreshLevel() {
    {
        std::lock_guard guard(m_lock);
        m_levelRequested = true;
    }
    m_wake.notify_all();
}

void CStatReports::ReportOnlineNow() {
    {
        std::lock_guard guard(m_lock);
        m_onlineRequested = true;
    }
    m_wake.notify_all();
}

CUserLevel CStatReports::Level() const {
    std::lock_guard guard(m_lock);
    return m_level;
}

int64_t CStatReports::OnlineRoundMs(bool signedIn, int level) {
    // Signed in at level 2: min(6, 9) = 6 minutes, so 60000 + 360000 = 420000 ms. Level 3 and up
    // caps at 600000 ms, and signed out it is 60000 ms.
    return kRoundMs + (signedIn ? std::min<int64_t>(3 * static_cast<int64_t>(level), 9) * 60000 : 0);
}

bool CStatReports::Fetch(const std::string& url, std::string* body) {
    if (m_env.fetch) return m_env.fetch(url, body, m_stop);
    CInetFetch fetch;
    return fetch.Fetch(url, *body, &m_stop);
}

void CStatReports::OnlineRound(const std::string& authCode) {
    const std::string base = m_env.service ? m_env.service("UserTimeCount") : std::string();
    if (authCode.empty() || base.empty()) return;
    std::string ignored;
    Fetch(base + "?type=soft&authcode=" + authCode, &ignored);
}

void CStatReports::PlayTimeRound(const std::string& authCode) {
    if (authCode.empty() || !m_env.playTime || !m_env.takePlayTime) return;
    // At least 600000 ms of play must have gathered before anything is taken.
    if (m_env.playTime() <= kPlayTimeThresholdMs) return;
    const std::string base = m_env.service ? m_env.service("UserTimeCount") : std::string();
    if (base.empty()) return;
    // The time is taken before the request: a report that fails is not sent again, as the
    // service counts whole reports, not minutes.
    m_env.takePlayTime();
    std::string ignored;
    Fetch(base + "?type=game&authcode=" + authCode, &ignored);
}

void CStatReports::LevelRound(const std::string& authCode) {
    // A copy is changed outside the lock so that no fetch runs under m_lock. Only this thread
    // writes m_level, so the copy cannot go out of date meanwhile.
    CUserLevel level = Level();
    bool changed;
    if (authCode.empty()) {
        changed = level.ApplySignedOut();
    } else {
        const std::string base = m_env.service ? m_env.service("UserLevelInfo") : std::string();
        std::string answer;
        // With no address or a failed fetch the old level stays, and Run still schedules the next
        // round 180 s on.
        if (base.empty() || !Fetch(base + "?authcode=" + authCode, &answer)) return;
        changed = level.ApplyAnswer(answer);
    }
    if (!changed) return;
    {
        std::lock_guard guard(m_lock);
        m_level = level;
    }
    // The listener sees only real changes and runs without m_lock held.
    if (m_listener) m_listener(level);
}

int64_t CStatReports::IdleWaitMs(const IMonoClock& clock, int64_t leftMs, int64_t codeCheckMs) {
    return std::min<int64_t>(WaitStepMs(clock, leftMs, kStepMs), codeCheckMs);
}

void CStatReports::Run() {
    const int64_t start = m_clock.TickMs();
    // The level round and the first online report are due at once; play time is first looked at
    // after 60 s.
    int64_t nextOnline = start, nextPlay = start + kRoundMs, nextLevel = start;
    std::string lastCode;
    bool first = true;
    while (!m_stop.load()) {
        std::string url;
        bool levelAsked = false, onlineAsked = false;
        {
            std::unique_lock lock(m_lock);
            // Reports, requests and a stop wake the thread; the rounds' times and the account's
            // sign-in code are looked at every step (every second on the real clock).
            const int64_t left = std::min({nextOnline, nextPlay, nextLevel}) - m_clock.TickMs();
            const int64_t step = IdleWaitMs(m_clock, left, m_env.codeCheckMs > 0 ? m_env.codeCheckMs : kCodeCheckMs);
            // The wait is skipped when work is already waiting, and the predicate keeps a spurious
            // wake-up from ending it early.
            if (m_queue.empty() && !m_levelRequested && !m_onlineRequested)
                m_wake.wait_for(lock, std::chrono::milliseconds(step), [this] {
                    return m_stop.load() || !m_queue.empty() || m_levelRequested || m_onlineRequested;
                });
            if (m_stop.load()) return;
            if (!m_queue.empty()) {
                url = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Several requests made before this pass collapse into one round each.
            levelAsked = std::exchange(m_levelRequested, false);
            onlineAsked = std::exchange(m_onlineRequested, false);
        }
        if (!url.empty()) {
            std::string ignored;
            Fetch(url, &ignored);
        }
        const std::string authCode = m_env.authCode ? m_env.authCode() : std::string();
        const int64_t now = m_clock.TickMs();
        // A sign-in, a sign-out or a new code shows in the level at once.
        if (levelAsked || authCode != lastCode || first || now >= nextLevel) {
            lastCode = authCode;
            first = false;
            LevelRound(authCode);
            nextLevel = now + kLevelMs;
        }
        // An extra report leaves the rounds' timing as it is.
        if (onlineAsked) OnlineRound(authCode);
        if (now >= nextOnline) {
            OnlineRound(authCode);
            nextOnline = now + OnlineRoundMs(!authCode.empty(), Level().level);
        }
        if (now >= nextPlay) {
            PlayTimeRound(authCode);
            nextPlay = now + kRoundMs;
        }
    }
}

} // namespace ld
