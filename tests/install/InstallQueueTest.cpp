// The install queue: one archive at a time, in the order of creation, with cancellation of the
// running head and of waiting installers, and a clean stop.
#include "install/InstallQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>

#include "install/Install.h"
#include "install/InstallFakes.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using Strings = std::vector<std::string>;

// An archive layer whose unpacking of each package blocks until the test opens it, recording
// which package began and ended when.
class CGatedArchive {
public:
    void Install(CInstallEnv* env) {
        env->listArchive = [](const std::string&, const ArchiveCancelled&, uint64_t* total) {
            *total = 1;
            return ArchiveOutcome{};
        };
        env->extractArchive = [this](const std::string&, const std::string& package, const ArchiveProgress& progress) {
            std::string name = package.substr(package.rfind('/') + 1);
            std::unique_lock lock(m_lock);
            m_log.push_back("begin " + name);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open.count(name) > 0; });
            m_log.push_back("end " + name);
            m_changed.notify_all();
            lock.unlock();
            progress(1); // the cancel check of a data chunk
            return ArchiveOutcome{m_results[name], ""};
        };
    }
    void Open(const std::string& name) {
        std::lock_guard lock(m_lock);
        m_open.insert(name);
        m_changed.notify_all();
    }
    // Waits until `event` is in the log (at most 20 s).
    bool WaitFor(const std::string& event) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return std::find(m_log.begin(), m_log.end(), event) != m_log.end(); });
    }
    Strings Log() {
        std::lock_guard lock(m_lock);
        return m_log;
    }
    void FailWith(const std::string& name, int result) { m_results[name] = result; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Strings m_log;                // guarded by m_lock
    std::set<std::string> m_open; // guarded by m_lock
    std::map<std::string, int> m_results;
};

class InstallQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_env.runner = &m_runner;
        m_env.queue = &m_queue;
        m_gate.Install(&m_env);
    }
    CInstall* Game(const std::string& name, ldtest::CRecordingNotify* notify) {
        return new CGameInstall(notify, 1, m_dir.Path() + name, m_env);
    }
    // Waits for a worker to end and for the queue to move on past it.
    static void WaitEnded(CInstall* installer) {
        auto end = installer->GetThread();
        ASSERT_TRUE(end);
        ASSERT_TRUE(end->Wait(nullptr));
    }

    ldtest::CTempDir m_dir;
    ldtest::CFakeWineRunner m_runner;
    CGatedArchive m_gate;
    CInstallQueue m_queue;
    CInstallEnv m_env;
};

TEST_F(InstallQueueTest, RunsOneArchiveAtATimeInOrderAlsoAfterAFailure) {
    ldtest::CRecordingNotify a, b, c;
    m_gate.FailWith("a.rar", kArchiveBadData);
    CInstall* ia = Game("a.rar", &a);
    CInstall* ib = new CToolInstall(&b, 2, m_dir.Path() + "b.rar", m_env);
    CInstall* ic = Game("c.rar", &c);
    ASSERT_TRUE(m_gate.WaitFor("begin a.rar"));
    // a unpacks until it is opened: the queue holds the others back, and the log below shows
    // that neither began before a ended.
    EXPECT_EQ(m_queue.Waiting(), 2u);
    m_gate.Open("c.rar"); // opening a later one first changes nothing
    m_gate.Open("a.rar");
    ASSERT_TRUE(m_gate.WaitFor("begin b.rar"));
    EXPECT_EQ(a.WaitForReport(), Strings{"error 7"});
    m_gate.Open("b.rar");
    ASSERT_TRUE(m_gate.WaitFor("end c.rar"));
    EXPECT_EQ(c.WaitForReport(), Strings{"complete"});
    EXPECT_EQ(m_gate.Log(),
              (Strings{"begin a.rar", "end a.rar", "begin b.rar", "end b.rar", "begin c.rar", "end c.rar"}));
    EXPECT_EQ(b.WaitForReport(), Strings{"complete"});
    for (CInstall* i : {ia, ib, ic}) {
        WaitEnded(i);
        i->Release();
    }
}

TEST_F(InstallQueueTest, CancellingTheHeadAndAWaitingInstaller) {
    ldtest::CRecordingNotify a, b, c;
    CInstall* ia = Game("a.rar", &a);
    CInstall* ib = Game("b.rar", &b);
    CInstall* ic = Game("c.rar", &c);
    ASSERT_TRUE(m_gate.WaitFor("begin a.rar"));
    ib->Release(); // waiting: taken out of the queue and never started
    EXPECT_EQ(m_queue.Waiting(), 1u);
    auto endA = ia->GetThread();
    ia->Release(); // running: cancelled at its next check, frees itself, reports nothing
    m_gate.Open("a.rar");
    ASSERT_TRUE(endA->Wait(nullptr));
    ASSERT_TRUE(m_gate.WaitFor("begin c.rar"));
    m_gate.Open("c.rar");
    EXPECT_EQ(c.WaitForReport(), Strings{"complete"});
    WaitEnded(ic);
    ic->Release();
    EXPECT_EQ(m_gate.Log(), (Strings{"begin a.rar", "end a.rar", "begin c.rar", "end c.rar"}));
    EXPECT_TRUE(a.Events().empty());
    EXPECT_TRUE(b.Events().empty());
}

TEST_F(InstallQueueTest, ShutdownStopsTheQueueWithoutStartingWaitingInstallers) {
    ldtest::CRecordingNotify a, b;
    CInstall* ia = Game("a.rar", &a);
    CInstall* ib = Game("b.rar", &b);
    ASSERT_TRUE(m_gate.WaitFor("begin a.rar"));
    auto started = std::chrono::steady_clock::now();
    m_queue.Shutdown(); // while a still unpacks
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    m_gate.Open("a.rar");
    m_gate.Open("b.rar");
    EXPECT_EQ(a.WaitForReport(), Strings{"complete"}) << "the running worker finishes on its own";
    WaitEnded(ia);
    // The queue thread has been joined, so nothing can start b any more.
    EXPECT_EQ(m_gate.Log(), (Strings{"begin a.rar", "end a.rar"}));
    EXPECT_EQ(ib->GetThread(), nullptr) << "b was never started";
    ia->Release();
    ib->Release(); // still queued: removed and freed
    EXPECT_EQ(m_queue.Waiting(), 0u);
    // A queue that was stopped starts nothing new.
    ldtest::CRecordingNotify late;
    CInstall* il = Game("late.rar", &late);
    EXPECT_EQ(m_queue.Waiting(), 1u) << "a stopped queue keeps a new installer waiting";
    EXPECT_EQ(il->GetThread(), nullptr);
    il->Release();
}

// An installer released while it unpacks belongs to the queue: Shutdown joins its worker (which
// stops at its next check) and frees it, so nothing of it runs after Shutdown has returned.
TEST_F(InstallQueueTest, ShutdownJoinsAnInstallerReleasedWhileItRan) {
    ldtest::CRecordingNotify a;
    CInstall* ia = Game("a.rar", &a);
    ASSERT_TRUE(m_gate.WaitFor("begin a.rar"));
    std::shared_ptr<CWorkerEnd> end = ia->GetThread();
    ia->Release();
    std::atomic<bool> stopping{false};
    std::thread opener([&] {
        while (!stopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_gate.Open("a.rar");
    });
    stopping.store(true);
    m_queue.Shutdown();
    EXPECT_TRUE(end->Ended()) << "Shutdown returned before the released installer's worker ended";
    opener.join();
    EXPECT_TRUE(a.Events().empty()) << "a released installer reports nothing";
}

} // namespace
} // namespace ld
