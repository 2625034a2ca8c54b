#include "session/ClientSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/Config.h"
#include "app/Prompt.h"
#include "download/TaskFile.h"
#include "platform/FileUtil.h"
#include "platform/MessageTarget.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "session/TaskControl.h"
#include "support/TempDir.h"
#include "tasks/Task.h"
#include "tasks/TaskManager.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;

// Answers every question with No, as a front end without a user would.
class CNoPrompt : public IPrompt {
public:
    bool AskYesNo(const std::string&, const std::string&, const std::atomic<bool>*) override { return false; }
    void ShowNotice(const std::string&, const std::string&) override {}
};

class CNullWindow : public IMessageTarget {
public:
    void Post(CAppMessage) override {}
};

// The sessions run over the process's own client data folder (the test run's private one), with
// a task file of paused tasks: nothing in it reaches the network, so the tests are about the
// session alone.
class ClientSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dataDir = WithTrailingSlash(ClientDataDir());
        std::filesystem::remove_all(m_dataDir + "Data");
        std::filesystem::remove_all(m_dataDir + "Cfg");
        std::filesystem::create_directories(m_dataDir + "Data");
        CConfig::Instance().Load();
        ASSERT_TRUE(SaveNewTasks(TaskFilePath(), {Paused(11, "first", 400), Paused(12, "second", 0)}));
    }

    TaskRecord Paused(uint32_t id, const std::string& name, int64_t received) {
        TaskRecord record;
        record.id = id;
        record.type = kTaskGame;
        record.status = kStatusPaused;
        record.name = name;
        record.url = "http://127.0.0.1:9/" + std::to_string(id) + ".rar";
        record.path = m_packages / (std::to_string(id) + ".rar");
        record.size = 1000;
        record.received = received;
        return record;
    }

    std::string TaskFilePath() const { return m_dataDir + "Data/NewTasks.dat"; }

    std::vector<TaskRecord> SavedTasks() {
        std::vector<TaskRecord> records;
        std::string error;
        EXPECT_TRUE(LoadNewTasks(TaskFilePath(), &records, &error)) << error;
        return records;
    }

    // One request on the session's control socket, as another process sends it.
    ControlAnswer Ask(const std::string& request) {
        std::string text;
        ControlAnswer answer;
        EXPECT_TRUE(SendControlRequest(TaskSocketPath(m_dataDir), request, &text)) << request;
        EXPECT_TRUE(ParseControlAnswer(text, &answer)) << text;
        return answer;
    }

    std::string m_dataDir;
    ldtest::CTempDir m_packages;
    CNoPrompt m_prompt;
    CNullWindow m_window;
};

TEST_F(ClientSessionTest, OneOwnerPerDataFolder) {
    CClientSession first(m_dataDir);
    ASSERT_EQ(first.Start(&m_prompt, &m_window), ESessionStart::kStarted);
    EXPECT_TRUE(HasMessageTarget(EAppWindow::kMain));

    // The first owner answers on its socket, so the second learns at once that the tasks are taken.
    CClientSession second(m_dataDir);
    const auto before = Clock::now();
    EXPECT_EQ(second.Start(&m_prompt, &m_window), ESessionStart::kOtherOwner);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(second.IsStarted());
    // Neither can the other task verbs take the lock behind the owner's back.
    CInstanceLock verb(TaskLockPath(m_dataDir));
    EXPECT_FALSE(verb.Acquire());

    first.Stop();
    EXPECT_FALSE(HasMessageTarget(EAppWindow::kMain));
    ASSERT_EQ(second.Start(&m_prompt, &m_window), ESessionStart::kStarted);
    EXPECT_EQ(Ask("list").rows.size(), 2u);
}

TEST_F(ClientSessionTest, StopIsIdempotentAndSavesTheTaskFile) {
    {
        CClientSession session(m_dataDir);
        ASSERT_EQ(session.Start(&m_prompt, nullptr), ESessionStart::kStarted);
        // Starting again changes nothing.
        EXPECT_EQ(session.Start(&m_prompt, nullptr), ESessionStart::kStarted);
        EXPECT_TRUE(session.TakeProblems().empty());
        ASSERT_EQ(std::remove(TaskFilePath().c_str()), 0);

        session.Stop();
        EXPECT_FALSE(session.IsStarted());
        std::vector<TaskRecord> saved = SavedTasks();
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[0].id, 11u);
        EXPECT_EQ(saved[0].received, 400);
        EXPECT_EQ(saved[1].status, kStatusPaused);
        EXPECT_FALSE(std::filesystem::exists(TaskSocketPath(m_dataDir)));

        ASSERT_EQ(std::remove(TaskFilePath().c_str()), 0);
        session.Stop();
        EXPECT_FALSE(FileExists(TaskFilePath())) << "a second Stop wrote the task file again";
        // Started again, the destructor stops it.
        ASSERT_TRUE(SaveNewTasks(TaskFilePath(), saved));
        ASSERT_EQ(session.Start(&m_prompt, nullptr), ESessionStart::kStarted);
        ASSERT_EQ(std::remove(TaskFilePath().c_str()), 0);
    }
    EXPECT_EQ(SavedTasks().size(), 2u);
    CInstanceLock verb(TaskLockPath(m_dataDir));
    EXPECT_TRUE(verb.Acquire()) << "the destroyed session kept the lock";
}

TEST_F(ClientSessionTest, ControlSocketAnswersListAndReload) {
    CClientSession session(m_dataDir);
    ASSERT_EQ(session.Start(&m_prompt, &m_window), ESessionStart::kStarted);

    ControlAnswer list = Ask("list");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(list.rows.size(), 2u);
    EXPECT_EQ(list.rows[0].id, 11u);
    EXPECT_EQ(list.rows[0].name, "first");
    EXPECT_EQ(list.rows[0].status, kStatusPaused);
    EXPECT_EQ(list.rows[0].done, 400);
    EXPECT_EQ(list.rows[1].id, 12u);

    ControlAnswer missing = Ask("resume 99");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "no task with id 99");

    // Another process changes the speed setting and asks the owner to reload.
    const uint32_t signedOutLimit = session.Tasks().Limiter().Limit();
    CConfig other(m_dataDir);
    other.Load();
    other.Set("DownSpeed", "True", false);
    ASSERT_TRUE(other.Set("MaxDownSpeed", "40", true));
    EXPECT_EQ(session.Tasks().Limiter().Limit(), signedOutLimit) << "the limit changed before the reload";
    EXPECT_TRUE(TellOwnerToReload(m_dataDir));
    EXPECT_EQ(session.Tasks().Limiter().Limit(), 40u);
    EXPECT_TRUE(session.TakeProblems().empty());
}

TEST_F(ClientSessionTest, RestartedSessionResumesTheTasks) {
    {
        CClientSession session(m_dataDir);
        ASSERT_EQ(session.Start(&m_prompt, nullptr), ESessionStart::kStarted);
        ASSERT_TRUE(Ask("delete 12 keep").ok);
    }
    CClientSession restarted(m_dataDir);
    ASSERT_EQ(restarted.Start(&m_prompt, nullptr), ESessionStart::kStarted);
    ControlAnswer list = Ask("list");
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].id, 11u);
    EXPECT_EQ(list.rows[0].status, kStatusPaused);
    EXPECT_EQ(list.rows[0].done, 400);
    EXPECT_EQ(list.rows[0].total, 1000);
    TaskSnapshot snapshot;
    ASSERT_TRUE(restarted.Tasks().GetTaskSnapshot(11, &snapshot));
    EXPECT_EQ(snapshot.path, m_packages / "11.rar");
    EXPECT_EQ(snapshot.url, "http://127.0.0.1:9/11.rar");
}

// A socket that cannot be served leaves the session running the tasks, and the front end is told.
TEST_F(ClientSessionTest, UnservableSocketIsAProblemNotAFailure) {
    // Too long a path for a Unix-domain socket address.
    const std::string dataDir = m_packages / (std::string(120, 'd') + "/");
    std::filesystem::create_directories(dataDir + "Data");
    CClientSession session(dataDir);
    ASSERT_EQ(session.Start(&m_prompt, nullptr), ESessionStart::kStarted);
    std::vector<std::string> problems = session.TakeProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("cannot serve " + TaskSocketPath(dataDir), 0), 0u) << problems[0];
    EXPECT_TRUE(session.TakeProblems().empty());
    EXPECT_TRUE(session.Tasks().HasTask(11));
}

} // namespace
} // namespace ld
