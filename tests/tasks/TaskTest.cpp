// The rules of one download task that need no platform: the status texts, the state setter, the
// stored record, and the outcome of verification after a download of a small package from a
// loopback test server.
#include "tasks/Task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/FaultServer.h"
#include "tasks/InitTaskThread.h"
#include "tasks/TaskFixture.h"

namespace ld {
namespace {

using ldtest::WaitUntil;

// Each case fixes a status, an error kind and a result. For most statuses the kind picks the text.
// Only status 4 with kind 7 also looks at the result: 12 and 13 share one text, 19 has its own,
// and any other result falls back. Kinds with no text of their own (10, 0, 13) get the general
// download-error text. Outside kind 7 the result is ignored, as the kind 1 and kind 13 rows with
// result 13 show.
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
        {4, 12, 0, "游戏不存在"},
        {4, 10, 0, "下载出错"},
        {4, 0, 0, "下载出错"},
        {4, 13, 13, "下载出错"},
        {4, 1, 13, "获取下载地址失败"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TaskStatusText(c.status, c.kind, c.result), c.text)
            << "status " << c.status << " kind " << c.kind << " result " << c.result;
}

// Name and number convert both ways for the four known types. A name that only adds a suffix to a
// known one is not accepted.
TEST(TaskTypeNames, RoundTripAndRejectUnknown) {
    struct Case {
        int type;
        const char* name;
    } cases[] = {{kTaskGame, "game"}, {kTaskComp, "comp"}, {kTaskTool, "tool"}, {kTaskWebGame, "web"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(TaskTypeName(c.type), c.name);
        EXPECT_EQ(TaskTypeFromName(c.name), c.type);
    }
    // Numbers just past the known types and negative numbers both map to "?", and an unknown name
    // maps to -1.
    EXPECT_STREQ(TaskTypeName(4), "?");
    EXPECT_STREQ(TaskTypeName(-1), "?");
    EXPECT_EQ(TaskTypeFromName("games"), -1);
    EXPECT_EQ(TaskTypeFromName(""), -1);
}

// Each case builds a task with id 101 and last argument 5. Only the component task takes 101 as
// its second id; the game and web-game tasks get 0. The 5 never shows up as the second id. Every
// new task starts in kStatusInit, whatever its type.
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

// SetState stamps ErrorTime from the manager's clock only when the status or kind changes.
// Repeating the same failure 5000 ms later keeps the first stamp, and a new kind stamps a later
// time.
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

// Each record is restored in the given status and then paused. Waiting and downloading tasks
// become paused and lose their error kind. Every other status keeps both its status and its kind.
TEST_F(TaskTest, PauseActsOnlyOnWaitingAndDownloadingTasks) {
    MakeManager(&m_clock);
    for (int status : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}) {
        TaskRecord record;
        record.id = 1001;
        record.status = status;
        record.errorKind = status == kStatusFailed ? kErrorSize : 0;
        auto task = MakeTask(record);
        task->Pause();
        const int expected = status == kStatusWaiting || status == kStatusDownloading ? kStatusPaused : status;
        EXPECT_EQ(task->Status(), expected) << "from status " << status;
        EXPECT_EQ(task->ErrorKind(), expected == kStatusPaused ? 0 : record.errorKind) << "from status " << status;
    }
}

// Resuming a paused or failed task goes back through its initialisation (which checks the
// package file again) rather than straight to downloading; nothing but a tick starts a download.
TEST_F(TaskTest, TryStartSendsPausedAndFailedTasksThroughInitialisation) {
    // TryStart starts the initialisation on its own thread, so it may not have run yet, may have
    // reached waiting, or may have failed again.
    MakeManager(&m_clock);
    for (int status : {kStatusPaused, kStatusFailed}) {
        TaskRecord record;
        record.id = 1001;
        record.status = status;
        record.errorKind = status == kStatusFailed ? kErrorDownload : 0;
        auto task = MakeTask(record);
        task->TryStart();
        const int now = task->Status();
        // Only downloading, or staying paused, would break the rule. Whatever the initialisation
        // thread has done by now is accepted.
        EXPECT_TRUE(now == kStatusInit || now == kStatusWaiting || now == kStatusFailed)
            << "from status " << status << " to " << now;
        // The thread TryStart made is handed to the manager's Retire before `task` goes out of
        // scope at the end of the iteration.
        m_manager->Retire(task->TakeInitThread());
    }
}

// Every field set here must come back unchanged from ToRecord. Only the first and last of the 16
// digest bytes are set, so a digest copied short or shifted shows up.
TEST_F(TaskTest, RecordRoundTripKeepsEveryStoredField) {
    MakeManager(&m_clock);
    TaskRecord record;
    record.id = 3001;
    record.type = kTaskTool;
    record.status = kStatusPaused;
    record.name = "竹林邮差存档助手";
    record.url = "http://127.0.0.1:1/t/tool3001.rar";
    record.path = m_dir / "setup/Tools/3001/tool3001.rar";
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
    // This differs from fresh construction, where a non-component task gets 0 as its second id: a
    // restored record keeps the second id it stored.
    EXPECT_EQ(task->Snapshot().secondId, 1001u) << "a restored tool keeps its second id";
}

// Downloads a small package from a loopback server through the task alone (no manager tick) and
// returns the status the task settles in after verification.
class TaskDownloadTest : public TaskTest {
protected:
    // The name takes m_row before the increment and the folder after it. The first call for id
    // 2001 serves /pkg/2001-0.rar and stores it under setup/row1/2001.rar, so cases that repeat an
    // id never share a file. Setting size and the waiting status lets TryStart go straight to
    // downloading.
    int DownloadAndVerify(const TaskRecord& base, const std::string& body) {
        TaskRecord record = base;
        const std::string name = "/pkg/" + std::to_string(record.id) + "-" + std::to_string(m_row++) + ".rar";
        m_server.AddFile(name, body);
        record.url = m_server.Url(name);
        record.path = m_dir / ("setup/row" + std::to_string(m_row) + "/" + std::to_string(record.id) + ".rar");
        std::filesystem::create_directories(m_dir / ("setup/row" + std::to_string(m_row)));
        record.size = static_cast<int64_t>(body.size());
        record.status = kStatusWaiting;
        auto task = MakeTask(record);
        task->TryStart();
        EXPECT_EQ(task->Status(), kStatusDownloading);
        // The result of WaitUntil is ignored. After 20000 ms without settling, the task is still
        // downloading or verifying, and that status reaches the caller's expectation.
        WaitUntil([&] { return task->Status() != kStatusDownloading && task->Status() != kStatusVerifying; }, 20000,
                  [&] { task->Update(); });
        int status = task->Status();
        // The path is kept for the caller, whose check shows that StopAndClean(true) leaves the
        // verified package in place.
        m_lastPath = record.path;
        task->StopAndClean(true);
        return status;
    }

    // One server serves every call; m_row keeps the names unique across calls.
    ldtest::CFaultServer m_server;
    int m_row = 0;
    std::string m_lastPath;
};

// Web games wait for install whatever AutoSetup holds, and tools wait when it holds "True". Games
// wait only when it is exactly "True" and the id is below 1000000: 999999 waits, 1000000 does not.
TEST_F(TaskDownloadTest, VerifiedPackageWaitsForInstallOnlyWhereAutoSetupApplies) {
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
        m_config->Set("AutoSetup", c.autoSetup, false);
        TaskRecord record;
        record.id = c.id;
        record.type = c.type;
        EXPECT_EQ(DownloadAndVerify(record, body), c.expected)
            << "type " << c.type << " id " << c.id << " AutoSetup \"" << c.autoSetup << "\"";
        EXPECT_EQ(ldtest::ReadFile(m_lastPath), body) << "the verified package lies at its final path";
    }
}

// A nonzero first digest byte is enough to make the store ask for the checksum list.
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
    // Update is polled until some request path contains ".md5", for at most 15000 ms. The message
    // reports where the task stopped.
    EXPECT_TRUE(WaitUntil(listRequested, 15000, [&] { task->Update(); }))
        << "the checksum list was never fetched; status " << task->Status() << " kind " << task->ErrorKind();
    task->StopAndClean(false);
    // Every .md5 request must be exactly /pkg/a.md5, the package path with .rar swapped for .md5
    // in the same folder. A second request to any other path fails the test even if one request
    // matched.
    for (const auto& request : m_server.Requests())
        if (request.path.find(".md5") != std::string::npos) {
            EXPECT_EQ(request.path, "/pkg/a.md5");
        }
}

} // namespace
} // namespace ld
