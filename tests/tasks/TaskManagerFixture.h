#pragma once

// The task manager against the real local platform: a client data folder whose service table
// points at the platform, settings with an install folder of the test's own, and a manager whose
// messages the test sees. Shared by the task manager tests and the task file tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Config.h"
#include "app/ServiceTable.h"
#include "download/DiskCheck.h"
#include "download/TaskFile.h"
#include "support/TempDir.h"
#include "tasks/TaskFakes.h"
#include "tasks/TaskManager.h"
#include "tools/PlatformFixture.h"

namespace ld {

inline int StatusOf(CTaskManager& manager, uint32_t id) {
    std::map<uint32_t, int> states;
    manager.GetTaskStates(states);
    auto it = states.find(id);
    return it == states.end() ? -1 : it->second;
}

inline TaskInfo InfoOf(CTaskManager& manager, uint32_t id) {
    TaskInfo info;
    info.status = -1;
    manager.GetTaskInfo(id, &info);
    return info;
}

// Whether this process holds a descriptor of a file whose path begins with `prefix` (a package
// and its side files): a task whose store is released holds none, so nothing it downloads can
// reach the disk any more.
inline bool HoldsFileOf(const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        char target[4096];
        const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) return true;
    }
    return false;
}

inline std::string Describe(CTaskManager& manager, uint32_t id) {
    TaskInfo info = InfoOf(manager, id);
    return "task " + std::to_string(id) + " status " + std::to_string(info.status) + " kind " +
           std::to_string(info.errorKind) + " done " + std::to_string(info.done) + "/" + std::to_string(info.total);
}

class TaskManagerTest : public LdplatformTest {
protected:
    void SetUp() override {
        Start();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(ClientDir() + "Cfg");
        ldtest::WriteFile(ClientDir() + "Cfg/GConfig.cfg", ldtest::ReadFile(StateDir() + "GConfig.cfg"));
        m_table = std::make_shared<CServiceTable>(ClientDir());
        ASSERT_TRUE(m_table->FromFile()) << "the platform wrote no service table";
        m_config = ldtest::SettingsWithSetupDir(ClientDir(), SetupDir());
        m_config->Set("AutoSetup", "False", false); // downloaded packages wait for the test
        // A client that ran before has its data folder; the first start is a case of its own.
        std::filesystem::create_directories(ClientDir() + "Data");
        m_library = std::make_unique<ldtest::CTestLibrary>();
    }

    std::string SetupDir() const { return m_dir / "setup/"; }
    std::string Service(const std::string& key) { return m_table->Get(key); }
    std::string TaskFilePath() { return Service("NewTasksPath"); }

    CTaskEnv Env(IMonoClock* clock) {
        CTaskEnv env = CTaskEnv::System();
        env.clock = clock;
        env.config = m_config.get();
        m_library->Into(env);
        auto table = m_table;
        auto overrides = m_overrides;
        env.service = [table, overrides](const std::string& key) {
            auto it = overrides.find(key);
            return it != overrides.end() ? it->second : table->Get(key);
        };
        env.dataDir = ClientDir();
        env.prompt = &m_prompt;
        env.volumes =
            std::make_shared<ldtest::CFakeVolumes>(std::vector<VolumeInfo>{ldtest::RoomyVolume()}, SetupDir());
        env.speedAllowanceKbps = [this] { return m_allowance.load(); };
        env.catalogueName = [](uint32_t) { return std::string(); };
        env.recycle = [](const std::string& folder) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        };
        env.runScheduler = m_runScheduler;
        return env;
    }

    // A manager whose messages the test sees. Unless the test set m_runScheduler to false,
    // CreateTask starts its scheduler thread, which ticks every 500 ms of real time; tests that
    // tick themselves (TickUntil) see each tick's effect at once and move a fake clock between
    // ticks.
    std::unique_ptr<CTaskManager> ObservedManager(IMonoClock* clock) {
        auto manager = std::make_unique<CTaskManager>(Env(clock));
        Observe(*manager);
        return manager;
    }

    // Ticks `manager` (whose scheduler thread the test does not run) every 10 ms until `done`
    // holds or `timeoutMs` of real time pass.
    static bool TickUntil(CTaskManager& manager, const std::function<bool()>& done, int timeoutMs) {
        return ldtest::WaitUntil(done, timeoutMs, [&] { manager.Tick(); });
    }

    static void Ticks(CTaskManager& manager, int count) {
        for (int i = 0; i < count; ++i)
            manager.Tick();
    }

    void Observe(CTaskManager& manager) {
        manager.SetTaskObserver([this](const CAppMessage& message) {
            std::lock_guard lock(m_messageLock);
            m_messages.push_back(message);
        });
    }

    bool SawMessage(uint32_t message, int64_t wParam, int64_t lParam) {
        std::lock_guard lock(m_messageLock);
        for (const CAppMessage& m : m_messages)
            if (m.message == message && m.wParam == wParam && m.lParam == lParam) return true;
        return false;
    }

    std::vector<uint32_t> IdsInTaskFile() {
        std::vector<TaskRecord> records;
        std::string error;
        LoadNewTasks(TaskFilePath(), &records, &error);
        std::vector<uint32_t> ids;
        for (const TaskRecord& record : records)
            ids.push_back(record.id);
        return ids;
    }

    // The bytes of a finished package, wherever the store left them.
    static std::string PackageBytes(const std::string& path) {
        if (std::filesystem::exists(path)) return ldtest::ReadFile(path);
        if (std::filesystem::exists(path + ".ld")) return ldtest::ReadFile(path + ".ld");
        return {};
    }

    std::shared_ptr<CServiceTable> m_table;
    std::map<std::string, std::string> m_overrides;
    std::unique_ptr<CConfig> m_config;
    // Made before any manager and destroyed after it: the manager records into it.
    std::unique_ptr<ldtest::CTestLibrary> m_library;
    ldtest::CFakePrompt m_prompt; // answers No
    std::atomic<int64_t> m_allowance{0};
    bool m_runScheduler = true; // false: the test ticks the managers it makes
    std::mutex m_messageLock;
    std::vector<CAppMessage> m_messages; // guarded by m_messageLock
};

} // namespace ld
