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

namespace ldtest {

// Gives the test fresh game and tool stores. The folder scan is left out: it would add the games
// it finds on the machine while the test checks what installation recorded.
inline void ResetLibraryForTest() {
    ld::CLibraryHooks hooks;
    hooks.gameInfo = [](int) { return ld::GameInfoItem{}; };
    hooks.startFolderScan = [] {};
    hooks.authCode = [] { return std::string(); };
    hooks.service = [](const std::string& key) { return ld::CServiceTable::Instance().Get(key); };
    ld::CGameInstallManager::ResetForTest(hooks);
    ld::CToolManager::ResetForTest();
}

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
