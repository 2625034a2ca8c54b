#include "account/TipsService.h"

#include <chrono>

#include "app/InetFetch.h"
#include "app/ServiceTable.h"
#include "platform/MonoClock.h"

namespace ld {

CTipsService::CTipsService(CTipsEnv env)
    : m_env(std::move(env)), m_clock(m_env.clock ? *m_env.clock : SystemMonoClock()) {
    if (!m_env.baseUrl) m_env.baseUrl = [] { return CServiceTable::Instance().Get("UpdateTipsInfo"); };
    if (!m_env.fetch) {
        m_env.fetch = [](const std::string& url, std::string* body, const std::atomic<bool>& cancel) {
            CInetFetch fetch;
            return fetch.Fetch(url, *body, &cancel);
        };
    }
    if (!m_env.now) m_env.now = &LocalTipTimeNow;
    if (!m_env.mainWindowExists) m_env.mainWindowExists = [] { return HasMessageTarget(EAppWindow::kMain); };
    if (!m_env.postToMain) {
        m_env.postToMain = [](CAppMessage message) { return PostAppMessage(EAppWindow::kMain, std::move(message)); };
    }
    if (!m_env.closePopup) {
        m_env.closePopup = [](int64_t popup) {
            return PostWindowMessage(popup, CAppMessage{kTipsCloseMessage, 0, 0, {}});
        };
    }
}

CTipsService::~CTipsService() {
    Stop();
}

bool CTipsService::Start() {
    if (m_thread.joinable()) return true;
    m_stop.store(false);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CTipsService::RequestStop() {
    {
        // Under the lock, so that the thread cannot miss the flag between its test and its wait.
        std::lock_guard guard(m_lock);
        m_stop.store(true);
    }
    m_wake.notify_all();
}

void CTipsService::Stop() {
    RequestStop();
    if (m_thread.joinable()) m_thread.join();
}

void CTipsService::SetCurrentPopup(int64_t popup) {
    {
        std::lock_guard guard(m_lock);
        m_currentPopup = popup;
    }
    m_wake.notify_all();
}

void CTipsService::PopupClosed(int64_t popup) {
    {
        std::lock_guard guard(m_lock);
        // A close notice of a popup that was replaced meanwhile leaves the newer mark alone.
        if (m_currentPopup == popup) m_currentPopup = 0;
    }
    m_wake.notify_all();
}

int64_t CTipsService::CurrentPopup() const {
    std::lock_guard guard(m_lock);
    return m_currentPopup;
}

bool CTipsService::WaitMs(int64_t ms) {
    // The deadline is kept on the injected clock: a test's clock is checked every step, so that
    // the test moves time without the thread ever sleeping the whole span; the real one is slept
    // on to the deadline (a stop wakes it).
    const int64_t deadline = m_clock.TickMs() + ms;
    std::unique_lock lock(m_lock);
    while (!m_stop.load() && m_clock.TickMs() < deadline) {
        const int64_t step = WaitStepMs(m_clock, deadline - m_clock.TickMs(), kStepMs);
        m_wake.wait_for(lock, std::chrono::milliseconds(step), [this] { return m_stop.load(); });
    }
    return m_stop.load();
}

std::optional<CTipIds> CTipsService::FetchIds() {
    const std::string base = m_env.baseUrl();
    std::string body;
    CTipIds ids;
    if (base.empty() || !m_env.fetch(base, &body, m_stop) || !ParseTipIds(body, &ids)) return std::nullopt;
    return ids;
}

std::optional<CTipRecord> CTipsService::FetchTip(int32_t id, ETipKind kind) {
    const std::string base = m_env.baseUrl();
    std::string body;
    CTipRecord record;
    if (base.empty() || !m_env.fetch(base + "/" + std::to_string(id), &body, m_stop) ||
        !ParseTip(body, id, kind, &record))
        return std::nullopt;
    ++m_fetched;
    return record;
}

bool CTipsService::ShowRecord(const CTipRecord& record) {
    const int64_t popup = CurrentPopup();
    if (popup != 0) {
        if (!m_env.closePopup(popup)) {
            PopupClosed(popup);
        } else {
            // The popup is gone once the main window has heard of its close and cleared the mark.
            for (;;) {
                std::unique_lock lock(m_lock);
                if (m_stop.load()) return false;
                if (m_currentPopup != popup) break;
                m_wake.wait_for(lock, std::chrono::milliseconds(kCloseCheckMs));
            }
        }
    }
    if (record.id == 0) return true;
    if (m_env.postToMain(TipShowMessage(record))) ++m_posted;
    return true;
}

void CTipsService::Run() {
    // The start tip, once: its delay after the start, then as soon as the main window exists.
    const std::optional<CTipIds> first = FetchIds();
    if (m_stop.load()) return;
    if (first && first->start != 0) {
        if (std::optional<CTipRecord> start = FetchTip(first->start, ETipKind::kStart)) {
            if (WaitMs(static_cast<int64_t>(start->showDelay) * 1000)) return;
            for (int i = 0; i < kShowTries; ++i) {
                if (m_env.mainWindowExists()) {
                    if (!ShowRecord(*start)) return;
                    break;
                }
                if (WaitMs(kTryMs)) return;
            }
        }
    }
    // The timed tips. A timed tip whose fetch failed counts as seen and is not asked for again.
    CTipSchedule schedule;
    int32_t lastTimed = 0;
    while (!m_stop.load()) {
        const std::optional<CTipIds> ids = FetchIds();
        if (ids && ids->timed > lastTimed) {
            std::optional<CTipRecord> timed = FetchTip(ids->timed, ETipKind::kTimed);
            int64_t at = 0;
            if (timed && ParseTipTime(timed->time, &at)) schedule.Put(at, std::move(*timed));
            lastTimed = ids->timed;
        }
        if (m_stop.load()) return;
        if (std::optional<CTipRecord> due = schedule.TakeDue(m_env.now())) {
            if (!ShowRecord(*due)) return;
        }
        if (WaitMs(kPollMs)) return;
    }
}

} // namespace ld
