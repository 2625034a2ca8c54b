// The task manager against the real local platform: whole tasks from id to library record, the
// three download slots, pause and resume, the retries, the speed cap, bad answers and deletion.
#include "tasks/TaskManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "download/PackageLink.h"
#include "library/GameInstallManager.h"
#include "library/ToolManager.h"
#include "support/FakeClock.h"
#include "support/FaultServer.h"
#include "tasks/TaskManagerFixture.h"

namespace ld {
namespace {

using ldtest::WaitUntil;
using Clock = std::chrono::steady_clock;

// With m_runScheduler left true, CreateTask starts the scheduler thread, so this test never ticks;
// it only polls the manager's state until each of the three task types has been downloaded,
// installed, recorded in its store and dropped from the list.
TEST_F(TaskManagerTest, WholeTasksEndInTheirStores) {
    CTaskManager manager(Env(&SystemMonoClock()));
    Observe(manager);
    struct Case {
        int type;
        uint32_t id;
    } cases[] = {{kTaskGame, 1003}, {kTaskWebGame, 2001}, {kTaskTool, 3001}};
    for (const Case& c : cases)
        ASSERT_TRUE(manager.CreateTask(c.type, 0, c.id)) << c.id;
    // The game stays in the list until it is marked for installation below; the web game may
    // already be gone.
    EXPECT_FALSE(manager.CreateTask(kTaskWebGame, 0, 1003))
        << "an id already in the list is refused, whatever its type";
    // The refused duplicate above left the stored task alone: 1003 still reports the game type it
    // was created with, not the web-game type of the refused call.
    EXPECT_EQ(manager.GetTaskType(1003), kTaskGame);

    // With AutoSetup off the game and the tool wait for the user; the web game installs at once.
    for (uint32_t id : {1003u, 3001u})
        ASSERT_TRUE(WaitUntil([&] { return StatusOf(manager, id) == kStatusDownloaded; }, 60000))
            << Describe(manager, id);
    // The web game installs without being marked, and once its installation is recorded it leaves
    // the list, so the MarkForInstall below finds no task and returns false.
    EXPECT_TRUE(WaitUntil([&] { return !manager.HasTask(2001); }, 20000)) << Describe(manager, 2001);
    EXPECT_FALSE(manager.MarkForInstall(2001)) << "no such task any more";
    // Both wait for the one installation slot and are installed one after the other.
    ASSERT_TRUE(manager.MarkForInstall(1003));
    ASSERT_TRUE(manager.MarkForInstall(3001));
    // After the first mark 3001 is no longer in the downloaded state, so a second mark of the same
    // task is refused.
    EXPECT_FALSE(manager.MarkForInstall(3001)) << "only a downloaded task can be marked";
    // The peak count of installing tasks, taken at each poll of WaitUntil; it records the highest
    // count seen at those moments, so an overlap between two polls would not show.
    int mostInstalling = 0;
    const bool allGone = WaitUntil(
        [&] {
            std::map<uint32_t, int> states;
            manager.GetTaskStates(states);
            int installing = 0;
            for (const auto& [id, status] : states)
                installing += status == kStatusInstalling;
            mostInstalling = std::max(mostInstalling, installing);
            // A finished task leaves the list once its installation is recorded, so an empty state
            // map means both installations ended.
            return states.empty();
        },
        60000);
    ASSERT_TRUE(allGone) << Describe(manager, 1003) << "; " << Describe(manager, 3001);
    EXPECT_LE(mostInstalling, 1) << "two installations ran at once";

    GameItem game = m_library->Games().GetGame(1003);
    ASSERT_FALSE(game.Empty()) << "game 1003 is not in the library";
    // The expected names, sizes and file names below are those the local platform serves for these
    // ids.
    EXPECT_EQ(game.gname, "雾港寻猫记");
    EXPECT_TRUE(std::filesystem::is_directory(game.installpath)) << game.installpath;
    EXPECT_TRUE(std::filesystem::is_regular_file(game.exepath)) << game.exepath;
    // rfind with a start position of 0 only matches at the beginning, so this is a prefix test:
    // the program path starts with the installed folder.
    EXPECT_EQ(game.exepath.rfind(game.installpath, 0), 0u) << "the program lies in the installed folder";
    EXPECT_TRUE(std::filesystem::is_regular_file(game.installpath + "data/world.pak")) << "the data file was unpacked";
    EXPECT_EQ(game.setupath.rfind(SetupDir(), 0), 0u) << game.setupath;

    WebGameItem web = m_library->Games().GetWebGame(2001);
    ASSERT_FALSE(web.Empty()) << "web game 2001 is not in the web-game store";
    EXPECT_EQ(web.gamename, "萤火虫夜市");
    EXPECT_EQ(web.rect.Width(), 800);
    EXPECT_EQ(web.rect.Height(), 600);
    EXPECT_TRUE(std::filesystem::is_regular_file(web.flashpath)) << web.flashpath;

    bool toolFound = false;
    // The tool may be recorded under its own id, under game 1001 or under 0, so all three lists
    // are searched and any match counts.
    for (int gameid : {3001, 1001, 0})
        for (const ToolItem& tool : m_library->Tools().GetTools(gameid))
            if (tool.toolid == 3001) {
                toolFound = true;
                EXPECT_EQ(tool.exename, "savekeeper.sh");
                EXPECT_EQ(tool.params, "--backup");
                EXPECT_TRUE(std::filesystem::is_regular_file(tool.toolpath + tool.exename)) << tool.toolpath;
            }
    EXPECT_TRUE(toolFound) << "tool 3001 is not in the tool store";

    // Each recorded installation posts kMsgInstallRecorded with the task id as wParam and the task
    // type as lParam.
    for (const Case& c : cases)
        EXPECT_TRUE(SawMessage(kMsgInstallRecorded, c.id, c.type)) << c.id;
    // Polled for up to 5 s rather than read once, since the task file is rewritten by the manager
    // and not by this test.
    EXPECT_TRUE(WaitUntil([&] { return IdsInTaskFile().empty(); }, 5000)) << "finished tasks stay in the task file";
}

TEST_F(TaskManagerTest, ThreeTasksDownloadWhileAFourthWaits) {
    // A crawl of 10 KB/s shared by all tasks keeps the first three downloading for many ticks.
    m_allowance = 10;
    // The test ticks the manager itself, so the state seen after each tick is that tick's result.
    m_runScheduler = false;
    auto manager = ObservedManager(&SystemMonoClock());
    // Picks up the allowance of 10 KB/s set above; the cap is shared by all tasks, which keeps the
    // first three downloading for many ticks.
    manager->ApplySpeedLimit(false);
    auto until = [&](const std::function<bool()>& done, int timeoutMs) { return TickUntil(*manager, done, timeoutMs); };
    int mostDownloading = 0;
    // Besides counting tasks in `status`, each count of downloading tasks raises mostDownloading,
    // so every poll below also records the peak.
    auto count = [&](int status) {
        std::map<uint32_t, int> states;
        manager->GetTaskStates(states);
        int n = 0;
        for (const auto& [id, s] : states)
            n += s == status;
        if (status == kStatusDownloading) mostDownloading = std::max(mostDownloading, n);
        return n;
    };
    for (uint32_t id : {1003u, 1007u, 1002u})
        ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, id));
    ASSERT_TRUE(until([&] { return count(kStatusDownloading) == 3; }, 30000))
        << Describe(*manager, 1003) << "; " << Describe(*manager, 1007) << "; " << Describe(*manager, 1002);

    ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1001));
    // 1001 must first leave initialisation before it can be judged; the three extra ticks then
    // give it chances to take a slot it should not get.
    ASSERT_TRUE(until([&] { return StatusOf(*manager, 1001) != kStatusInit; }, 30000)) << Describe(*manager, 1001);
    Ticks(*manager, 3); // a few ticks with all four initialised
    EXPECT_EQ(count(kStatusDownloading), 3);
    EXPECT_EQ(StatusOf(*manager, 1001), kStatusWaiting) << "a fourth task started while three download";

    // Pausing 1003 frees one of the three slots, which the waiting 1001 should take within a few
    // ticks.
    ASSERT_TRUE(manager->PauseTask(1003));
    EXPECT_EQ(StatusOf(*manager, 1003), kStatusPaused);
    EXPECT_TRUE(until([&] { return StatusOf(*manager, 1001) != kStatusWaiting; }, 5000))
        << "the waiting task did not take the free slot: " << Describe(*manager, 1001);

    // An allowance of 0 lifts the cap (see the speed-limit table below), so the remaining
    // downloads finish quickly.
    m_allowance = 0;
    manager->ApplySpeedLimit(false);
    EXPECT_TRUE(until(
        [&] {
            // Called only for its side effect on mostDownloading, so the peak covers the whole run
            // to the end.
            count(kStatusDownloading);
            return StatusOf(*manager, 1007) == kStatusDownloaded && StatusOf(*manager, 1002) == kStatusDownloaded &&
                   StatusOf(*manager, 1001) == kStatusDownloaded;
        },
        60000))
        << Describe(*manager, 1007) << "; " << Describe(*manager, 1002) << "; " << Describe(*manager, 1001);
    EXPECT_LE(mostDownloading, 3);
    EXPECT_EQ(StatusOf(*manager, 1003), kStatusPaused);
}

TEST_F(TaskManagerTest, PausedTaskStopsAndResumesFromItsBytes) {
    m_allowance = 150;
    m_runScheduler = false;
    CTaskManager manager(Env(&SystemMonoClock()));
    auto until = [&](const std::function<bool()>& done, int timeoutMs) { return TickUntil(manager, done, timeoutMs); };
    ASSERT_TRUE(manager.CreateTask(kTaskGame, 0, 1003));
    // At 150 KB/s, 256 KiB takes under two seconds, and the task is still far from finished when
    // it is paused.
    ASSERT_TRUE(until([&] { return InfoOf(manager, 1003).done >= 256 * 1024; }, 30000)) << Describe(manager, 1003);

    ASSERT_TRUE(manager.PauseTask(1003));
    EXPECT_EQ(StatusOf(manager, 1003), kStatusPaused);
    EXPECT_FALSE(manager.PauseTask(1003)) << "a paused task cannot be paused again";
    manager.Tick(); // releases the store and ends the connections
    // Read after the tick that releases the store, so no byte can arrive after this value is
    // taken.
    const int64_t paused = InfoOf(manager, 1003).done;
    TaskSnapshot snapshot;
    ASSERT_TRUE(manager.GetTaskSnapshot(1003, &snapshot));
    // The progress record's bytes now, compared below to show that no write reached it while
    // paused.
    const std::string cfg = ldtest::ReadFile(snapshot.path + ".ld.cfg");
    // The tick has closed the package: its connections are gone, and no write can reach it.
    EXPECT_FALSE(HoldsFileOf(snapshot.path)) << "the package is still open while paused";
    Ticks(manager, 2);
    EXPECT_EQ(InfoOf(manager, 1003).done, paused) << "bytes arrived while paused";
    EXPECT_EQ(ldtest::ReadFile(snapshot.path + ".ld.cfg"), cfg) << "the progress record changed while paused";
    EXPECT_GT(paused, 0);

    // Resuming (through initialisation, see TaskTest) continues where it stopped.
    ASSERT_TRUE(manager.ToggleTask(1003));
    // The first byte count seen while downloading that differs from the paused count; -1 until
    // then.
    int64_t firstDone = -1;
    ASSERT_TRUE(until(
        [&] {
            TaskInfo info = InfoOf(manager, 1003);
            if (info.status == kStatusDownloading && info.done != paused && firstDone < 0) firstDone = info.done;
            return firstDone >= 0;
        },
        20000))
        << Describe(manager, 1003);
    // A count at or above the paused one shows the resumed download kept its bytes; one below it
    // would mean it started again from 0.
    EXPECT_GE(firstDone, paused) << "the download started again from 0";

    m_allowance = 0;
    manager.ApplySpeedLimit(false);
    ASSERT_TRUE(until([&] { return StatusOf(manager, 1003) == kStatusDownloaded; }, 60000)) << Describe(manager, 1003);
    ASSERT_TRUE(manager.GetTaskSnapshot(1003, &snapshot));
    // The whole finished package must match the server's file byte for byte, so pieces fetched
    // before and after the pause joined correctly.
    EXPECT_TRUE(PackageBytes(snapshot.path) == ldtest::ReadFile(PackagePath("game1003.rar")))
        << "the resumed package differs from the server's";
}

// The retry rules with the engine's clock under the test's control: the infos and the package
// come from a scriptable server, and after each failure the cause is mended, so that a restart
// shows as the task getting past its failure.
TEST_F(TaskManagerTest, FailuresAreRetriedAfterThirtySecondsExceptFolderErrors) {
    // Env copies m_overrides when it builds the environment, so the override below must be in
    // place before each case's manager is made.
    ldtest::CFaultServer server;
    const std::string goodInfos =
        "{\"name\":\"重试的游戏\",\"files\":\"" + EncodePackageLink(server.Url("/pkg/retry.rar")) + "\"}";
    // A 40000-byte package, small enough to finish at once when a retry works.
    server.AddFile("/pkg/retry.rar", std::string(40000, 'r'));
    m_overrides["GameInfoIF"] = server.Url("/info/");
    // A path where a plain file is written, so that using it as the install folder fails.
    const std::string blocker = m_dir / "blocker";
    struct Case {
        uint32_t id;
        int kind;
        bool retried;
        std::function<void()> breakIt, mendIt;
    } cases[] = {
        {1001, kErrorInfos, true, [&] { server.AddFile("/info/1001", "<html>维护中，请稍后再来</html>"); },
         [&] { server.AddFile("/info/1001", goodInfos); }},
        {1002, kErrorSize, true,
         [&] {
             server.AddFile("/info/1002", goodInfos);
             ldtest::CFault noLength;
             // With Content-Length left out, the package size cannot be known, which the task
             // reports as kErrorSize.
             noLength.omitContentLength = true;
             server.SetFault("/pkg/retry.rar", noLength);
         },
         [&] { server.ClearFaults(); }},
        {1003, kErrorFolder, false,
         [&] {
             server.AddFile("/info/1003", goodInfos);
             ldtest::WriteFile(blocker, "a file where the install folder should be");
             // The install folder now points inside the blocker file, which cannot be a directory.
             m_config->Set("SetupDir", blocker + "/", false);
         },
         [&] {
             std::filesystem::remove(blocker);
             m_config->Set("SetupDir", SetupDir(), false);
         }},
        // The service does not know the id: the task ends for good, even once the id is known.
        {1004, kErrorNoGame, false, [&] { server.AddFile("/info/1004", "{}"); },
         [&] { server.AddFile("/info/1004", goodInfos); }},
    };
    m_runScheduler = false;
    for (Case& c : cases) {
        // A fresh fake clock and manager for each case, so each retry timer starts from zero.
        ldtest::CFakeClock clock;
        auto manager = ObservedManager(&clock);
        // The fault is set up before the task is created, so the task's first attempt meets it.
        c.breakIt();
        ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, c.id));
        ASSERT_TRUE(TickUntil(
            *manager, [&] { return StatusOf(*manager, c.id) == kStatusFailed; }, 30000))
            << Describe(*manager, c.id);
        EXPECT_EQ(InfoOf(*manager, c.id).errorKind, c.kind) << c.id;
        c.mendIt();
        // Clears the server log after mending, so Requests() shows only requests made by a
        // restart.
        server.ClearLog();

        // Only the engine's clock decides about retries, however many ticks pass.
        clock.AdvanceMs(29000);
        // 29 s of engine time is short of the 30 s retry delay; the five ticks show that ticks
        // alone do not trigger a restart.
        Ticks(*manager, 5);
        EXPECT_EQ(StatusOf(*manager, c.id), kStatusFailed) << "restarted before 30 s: " << c.id;
        EXPECT_TRUE(server.Requests().empty()) << "requests before 30 s: " << c.id;

        // This brings the engine time to 31 s, past the 30 s delay.
        clock.AdvanceMs(2000);
        if (c.retried) {
            EXPECT_TRUE(TickUntil(
                *manager, [&] { return StatusOf(*manager, c.id) == kStatusDownloaded; }, 20000))
                << "kind " << c.kind << " was not retried after 30 s: " << Describe(*manager, c.id);
        } else {
            // Another ten minutes of engine time: a kind that is never retried must still stay
            // failed with no new request.
            clock.AdvanceMs(600000);
            Ticks(*manager, 5);
            EXPECT_EQ(StatusOf(*manager, c.id), kStatusFailed) << "kind " << c.kind << " was retried";
            EXPECT_EQ(InfoOf(*manager, c.id).errorKind, c.kind);
            EXPECT_TRUE(server.Requests().empty()) << "kind " << c.kind << " asked again";
        }
        // Removes the task so the next case starts with an empty list on the shared server.
        manager->RemoveTaskAndFiles(c.id);
    }
}

// Measures the download rate of game 1003 from the moments the reported bytes change, which are
// the scheduler's ticks, so the tick period does not blur the figure.
double MeasureRate(CTaskManager& manager, uint32_t id, int warmupMs, int spanMs, int64_t* total) {
    using namespace std::chrono;
    // firstChange is the first change seen; t0 and d0 are the baseline taken once warmupMs have
    // passed since then; last and dLast are the latest change after the baseline.
    Clock::time_point firstChange{}, t0{}, last{};
    int64_t previous = -1, d0 = -1, dLast = -1;
    // The deadline allows the warm-up and the span plus 20 s of slack for the task to start.
    const auto deadline = Clock::now() + milliseconds(warmupMs + spanMs + 20000);
    while (Clock::now() < deadline) {
        TaskInfo info = InfoOf(manager, id);
        *total = info.total;
        const auto now = Clock::now();
        if (info.status != kStatusDownloading) {
            // Once a baseline exists, reaching a status at or past kStatusDownloaded ends the
            // loop, and the rate is taken over the changes already seen.
            if (d0 >= 0 && info.status >= kStatusDownloaded) break; // finished: rate over what was seen
        } else if (info.done != previous) {
            previous = info.done;
            if (firstChange == Clock::time_point{}) {
                firstChange = now;
            } else if (d0 < 0 && now - firstChange >= milliseconds(warmupMs)) {
                t0 = now;
                d0 = info.done;
            } else if (d0 >= 0) {
                last = now;
                dLast = info.done;
                if (now - t0 >= milliseconds(spanMs)) break;
            }
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    // With no baseline, or no bytes after it, the result is -1, which fails the EXPECT_NEAR of the
    // callers.
    if (d0 < 0 || dLast <= d0) return -1;
    return static_cast<double>(dLast - d0) / duration<double>(last - t0).count();
}

TEST_F(TaskManagerTest, SignedOutDownloadsRunAtTheCap) {
    m_allowance = 150;
    CTaskManager manager(Env(&SystemMonoClock()));
    manager.ApplySpeedLimit(false);
    // The allowance of 150 KB/s becomes the limit when the user has set no cap of their own.
    EXPECT_EQ(manager.Limiter().Limit(), 150u);
    ASSERT_TRUE(manager.CreateTask(kTaskGame, 0, 1003));
    manager.StartScheduler();
    int64_t total = 0;
    const double rate = MeasureRate(manager, 1003, 1000, 4000, &total);
    // 150 KB/s is 150 * 1024 = 153600 bytes per second, and the tolerance is 10% of that.
    EXPECT_NEAR(rate, 153600.0, 15360.0) << "signed-out rate in bytes per second";
}

TEST_F(TaskManagerTest, TheUsersOwnCapHoldsUnderAnUnlimitedAccount) {
    m_allowance = 0;
    // The user's cap of 100 KB/s applies although an allowance of 0 sets no limit of its own.
    m_config->Set("DownSpeed", "True", false);
    m_config->Set("MaxDownSpeed", "100", false);
    CTaskManager manager(Env(&SystemMonoClock()));
    manager.ApplySpeedLimit(false);
    EXPECT_EQ(manager.Limiter().Limit(), 100u);
    ASSERT_TRUE(manager.CreateTask(kTaskGame, 0, 1003));
    manager.StartScheduler();
    int64_t total = 0;
    const double rate = MeasureRate(manager, 1003, 1000, 4000, &total);
    // 100 KB/s is 102400 bytes per second, again within 10%.
    EXPECT_NEAR(rate, 102400.0, 10240.0) << "capped rate in bytes per second";
}

TEST_F(TaskManagerTest, DemoAccountDownloadsWithoutCap) {
    m_allowance = 0;
    CTaskManager manager(Env(&SystemMonoClock()));
    manager.ApplySpeedLimit(false);
    // With an allowance of 0 and no cap of the user's, the limit is 0, which means no cap.
    EXPECT_EQ(manager.Limiter().Limit(), 0u);
    const auto start = Clock::now();
    ASSERT_TRUE(manager.CreateTask(kTaskGame, 0, 1003));
    manager.StartScheduler();
    ASSERT_TRUE(WaitUntil([&] { return InfoOf(manager, 1003).status == kStatusDownloaded; }, 60000))
        << Describe(manager, 1003);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(InfoOf(manager, 1003).total) / seconds;
    // The time includes starting the task and fetching its infos, so the measured rate is lower
    // than the transfer rate; it must still be more than three times the signed-out cap.
    EXPECT_GT(rate, 3 * 153600.0) << "17 MiB took " << seconds << " s";
}

TEST_F(TaskManagerTest, GarbageInfosFailWithKindOne) {
    ldtest::CFaultServer server;
    m_overrides["GameInfoIF"] = server.Url("/info/");
    // Bytes with zeros inside, taken whole (the length counts every byte but the terminator).
    static const char kGarbage[] = "\xff\xfe\x00\x01garbage bytes\x00\x80\x81";
    // Each body is a malformed info answer: markup, an array, a missing or bad link, fields of the
    // wrong types, bytes with zeros inside, and a truncated document.
    const std::vector<std::string> bodies = {
        "<html><body>服务器维护中</body></html>",
        "[\"files\", \"name\", \"logo\"]",
        "{\"name\":\"没有下载地址\",\"logo\":\"x.png\"}",
        "{\"name\":\"坏链接\",\"files\":\"abcdefghijklmnopqrstuvwxyz0123456789\"}",
        "{\"name\":{\"nested\":true},\"files\":[1,2,3],\"packagemd5\":7}",
        std::string(kGarbage, sizeof(kGarbage) - 1),
        "{\"name\":\"截断的文档\",\"files\":\"",
    };
    m_runScheduler = false;
    auto manager = ObservedManager(&SystemMonoClock());
    // Each body is served under its own id, starting at 1001, so each task asks for a different
    // info path.
    uint32_t id = 1001;
    for (const std::string& body : bodies) {
        server.AddFile("/info/" + std::to_string(id), body);
        ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, id));
        EXPECT_TRUE(TickUntil(
            *manager, [&] { return StatusOf(*manager, id) == kStatusFailed; }, 30000))
            << Describe(*manager, id) << " for body " << body;
        EXPECT_EQ(InfoOf(*manager, id).errorKind, kErrorInfos) << body;
        ++id;
    }
    // Two more ticks over the failed tasks; the first one must still be failed afterwards.
    Ticks(*manager, 2); // ticks over the failed tasks
    EXPECT_EQ(StatusOf(*manager, 1001), kStatusFailed);
}

// The server's package changes size while the task is paused: the resumed task must not fill the
// old file with pieces of the new package, nor report the mix as downloaded.
TEST_F(TaskManagerTest, PackageThatChangedSizeIsFetchedAgain) {
    struct Case {
        const char* what;
        int64_t newSize;
    } cases[] = {{"grown", 1536 * 1024 + 77}, {"shrunk", 300 * 1024 + 5}};
    uint32_t id = 1001;
    for (const Case& c : cases) {
        ldtest::CFaultServer server;
        m_overrides["GameInfoIF"] = server.Url("/info/");
        // Different fill patterns for the old and new packages, so a file mixing the two cannot
        // compare equal to either.
        std::string before(1024 * 1024, '\0');
        for (size_t i = 0; i < before.size(); ++i)
            before[i] = static_cast<char>(i * 7 + i / 1024);
        std::string after(static_cast<size_t>(c.newSize), '\0');
        for (size_t i = 0; i < after.size(); ++i)
            after[i] = static_cast<char>(i * 13 + 5);
        server.AddFile("/pkg/changing.rar", before);
        server.AddFile("/info/" + std::to_string(id), "{\"name\":\"会变的包\",\"files\":\"" +
                                                          EncodePackageLink(server.Url("/pkg/changing.rar")) + "\"}");
        // The 150 KB/s cap keeps the download unfinished when it is paused at 200 KiB.
        m_allowance = 150;
        m_runScheduler = false;
        CTaskManager manager(Env(&SystemMonoClock()));
        manager.ApplySpeedLimit(false);
        ASSERT_TRUE(manager.CreateTask(kTaskGame, 0, id));
        ASSERT_TRUE(TickUntil(
            manager, [&] { return InfoOf(manager, id).done >= 200 * 1024; }, 30000))
            << Describe(manager, id);
        ASSERT_TRUE(manager.PauseTask(id));
        manager.Tick(); // releases the store and ends the connections

        // The package is replaced while the task is paused and its store is released.
        server.AddFile("/pkg/changing.rar", after);
        m_allowance = 0;
        manager.ApplySpeedLimit(false);
        ASSERT_TRUE(manager.ResumeTask(id));
        ASSERT_TRUE(TickUntil(
            manager,
            [&] {
                int status = StatusOf(manager, id);
                // A failure of kind 5 keeps the loop waiting; a download that finishes or any
                // other failure ends it and is judged below.
                return status == kStatusDownloaded || (status == kStatusFailed && InfoOf(manager, id).errorKind != 5);
            },
            45000))
            << c.what << ": " << Describe(manager, id);
        TaskSnapshot snapshot;
        ASSERT_TRUE(manager.GetTaskSnapshot(id, &snapshot));
        EXPECT_EQ(snapshot.status, kStatusDownloaded) << c.what << ": " << Describe(manager, id);
        // The task must take on the new size, both when the package grew and when it shrank.
        EXPECT_EQ(snapshot.size, c.newSize) << c.what;
        const std::string bytes = PackageBytes(snapshot.path);
        EXPECT_EQ(bytes.size(), after.size()) << c.what;
        EXPECT_TRUE(bytes == after) << c.what << ": the finished package is not the server's new package";
        manager.RemoveTaskAndFiles(id);
        ++id;
    }
}

TEST_F(TaskManagerTest, DeleteRemovesTheTaskWithOrWithoutItsFiles) {
    // A crawl of 10 KB/s keeps the task unfinished until it is removed.
    m_allowance = 10;
    auto manager = ObservedManager(&SystemMonoClock());
    // The same id serves both passes, which only works because the first removal takes the task
    // out of the list.
    for (bool keepFiles : {false, true}) {
        ASSERT_TRUE(manager->CreateTask(kTaskGame, 0, 1007));
        ASSERT_TRUE(WaitUntil([&] { return InfoOf(*manager, 1007).done > 0; }, 30000)) << Describe(*manager, 1007);
        TaskSnapshot snapshot;
        ASSERT_TRUE(manager->GetTaskSnapshot(1007, &snapshot));
        // The package is stored with a .ld suffix while it downloads, beside its .ld.cfg progress
        // record.
        ASSERT_TRUE(std::filesystem::exists(snapshot.path + ".ld"));
        ASSERT_TRUE(manager->RemoveTaskAndFiles(1007, keepFiles));
        EXPECT_FALSE(manager->HasTask(1007));
        // A second removal of the same id finds no task and returns false.
        EXPECT_FALSE(manager->RemoveTaskAndFiles(1007, keepFiles)) << "removed twice";
        EXPECT_TRUE(IdsInTaskFile().empty());
        // Removing with keepFiles true leaves both the package and its progress record on disk;
        // with false both are deleted.
        EXPECT_EQ(std::filesystem::exists(snapshot.path + ".ld"), keepFiles) << "keepFiles " << keepFiles;
        EXPECT_EQ(std::filesystem::exists(snapshot.path + ".ld.cfg"), keepFiles) << "keepFiles " << keepFiles;
    }
}

// The table expects, for example: DownSpeed "True" with 80 under an allowance of 150 gives 80;
// "TRUE" with 500 under 300 gives 300; "True" with 200 and an allowance of 0 gives 200; "False"
// keeps the allowance; "True" with 5, or an allowance of 1001, leaves the previous limit.
TEST(TaskManagerSpeedLimit, SettingsAndAllowanceGiveTheLimit) {
    struct Case {
        const char* downSpeed;
        const char* maxDownSpeed;
        int64_t allowance; // 150 signed out, 0 no limit
        int64_t expected;  // -1: the limit stays as it was
    } cases[] = {
        {"", "", 150, 150},        {"True", "80", 150, 80},   {"true", "200", 300, 200}, {"TRUE", "500", 300, 300},
        {"True", "200", 0, 200},   {"False", "80", 150, 150}, {"True", "5", 150, -1},    {"", "", 1001, -1},
        {"True", "1000", 0, 1000}, {"False", "200", 0, 0},
    };
    ldtest::CTempDir dir;
    for (const Case& c : cases) {
        CConfig config(dir.Path());
        config.Load();
        config.Set("DownSpeed", c.downSpeed, false);
        config.Set("MaxDownSpeed", c.maxDownSpeed, false);
        CTaskEnv env = CTaskEnv::System();
        env.config = &config;
        env.dataDir = dir.Path();
        env.speedAllowanceKbps = [&c] { return c.allowance; };
        CTaskManager manager(std::move(env));
        // A known previous limit of 333, so the cases expected to leave the limit unchanged can be
        // told apart.
        manager.Limiter().OfferLimit(333);
        manager.ApplySpeedLimit(false);
        const int64_t expected = c.expected < 0 ? 333 : c.expected;
        EXPECT_EQ(manager.Limiter().Limit(), static_cast<uint32_t>(expected))
            << "DownSpeed \"" << c.downSpeed << "\" MaxDownSpeed \"" << c.maxDownSpeed << "\" allowance "
            << c.allowance;
    }
}

// The time left is the bytes still missing at the speed of this run: neither the whole size nor
// a rate averaged with the time before a restart (bytes fetched again after a restart made that
// estimate grow while the download neared its end).
TEST(TaskManagerRemaining, RemainingTimeIsMissingBytesAtTheCurrentRate) {
    // Expected times are in milliseconds: 18 MiB is 18874368 bytes, and at 153600 bytes per second
    // that is 122.88 s, or 122880 ms.
    constexpr int64_t kMiB = 1048576;
    constexpr int64_t kCap = 150 * 1024; // the signed-out cap, bytes per second
    struct Case {
        const char* name;
        int64_t total, done, bytesPerSecond, expected;
    } cases[] = {
        {"18 MiB left at 150 KB/s", 60 * kMiB, 42 * kMiB, kCap, 122880},
        {"one piece left at 1 KB/s", 10 * kMiB, 10 * kMiB - 1024, 1024, 1000},
        {"1000 bytes at 3 bytes per second", 2000, 1000, 3, 333333},
        {"no rate measured yet in this run", 60 * kMiB, 42 * kMiB, 0, 0},
        {"done", 60 * kMiB, 60 * kMiB, kCap, 0},
        {"more received than the size", 1000, 1200, kCap, 0},
        {"2 TiB left at one byte per second", 2048 * 1024 * kMiB, 0, 1, 2048 * 1024 * kMiB * 1000},
    };
    // Other traced cases: 1000 bytes at 3 bytes per second is 333.33 s, taken as 333333 ms; a rate
    // of 0, or done at or past the total, gives 0; 2 TiB at one byte per second is bytes times
    // 1000 in milliseconds, which still fits in int64_t.
    for (const Case& c : cases)
        EXPECT_EQ(RemainingMs(c.total, c.done, c.bytesPerSecond), c.expected) << c.name;
}

} // namespace
} // namespace ld
