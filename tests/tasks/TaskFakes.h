#pragma once

// Fakes shared by the download-task tests: the disk fakes, a library without its folder scan,
// settings with an install folder, and polling with a deadline.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/Config.h"
#include "app/ServiceTable.h"
#include "library/GameInstallManager.h"
#include "library/ToolManager.h"
#include "support/DiskFakes.h"
#include "tasks/TaskManager.h"

namespace ldtest {

// Game and tool stores of the test's own over the files the service table names, handed to the
// task manager through its environment. The folder scan is left out: it would add the games it
// finds on the machine while the test checks what installation recorded.
class CTestLibrary {
public:
    CTestLibrary() : m_games(Hooks()) {
        m_games.Load(ld::CServiceTable::Instance().Get("NewGDataPath"));
        m_tools.Load(ld::CServiceTable::Instance().Get("ToolDataPath"));
    }

    ld::CGameInstallManager& Games() { return m_games; }
    ld::CToolManager& Tools() { return m_tools; }

    // Points the environment at these stores.
    void Into(ld::CTaskEnv& env) {
        env.library = &m_games;
        env.tools = &m_tools;
    }

private:
    static ld::CLibraryHooks Hooks() {
        ld::CLibraryHooks hooks;
        hooks.gameInfo = [](int) { return ld::GameInfoItem{}; };
        hooks.startFolderScan = [] {};
        hooks.authCode = [] { return std::string(); };
        hooks.service = [](const std::string& key) { return ld::CServiceTable::Instance().Get(key); };
        return hooks;
    }

    ld::CGameInstallManager m_games;
    ld::CToolManager m_tools;
};

// Settings read from `dataDir` with the install folder set to `setupDir`, not yet saved.
inline std::unique_ptr<ld::CConfig> SettingsWithSetupDir(const std::string& dataDir, const std::string& setupDir) {
    auto config = std::make_unique<ld::CConfig>(dataDir);
    config->Load();
    config->Set("SetupDir", setupDir, false);
    return config;
}

// Polls `done` every 10 ms, running `step` before each wait, until it holds or `timeoutMs` pass.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& step = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (step) step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace ldtest
