// The rules of one download task that need no platform: the status texts, the state setter, the
// outcome of verification, what install completion records in the library and the tool and
// web-game stores, and the notices of install errors. The few cases that need a download fetch a
// small package from a loopback test server.
#include "download/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "app/Prompt.h"
#include "app/ServiceTable.h"
#include "download/DiskCheck.h"
#include "download/TaskManager.h"
#include "download/Thread.h"
#include "library/GameInstallManager.h"
#include "library/ToolManager.h"
#include "support/FakeClock.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"

namespace ld {
namespace {

// Collects the notices and answers every question with No.
class CNoticePrompt : public IPrompt {
public:
    // AskYesNo ignores the texts and the stop flag and always returns false, so any question a
    // task asks during these tests is answered No.
    bool AskYesNo(const std::string&, const std::string&, const std::atomic<bool>*) override { return false; }
    // The task may report from the fake installer's detached thread, so each append takes m_lock.
    // The title is dropped, and only the text is kept for the tests to compare.
    void ShowNotice(const std::string& text, const std::string&) override {
        std::lock_guard lock(m_lock);
        m_notices.push_back(text);
    }
    // Returns a copy taken under the lock. A test can then count notices before an install and
    // compare the count afterwards without racing the reporting thread.
    std::vector<std::string> Notices() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_notices; // guarded by m_lock
};

// What the fake installer did, shared with the test so that it outlives the installer.
struct CInstallLog {
    // Counts calls to Start. Only the first call reports; Install reads this count to decide
    // whether it must start the installer itself.
    std::atomic<int> starts{0};
    // Set after the task's callback has returned. Install waits on it, so once it is true the task
    // has handled the completion or the error.
    std::atomic<bool> reported{false};
    // Set by the CFakeInstall constructor. Install uses it only to call Start when the task made
    // an installer but never started it.
    CInstall* installer = nullptr; // owned by the task, which releases it
};

// How the fake installer ends and what it claims to have installed.
struct CInstallScript {
    // Any other value makes Start call OnInstallError with this code instead of OnInstallComplete.
    int errorCode = 0; // 0: report completion
    // Copied into the installer's m_archiveResult. The install-error test expects it back in the
    // snapshot's installerResult for code 7.
    int archiveResult = 0;
    std::string gameDir;    // with a trailing "/"
    std::string packageDir; // with a trailing "/"
    std::string startup;
    std::string parameters;
    std::string exePath; // when set, the program instead of gameDir + startup (the web-game installer's way)
};

// An installer that installs nothing: its Start reports the scripted outcome from a thread of its
// own, as a real worker would, so the task's callbacks run off the caller's thread.
class CFakeInstall final : public CInstall {
public:
    // Copies the scripted folders, startup and parameters into the base fields that completion
    // reads back. It then records itself in the log so Install can reach it.
    CFakeInstall(IInstallNotify* notify, int id, std::string packagePath, CInstallScript script,
                 std::shared_ptr<CInstallLog> log)
        : CInstall(notify, id, std::move(packagePath), CInstallEnv{}), m_script(std::move(script)),
          m_log(std::move(log)) {
        m_gameDir = m_script.gameDir;
        m_packageDir = m_script.packageDir;
        m_startup = m_script.startup;
        m_parameters = m_script.parameters;
        m_archiveResult.store(m_script.archiveResult);
        m_log->installer = this;
    }

    // Falls back to the base class's path when exePath is empty. The web-game case sets exePath to
    // the downloaded page, so completion records that page as the program.
    std::string GetExePath() const override {
        return m_script.exePath.empty() ? CInstall::GetExePath() : m_script.exePath;
    }

    bool Start() override {
        // fetch_add returns the previous count, so only the first caller gets past this line. A
        // second Start, from the install queue or from Install's fallback, returns true without
        // reporting twice.
        if (m_log->starts.fetch_add(1) > 0) return true;
        // The lambda copies the log pointer. It can therefore still set reported after the test
        // has moved m_log to a fresh log for its next case.
        std::thread([this, log = m_log, code = m_script.errorCode] {
            if (code == 0)
                m_notify->OnInstallComplete();
            else
                m_notify->OnInstallError(code);
            log->reported.store(true);
        }).detach();
        return true;
    }

protected:
    // Work is empty: the outcome comes only from the thread that Start spawns.
    void Work() override {}

private:
    const CInstallScript m_script;
    const std::shared_ptr<CInstallLog> m_log;
};

// Checks done before each sleep, so a condition that already holds returns true at once without
// calling step. Otherwise it runs step, sleeps 20 ms and tries again. It returns false once the
// deadline has passed; a 200 ms limit allows about ten polls.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& step = {}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (step) step();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class TaskTest : public ::testing::Test {
protected:
    // The config lives under the temp folder's client/, with SetupDir at setup/, and it is set
    // without saving. The library hooks give empty game info, no folder scan and an empty auth
    // code. Both stores are reset, so records from an earlier test never match.
    void SetUp() override {
        m_config = std::make_unique<CConfig>(m_dir / "client/");
        m_config->Load();
        m_config->Set("SetupDir", m_dir / "setup/", false);
        CLibraryHooks hooks;
        hooks.gameInfo = [](int) { return GameInfoItem{}; };
        hooks.startFolderScan = [] {};
        hooks.authCode = [] { return std::string(); };
        hooks.service = [](const std::string& key) { return CServiceTable::Instance().Get(key); };
        CGameInstallManager::ResetForTest(hooks);
        CToolManager::ResetForTest();
    }

    // A manager whose tasks install with the scripted fake installer. Nothing is started.
    void MakeManager(IMonoClock* clock) {
        // Starts from the system environment, then replaces each hook a test must control or
        // observe.
        CTaskEnv env = CTaskEnv::System();
        env.clock = clock;
        env.config = m_config.get();
        const std::string data = m_dir / "client/";
        env.service = [data](const std::string& key) { return CServiceTable::Defaults(data)[key]; };
        env.dataDir = data;
        env.prompt = &m_prompt;
        env.volumes.reset();
        // Every installer the task asks for is a CFakeInstall built from the current m_script and
        // m_log. A test therefore sets both before it creates the task it installs.
        env.makeInstaller = [this](CTask& task, const TaskSnapshot& snapshot) -> CInstall* {
            return new CFakeInstall(&task, static_cast<int>(snapshot.id), snapshot.path, m_script, m_log);
        };
        // Answers every component id with m_compInstalled, which the component test toggles
        // between its cases.
        env.isCompInstalled = [this](uint32_t) { return m_compInstalled.load(); };
        env.missingComps = [](const std::string&) { return std::vector<uint32_t>{}; };
        env.speedAllowanceKbps = [] { return int64_t{0}; };
        // Returns m_catalogueName for every id. The game-completion test uses it as the second
        // choice for a game's name.
        env.catalogueName = [this](uint32_t) { return m_catalogueName; };
        // Records each window and message pair under m_messageLock. The web-game test searches
        // m_posted for the message sent to the asking window.
        env.postToWindow = [this](int64_t window, const CAppMessage& message) {
            std::lock_guard lock(m_messageLock);
            m_posted.push_back({window, message});
        };
        env.recycle = [](const std::string&) {};
        m_manager = std::make_unique<CTaskManager>(std::move(env));
        // Collects every message the manager's tasks report; SawMessage searches this list.
        m_manager->SetTaskObserver([this](const CAppMessage& message) {
            std::lock_guard lock(m_messageLock);
            m_messages.push_back(message);
        });
    }

    std::shared_ptr<CTask> MakeTask(const TaskRecord& record) {
        // Passes 77 as the task's window. The web-game test expects its notice to be posted to
        // window 77. FromRecord then restores the stored fields over the constructed defaults.
        auto task = std::make_shared<CTask>(*m_manager, record.id, record.type, 77);
        task->FromRecord(record);
        return task;
    }

    // Runs the task's installation with the fake installer and waits for its report.
    void Install(CTask& task) {
        // StartInstall must accept the task. The status reads installing at once, before the
        // fake's thread can report.
        ASSERT_TRUE(task.StartInstall());
        EXPECT_EQ(task.Status(), kStatusInstalling);
        // The game and tool installers are started by the install queue, which the fake does not
        // join, so the test starts it when the task has not (Start acts once).
        if (!WaitUntil([&] { return m_log->starts.load() > 0; }, 200)) {
            // A null installer means makeInstaller was never called. The assert stops the test
            // here instead of letting it dereference null.
            ASSERT_NE(m_log->installer, nullptr) << "the task made no installer";
            m_log->installer->Start();
        }
        // Allows up to 10 s for the scripted report to arrive from the fake's thread.
        ASSERT_TRUE(WaitUntil([&] { return m_log->reported.load(); }, 10000));
    }

    // Matches all three fields, so a message with the right id but another type does not count.
    // For example, (kMsgInstallRecorded, 101, kTaskComp) does not match a search for kTaskGame.
    bool SawMessage(uint32_t message, int64_t wParam, int64_t lParam) {
        std::lock_guard lock(m_messageLock);
        for (const CAppMessage& m : m_messages)
            if (m.message == message && m.wParam == wParam && m.lParam == lParam) return true;
        return false;
    }

    ldtest::CTempDir m_dir;
    ldtest::CFakeClock m_clock;
    std::unique_ptr<CConfig> m_config;
    CNoticePrompt m_prompt;
    CInstallScript m_script;
    // Tests replace this pointer for each case. A fake installer that is still running keeps its
    // own log alive through its copy.
    std::shared_ptr<CInstallLog> m_log = std::make_shared<CInstallLog>();
    std::atomic<bool> m_compInstalled{false};
    std::string m_catalogueName;
    std::unique_ptr<CTaskManager> m_manager;
    std::mutex m_messageLock;
    std::vector<CAppMessage> m_messages;                   // guarded by m_messageLock
    std::vector<std::pair<int64_t, CAppMessage>> m_posted; // guarded by m_messageLock
};

// The kind changes the text only for status 0 and status 4. For kind 7, result 12 or 13 gives one
// text, 19 gives another, and any other result gives the extraction text. Kinds 0, 5, 6, 10 and 12
// share one fallback text. For other kinds the result is ignored, so (4, 1, 13) reads like (4, 1,
// 0).
TEST(TaskStatusText, EveryStatusAndErrorKind) {
    struct Case {
        int status, kind, result;
        const char* text;
    } cases[] = {
        {0, 1, 0, "获取信息中..."},
        {0, 2, 0, "获取大小中..."},
        {0, 4, 0, "创建文件中..."},
        {0, 0, 0, "初始化"},
        {0, 3, 0, "初始化"},
        {1, 0, 0, "等待下载"},
        {2, 0, 0, "正在下载"},
        {3, 0, 0, "下载暂停"},
        {5, 0, 0, "下载完成"},
        {6, 0, 0, "正在安装"},
        {8, 0, 0, "等待安装"},
        {10, 0, 0, "校验中"},
        {4, 1, 0, "获取下载地址失败"},
        {4, 2, 0, "获取文件大小失败"},
        {4, 3, 0, "创建目录失败"},
        {4, 4, 0, "创建文件失败"},
        {4, 5, 0, "下载出错"},
        {4, 6, 0, "下载出错"},
        {4, 7, 12, "安装包损坏"},
        {4, 7, 13, "安装包损坏"},
        {4, 7, 19, "无法写入游戏数据"},
        {4, 7, 0, "解压出错"},
        {4, 7, 14, "解压出错"},
        {4, 8, 0, "磁盘空间不足"},
        {4, 9, 0, "分区不支持4G以上文件"},
        {4, 11, 0, "安装失败"},
        {4, 10, 0, "下载出错"},
        {4, 0, 0, "下载出错"},
        {4, 12, 13, "下载出错"},
        {4, 1, 13, "获取下载地址失败"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TaskStatusText(c.status, c.kind, c.result), c.text)
            << "status " << c.status << " kind " << c.kind << " result " << c.result;
}

// The four type names map both ways. Out-of-range types such as 4 and -1 give "?". Unknown names
// give -1, including the near match "games" and the empty string.
TEST(TaskTypeNames, RoundTripAndRejectUnknown) {
    struct Case {
        int type;
        const char* name;
    } cases[] = {{kTaskGame, "game"}, {kTaskComp, "comp"}, {kTaskTool, "tool"}, {kTaskWebGame, "web"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(TaskTypeName(c.type), c.name);
        EXPECT_EQ(TaskTypeFromName(c.name), c.type);
    }
    EXPECT_STREQ(TaskTypeName(4), "?");
    EXPECT_STREQ(TaskTypeName(-1), "?");
    EXPECT_EQ(TaskTypeFromName("games"), -1);
    EXPECT_EQ(TaskTypeFromName(""), -1);
}

// Only a component task copies its id into secondId (101 becomes 101). Game and web-game tasks
// start with 0, and every type starts in kStatusInit.
TEST_F(TaskTest, ConstructionTakesTheComponentIdAsSecondId) {
    MakeManager(&m_clock);
    struct Case {
        int type;
        uint32_t secondId;
    } cases[] = {{kTaskGame, 0}, {kTaskComp, 101}, {kTaskWebGame, 0}};
    for (const Case& c : cases) {
        CTask task(*m_manager, 101, c.type, 5);
        TaskSnapshot snapshot = task.Snapshot();
        EXPECT_EQ(snapshot.secondId, c.secondId) << "type " << c.type;
        EXPECT_EQ(snapshot.type, c.type);
        EXPECT_EQ(task.Status(), kStatusInit);
    }
}

// ErrorTime is stamped from the manager's fake clock. Setting the same (status, kind) again after
// 5000 ms keeps the first stamp, while a new kind stamps a later time. Leaving the failed status
// afterwards changes nothing.
TEST_F(TaskTest, StateSetterStampsTheErrorTimeOnlyOnAChange) {
    MakeManager(&m_clock);
    CTask task(*m_manager, 1001, kTaskGame, 0);
    task.SetState(kStatusFailed, kErrorInfos);
    const int64_t first = task.ErrorTime();
    EXPECT_NE(first, 0);
    m_clock.AdvanceMs(5000);
    task.SetState(kStatusFailed, kErrorInfos); // the same state: nothing changes
    EXPECT_EQ(task.ErrorTime(), first);
    task.SetState(kStatusFailed, kErrorSize); // another kind: a new failure
    EXPECT_GT(task.ErrorTime(), first);
    EXPECT_EQ(task.ErrorKind(), kErrorSize);
    const int64_t second = task.ErrorTime();
    m_clock.AdvanceMs(5000);
    task.SetState(kStatusWaiting, 0);
    EXPECT_EQ(task.ErrorTime(), second) << "leaving status 4 keeps the last error time";
}

TEST_F(TaskTest, PauseActsOnlyOnWaitingAndDownloadingTasks) {
    MakeManager(&m_clock);
    // Only waiting and downloading tasks become paused, and pausing clears their error kind. Every
    // other listed status is left as it was, along with its kind.
    for (int status : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}) {
        TaskRecord record;
        record.id = 1001;
        record.status = status;
        // Only the failed task gets a nonzero kind, so the check below shows that an ignored Pause
        // keeps it.
        record.errorKind = status == kStatusFailed ? kErrorSize : 0;
        auto task = MakeTask(record);
        task->Pause();
        const int expected = status == kStatusWaiting || status == kStatusDownloading ? kStatusPaused : status;
        EXPECT_EQ(task->Status(), expected) << "from status " << status;
        EXPECT_EQ(task->ErrorKind(), expected == kStatusPaused ? 0 : record.errorKind) << "from status " << status;
    }
}

TEST_F(TaskTest, RecordRoundTripKeepsEveryStoredField) {
    MakeManager(&m_clock);
    TaskRecord record;
    record.id = 3001;
    record.type = kTaskTool;
    record.status = kStatusPaused;
    record.name = "竹林邮差存档助手";
    record.url = "http://127.0.0.1:1/t/tool3001.rar";
    record.path = m_dir / "setup/Tools/3001/tool3001.rar";
    // Setting the first and last digest bytes makes the comparison cover both ends of the digest.
    record.digest[0] = 0xab;
    record.digest[15] = 0x01;
    record.received = 4096;
    record.size = 123456;
    record.secondId = 1001;
    record.launcher = "savekeeper.sh";
    record.runParams = "--backup";
    record.inGameFolder = true;
    auto task = MakeTask(record);
    TaskRecord back = task->ToRecord();
    EXPECT_EQ(back.id, record.id);
    EXPECT_EQ(back.type, record.type);
    EXPECT_EQ(back.status, record.status);
    EXPECT_EQ(back.name, record.name);
    EXPECT_EQ(back.url, record.url);
    EXPECT_EQ(back.path, record.path);
    EXPECT_EQ(back.digest, record.digest);
    EXPECT_EQ(back.received, record.received);
    EXPECT_EQ(back.size, record.size);
    EXPECT_EQ(back.launcher, record.launcher);
    EXPECT_EQ(back.runParams, record.runParams);
    EXPECT_EQ(back.inGameFolder, record.inGameFolder);
    // secondId is read through Snapshot, since it is not among the record fields compared above.
    EXPECT_EQ(task->Snapshot().secondId, 1001u) << "a restored tool keeps its second id";
}

// Downloads a small package from a loopback server through the task alone (no manager tick) and
// returns the status the task settles in after verification.
class TaskDownloadTest : public TaskTest {
protected:
    int DownloadAndVerify(const TaskRecord& base, const std::string& body) {
        TaskRecord record = base;
        // m_row is incremented after the name is built but before the path is. The first call for
        // id 2001 therefore serves "/pkg/2001-0.rar" and stores it at "setup/row1/2001.rar".
        // Repeated ids, such as 1001 three times, never share a file or a folder.
        const std::string name = "/pkg/" + std::to_string(record.id) + "-" + std::to_string(m_row++) + ".rar";
        m_server.AddFile(name, body);
        record.url = m_server.Url(name);
        record.path = m_dir / ("setup/row" + std::to_string(m_row) + "/" + std::to_string(record.id) + ".rar");
        std::filesystem::create_directories(m_dir / ("setup/row" + std::to_string(m_row)));
        // The exact body length is passed as the size, so the store is created for exactly the
        // bytes served.
        record.size = static_cast<int64_t>(body.size());
        record.status = kStatusWaiting;
        auto task = MakeTask(record);
        // TryStart moves a waiting task to downloading before it returns, which the next line
        // relies on.
        task->TryStart();
        EXPECT_EQ(task->Status(), kStatusDownloading);
        // Update is pumped between polls in place of the manager's tick. The result of WaitUntil
        // is ignored, so a 20 s timeout shows up as the downloading status in the caller's check.
        WaitUntil([&] { return task->Status() != kStatusDownloading && task->Status() != kStatusVerifying; }, 20000,
                  [&] { task->Update(); });
        int status = task->Status();
        m_lastPath = record.path;
        // The caller still reads the verified package at m_lastPath after this call.
        task->StopAndClean(true);
        return status;
    }

    ldtest::CFaultServer m_server;
    int m_row = 0;
    std::string m_lastPath;
};

TEST_F(TaskDownloadTest, VerifiedPackageWaitsForInstallOnlyWhereAutoSetupApplies) {
    // Uses the real clock, because the download runs against a real loopback server.
    MakeManager(&SystemMonoClock());
    const std::string body(70000, 'k');
    struct Case {
        int type;
        uint32_t id;
        const char* autoSetup;
        int expected;
    } cases[] = {
        {kTaskWebGame, 2001, "", kStatusWaitInstall}, // web games never wait for the user
        {kTaskWebGame, 2002, "False", kStatusWaitInstall},
        {kTaskGame, 1001, "True", kStatusWaitInstall},
        {kTaskGame, 999999, "True", kStatusWaitInstall},
        {kTaskGame, 1000000, "True", kStatusDownloaded}, // ids from 1000000 on wait for the user
        {kTaskGame, 1500000, "True", kStatusDownloaded},
        {kTaskGame, 1001, "true", kStatusDownloaded}, // AutoSetup compares exactly
        {kTaskGame, 1001, "", kStatusDownloaded},
        {kTaskTool, 3001, "True", kStatusWaitInstall},
    };
    for (const Case& c : cases) {
        // AutoSetup is set without saving before each case. Each DownloadAndVerify call then uses
        // its own file, so one case's package never affects the next.
        m_config->Set("AutoSetup", c.autoSetup, false);
        TaskRecord record;
        record.id = c.id;
        record.type = c.type;
        EXPECT_EQ(DownloadAndVerify(record, body), c.expected)
            << "type " << c.type << " id " << c.id << " AutoSetup \"" << c.autoSetup << "\"";
        EXPECT_EQ(ldtest::ReadFile(m_lastPath), body) << "the verified package lies at its final path";
    }
}

// The checksum list is requested beside the package, with the extension replaced: "/pkg/a.rar"
// leads to "/pkg/a.md5".
TEST_F(TaskDownloadTest, ChecksumListIsFetchedBesideThePackage) {
    MakeManager(&SystemMonoClock());
    const std::string body(5000, 'c');
    m_server.AddFile("/pkg/a.rar", body);
    TaskRecord record;
    record.id = 1001;
    record.url = m_server.Url("/pkg/a.rar");
    std::filesystem::create_directories(m_dir / "setup");
    record.path = m_dir / "setup/a.rar";
    record.size = static_cast<int64_t>(body.size());
    record.status = kStatusWaiting;
    record.digest[0] = 0x11; // a digest makes the store fetch the checksum list
    auto task = MakeTask(record);
    task->TryStart();
    auto listRequested = [&] {
        for (const auto& request : m_server.Requests())
            if (request.path.find(".md5") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil(listRequested, 15000, [&] { task->Update(); }))
        << "the checksum list was never fetched; status " << task->Status() << " kind " << task->ErrorKind();
    // Stops without the flag that DownloadAndVerify passes, since only the requests matter here.
    task->StopAndClean(false);
    // Every request naming a checksum list must be that exact path. If none was made, this loop
    // checks nothing and the wait above has already failed.
    for (const auto& request : m_server.Requests())
        if (request.path.find(".md5") != std::string::npos) {
            EXPECT_EQ(request.path, "/pkg/a.md5");
        }
}

// The name comes from the task if it has one, then from the catalogue, then from a fixed default.
// The ids start above 1400000 and grow, so each lookup finds only its own case's game.
TEST_F(TaskTest, GameCompletionRecordsTheGameUnderTheBestName) {
    struct Case {
        const char* taskName;
        const char* catalogueName;
        const char* expected;
    } cases[] = {
        {"任务里的名字", "版本库里的名字", "任务里的名字"},
        {"", "版本库里的名字", "版本库里的名字"},
        {"", "", "乐途坊"},
    };
    MakeManager(&m_clock);
    uint32_t id = 1400000;
    for (const Case& c : cases) {
        ++id;
        m_catalogueName = c.catalogueName;
        // A fresh log and script per case, because Start reports only once per log.
        m_log = std::make_shared<CInstallLog>();
        m_script = {};
        m_script.gameDir = m_dir / ("games/" + std::to_string(id) + "/");
        m_script.startup = "start.sh";
        m_script.parameters = "-window";
        TaskRecord record;
        record.id = id;
        record.name = c.taskName;
        record.path = m_dir / ("setup/Games/" + std::to_string(id) + "/g.rar");
        record.status = kStatusWaitInstall;
        auto task = MakeTask(record);
        Install(*task);
        EXPECT_EQ(task->Status(), kStatusFinished);
        GameItem game = CGameInstallManager::Instance().GetGame(static_cast<int>(id));
        ASSERT_FALSE(game.Empty()) << id;
        EXPECT_EQ(game.gname, c.expected);
        // The install path is the scripted gameDir, the program is gameDir plus startup, and
        // setupath is the package path.
        EXPECT_EQ(game.installpath, m_script.gameDir);
        EXPECT_EQ(game.exepath, m_script.gameDir + "start.sh");
        EXPECT_EQ(game.exeparam, "-window");
        EXPECT_EQ(game.setupath, record.path);
        EXPECT_TRUE(SawMessage(kMsgInstallRecorded, id, kTaskGame)) << id;
    }
}

TEST_F(TaskTest, ComponentCompletionDependsOnTheComponentBeingFound) {
    MakeManager(&m_clock);
    for (bool found : {false, true}) {
        // The lookup is asked after the fake reports completion. A missing component sends the
        // task back to downloaded and keeps its files; a found one has its files removed.
        m_compInstalled = found;
        m_log = std::make_shared<CInstallLog>();
        TaskRecord record;
        // Different ids per case keep the second case's message search apart from the first
        // case's.
        record.id = found ? 102 : 101;
        record.type = kTaskComp;
        record.path = m_dir / "setup/Comps/101/comp.rar";
        record.status = kStatusWaitInstall;
        auto task = MakeTask(record);
        Install(*task);
        if (found) {
            EXPECT_TRUE(task->RemoveFilesWhenFinished()) << "an installed component's task goes away with its files";
        } else {
            EXPECT_EQ(task->Status(), kStatusDownloaded) << "a component still missing waits for the user again";
            EXPECT_FALSE(task->RemoveFilesWhenFinished());
        }
        EXPECT_FALSE(SawMessage(kMsgInstallRecorded, record.id, kTaskComp));
    }
}

// The launcher is taken from the unpacked folder when it lies there. Otherwise it is searched for
// in subfolders: for 3002, the top folder has no run.sh, the hidden folder's copy is passed over,
// and bin/deep/ is recorded.
TEST_F(TaskTest, ToolCompletionFindsTheLauncherFolder) {
    MakeManager(&m_clock);
    const std::string packageDir = m_dir / "setup/Tools/3001/";
    std::filesystem::create_directories(packageDir + "3001/.hidden");
    std::filesystem::create_directories(packageDir + "3001/bin/deep");
    ldtest::WriteFile(packageDir + "3001/.hidden/run.sh", "#!/bin/sh\n"); // hidden folders are skipped
    ldtest::WriteFile(packageDir + "3001/bin/deep/run.sh", "#!/bin/sh\n");
    std::filesystem::create_directories(m_dir / "flat/");
    ldtest::WriteFile(m_dir / "flat/run.sh", "#!/bin/sh\n");
    struct Case {
        uint32_t id;
        std::string gameDir;
        std::string expectedPath;
    } cases[] = {
        {3001, m_dir / "flat/", m_dir / "flat/"},                    // found where unpacked
        {3002, packageDir + "3001/", packageDir + "3001/bin/deep/"}, // found in a subfolder
    };
    for (const Case& c : cases) {
        m_log = std::make_shared<CInstallLog>();
        m_script = {};
        m_script.gameDir = c.gameDir;
        m_script.packageDir = packageDir;
        TaskRecord record;
        record.id = c.id;
        record.type = kTaskTool;
        record.name = "工具" + std::to_string(c.id);
        record.path = packageDir + "tool.rar";
        // The tool is filed under game 1001, which GetTools(1001) below searches.
        record.secondId = 1001;
        record.launcher = "run.sh";
        record.runParams = "--backup";
        record.status = kStatusWaitInstall;
        auto task = MakeTask(record);
        Install(*task);
        EXPECT_EQ(task->Status(), kStatusFinished) << c.id;
        bool found = false;
        for (const ToolItem& tool : CToolManager::Instance().GetTools(1001)) {
            if (tool.toolid != static_cast<int>(c.id)) continue;
            found = true;
            EXPECT_EQ(tool.toolname, record.name);
            EXPECT_EQ(tool.exename, "run.sh");
            EXPECT_EQ(tool.params, "--backup");
            EXPECT_EQ(tool.toolpath, c.expectedPath) << c.id;
        }
        EXPECT_TRUE(found) << "tool " << c.id << " is not in the tool store under its game";
        EXPECT_TRUE(SawMessage(kMsgInstallRecorded, c.id, kTaskTool)) << c.id;
    }
}

TEST_F(TaskTest, WebGameCompletionRecordsTheGameAndTellsItsWindow) {
    MakeManager(&m_clock);
    struct Case {
        uint32_t id;
        const char* windowSize;
        int width, height;
    } cases[] = {{2001, "800*600", 800, 600}, {2002, "1024*", 1024, 0}, {2003, "0*0", 0, 0}};
    CThread initThread; // stands in for the initialisation thread that hands over the infos
    for (const Case& c : cases) {
        m_log = std::make_shared<CInstallLog>();
        TaskRecord record;
        record.id = c.id;
        record.type = kTaskWebGame;
        record.path = m_dir / ("setup/Games/" + std::to_string(c.id) + "/page.htm");
        record.status = kStatusWaitInstall;
        m_script = {};
        m_script.exePath = record.path; // a web game's program is its downloaded page
        auto task = MakeTask(record);
        TaskInfos infos;
        infos.name = "网页游戏" + std::to_string(c.id);
        infos.url = "http://127.0.0.1:1/page.htm";
        infos.pageUrl = "http://127.0.0.1:1/home/" + std::to_string(c.id);
        infos.description = "说明";
        infos.keyboards = "空格键跳";
        infos.windowSize = c.windowSize;
        // ApplyInfos must accept the infos before the install. Their name, home page, description,
        // keys and window size are what the web-game store is expected to hold afterwards.
        ASSERT_TRUE(task->ApplyInfos(initThread, infos));
        Install(*task);
        EXPECT_EQ(task->Status(), kStatusFinished);
        WebGameItem item = CGameInstallManager::Instance().GetWebGame(static_cast<int>(c.id));
        ASSERT_FALSE(item.Empty()) << c.id;
        EXPECT_EQ(item.gamename, infos.name);
        EXPECT_EQ(item.homeurl, infos.pageUrl);
        EXPECT_EQ(item.description, "说明");
        EXPECT_EQ(item.keyboards, "空格键跳");
        EXPECT_EQ(item.rect.Width(), c.width) << c.windowSize;
        EXPECT_EQ(item.rect.Height(), c.height) << c.windowSize;
        EXPECT_EQ(item.flashpath, record.path);
        EXPECT_TRUE(SawMessage(kMsgInstallRecorded, c.id, kTaskWebGame));
        // The lock is held until the end of this iteration, while m_posted is read.
        std::lock_guard lock(m_messageLock);
        bool toOwner = false;
        for (const auto& [window, message] : m_posted)
            toOwner |= window == 77 && message.message == kMsgWebGameRecorded && message.wParam == c.id;
        EXPECT_TRUE(toOwner) << "the window that asked for web game " << c.id << " was not told";
    }
}

// Each scripted error leaves the task failed, with the code as its kind. Codes 7 with result 21,
// and code 11, show no notice. The notice check compares only the start of the text.
TEST_F(TaskTest, InstallErrorsShowTheirNoticeAndListText) {
    struct Case {
        int code, archiveResult;
        const char* notice; // empty: none
        const char* listText;
    } cases[] = {
        {7, 13, "下载过程中出错,请尝试删除并重新下载！", "安装包损坏"},
        {7, 12, "下载过程中出错,请尝试删除并重新下载！", "安装包损坏"},
        {7, 19, "无法解压缩,可能是因为磁盘空间不足,请释放部分空间后重试.", "无法写入游戏数据"},
        {7, 21, "", "解压出错"},
        {6, 0, "安装游戏出错.", "下载出错"},
        {8, 0, "当前安装目录所在分区", "磁盘空间不足"},
        {11, 0, "", "安装失败"},
    };
    MakeManager(&m_clock);
    uint32_t id = 1001;
    for (const Case& c : cases) {
        // Notices accumulate across cases, so each case compares against the count taken before
        // its own install.
        const size_t noticesBefore = m_prompt.Notices().size();
        m_log = std::make_shared<CInstallLog>();
        m_script = {};
        m_script.errorCode = c.code;
        m_script.archiveResult = c.archiveResult;
        TaskRecord record;
        // Each case gets a new id but the same package path; nothing here depends on the file
        // existing.
        record.id = id++;
        record.path = m_dir / "setup/Games/1001/g.rar";
        record.status = kStatusWaitInstall;
        auto task = MakeTask(record);
        Install(*task);
        TaskSnapshot snapshot = task->Snapshot();
        EXPECT_EQ(snapshot.status, kStatusFailed) << c.code;
        EXPECT_EQ(snapshot.errorKind, c.code);
        // installerResult is checked only for code 7, where the script sets a nonzero archive
        // result that decides the list text.
        if (c.code == 7) {
            EXPECT_EQ(snapshot.installerResult, c.archiveResult);
        }
        EXPECT_EQ(TaskStatusText(snapshot.status, snapshot.errorKind, snapshot.installerResult), c.listText)
            << "code " << c.code << " result " << c.archiveResult;
        std::vector<std::string> notices = m_prompt.Notices();
        if (std::string(c.notice).empty()) {
            EXPECT_EQ(notices.size(), noticesBefore) << "code " << c.code << " result " << c.archiveResult;
        } else {
            ASSERT_EQ(notices.size(), noticesBefore + 1) << "code " << c.code << " result " << c.archiveResult;
            // rfind at position 0 returns 0 only when the notice starts with the expected text.
            EXPECT_EQ(notices.back().rfind(c.notice, 0), 0u) << notices.back();
        }
        EXPECT_FALSE(SawMessage(kMsgInstallRecorded, record.id, kTaskGame));
    }
}

} // namespace
} // namespace ld
