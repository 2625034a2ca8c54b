// The client core's rules without an engine: the open-game rule over a faked library, task list
// and prompt, and the keep-or-delete rule of an installed game's package over real files.
#include "session/ClientCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "account/AccountState.h"
#include "app/Config.h"
#include "app/Prompt.h"
#include "library/GameRunner.h"
#include "session/ClientSession.h"
#include "support/TempDir.h"
#include "tasks/Task.h"

namespace ld {
namespace {

constexpr int kGame = 1000123;

// Answers as told and counts the questions.
class CScriptedPrompt : public IPrompt {
public:
    bool AskYesNo(const std::string& text, const std::string&, const std::atomic<bool>*) override {
        asked.push_back(text);
        return yes;
    }
    EOnceAnswer AskYesNoOnce(const std::string& key, const std::string& text, const std::string&,
                             const std::atomic<bool>*) override {
        keys.push_back(key);
        asked.push_back(text);
        return onceAnswer;
    }
    void ShowNotice(const std::string&, const std::string&) override {}

    bool yes = true;
    EOnceAnswer onceAnswer = EOnceAnswer::kYes;
    std::vector<std::string> asked;
    std::vector<std::string> keys;
};

class ClientCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dataDir = m_temp / "data/";
        std::filesystem::create_directories(m_dataDir + "Cfg");
        m_config = std::make_unique<CConfig>(m_dataDir);
        m_account = std::make_unique<CAccountState>(*m_config);
        m_session = std::make_unique<CClientSession>(m_dataDir);
    }

    // A core over the facts of the test's fields.
    std::unique_ptr<CClientCore> MakeCore() {
        ClientCoreEnv env;
        env.installed = [this](int) { return m_installed; };
        env.packagePath = [this](int) { return m_package; };
        env.gameName = [](int) { return std::string("demo"); };
        env.runGame = [this](int gid) {
            m_runs.push_back(gid);
            return m_run;
        };
        env.runTool = [](int) { return false; };
        env.admitsSystem = [this](int) { return m_admits; };
        env.runningGames = [] { return std::vector<int>(); };
        env.resetPlayTime = [] {};
        env.removeFile = [this](const std::string& path) {
            m_removed.push_back(path);
            return std::filesystem::remove(path);
        };
        env.hasTask = [this](uint32_t id) { return m_hasTask || std::count(m_created.begin(), m_created.end(), id); };
        env.createTask = [this](ETaskType type, uint32_t id) {
            EXPECT_EQ(type, kTaskGame);
            m_created.push_back(id);
            return true;
        };
        auto core = std::make_unique<CClientCore>(*m_session, std::move(env), *m_config, *m_account);
        core->SetFrontEnd(&m_prompt, nullptr);
        return core;
    }

    ldtest::CTempDir m_temp;
    std::string m_dataDir;
    std::unique_ptr<CConfig> m_config;
    std::unique_ptr<CAccountState> m_account;
    std::unique_ptr<CClientSession> m_session;
    CScriptedPrompt m_prompt;

    bool m_installed = false;
    CRunOutcome m_run;
    bool m_hasTask = false;
    bool m_admits = true;
    std::string m_package;
    std::vector<int> m_runs;
    std::vector<uint32_t> m_created;
    std::vector<std::string> m_removed;
};

// One rule for a link, a tile, another process's request and page script: an installed game is
// started, anything else is downloaded, a game made for other systems only after the question.
TEST_F(ClientCoreTest, OpenGameRule) {
    struct Case {
        const char* name;
        bool installed;
        ERunResult run;
        bool hasTask;
        bool admits;
        EOnceAnswer answer;
        EOpenGame outcome;
        bool started;
        bool created;
        bool asked;
    };
    const Case cases[] = {
        {"installed", true, ERunResult::kStarted, false, true, EOnceAnswer::kYes, EOpenGame::kLaunched, true, false,
         false},
        {"already running", true, ERunResult::kAlreadyRunning, false, true, EOnceAnswer::kYes, EOpenGame::kLaunched,
         true, false, false},
        {"cannot start", true, ERunResult::kUnknownGame, false, false, EOnceAnswer::kYes, EOpenGame::kLaunchFailed,
         true, false, false},
        {"task exists", false, ERunResult::kStarted, true, false, EOnceAnswer::kYes, EOpenGame::kDownloading, false,
         false, false},
        {"new download", false, ERunResult::kStarted, false, true, EOnceAnswer::kNo, EOpenGame::kDownloading, false,
         true, false},
        {"other system, wanted", false, ERunResult::kStarted, false, false, EOnceAnswer::kYes, EOpenGame::kDownloading,
         false, true, true},
        {"other system, declined", false, ERunResult::kStarted, false, false, EOnceAnswer::kNo, EOpenGame::kDeclined,
         false, false, true},
        {"other system, asked already", false, ERunResult::kStarted, false, false, EOnceAnswer::kAlreadyAsking,
         EOpenGame::kAlreadyAsking, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_installed = c.installed;
        m_run = {.result = c.run, .error = c.run == ERunResult::kUnknownGame ? "no program" : ""};
        m_hasTask = c.hasTask;
        m_admits = c.admits;
        m_prompt.onceAnswer = c.answer;
        m_runs.clear();
        m_created.clear();
        m_prompt.asked.clear();
        m_prompt.keys.clear();
        const OpenGameResult result = MakeCore()->OpenGame(kGame);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(!m_runs.empty(), c.started);
        EXPECT_EQ(m_created, c.created ? std::vector<uint32_t>{kGame} : std::vector<uint32_t>{});
        EXPECT_EQ(!m_prompt.asked.empty(), c.asked);
        if (c.asked) {
            EXPECT_EQ(m_prompt.keys, std::vector<std::string>{"open-game " + std::to_string(kGame)});
        }
        if (c.outcome == EOpenGame::kLaunchFailed) {
            EXPECT_EQ(result.error, "no program");
        }
    }
}

// An id a page's script made up names no game: nothing starts and no task is made.
TEST_F(ClientCoreTest, AnIdThatNamesNoGameDoesNothing) {
    m_admits = false;
    for (int id : {0, -5}) {
        EXPECT_EQ(MakeCore()->OpenGame(id).outcome, EOpenGame::kNothing) << id;
    }
    EXPECT_TRUE(m_runs.empty());
    EXPECT_TRUE(m_created.empty());
    EXPECT_TRUE(m_prompt.asked.empty());
}

// The package an installation came from, settled on the core's worker for every front end:
// "1" keeps it, "2" deletes it, anything else asks, and an answer may become the setting.
TEST_F(ClientCoreTest, KeepPackageRule) {
    struct Case {
        const char* setting;
        bool answer;   // the question's answer: keep
        bool remember; // the answer becomes the setting
        bool kept;
        bool asked;
        const char* after; // the setting afterwards
    };
    const Case cases[] = {
        {"1", false, false, true, false, "1"}, {"2", true, false, false, false, "2"},
        {"", true, false, true, true, ""},     {"", false, false, false, true, ""},
        {"0", true, true, true, true, "1"},    {"", false, true, false, true, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("setting \"") + c.setting + "\", keep " + (c.answer ? "yes" : "no"));
        m_package = m_dataDir + "package.zip";
        std::ofstream(m_package) << "bytes";
        m_config->Set("KeepGameArchive", c.setting, false);
        int asked = 0;
        auto core = MakeCore();
        core->SetKeepPackageQuestion([&](const std::string&, const std::atomic<bool>&) {
            ++asked;
            if (c.remember) return c.answer ? EKeepPackage::kKeepAlways : EKeepPackage::kDeleteAlways;
            return c.answer ? EKeepPackage::kKeep : EKeepPackage::kDelete;
        });
        core->Start();
        core->OnGameInstalled(kGame);
        ASSERT_TRUE(core->WaitForPackageJobs(10000));
        core->Stop();
        EXPECT_EQ(std::filesystem::exists(m_package), c.kept);
        EXPECT_EQ(asked > 0, c.asked);
        EXPECT_EQ(m_config->Get("KeepGameArchive"), c.after);
    }
}

// A question still open when the core stops (the program ends) decides nothing: whatever the
// withdrawn question returns, the package stays.
TEST_F(ClientCoreTest, AQuestionWithdrawnAtTheStopKeepsThePackage) {
    m_package = m_dataDir + "package.zip";
    std::ofstream(m_package) << "bytes";
    std::atomic<bool> asking{false};
    auto core = MakeCore();
    core->SetKeepPackageQuestion([&](const std::string&, const std::atomic<bool>& cancel) {
        asking = true;
        asking.notify_all();
        cancel.wait(false);
        return EKeepPackage::kDelete; // what a box closed by the exit answers
    });
    core->Start();
    core->OnGameInstalled(kGame);
    asking.wait(false);
    core->Stop();
    EXPECT_TRUE(std::filesystem::exists(m_package));
    EXPECT_TRUE(m_removed.empty());
}

// Without a question of the front end's the prompt asks; nothing is remembered.
TEST_F(ClientCoreTest, WithoutAQuestionThePromptAsks) {
    m_package = m_dataDir + "package.zip";
    std::ofstream(m_package) << "bytes";
    m_prompt.yes = false;
    auto core = MakeCore();
    core->Start();
    core->OnGameInstalled(kGame);
    ASSERT_TRUE(core->WaitForPackageJobs(10000));
    EXPECT_EQ(m_prompt.asked.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(m_package));
    EXPECT_EQ(m_config->Get("KeepGameArchive"), "");
}

} // namespace
} // namespace ld
