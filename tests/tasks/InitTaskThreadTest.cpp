// The initialisation thread of a download task: its steps against a misbehaving server, a fake
// disk and a fake user.
#include "tasks/InitTaskThread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "download/DiskCheck.h"
#include "download/PackageLink.h"
#include "download/TaskFile.h"
#include "platform/FileUtil.h"
#include "support/FakeClock.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"
#include "tasks/Task.h"
#include "tasks/TaskFakes.h"
#include "tasks/TaskManager.h"

namespace ld {
namespace {

using ldtest::CFakePrompt;
using ldtest::CFakeVolumes;
using ldtest::CFault;
using ldtest::CFaultServer;
using ldtest::CTempDir;
using ldtest::kGiB;

// Wraps the text in double quotes without escaping anything, so the JSON bodies built with it can
// only hold text that has no quote or backslash of its own.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

VolumeInfo Volume(const std::string& mount, const std::string& fsType, int64_t freeBytes) {
    return ldtest::MakeVolume(mount, fsType, freeBytes);
}

// Each test gets a fresh temporary folder, a fault server, a fake clock, settings, a fake prompt
// and fake volumes with one 500 GiB ext4 root, plus a task manager built over all of them;
// messages the manager posts are gathered under a lock.
class InitTaskThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings must exist before MakeManager, because the environment keeps a raw pointer
        // to them; the install folder is set only in memory and not saved.
        m_config = ldtest::SettingsWithSetupDir(m_dir / "data/", m_dir / "setup/");
        MakeManager(&m_prompt);
    }

    // Builds a manager whose task-file paths lie in the temporary folder and whose other service
    // keys each map to a folder on the fault server, so a key such as GameInfoIF reaches the
    // answers registered under /GameInfoIF/1001. Without a clock argument it uses the fixture's
    // fake clock.
    void MakeManager(IPrompt* prompt, IMonoClock* clock = nullptr) {
        // The old manager is destroyed before the new one is made, so two managers never exist at
        // once over the same files and observer.
        m_manager.reset();
        CTaskEnv env;
        env.clock = clock ? clock : &m_clock;
        env.config = m_config.get();
        env.service = [this](const std::string& key) {
            if (key == "NewTasksPath") return m_dir / "NewTasks.dat";
            if (key == "TasksPath") return m_dir / "Tasks.dat";
            if (key == "GamesInfoPath") return m_dir / "GamesInfo/";
            return m_server.Url("/" + key + "/");
        };
        env.dataDir = m_dir / "data/";
        env.prompt = prompt;
        env.volumes = m_volumes;
        // Records the id string the thread asks about and answers with whatever the test put in
        // m_missing.
        env.missingComps = [this](const std::string& ids) {
            m_askedComps = ids;
            return m_missing;
        };
        // The remaining hooks are neutral: nothing counts as installed, the speed allowance is 0,
        // every catalogue name is empty and recycling does nothing.
        env.isCompInstalled = [](uint32_t) { return false; };
        env.speedAllowanceKbps = [] { return int64_t{0}; };
        env.catalogueName = [](uint32_t) { return std::string(); };
        env.recycle = [](const std::string&) {};
        m_manager = std::make_unique<CTaskManager>(std::move(env));
        // The observer can be called from the task's thread, so each message is appended under
        // m_messagesLock.
        m_manager->SetTaskObserver([this](const CAppMessage& message) {
            std::lock_guard<std::mutex> hold(m_messagesLock);
            m_messages.push_back(message);
        });
    }

    // A non-zero second id is applied through a record, as a tool task needs: id 9001 with second
    // id 3001 is looked up as GetGameToolFromTID/3001 and stored under Tools/3001/.
    std::shared_ptr<CTask> MakeTask(uint32_t id, int type, uint32_t secondId = 0) {
        auto task = std::make_shared<CTask>(*m_manager, id, type, 0);
        if (secondId != 0) {
            TaskRecord record;
            record.id = id;
            record.type = type;
            record.secondId = secondId;
            task->FromRecord(record);
        }
        return task;
    }

    // A task whose infos, size and path are already known, as after a restart.
    std::shared_ptr<CTask> KnownTask(CInitTaskThread& thread, const std::shared_ptr<CTask>& task, int64_t size,
                                     const std::string& path) {
        // The package link points at /pkg/g.rar; an empty path leaves the path unset, so
        // PrepareFile has to choose the folder itself.
        TaskInfos infos;
        infos.url = m_server.Url("/pkg/g.rar");
        EXPECT_TRUE(task->ApplyInfos(thread, infos));
        EXPECT_TRUE(task->ApplySize(thread, size));
        if (!path.empty()) {
            EXPECT_TRUE(task->ApplyPath(thread, path));
        }
        return task;
    }

    // Starts the thread and polls every 10 ms for up to 40 seconds; it returns true only if the
    // thread has finished, so a hang fails the calling ASSERT instead of blocking the run.
    static bool RunToEnd(CInitTaskThread& thread) {
        if (!thread.Start(false)) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (thread.IsRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !thread.IsRunning();
    }

    // Polls the server log every 5 ms for up to 20 seconds until at least count requests for
    // exactly this path have arrived.
    bool WaitForRequests(const std::string& path, size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (RequestsFor(path) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    size_t RequestsFor(const std::string& path) {
        size_t count = 0;
        for (const auto& request : m_server.Requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // Returns a copy taken under the lock, so the caller can walk it while the thread may still
    // post.
    std::vector<CAppMessage> Messages() {
        std::lock_guard<std::mutex> hold(m_messagesLock);
        return m_messages;
    }

    static void ExpectState(const std::shared_ptr<CTask>& task, int status, int errorKind) {
        EXPECT_EQ(task->Status(), status);
        EXPECT_EQ(task->ErrorKind(), errorKind);
    }

    CTempDir m_dir;
    CFaultServer m_server;
    ldtest::CFakeClock m_clock;
    std::unique_ptr<CConfig> m_config;
    CFakePrompt m_prompt;
    std::shared_ptr<CFakeVolumes> m_volumes = std::make_shared<CFakeVolumes>(
        std::vector<VolumeInfo>{Volume("/", "ext4", 500 * kGiB)}, "/nowhere/Games/LDSoft/");
    std::vector<uint32_t> m_missing;
    std::string m_askedComps;
    std::mutex m_messagesLock;
    std::vector<CAppMessage> m_messages; // guarded by m_messagesLock
    // Declared last, so it is destroyed first, before the server, clock, settings, prompt and
    // volumes its environment points to.
    std::unique_ptr<CTaskManager> m_manager;
};

// The extra text goes just before the closing brace and must start with a comma; for example,
// ",\"comids\":\"101\"" adds a comids field.
std::string GameInfosBody(const std::string& packageUrl, const std::string& extra = "") {
    return "{\"name\":\"仙境\",\"files\":" + Quoted(EncodePackageLink(packageUrl)) + extra + "}";
}

int64_t FileSize(const std::string& path) {
    struct stat info {};
    // Gives -1 when stat fails, which the tests read as "the file does not exist".
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// Bytes the file system has really set aside for the file (a sparse file has fewer).
int64_t AllocatedBytes(const std::string& path) {
    struct stat info {};
    // st_blocks counts 512-byte units whatever the file system's block size, so a fully allocated
    // file of 3 MiB plus 17 bytes reports at least 3145745 bytes.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_blocks) * 512 : -1;
}

// Each task type asks its own service: a game and a component ask GameInfoIF, a tool asks
// GetGameToolFromTID by its second id, and a web game asks WGameInfoIF. Every run ends Waiting
// with no error and with a package file already sized to the 70000 bytes.
TEST_F(InitTaskThreadTest, RunsEachTypeFromItsServiceToAPreSizedPackageFile) {
    const std::string setup = m_dir / "setup/";
    const std::string package(70000, 'p');
    m_server.AddFile("/pkg/g1001.rar", package);
    m_server.AddFile("/pkg/dx.exe", package);
    m_server.AddFile("/pkg/t.zip", package);
    m_server.AddFile("/pkg/w.zip", package);
    // The link's query string ?v=3 survives into the file name, as the expected path of case 1001
    // shows.
    m_server.AddFile("/GameInfoIF/1001", GameInfosBody(m_server.Url("/pkg/g1001.rar?v=3")));
    m_server.AddFile("/GameInfoIF/101", "{\"name\":\"DX\",\"fileurl\":" + Quoted(m_server.Url("/pkg/dx.exe")) + "}");
    m_server.AddFile("/GetGameToolFromTID/3001",
                     "{\"title\":\"T\",\"fileurl\":" + Quoted(m_server.Url("/pkg/t.zip")) + "}");
    m_server.AddFile("/WGameInfoIF/2001",
                     "{\"name\":\"W\",\"files\":" + Quoted(EncodePackageLink(m_server.Url("/pkg/w.zip"))) + "}");
    const struct {
        uint32_t id;
        int type;
        uint32_t secondId;
        const char* name;
        std::string path;
    } cases[] = {
        {1001, kTaskGame, 0, "仙境", setup + "Games/1001/g1001.rar?v=3"},
        {101, kTaskComp, 0, "DX", setup + "Comps/101/dx.exe"},
        {9001, kTaskTool, 3001, "T", setup + "Tools/3001/t.zip"},
        {2001, kTaskWebGame, 0, "W", setup + "Games/2001/w.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = MakeTask(c.id, c.type, c.secondId);
        CInitTaskThread thread(task);
        ASSERT_TRUE(RunToEnd(thread));
        ExpectState(task, kStatusWaiting, 0);
        TaskSnapshot snapshot = task->Snapshot();
        EXPECT_EQ(snapshot.name, c.name);
        EXPECT_EQ(snapshot.size, static_cast<int64_t>(package.size()));
        EXPECT_EQ(snapshot.path, c.path);
        // The package file is the path plus ".ld" and already has the full length before any
        // download.
        EXPECT_EQ(FileSize(c.path + ".ld"), static_cast<int64_t>(package.size()));
    }
}

TEST_F(InitTaskThreadTest, JudgesTheInfosAnswer) {
    const std::string good = GameInfosBody(m_server.Url("/pkg/g.rar"));
    // A link encoded with a check other than the default one, which the thread refuses as bad
    // infos.
    const std::string foreignLink =
        "{\"files\":" + Quoted(EncodePackageLink(m_server.Url("/pkg/g.rar"), "Zz0Yy1Xx2Ww3Vv4U")) + "}";
    m_server.AddFile("/pkg/g.rar", std::string(5000, 'g'));
    const struct {
        const char* label;
        std::string body;
        CFault fault;
        int status;
        int errorKind;
        size_t requests;
    } cases[] = {
        // Ten bytes count as a failed attempt: the thread waits and asks again.
        {"ten bytes, then the infos", good, CFault{.omitContentLength = true, .cutAfter = 10, .times = 1},
         kStatusWaiting, 0, 2},
        // Eleven bytes are read as infos, which do not parse: no second attempt.
        {"eleven bytes", good, CFault{.omitContentLength = true, .cutAfter = 11, .times = 1}, kStatusFailed,
         kErrorInfos, 1},
        {"garbage", "<html><body>Service Unavailable</body></html>", CFault{}, kStatusFailed, kErrorInfos, 1},
        {"array", "[" + good + "]", CFault{}, kStatusFailed, kErrorInfos, 1},
        {"link with a wrong check", foreignLink, CFault{}, kStatusFailed, kErrorInfos, 1},
        // The service's answer for an id it does not know: asked once, and the task says so.
        {"unknown id", "{}", CFault{}, kStatusFailed, kErrorNoGame, 1},
        {"unknown id, spaced", "{ }\r\n", CFault{}, kStatusFailed, kErrorNoGame, 1},
        {"null document", "null", CFault{}, kStatusFailed, kErrorNoGame, 1},
        {"no package link", "{\"name\":\"x\"}", CFault{}, kStatusFailed, kErrorInfos, 1},
    };
    // Each case uses its own id and so its own server path, which keeps one case's request count
    // out of the next.
    uint32_t id = 1001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = "/GameInfoIF/" + std::to_string(id);
        m_server.AddFile(path, c.body);
        m_server.SetFault(path, c.fault);
        auto task = MakeTask(id++, kTaskGame);
        CInitTaskThread thread(task);
        ASSERT_TRUE(RunToEnd(thread));
        ExpectState(task, c.status, c.errorKind);
        // Two requests come only in the ten-byte case: every other answer, good or bad, ends the
        // infos step after one attempt.
        EXPECT_EQ(RequestsFor(path), c.requests);
    }
}

// The infos are fine, but the size request gets the package without Content-Length; this fails the
// task at once with kErrorSize, after a single request and before any path is chosen.
TEST_F(InitTaskThreadTest, SizeAnsweredWithoutALengthFailsAtOnce) {
    m_server.AddFile("/GameInfoIF/1001", GameInfosBody(m_server.Url("/pkg/g.rar")));
    m_server.AddFile("/pkg/g.rar", std::string(5000, 'g'));
    m_server.SetFault("/pkg/g.rar", CFault{.omitContentLength = true});
    auto task = MakeTask(1001, kTaskGame);
    CInitTaskThread thread(task);
    ASSERT_TRUE(RunToEnd(thread));
    ExpectState(task, kStatusFailed, kErrorSize);
    EXPECT_EQ(RequestsFor("/pkg/g.rar"), 1u);
    EXPECT_TRUE(task->Snapshot().path.empty());
}

TEST_F(InitTaskThreadTest, StopDuringARequestOrTheRetryWaitLeavesTheStateAlone) {
    m_server.AddFile("/GameInfoIF/1001", GameInfosBody(m_server.Url("/pkg/g.rar")));
    m_server.AddFile("/pkg/g.rar", std::string(5000, 'g'));
    // A refused request puts the thread in its 3-second wait before the next attempt; a silent
    // server holds it inside the request, where the socket timeouts alone would keep it 3 or
    // 10 seconds.
    // The wait runs on the real clock here, so that the stop finds the thread inside it.
    MakeManager(&m_prompt, &SystemMonoClock());
    const CFault refused{.status = 503};
    // The 20-second stall outlasts the 2-second bound below, so only the stop can end the request
    // that quickly.
    const CFault silent{.stallBeforeHeaderMs = 20000};
    const struct {
        const char* path;
        CFault fault;
        int status;
        int errorKind;
    } cases[] = {
        {"/GameInfoIF/1001", refused, kStatusInit, kErrorInfos},
        {"/pkg/g.rar", refused, kStatusInit, kErrorSize},
        {"/GameInfoIF/1001", silent, kStatusInit, kErrorInfos},
        {"/pkg/g.rar", silent, kStatusInit, kErrorSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.fault.status ? " refused" : " silent"));
        // Faults and the request log are cleared so a fault or request from the previous case does
        // not count in this one.
        m_server.ClearFaults();
        m_server.ClearLog();
        m_server.SetFault(c.path, c.fault);
        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        ASSERT_TRUE(thread.Start(false));
        // Waiting for the first request to the faulted path makes the stop land inside that
        // request or inside the retry wait after it.
        ASSERT_TRUE(WaitForRequests(c.path, 1));
        auto before = std::chrono::steady_clock::now();
        // The stop itself has no time limit; the check below is what bounds how long it took.
        thread.Stop(CThread::kNoTimeLimit);
        // The thread left its wait at once.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2000));
        ExpectState(task, c.status, c.errorKind);
        // A single request shows the stop kept the thread from trying again.
        EXPECT_EQ(RequestsFor(c.path), 1u);
    }
}

// The notice lists missing components except those already queued, and carries hardware only when
// showhardware is "1"; no notice goes out when nothing is left to list or the infos name no
// components.
TEST_F(InitTaskThreadTest, ComponentNoticeLeavesOutInstalledAndQueuedComponents) {
    // Component 102 already has a task of its own.
    TaskRecord queued;
    queued.id = 102;
    queued.type = kTaskComp;
    queued.secondId = 102;
    queued.status = kStatusPaused;
    queued.url = "http://pkg/c102.exe";
    // Saved to NewTasks.dat and loaded, so the manager knows task 102 before the thread asks about
    // components.
    ASSERT_TRUE(SaveNewTasks(m_dir / "NewTasks.dat", {queued}));
    ASSERT_TRUE(m_manager->LoadTasks(false));
    ASSERT_TRUE(m_manager->HasTask(102));

    // graphics is empty and the expected shown pairs have no graphics entry, so an empty field is
    // left out of the notice.
    const std::string hardware = ",\"cpu\":\"P4 2G\",\"ram\":\"1G\",\"graphics\":\"\"";
    const std::vector<std::pair<std::string, std::string>> shown = {{"CPU", "P4 2G"}, {"内存", "1G"}};
    const struct {
        const char* label;
        std::string extra;
        std::vector<uint32_t> missing;
        bool posted;
        std::vector<uint32_t> comps;
        std::vector<std::pair<std::string, std::string>> hardware;
    } cases[] = {
        {"hardware shown",
         ",\"comids\":\"101|102|103\"" + hardware + ",\"showhardware\":\"1\"",
         {101, 102, 103},
         true,
         {101, 103},
         shown},
        {"hardware not shown", ",\"comids\":\"101|102|103\"" + hardware, {101, 102, 103}, true, {101, 103}, {}},
        {"only a queued one missing", ",\"comids\":\"101|102\",\"showhardware\":\"1\"", {102}, false, {}, {}},
        {"nothing missing", ",\"comids\":\"101\"", {}, false, {}, {}},
        {"no components", hardware + ",\"showhardware\":\"1\"", {101}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard<std::mutex> hold(m_messagesLock);
            m_messages.clear();
        }
        // The package link is never fetched, since only FetchInfos runs.
        m_server.AddFile("/GameInfoIF/1001", GameInfosBody("http://pkg/g.rar", c.extra));
        m_missing = c.missing;
        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        // FetchInfos runs on the test's own thread without Start, and the messages are read right
        // after it returns.
        ASSERT_TRUE(thread.FetchInfos());
        std::vector<CAppMessage> posted;
        for (const CAppMessage& message : Messages())
            if (message.message == kMsgGameComponents) posted.push_back(message);
        if (!c.posted) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        // The question goes out with the comids string as the infos give it, 102 included; the
        // queued component is dropped only from the notice.
        EXPECT_EQ(m_askedComps, "101|102|103");
        ASSERT_EQ(posted.size(), 1u);
        // wParam carries the game id.
        EXPECT_EQ(posted[0].wParam, 1001);
        ComponentNotice notice;
        ASSERT_TRUE(DecodeComponentNotice(posted[0].text, &notice));
        EXPECT_EQ(notice.gameId, 1001u);
        EXPECT_EQ(notice.compIds, c.comps);
        EXPECT_EQ(notice.hardware, c.hardware);
    }
}

TEST_F(InitTaskThreadTest, RestartedTaskWithTheRightFileLengthSkipsTheDiskCheck) {
    // A disk that would refuse anything: the check must not even be asked.
    m_volumes->Set({Volume("/", "ext4", 0)});
    // P.ld is the package, P.ld.cfg the progress and P.ld.md5 the digests.
    const std::string p = m_dir / "setup/Games/1001/g.rar";
    const struct {
        const char* label;
        int64_t fileLength; // -1: no P.ld
        bool ok;
        bool progressKept;
    } cases[] = {
        {"right length resumes", 1000, true, true},
        {"wrong length starts over", 999, false, false},
        {"no package file starts over", -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::mkdir((m_dir / "setup/").c_str(), 0755);
        ::mkdir((m_dir / "setup/Games/").c_str(), 0755);
        ::mkdir((m_dir / "setup/Games/1001/").c_str(), 0755);
        ::unlink((p + ".ld").c_str());
        // A length of -1 leaves the case with no package, since the previous case's package was
        // just unlinked.
        if (c.fileLength >= 0) ldtest::WriteFile(p + ".ld", std::string(static_cast<size_t>(c.fileLength), 'x'));
        // Progress and digests are rewritten in every case, since a failing case deletes them.
        ldtest::WriteFile(p + ".ld.cfg", "progress");
        ldtest::WriteFile(p + ".ld.md5", "digests");
        m_prompt.Clear();
        int lookups = m_volumes->Lookups();

        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        KnownTask(thread, task, 1000, p);
        // This is the state a restarted task has at the file step.
        ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
        // Only the case whose length matches the size of 1000 passes; the others discard their
        // progress and go on to a disk check that the empty disk refuses.
        EXPECT_EQ(thread.PrepareFile(), c.ok);
        EXPECT_EQ(FileSize(p + ".ld.cfg") >= 0, c.progressKept);
        EXPECT_EQ(FileSize(p + ".ld.md5") >= 0, c.progressKept);
        if (c.ok) {
            // The volume lookup count did not move, so the disk was not consulted.
            EXPECT_EQ(m_volumes->Lookups(), lookups);
            EXPECT_EQ(task->Snapshot().path, p);
            ExpectState(task, kStatusInit, kErrorFile);
        } else {
            // A failed check removes the package, the progress and the digest files, clears the
            // path and shows one notice.
            EXPECT_EQ(FileSize(p + ".ld"), -1);
            ExpectState(task, kStatusFailed, kErrorSpace);
            EXPECT_TRUE(task->Snapshot().path.empty());
            EXPECT_EQ(m_prompt.Notices().size(), 1u);
        }
    }
}

TEST_F(InitTaskThreadTest, DiskQuestionsMoveTheInstallFolderOrFailTheTask) {
    const std::string small = m_dir / "small";
    const std::string big = m_dir / "big";
    // The question names the small volume and offers big/LDSoft/ as the new folder.
    const std::string question =
        "游戏安装目录所在分区(" + small + ")的可用空间不够1G！\r\n是否将目录设置到 " + big + "/LDSoft/？\r\n";
    const struct {
        const char* label;
        std::string fsType;
        int64_t size;
        bool bigVolume;
        bool withPrompt;
        bool answer;
        bool ok;
        int errorKind;
        bool asked;
        const char* notice;
    } cases[] = {
        {"no room, yes", "ext4", kGiB, true, true, true, true, 0, true, nullptr},
        {"no room, no", "ext4", kGiB, true, true, false, false, kErrorSpace, true, nullptr},
        {"no room anywhere", "ext4", kGiB, false, true, true, false, kErrorSpace, false,
         "的可用空间不够1G！\r\n请释放部分空间或设置到空间更大的分区。"},
        {"no room, nobody to ask", "ext4", kGiB, true, false, true, false, kErrorSpace, false, nullptr},
        {"4 GiB on vfat, no", "vfat", kLargeFileBytes, true, true, false, false, kErrorLargeFile, true, nullptr},
        {"4 GiB on vfat, no NTFS-like volume", "vfat", kLargeFileBytes, false, true, true, false, kErrorLargeFile,
         false, "不支持4G以上的文件！\r\n请将安装目录设置到NTFS格式的分区。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The small volume has room for anything below 4 GiB except the 1 GiB packages.
        std::vector<VolumeInfo> volumes = {Volume("/", "ext4", 0),
                                           Volume(small, c.fsType, c.size >= kLargeFileBytes ? 8 * kGiB : kGiB / 2)};
        // The 100 GiB ext4 volume is the one the question offers; without it there is nowhere to
        // move, so nothing is asked.
        if (c.bigVolume) volumes.push_back(Volume(big, "ext4", 100 * kGiB));
        m_volumes->Set(volumes);
        // Saved at once, so the reload below shows whether the answer changed the stored value.
        m_config->Set("SetupDir", small + "/LD/", true);
        CFakePrompt prompt(c.answer);
        // Without a prompt nobody can be asked, so the task fails with neither a question nor a
        // notice.
        MakeManager(c.withPrompt ? &prompt : nullptr);

        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        KnownTask(thread, task, c.size, "");
        ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
        EXPECT_EQ(thread.PrepareFile(), c.ok);
        const std::vector<std::string> questions = prompt.Questions();
        const std::vector<std::string> notices = prompt.Notices();
        EXPECT_EQ(questions.size(), c.asked ? 1u : 0u);
        // Only the ext4 cases compare the wording, because the vfat question is a different one.
        if (c.asked && c.fsType == "ext4") {
            EXPECT_EQ(questions[0], question);
        }
        if (c.notice) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find(c.notice), std::string::npos) << notices[0];
        } else {
            EXPECT_TRUE(notices.empty());
        }
        for (const std::string& caption : prompt.Captions())
            EXPECT_EQ(caption, "提示");

        // Read back from the data folder, so this checks what was saved and not only what is held
        // in memory.
        CConfig saved(m_dir / "data/");
        saved.Load();
        if (c.ok) {
            ExpectState(task, kStatusInit, kErrorFile);
            // A Yes moves the install folder to big/LDSoft/, both in memory and on disk, and makes
            // the game's folder under it.
            EXPECT_EQ(m_config->Get("SetupDir"), big + "/LDSoft/");
            EXPECT_EQ(saved.Get("SetupDir"), big + "/LDSoft/");
            EXPECT_EQ(task->Snapshot().path, big + "/LDSoft/Games/1001/g.rar");
            EXPECT_TRUE(IsDirectory(big + "/LDSoft/Games/1001/"));
        } else {
            ExpectState(task, kStatusFailed, c.errorKind);
            EXPECT_EQ(saved.Get("SetupDir"), small + "/LD/");
            EXPECT_TRUE(task->Snapshot().path.empty());
            // On failure no game folder is left on the small volume.
            EXPECT_FALSE(IsDirectory(small + "/LD/Games/1001/"));
        }
    }
}

TEST_F(InitTaskThreadTest, StopWhileTheQuestionIsOpenLeavesTaskAndSettingsAlone) {
    // The root has no room and a second volume does, so the thread asks whether to move.
    m_volumes->Set({Volume("/", "ext4", 0), Volume(m_dir / "big", "ext4", 100 * kGiB)});
    const std::string setupDir = m_dir / "setup/";
    auto task = MakeTask(1001, kTaskGame);
    CInitTaskThread thread(task);
    KnownTask(thread, task, kGiB, "");
    ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
    // The user says Yes, but only after the task was paused.
    m_prompt.SetAnswer(true);
    // The hook runs while the question is open, so the Yes comes back only after the stop was
    // requested.
    m_prompt.SetOnQuestion([&thread] { thread.RequestStop(); });
    // The stop wins over the Yes: no state change, no move and no notice, and the path stays the
    // one chosen under the old install folder.
    EXPECT_FALSE(thread.PrepareFile());
    EXPECT_EQ(m_prompt.Questions().size(), 1u);
    ExpectState(task, kStatusInit, kErrorFile);
    EXPECT_EQ(m_config->Get("SetupDir"), setupDir);
    EXPECT_EQ(task->Snapshot().path, setupDir + "Games/1001/g.rar");
    EXPECT_TRUE(m_prompt.Notices().empty());
}

TEST_F(InitTaskThreadTest, FolderThatCannotBeMadeFailsWithKindThree) {
    // A file where the install folder should be.
    ldtest::WriteFile(m_dir / "blocked", "not a folder");
    // Set without saving.
    m_config->Set("SetupDir", m_dir / "blocked/", false);
    auto task = MakeTask(1001, kTaskGame);
    CInitTaskThread thread(task);
    KnownTask(thread, task, 1000, "");
    // The folder cannot be made, so the task fails with kErrorFolder and no path.
    EXPECT_FALSE(thread.PrepareFile());
    ExpectState(task, kStatusFailed, kErrorFolder);
    EXPECT_TRUE(task->Snapshot().path.empty());
}

TEST_F(InitTaskThreadTest, PackageFileGetsItsFullSizeOrIsNotLeftBehind) {
    ::mkdir((m_dir / "pkg").c_str(), 0755);
    // A fresh file gets exactly the size; an existing P.ld is kept untouched, so the 7 bytes of
    // "partial" stay 7; a missing folder or a size of 2^62 bytes fails and leaves no file.
    const struct {
        const char* label;
        std::string path;
        int64_t size;
        std::string existing; // content of an existing P.ld; empty: none
        bool ok;
        int64_t length; // of P.ld afterwards, -1 when it must not exist
    } cases[] = {
        {"fresh file", m_dir / "pkg/a.rar", 3 * 1048576 + 17, "", true, 3 * 1048576 + 17},
        {"existing file kept as it is", m_dir / "pkg/b.rar", 5000, "partial", true, 7},
        {"folder missing", m_dir / "nofolder/c.rar", 5000, "", false, -1},
        {"size no file system holds", m_dir / "pkg/d.rar", int64_t{1} << 62, "", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.existing.empty()) ldtest::WriteFile(c.path + ".ld", c.existing);
        auto task = MakeTask(1001, kTaskGame);
        CInitTaskThread thread(task);
        KnownTask(thread, task, c.size, c.path);
        ASSERT_TRUE(task->SetStateFrom(thread, kStatusInit, kErrorFile));
        EXPECT_EQ(thread.CreatePackageFile(), c.ok);
        EXPECT_EQ(FileSize(c.path + ".ld"), c.length);
        // A fresh file has its space reserved, so a full disk shows now and not mid-download.
        if (c.existing.empty() && c.ok) {
            EXPECT_GE(AllocatedBytes(c.path + ".ld"), c.size);
        }
        // The error kind stays kErrorFile whether the step passes or fails; only the status
        // changes.
        if (c.ok)
            ExpectState(task, kStatusInit, kErrorFile);
        else
            ExpectState(task, kStatusFailed, kErrorFile);
    }
}

} // namespace
} // namespace ld
