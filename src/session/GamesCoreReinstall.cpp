// The reinstallations of CGamesCore.
#include <atomic>
#include <utility>

#include "install/Install.h"
#include "session/GamesCoreImpl.h"

namespace ld {

// What a reinstallation's installer reports to, on its worker thread: it only posts the events
// to the page that asked. Shared with the installer through a weak reference, so once the core
// lets go of it (a cancel) the installer reports nothing more.
class CGamesCore::CReinstallNotify final : public IInstallNotify {
public:
    CReinstallNotify(uint32_t gid, CReplyPoster events) : m_gid(gid), m_events(std::move(events)) {}

    void OnInstallProgress(uint64_t total, uint64_t done) override {
        const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
        if (m_lastPercent.exchange(percent) != percent) Post(kMsgReinstallProgress, percent);
    }
    void OnInstallComplete() override {
        m_ended.store(true);
        Post(kMsgReinstallDone, 0);
    }
    void OnInstallError(int code) override {
        m_ended.store(true);
        Post(kMsgReinstallFailed, code);
    }

    // The installer has given its last report.
    bool Ended() const { return m_ended.load(); }
    // No event is posted after this returns but one already being sent.
    void Silence() { m_silenced.store(true); }

private:
    void Post(uint32_t message, int64_t value) {
        if (!m_silenced.load() && m_events) m_events(CAppMessage{message, m_gid, value, {}});
    }

    const uint32_t m_gid;
    const CReplyPoster m_events; // set at construction, called on the worker thread
    std::atomic<int> m_lastPercent{-1};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_silenced{false};
};

bool CGamesCore::StartReinstall(uint32_t gid, CReplyPoster events) {
    ReapReinstalls();
    if (m_reinstalls.count(gid) > 0) return false;
    const std::string package = Game(gid).setupath;
    if (!HasPackage(gid)) return false;
    auto notify = std::make_shared<CReinstallNotify>(gid, std::move(events));
    const std::weak_ptr<IInstallNotify> weak = notify;
    CInstall* installer = m_parts.makeInstaller
                              ? m_parts.makeInstaller(weak, gid, package)
                              : new CGameInstall(weak, static_cast<int>(gid), package); // queued at construction
    if (!installer) return false;
    m_reinstalls[gid] = SReinstall{std::move(notify), installer};
    return true;
}

void CGamesCore::CancelReinstall(uint32_t gid) {
    const auto it = m_reinstalls.find(gid);
    if (it == m_reinstalls.end()) return;
    it->second.notify->Silence();
    // Release never waits for a running worker: it cancels it, and the worker frees its installer
    // and hands its thread to the install queue, which joins it.
    it->second.installer->Release();
    m_reinstalls.erase(it);
}

void CGamesCore::ReapReinstalls() {
    for (auto it = m_reinstalls.begin(); it != m_reinstalls.end();) {
        if (it->second.notify->Ended()) {
            it->second.installer->Release();
            it = m_reinstalls.erase(it);
        } else {
            ++it;
        }
    }
}

void CGamesCore::StopReinstalls() {
    // Every worker is asked first, so that they wind down together; then each is joined.
    for (auto& [gid, reinstall] : m_reinstalls) {
        reinstall.notify->Silence();
        reinstall.installer->Cancel();
    }
    for (auto& [gid, reinstall] : m_reinstalls) {
        reinstall.installer->Join();
        reinstall.installer->Release();
    }
    m_reinstalls.clear();
}

} // namespace ld
