// The task manager and its files: a restart over the same data folder, the states restored from
// the task file, the task file as the manager writes it, an unreadable file, the first start and
// the migration of the old task file.
#include "tasks/TaskManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "download/DownUnits.h"
#include "download/TaskFile.h"
#include "tasks/TaskManagerFixture.h"

namespace ld {
namespace {

using ldtest::WaitUntil;

// The record the task file should hold for a task the manager reports.
TaskRecord RecordOf(const TaskSnapshot& s) {
    // Copies field for field; a field the task file gains must be added here too, or the text
    // comparison in TaskFileHoldsTheListInOrder builds its expected text without it.
    TaskRecord record;
    record.id = s.id;
    record.type = s.type;
    record.status = s.status;
    record.errorKind = s.errorKind;
    record.name = s.name;
    record.url = s.url;
    record.path = s.path;
    record.digest = s.digest;
    record.compIds = s.compIds;
    record.received = s.received;
    record.size = s.size;
    record.secondId = s.secondId;
    record.launcher = s.launcher;
    record.runParams = s.runParams;
    record.inGameFolder = s.inGameFolder;
    return record;
}

TEST_F(TaskManagerTest, RestartedManagerFinishesTheDownload) {
    // At 150 the download is still running when 300 KiB have arrived, so the first manager is torn
    // down mid-download.
    m_allowance = 150;
    int64_t before = 0;
    {
        CTaskManager first(Env(&SystemMonoClock()));
        ASSERT_TRUE(first.CreateTask(kTaskGame, 0, 1003));
        first.StartScheduler();
        ASSERT_TRUE(WaitUntil([&] { return InfoOf(first, 1003).done >= 300 * 1024; }, 30000)) << Describe(first, 1003);
        before = InfoOf(first, 1003).done;
        EXPECT_GT(InfoOf(first, 1003).elapsedMs, 0u) << "downloading time is not counted";
        // Writes the elapsed times to Data/elapse.dat, keyed by task id.
        ASSERT_TRUE(first.SaveElapsed());
    }
    const std::map<uint32_t, uint32_t> elapsed = LoadElapsedFile(ClientDir() + "Data/elapse.dat");
    ASSERT_EQ(elapsed.count(1003), 1u) << "elapse.dat holds no time for the task";
    std::vector<TaskRecord> records;
    std::string error;
    ASSERT_TRUE(LoadNewTasks(TaskFilePath(), &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    // Torn down without a pause, the task is saved as Downloading.
    EXPECT_EQ(records[0].status, kStatusDownloading);

    // Restarted with a crawl of 10 KB/s: only a resume can show the bytes of before within seconds.
    m_allowance = 10;
    CTaskManager second(Env(&SystemMonoClock()));
    ASSERT_TRUE(second.Init());
    // Applies the new allowance of 10 to the restored task.
    second.ApplySpeedLimit(false);
    ASSERT_TRUE(second.HasTask(1003));
    // The restored time must be at least the saved one.
    EXPECT_GE(InfoOf(second, 1003).elapsedMs, elapsed.at(1003)) << "the elapsed time was not restored";
    EXPECT_TRUE(WaitUntil([&] { return InfoOf(second, 1003).done >= before; }, 15000))
        << "restored task did not continue from " << before << ": " << Describe(second, 1003);
    EXPECT_EQ(StatusOf(second, 1003), kStatusDownloading);
    // An allowance of 0 lets the download run to the end.
    m_allowance = 0;
    second.ApplySpeedLimit(false);
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(second, 1003) == kStatusDownloaded; }, 60000))
        << Describe(second, 1003);
    TaskSnapshot snapshot;
    ASSERT_TRUE(second.GetTaskSnapshot(1003, &snapshot));
    // The package finished after the restart must match the server's byte for byte.
    EXPECT_TRUE(PackageBytes(snapshot.path) == ldtest::ReadFile(PackagePath("game1003.rar")))
        << "the package finished after the restart differs from the server's";
}

TEST_F(TaskManagerTest, RestoredStatusFollowsTheFileAndAutoDownload) {
    // A task saved as Downloading comes back Paused when AutoDownload is false in any letter case;
    // one saved as Installing comes back Downloaded; Paused and Downloaded stay as they were.
    struct Case {
        int fileStatus;
        const char* autoDownload;
        int expected;
    } cases[] = {
        {kStatusDownloading, "false", kStatusPaused},    {kStatusDownloading, "FALSE", kStatusPaused},
        {kStatusDownloading, "False", kStatusPaused},    {kStatusInstalling, "", kStatusDownloaded},
        {kStatusInstalling, "false", kStatusDownloaded}, {kStatusPaused, "", kStatusPaused},
        {kStatusDownloaded, "", kStatusDownloaded},
    };
    for (const Case& c : cases) {
        TaskRecord record;
        record.id = 1007;
        record.status = c.fileStatus;
        record.name = "月影旧书局";
        record.url = "http://127.0.0.1:1/game1007.rar";
        record.path = SetupDir() + "Games/1007/game1007.rar";
        record.size = 300000;
        record.received = 1024;
        std::string text = BuildNewTasksText({record});
        if (c.fileStatus == kStatusInstalling) { // the saver never writes 6; an older client might have
            const std::string five = "status=\"5\"";
            // The first status="5" of the built text becomes status="6", giving the file a value
            // the saver does not produce.
            text.replace(text.find(five), five.size(), "status=\"6\"");
        }
        std::filesystem::create_directories(std::filesystem::path(TaskFilePath()).parent_path());
        ldtest::WriteFile(TaskFilePath(), text);
        m_config->Set("AutoDownload", c.autoDownload, false);
        CTaskManager manager(Env(&SystemMonoClock()));
        manager.Init();
        EXPECT_EQ(StatusOf(manager, 1007), c.expected)
            << "file status " << c.fileStatus << " AutoDownload \"" << c.autoDownload << "\"";
        manager.StopScheduler();
        std::vector<TaskRecord> saved;
        std::string error;
        ASSERT_TRUE(LoadNewTasks(TaskFilePath(), &saved, &error)) << error;
        ASSERT_EQ(saved.size(), 1u);
        // Restoring the status leaves the received count of 1024 as it was.
        EXPECT_EQ(saved[0].received, 1024);
        if (c.expected == kStatusDownloaded) {
            // A task restored from Installing is written back as Downloaded.
            EXPECT_EQ(saved[0].status, kStatusDownloaded);
        }
    }
}

// A kill leaves the task file with the bytes of its last save; the progress record beside the
// package knows better, and the list shows its count (a record of another size is not believed).
TEST_F(TaskManagerTest, RestoredProgressComesFromTheProgressRecord) {
    // The progress record's count is shown only when its size equals the task's 300000 and the
    // count does not exceed it; with 999999 or 400000 the list falls back to the task file's 1024.
    const struct {
        const char* what;
        int64_t headerSize;
        int64_t headerDone;
        int64_t shown;
    } cases[] = {
        {"record ahead of the task file", 300000, 204800, 204800},
        {"record of another size", 999999, 204800, 1024},
        {"impossible count", 300000, 400000, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TaskRecord record;
        record.id = 1007;
        record.status = kStatusPaused;
        record.name = "月影旧书局";
        record.url = "http://127.0.0.1:1/game1007.rar";
        record.path = SetupDir() + "Games/1007/game1007.rar";
        record.size = 300000;
        record.received = 1024;
        std::filesystem::create_directories(SetupDir() + "Games/1007");
        ProgressHeader header{c.headerSize, static_cast<int32_t>(PieceCountOf(c.headerSize)), 200, c.headerDone};
        // The header's raw bytes make up the whole progress file.
        ldtest::WriteFile(record.path + ".ld.cfg", std::string(reinterpret_cast<const char*>(&header), sizeof header));
        std::filesystem::create_directories(std::filesystem::path(TaskFilePath()).parent_path());
        ldtest::WriteFile(TaskFilePath(), BuildNewTasksText({record}));
        CTaskManager manager(Env(&SystemMonoClock()));
        // Only LoadTasks runs, without Init, so the count shown is the one restored from the
        // files.
        ASSERT_TRUE(manager.LoadTasks(false));
        EXPECT_EQ(InfoOf(manager, 1007).done, c.shown);
    }
}

TEST_F(TaskManagerTest, UnreadableTaskFileIsKeptAside) {
    // The text is cut off inside an attribute, so the XML cannot be parsed.
    const std::string garbage = "<?xml version=\"1.0\"?>\r\n<tasks tnum=\"3\"><task gid=\"1001\" status=";
    std::filesystem::create_directories(std::filesystem::path(TaskFilePath()).parent_path());
    ldtest::WriteFile(TaskFilePath(), garbage);
    {
        CTaskManager manager(Env(&SystemMonoClock()));
        manager.Init();
        std::vector<uint32_t> ids;
        manager.GetTaskIds(ids);
        // The unreadable file yields no tasks.
        EXPECT_TRUE(ids.empty());
        ASSERT_TRUE(std::filesystem::exists(TaskFilePath() + ".bad")) << "the unreadable file was not kept aside";
        EXPECT_EQ(ldtest::ReadFile(TaskFilePath() + ".bad"), garbage);
        // If a new task file was already written, it must not be the unreadable one.
        if (std::filesystem::exists(TaskFilePath())) {
            EXPECT_NE(ldtest::ReadFile(TaskFilePath()), garbage);
        }
        ASSERT_TRUE(manager.CreateTask(kTaskGame, 0, 1001));
        manager.StopScheduler();
    }
    // After the new task the file holds only 1001, and the copy kept aside still has its original
    // bytes.
    EXPECT_EQ(IdsInTaskFile(), std::vector<uint32_t>{1001});
    EXPECT_EQ(ldtest::ReadFile(TaskFilePath() + ".bad"), garbage) << "the kept copy was touched";
}

TEST_F(TaskManagerTest, TaskFileHoldsTheListInOrder) {
    m_allowance = 10; // slow enough that both are still downloading when paused
    auto manager = ObservedManager(&SystemMonoClock());
    ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1007));
    ASSERT_TRUE(manager->CreateTask(kTaskWebGame, 0, 2002));
    // CreateTask saves the list at once, in creation order.
    EXPECT_EQ(IdsInTaskFile(), (std::vector<uint32_t>{1007, 2002})) << "CreateTask did not save the list";
    ASSERT_TRUE(manager->RemoveTaskAndFiles(2002));
    EXPECT_EQ(IdsInTaskFile(), (std::vector<uint32_t>{1007})) << "removal did not save the list";
    ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1003));
    for (uint32_t id : {1007u, 1003u}) {
        // PauseTask is retried until it succeeds, for up to 30 seconds per task.
        ASSERT_TRUE(WaitUntil([&] { return manager->PauseTask(id); }, 30000)) << Describe(*manager, id);
    }
    // The scheduler's ticks release both stores, after which their counts no longer change.
    for (uint32_t id : {1007u, 1003u}) {
        TaskSnapshot paused;
        ASSERT_TRUE(manager->GetTaskSnapshot(id, &paused));
        EXPECT_TRUE(WaitUntil([&] { return !paused.path.empty() && !HoldsFileOf(paused.path); }, 30000))
            << Describe(*manager, id);
    }
    ASSERT_TRUE(manager->SaveTasks());
    std::vector<TaskRecord> records;
    for (uint32_t id : {1007u, 1003u}) {
        TaskSnapshot snapshot;
        ASSERT_TRUE(manager->GetTaskSnapshot(id, &snapshot));
        EXPECT_EQ(snapshot.status, kStatusPaused);
        records.push_back(RecordOf(snapshot));
    }
    const std::string text = ldtest::ReadFile(TaskFilePath());
    // The saved text equals what the builder makes from the snapshots in list order, so every
    // saved field matches the state the manager reports.
    EXPECT_EQ(text, BuildNewTasksText(records));
    EXPECT_NE(text.find("<tasks tnum=\"2\">"), std::string::npos) << text;
    // 1007 comes before 1003 because the list keeps creation order, not id order.
    EXPECT_LT(text.find("gid=\"1007\""), text.find("gid=\"1003\"")) << text;
    // The file format spells the attribute "recieved", and the old-format file below does too.
    EXPECT_NE(text.find("recieved=\""), std::string::npos) << text;
}

TEST_F(TaskManagerTest, FirstStartCreatesTheDataFolderForTheTaskFile) {
    // Without the Data folder, the first save has to create it.
    std::filesystem::remove_all(ClientDir() + "Data");
    m_allowance = 10;
    auto manager = ObservedManager(&SystemMonoClock());
    ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1007));
    EXPECT_EQ(IdsInTaskFile(), std::vector<uint32_t>{1007}) << "the task file was not written on a first start";
    EXPECT_TRUE(manager->SaveTasks());
}

TEST_F(TaskManagerTest, OldTaskFileIsMigratedAndDeleted) {
    const std::string oldPath = Service("TasksPath");
    std::filesystem::create_directories(std::filesystem::path(oldPath).parent_path());
    // Builds an old-format element with its file under Games/<gid>/old<gid>.rar and 100 of 5000
    // bytes received.
    auto oldTask = [&](uint32_t gid, int status) {
        const std::string path = SetupDir() + "Games/" + std::to_string(gid) + "/old" + std::to_string(gid) + ".rar";
        return "<task gid=\"" + std::to_string(gid) + "\" status=\"" + std::to_string(status) +
               "\" type=\"0\" name=\"旧任务" + std::to_string(gid) +
               "\" url=\"http://127.0.0.1:1/old.rar\" filepath=\"" + path + "\" recieved=\"100\" size=\"5000\"/>";
    };
    // Four tasks with statuses 5, 3, 2 and 8; the migration keeps 1005 and 1002 in their order and
    // drops the other two.
    ldtest::WriteFile(oldPath, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<tasks>" + oldTask(1005, 5) +
                                   oldTask(1006, 3) + oldTask(1002, 2) + oldTask(1009, 8) + "</tasks>");
    // The paused task's partial download of the old layout becomes the data store's package file.
    const std::string partial = SetupDir() + "Games/1002/old1002.rar";
    std::filesystem::create_directories(SetupDir() + "Games/1002");
    // The 5000 bytes under the old suffix "__" must move to P.ld, keep their content and get a
    // progress record.
    ldtest::WriteFile(partial + "__", std::string(5000, 'p'));
    CTaskManager manager(Env(&SystemMonoClock()));
    manager.Init();
    manager.StopScheduler();
    EXPECT_FALSE(std::filesystem::exists(oldPath)) << "the old task file was not deleted";
    EXPECT_FALSE(std::filesystem::exists(partial + "__"));
    EXPECT_EQ(ldtest::ReadFile(partial + ".ld"), std::string(5000, 'p'));
    EXPECT_TRUE(std::filesystem::exists(partial + ".ld.cfg")) << "no progress record for the converted file";
    std::vector<uint32_t> ids;
    manager.GetTaskIds(ids);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1005, 1002})) << "kept tasks in their order, dropped 3 and 8";
    // Status 5 comes back as Downloaded and status 2 as Paused.
    EXPECT_EQ(StatusOf(manager, 1005), kStatusDownloaded);
    EXPECT_EQ(StatusOf(manager, 1002), kStatusPaused);
    TaskInfo info = InfoOf(manager, 1005);
    EXPECT_EQ(info.name, "旧任务1005");
    // total comes from the size attribute, 5000.
    EXPECT_EQ(info.total, 5000);
    // Saving writes the migrated tasks into NewTasks.dat.
    manager.SaveTasks();
    EXPECT_EQ(IdsInTaskFile(), (std::vector<uint32_t>{1005, 1002})) << "the migrated tasks are not in NewTasks.dat";
}

} // namespace
} // namespace ld
