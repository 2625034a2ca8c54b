// A client core for window tests: no engine behind it. It records what a window asked for and
// answers with what the test set, so that a window test needs no engine singleton.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account/AccountState.h"
#include "account/TipsService.h"
#include "app/Config.h"
#include "app/ServiceTable.h"
#include "library/BaseManager.h"
#include "session/ClientCore.h"
#include "tasks/TaskListSnapshot.h"
#include "ui/games/FakeGamesCore.h"

namespace ld::test {

class CFakeClientCore : public IClientCore, public ITaskCore, public INoticeCore {
public:
    // The account part is the real one over the test's own account state; the service table is
    // the built-in one of `dataDir`.
    CFakeClientCore(CConfig& config, CAccountState& account, const std::string& dataDir)
        : services(CServiceTable::Defaults(dataDir)), m_config(config), m_account(account) {}

    // IClientCore
    ITaskCore& Tasks() override { return *this; }
    IAccountCore& Account() override { return m_account; }
    INoticeCore& Notices() override { return *this; }
    IGamesCore& Games() override { return games; }
    bool IsStarted() const override { return started; }
    CConfig& Settings() override { return m_config; }
    std::string ServiceUrl(const std::string& key) override {
        const auto it = services.find(key);
        return it == services.end() ? std::string() : it->second;
    }

    // ITaskCore
    OpenGameResult OpenGame(int gameId) override {
        openedGames.push_back(gameId);
        return openResult;
    }
    OpenGameResult OpenTool(int toolId) override {
        openedTools.push_back(toolId);
        return openResult;
    }
    std::vector<uint32_t> AddComponents(const std::vector<uint32_t>& ids) override {
        components.insert(components.end(), ids.begin(), ids.end());
        return ids;
    }
    void PauseAll(bool pause) override { pauseAll.push_back(pause); }
    bool ToggleTask(uint32_t) override { return false; }
    bool MarkForInstall(uint32_t) override { return false; }
    bool RemoveTaskAndFiles(uint32_t) override { return false; }
    std::shared_ptr<const CTaskListSnapshot> Snapshot() override { return snapshot; }
    bool AnyInstalling() override { return installing; }
    bool SettlingPackages() override { return settlingPackages; }
    void ApplySpeedLimit() override { ++speedLimitApplied; }
    std::vector<std::string> RunningGameNames() override { return runningGames; }
    std::string GameName(int gameId) override { return std::to_string(gameId); }
    void HideRunningGames(bool hide) override { hiddenGames.push_back(hide); }
    std::string ComponentName(uint32_t) override { return {}; }
    std::optional<InstallRecord> FindInstallRecord(ETaskType, uint32_t) override { return std::nullopt; }
    std::vector<CStoreNotice> TakeLibraryNotices() override { return {}; }

    // INoticeCore
    void RefreshLevel() override { ++levelRefreshes; }
    void SetWindowVisible(bool visible) override { windowVisible = visible; }
    CTipsService& Tips() override { return tips; } // never started: no notices in a window test

    // What the test sets.
    CFakeGamesCore games;
    std::map<std::string, std::string> services;
    bool started = false;
    OpenGameResult openResult;
    std::shared_ptr<const CTaskListSnapshot> snapshot;
    bool installing = false;
    bool settlingPackages = false;
    std::vector<std::string> runningGames;

    // What the window asked.
    std::vector<int> openedGames;
    std::vector<int> openedTools;
    std::vector<uint32_t> components;
    std::vector<bool> pauseAll;
    std::vector<bool> hiddenGames;
    int speedLimitApplied = 0;
    int levelRefreshes = 0;
    bool windowVisible = false;
    CTipsService tips;

private:
    CConfig& m_config;
    CAccountCore m_account;
};

} // namespace ld::test
