#pragma once

// A download task under a manager that starts nothing by itself, with an installer that installs
// nothing: it reports the outcome the test scripts, from a thread of its own. Shared by the task
// tests and the install completion tests.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Config.h"
#include "app/ServiceTable.h"
#include "install/Install.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"
#include "tasks/Task.h"
#include "tasks/TaskFakes.h"
#include "tasks/TaskManager.h"

namespace ld {

// What the fake installer did, shared with the test so that it outlives the installer.
struct CInstallLog {
    std::atomic<int> starts{0};
    std::atomic<bool> reported{false};
    CInstall* installer = nullptr; // owned by the task, which releases it
};

// How the fake installer ends and what it claims to have installed.
struct CInstallScript {
    int errorCode = 0; // 0: report completion
    int archiveResult = 0;
    std::string gameDir;    // with a trailing "/"
    std::string packageDir; // with a trailing "/"
    std::string startup;
    std::string parameters;
    std::string exePath; // when set, the program instead of gameDir + startup (the web-game installer's way)
};

// An installer that installs nothing: its worker reports the scripted outcome, as a real worker
// would, so the task's callbacks run off the caller's thread. It has no install queue: the test
// (or the task, for components) starts it.
class CFakeInstall final : public CInstall {
public:
    CFakeInstall(std::weak_ptr<IInstallNotify> notify, int id, std::string packagePath, CInstallScript script,
                 std::shared_ptr<CInstallLog> log)
        : CInstall(std::move(notify), id, std::move(packagePath), CInstallEnv{}), m_script(std::move(script)),
          m_log(std::move(log)) {
        m_gameDir = m_script.gameDir;
        m_packageDir = m_script.packageDir;
        m_startup = m_script.startup;
        m_parameters = m_script.parameters;
        m_archiveResult.store(m_script.archiveResult);
        m_log->installer = this;
    }

    std::string GetExePath() const override {
        return m_script.exePath.empty() ? CInstall::GetExePath() : m_script.exePath;
    }

    bool Start() override {
        if (m_log->starts.fetch_add(1) > 0) return true;
        return CInstall::Start();
    }

protected:
    void Work() override {
        if (m_script.errorCode == 0)
            ReportComplete();
        else
            ReportError(m_script.errorCode);
        m_log->reported.store(true);
    }

private:
    const CInstallScript m_script;
    const std::shared_ptr<CInstallLog> m_log;
};

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_config = ldtest::SettingsWithSetupDir(m_dir / "client/", m_dir / "setup/");
        m_library = std::make_unique<ldtest::CTestLibrary>();
        SetWindowTarget(kOwnerWindow, &m_ownerWindow);
    }

    void TearDown() override { SetWindowTarget(kOwnerWindow, nullptr); }

    // The window the web-game tests ask from, registered as a front end registers its windows.
    static constexpr int64_t kOwnerWindow = 77;
    class COwnerWindow : public IMessageTarget {
    public:
        explicit COwnerWindow(TaskTest& test) : m_test(test) {}
        void Post(CAppMessage message) override {
            std::lock_guard lock(m_test.m_messageLock);
            m_test.m_posted.push_back({kOwnerWindow, std::move(message)});
        }

    private:
        TaskTest& m_test;
    };

    // A manager whose tasks install with the scripted fake installer. Nothing is started.
    void MakeManager(IMonoClock* clock) {
        CTaskEnv env = CTaskEnv::System();
        env.clock = clock;
        env.config = m_config.get();
        m_library->Into(env);
        const std::string data = m_dir / "client/";
        env.service = [data](const std::string& key) { return CServiceTable::Defaults(data)[key]; };
        env.dataDir = data;
        env.prompt = &m_prompt;
        env.volumes.reset();
        env.runScheduler = m_runScheduler;
        env.makeInstaller = [this](CTask& task, const TaskSnapshot& snapshot) -> CInstall* {
            if (m_makeInstaller) return m_makeInstaller(task, snapshot);
            return new CFakeInstall(task.weak_from_this(), static_cast<int>(snapshot.id), snapshot.path, m_script,
                                    m_log);
        };
        env.isCompInstalled = [this](uint32_t) { return m_compInstalled.load(); };
        env.missingComps = [](const std::string&) { return std::vector<uint32_t>{}; };
        env.speedAllowanceKbps = [] { return int64_t{0}; };
        env.catalogueName = [this](uint32_t) { return m_catalogueName; };
        env.recycle = [](const std::string&) {};
        m_manager = std::make_unique<CTaskManager>(std::move(env));
        m_manager->SetTaskObserver([this](const CAppMessage& message) {
            std::lock_guard lock(m_messageLock);
            m_messages.push_back(message);
        });
    }

    std::shared_ptr<CTask> MakeTask(const TaskRecord& record) {
        auto task = std::make_shared<CTask>(*m_manager, record.id, record.type, 77);
        task->FromRecord(record);
        return task;
    }

    // Runs the task's installation with the fake installer and waits for its report.
    void Install(CTask& task) {
        ASSERT_TRUE(task.StartInstall());
        // Until the installer runs nothing can move the task on. A component's installer is
        // started by the task itself and may have reported already.
        if (m_log->starts.load() == 0) {
            EXPECT_EQ(task.Status(), kStatusInstalling);
        }
        // The game and tool installers are started by the install queue, which the fake does not
        // join, so the test starts it when the task has not (Start acts once).
        if (!ldtest::WaitUntil([&] { return m_log->starts.load() > 0; }, 200)) {
            ASSERT_NE(m_log->installer, nullptr) << "the task made no installer";
            m_log->installer->Start();
        }
        ASSERT_TRUE(ldtest::WaitUntil([&] { return m_log->reported.load(); }, 10000));
    }

    bool SawMessage(uint32_t message, int64_t wParam, int64_t lParam) {
        std::lock_guard lock(m_messageLock);
        for (const CAppMessage& m : m_messages)
            if (m.message == message && m.wParam == wParam && m.lParam == lParam) return true;
        return false;
    }

    ldtest::CTempDir m_dir;
    ldtest::CFakeClock m_clock;
    std::unique_ptr<CConfig> m_config;
    // Made before any manager and destroyed after it: the manager records into it.
    std::unique_ptr<ldtest::CTestLibrary> m_library;
    ldtest::CFakePrompt m_prompt; // answers No
    CInstallScript m_script;
    std::shared_ptr<CInstallLog> m_log = std::make_shared<CInstallLog>();
    std::atomic<bool> m_compInstalled{false};
    std::string m_catalogueName;
    // Set before MakeManager: whether the manager runs its own scheduler thread, and an installer
    // maker that replaces the scripted fake.
    bool m_runScheduler = true;
    std::function<CInstall*(CTask& task, const TaskSnapshot& snapshot)> m_makeInstaller;
    std::unique_ptr<CTaskManager> m_manager;
    std::mutex m_messageLock;
    std::vector<CAppMessage> m_messages;                   // guarded by m_messageLock
    std::vector<std::pair<int64_t, CAppMessage>> m_posted; // guarded by m_messageLock
    COwnerWindow m_ownerWindow{*this};
};

} // namespace ld
