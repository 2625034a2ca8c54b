#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "account/TipsRecord.h"

namespace ld {

class IMonoClock;

// What the tips thread needs from the rest of the client; every function runs on the tips
// thread. Empty members take the running client's own (see CTipsService::Start).
struct CTipsEnv {
    // The service value UpdateTipsInfo: the ids at this address, one tip at "<it>/<id>".
    std::function<std::string()> baseUrl;
    // GET `url`; true with the body on a success status. A set `cancel` ends it early.
    std::function<bool(const std::string& url, std::string* body, const std::atomic<bool>& cancel)> fetch;
    // The current local time as a time value (TipTimeValue).
    std::function<int64_t()> now;
    IMonoClock* clock = nullptr; // the waits; the system clock when null
    // Whether the main window exists, and the post of a message to it.
    std::function<bool()> mainWindowExists;
    std::function<bool(CAppMessage message)> postToMain;
    // Asks the popup of window id `popup` to close; false when that window is gone already.
    std::function<bool(int64_t popup)> closePopup;
};

// The tips service: one thread that asks the web-game host for tips and has the main window show
// them. The start tip is shown once, its show delay after the start; then every poll interval
// the newest timed tip is fetched when its id is new, put in the schedule, and the first due
// entry of the schedule is shown. Showing a tip first closes the popup that is up, and waits
// until the main window has heard that it closed.
//
// Threads: the owner (the main window's UI thread) calls Start, RequestStop and Stop, and marks
// the current popup with SetCurrentPopup and PopupClosed. The thread touches no window: it posts
// to the main window and to the popup by id only. Lock order: m_lock is a leaf.
class CTipsService {
public:
    static constexpr int64_t kPollMs = 20000;
    static constexpr int kShowTries = 5;
    static constexpr int64_t kTryMs = 1000;
    static constexpr int64_t kCloseCheckMs = 1000;
    static constexpr int64_t kStepMs = 50;

    explicit CTipsService(CTipsEnv env = {});
    ~CTipsService(); // Stop
    CTipsService(const CTipsService&) = delete;
    CTipsService& operator=(const CTipsService&) = delete;

    bool Start();
    // Asks the thread to end and cuts its request short, without waiting.
    void RequestStop();
    // Ends the thread; a fetch under way is cancelled, so this takes about a second at most.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    // The UI thread shows a popup (window id `popup`) / hears that it closed.
    void SetCurrentPopup(int64_t popup);
    void PopupClosed(int64_t popup);
    int64_t CurrentPopup() const;

    // What the thread did so far, for tests and the debug log: tips fetched and tips posted.
    int FetchedCount() const { return m_fetched.load(); }
    int PostedCount() const { return m_posted.load(); }

private:
    void Run();
    // Waits `ms` on the clock; true when the stop was asked meanwhile.
    bool WaitMs(int64_t ms);
    std::optional<CTipIds> FetchIds();
    std::optional<CTipRecord> FetchTip(int32_t id, ETipKind kind);
    // Closes the current popup and posts the record to the main window. False on a stop.
    bool ShowRecord(const CTipRecord& record);

    CTipsEnv m_env;
    IMonoClock& m_clock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_fetched{0};
    std::atomic<int> m_posted{0};
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    int64_t m_currentPopup = 0; // guarded by m_lock
};

} // namespace ld
