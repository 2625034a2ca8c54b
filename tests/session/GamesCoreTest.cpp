// The games core over a game library in a temporary folder: reinstallations run by scripted
// installers on an install queue of the test's own (their events, a cancel that never waits for
// the worker, a stop that joins it), the package and info-folder operations on real files, and
// the addresses it builds from service values.
#include "session/GamesCoreImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/Install.h"
#include "install/InstallQueue.h"
#include "library/GameInstallManager.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine may hold a worker for seconds; a wait that is met returns at once.
constexpr auto kWait = 20s;

// An installer whose worker runs the test's script.
class CScriptedInstall final : public CInstall {
public:
    using Script = std::function<void(CScriptedInstall&)>;
    CScriptedInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string package, CInstallEnv env, Script script)
        : CInstall(std::move(notify), id, std::move(package), std::move(env)), m_script(std::move(script)) {}

    using CInstall::Cancelled;
    using CInstall::ReportComplete;
    using CInstall::ReportError;
    using CInstall::ReportProgress;

protected:
    void Work() override { m_script(*this); }

private:
    Script m_script;
};

// A gate a worker waits at until the test opens it.
class CGate {
public:
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false; // guarded by m_lock
};

// The events as the page's window would receive them: posted from any thread.
class CEventLog {
public:
    CReplyPoster Poster() {
        return [this](CAppMessage message) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(Line(message));
            m_changed.notify_all();
        };
    }
    bool WaitFor(const std::string& line) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kWait, [&] { return !m_lines.empty() && m_lines.back() == line; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    static std::string Line(const CAppMessage& m) {
        const char* kind = m.message == kMsgReinstallProgress ? "progress"
                           : m.message == kMsgReinstallDone   ? "done"
                           : m.message == kMsgReinstallFailed ? "failed"
                                                              : "?";
        return std::string(kind) + " " + std::to_string(m.wParam) + " " + std::to_string(m.lParam);
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines; // guarded by m_lock
};

class GamesCore : public ::testing::Test {
protected:
    void SetUp() override {
        CLibraryHooks hooks;
        hooks.gameInfo = [](int) { return GameInfoItem{}; };
        hooks.startFolderScan = [] {};
        hooks.authCode = [] { return std::string(); };
        hooks.service = [](const std::string&) { return std::string(); };
        m_library = std::make_unique<CGameInstallManager>(hooks);
        ASSERT_TRUE(m_library->Load(m_dir / "Games.dat")) << m_library->LastError();
        AddGame(7, m_dir / "xj.rar");
        ldtest::WriteFile(m_dir / "xj.rar", "package");
        AddGame(8, m_dir / "gone.rar");

        SGamesCoreParts parts;
        parts.library = m_library.get();
        parts.service = [this](const std::string& key) {
            if (key == "GamesInfoPath") return m_dir / "GamesInfo/";
            if (key == "url_homepage") return m_homepage;
            if (key == "url_commonunity") return std::string("HTTP://Community.Test:80/bbs/");
            return std::string();
        };
        parts.moveToTrash = [this](const std::string& path) {
            m_trashed.push_back(path);
            return ETrashResult::kTrashed;
        };
        parts.makeInstaller = [this](std::weak_ptr<IInstallNotify> notify, uint32_t gid, const std::string& package) {
            CInstallEnv env;
            env.queue = &m_queue;
            m_packages.push_back(package);
            auto* installer =
                new CScriptedInstall(std::move(notify), static_cast<int>(gid), package, std::move(env), m_script);
            m_queue.Append(installer);
            return static_cast<CInstall*>(installer);
        };
        m_core = std::make_unique<CGamesCore>(parts);
    }
    void TearDown() override {
        m_core.reset();
        m_queue.Shutdown();
        m_library.reset();
        EXPECT_TRUE(CGameInstallManager::WaitForBackgroundWork(5000));
    }

    void AddGame(int gid, const std::string& package) {
        GameItem game;
        game.gid = gid;
        game.type = 0;
        game.gname = "game " + std::to_string(gid);
        game.setupath = package;
        ASSERT_TRUE(m_library->SetGame(game));
    }

    ldtest::CTempDir m_dir;
    std::string m_homepage = "http://portal.test:8080/index/home.html";
    std::vector<std::string> m_trashed, m_packages;
    CScriptedInstall::Script m_script;
    // Declared before the core: the installers the core releases are joined by the queue.
    CInstallQueue m_queue;
    std::unique_ptr<CGameInstallManager> m_library;
    std::unique_ptr<CGamesCore> m_core;
    CEventLog m_events;
};

TEST_F(GamesCore, ReinstallPostsProgressOnceEachAndOneEnd) {
    m_script = [](CScriptedInstall& installer) {
        installer.ReportProgress(400, 100);
        installer.ReportProgress(400, 101); // still 25 %
        installer.ReportProgress(400, 400);
        installer.ReportComplete();
    };
    ASSERT_TRUE(m_core->StartReinstall(7, m_events.Poster()));
    EXPECT_EQ(m_packages, (std::vector<std::string>{m_dir / "xj.rar"}));
    ASSERT_TRUE(m_events.WaitFor("done 7 0"));
    EXPECT_EQ(m_events.Lines(), (std::vector<std::string>{"progress 7 25", "progress 7 100", "done 7 0"}));

    // A finished reinstallation makes room for the next; a failing one ends with its code.
    m_script = [](CScriptedInstall& installer) { installer.ReportError(kInstallErrorArchive); };
    ASSERT_TRUE(m_core->StartReinstall(7, m_events.Poster()));
    ASSERT_TRUE(m_events.WaitFor("failed 7 7"));
}

TEST_F(GamesCore, ReinstallIsRefusedWithoutAPackageOrWhileOneRuns) {
    CGate gate;
    m_script = [&](CScriptedInstall& installer) {
        gate.Wait();
        installer.ReportComplete();
    };
    EXPECT_FALSE(m_core->StartReinstall(8, m_events.Poster()));  // its package is gone
    EXPECT_FALSE(m_core->StartReinstall(99, m_events.Poster())); // no such game
    ASSERT_TRUE(m_core->StartReinstall(7, m_events.Poster()));
    EXPECT_FALSE(m_core->StartReinstall(7, m_events.Poster()));
    EXPECT_EQ(m_packages.size(), 1u);
    gate.Open();
    ASSERT_TRUE(m_events.WaitFor("done 7 0"));
}

TEST_F(GamesCore, CancelNeverWaitsForTheWorkerAndSilencesIt) {
    // The worker does not look at the cancel: only the gate lets it go on. A cancel that waited
    // for it would never return.
    CGate gate, reported;
    m_script = [&](CScriptedInstall& installer) {
        gate.Wait();
        installer.ReportProgress(10, 5);
        installer.ReportComplete();
        reported.Open();
    };
    ASSERT_TRUE(m_core->StartReinstall(7, m_events.Poster()));
    // Let the queue start the worker, so that the cancel meets it running.
    while (m_queue.Waiting() > 0)
        std::this_thread::yield();
    m_core->CancelReinstall(7);
    EXPECT_FALSE(m_core->HasReinstall(7));
    gate.Open();
    reported.Wait();
    // Nothing the worker reported after the cancel reached the page; the queue joins the worker.
    EXPECT_EQ(m_events.Lines(), std::vector<std::string>{});
}

TEST_F(GamesCore, StopEndsAndJoinsARunningReinstall) {
    std::atomic<bool> sawCancel{false};
    m_script = [&](CScriptedInstall& installer) {
        installer.ReportProgress(100, 50);
        while (!installer.Cancelled())
            std::this_thread::yield();
        sawCancel = true;
    };
    ASSERT_TRUE(m_core->StartReinstall(7, m_events.Poster()));
    ASSERT_TRUE(m_events.WaitFor("progress 7 50"));
    m_core->Stop();
    // Joined: the worker has seen the cancel and ended before Stop returned.
    EXPECT_TRUE(sawCancel.load());
    EXPECT_FALSE(m_core->HasReinstall(7));
    EXPECT_EQ(m_events.Lines(), (std::vector<std::string>{"progress 7 50"}));
}

TEST_F(GamesCore, PackageAndInfoFolderOperations) {
    EXPECT_TRUE(m_core->HasPackage(7));
    EXPECT_FALSE(m_core->HasPackage(8));
    EXPECT_FALSE(m_core->HasPackage(99));
    EXPECT_TRUE(m_core->DeletePackage(7));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "xj.rar"));
    EXPECT_FALSE(m_core->HasPackage(7));
    EXPECT_FALSE(m_core->DeletePackage(8));
    EXPECT_EQ(m_core->RemoveGameInfo(7), ETrashResult::kTrashed);
    EXPECT_EQ(m_trashed, (std::vector<std::string>{m_dir / "GamesInfo/7"}));
}

TEST_F(GamesCore, HelpPageIsOnThePortalHostWhateverThePortalsPath) {
    const struct {
        std::string homepage;
        std::string help;
    } cases[] = {
        {"http://portal.test:8080/index/home.html", "http://portal.test:8080/help.html"},
        {"http://portal.test/", "http://portal.test/help.html"},
        {"http://portal.test", "http://portal.test/help.html"},
        {"HTTP://Portal.Test:80?from=client", "http://portal.test/help.html"},
        {"", ""},
        {"portal.test/index.html", ""},
    };
    for (const auto& c : cases) {
        m_homepage = c.homepage;
        EXPECT_EQ(m_core->HelpUrl(), c.help) << c.homepage;
    }
    // The detail page's avatars come from the community host's origin.
    EXPECT_EQ(m_core->CommunityOrigin(), "http://community.test");
}

} // namespace
} // namespace ld
