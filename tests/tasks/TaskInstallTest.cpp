// What install completion records in the library and in the tool and web-game stores, and the
// notices and list texts of install errors, with the scripted fake installer.
#include "tasks/Task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Thread.h"
#include "install/InstallFakes.h"
#include "library/GameInstallManager.h"
#include "library/ToolManager.h"
#include "tasks/TaskFixture.h"

namespace ld {
namespace {

// A game is recorded under the task's own name, else the catalogue name the manager looks up by
// id, else a fixed default; the three cases walk down that order.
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
    // One manager serves every case. Each case gets its own id, so library entries and recorded
    // messages from earlier cases cannot satisfy a later one.
    MakeManager(&m_clock);
    uint32_t id = 1400000;
    for (const Case& c : cases) {
        ++id;
        m_catalogueName = c.catalogueName;
        // Each case needs a new log because Install waits on this log's counters, and the
        // installer writes to whichever log is current when it is made. The script is reset for
        // the same reason, since the installer copies it when it is made.
        m_log = std::make_shared<CInstallLog>();
        m_script = {};
        // gameDir must end in "/", because the recorded program path joins gameDir directly to
        // startup.
        m_script.gameDir = m_dir / ("games/" + std::to_string(id) + "/");
        m_script.startup = "start.sh";
        m_script.parameters = "-window";
        TaskRecord record;
        record.id = id;
        record.name = c.taskName;
        record.path = m_dir / ("setup/Games/" + std::to_string(id) + "/g.rar");
        // Tasks start out waiting to install, since StartInstall inside Install must succeed for
        // them.
        record.status = kStatusWaitInstall;
        auto task = MakeTask(record);
        Install(*task);
        EXPECT_EQ(task->Status(), kStatusFinished);
        GameItem game = m_library->Games().GetGame(static_cast<int>(id));
        ASSERT_FALSE(game.Empty()) << id;
        EXPECT_EQ(game.gname, c.expected);
        EXPECT_EQ(game.installpath, m_script.gameDir);
        // exePath is left empty, so the program path comes from CInstall's own GetExePath: gameDir
        // plus startup.
        EXPECT_EQ(game.exepath, m_script.gameDir + "start.sh");
        EXPECT_EQ(game.exeparam, "-window");
        EXPECT_EQ(game.setupath, record.path);
        // The recorded message carries the task id as wParam and the task type as lParam.
        EXPECT_TRUE(SawMessage(kMsgInstallRecorded, id, kTaskGame)) << id;
    }
}

// m_compInstalled is what the manager's isCompInstalled answers after the component's installer
// reports, and it alone separates the two outcomes. Neither outcome records the component in the
// library.
TEST_F(TaskTest, ComponentCompletionDependsOnTheComponentBeingFound) {
    MakeManager(&m_clock);
    for (bool found : {false, true}) {
        m_compInstalled = found;
        m_log = std::make_shared<CInstallLog>();
        TaskRecord record;
        // Separate ids keep the two runs' messages apart in the shared message list.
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

// The tool's folder is where its launcher is found. That is gameDir itself when the launcher is
// there, else a subfolder below it, with folders whose names start with a dot passed over.
TEST_F(TaskTest, ToolCompletionFindsTheLauncherFolder) {
    MakeManager(&m_clock);
    const std::string packageDir = m_dir / "setup/Tools/3001/";
    // The .hidden folder holds a run.sh as well, so case 3002 ends in bin/deep only because that
    // folder is skipped.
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
        // The tool is filed under game 1001, the id GetTools is asked for below.
        record.secondId = 1001;
        record.launcher = "run.sh";
        record.runParams = "--backup";
        record.status = kStatusWaitInstall;
        auto task = MakeTask(record);
        Install(*task);
        EXPECT_EQ(task->Status(), kStatusFinished) << c.id;
        bool found = false;
        // The store may hold other tools under game 1001, so the entry is picked out by tool id
        // and its absence is reported after the loop.
        for (const ToolItem& tool : m_library->Tools().GetTools(1001)) {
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

// A web game records from the infos handed over by ApplyInfos, not from the script, and the window
// that asked for it is told by a posted message.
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
        // ApplyInfos must accept the infos before installing, because the recorded item's name,
        // home page, description, keyboards and window come from them.
        ASSERT_TRUE(task->ApplyInfos(initThread, infos));
        Install(*task);
        EXPECT_EQ(task->Status(), kStatusFinished);
        WebGameItem item = m_library->Games().GetWebGame(static_cast<int>(c.id));
        ASSERT_FALSE(item.Empty()) << c.id;
        EXPECT_EQ(item.gamename, infos.name);
        EXPECT_EQ(item.homeurl, infos.pageUrl);
        EXPECT_EQ(item.description, "说明");
        EXPECT_EQ(item.keyboards, "空格键跳");
        // The window size reads as "width*height" with a missing part as 0, so "1024*" gives 1024
        // by 0.
        EXPECT_EQ(item.rect.Width(), c.width) << c.windowSize;
        EXPECT_EQ(item.rect.Height(), c.height) << c.windowSize;
        // flashpath is the installer's program path, the script's exePath.
        EXPECT_EQ(item.flashpath, record.path);
        EXPECT_TRUE(SawMessage(kMsgInstallRecorded, c.id, kTaskWebGame));
        // The lock guards m_posted, which COwnerWindow fills from whichever thread posts; it is
        // held until the end of this case.
        std::lock_guard lock(m_messageLock);
        bool toOwner = false;
        // 77 is both the owner window MakeTask gives every task and the id under which the fixture
        // registers COwnerWindow, so only a message to the asking window counts.
        for (const auto& [window, message] : m_posted)
            toOwner |= window == 77 && message.message == kMsgWebGameRecorded && message.wParam == c.id;
        EXPECT_TRUE(toOwner) << "the window that asked for web game " << c.id << " was not told";
    }
}

// The real game installer, without Wine, over a package whose setup script imports a registry
// file and registers a control: the game is recorded all the same, and the task keeps and passes
// on a warning for each step, ahead of the message that the game was recorded.
TEST_F(TaskTest, SetupStepsThatFailWithoutWineAreWarningsAndTheGameIsRecorded) {
    // The real CGameInstall runs here with a runner that reports no Wine. Its archive lister
    // reports nothing, and its extractor writes a setup script and a program into the destination.
    const uint32_t id = 1500001;
    const std::string packageDir = m_dir / "setup/Games/1500001/";
    ldtest::CFakeWineRunner runner;
    runner.hasWine = false;
    CInstallEnv env;
    env.runner = &runner;
    env.gamesInfoPath = m_dir / "GamesInfo/";
    env.listArchive = [](const std::string&, const ArchiveCancelled&, uint64_t* total) {
        *total = 0;
        return ArchiveOutcome{};
    };
    // The extracted tree has the setup script at its root and the program under the Alias folder.
    // The recorded program path is therefore the package folder, then Alias, then Startup:
    // packageDir + "Foo/foo.sh".
    env.extractArchive = [](const std::string& dest, const std::string&, const ArchiveProgress&) {
        std::filesystem::create_directories(dest + "Foo");
        ldtest::WriteFile(dest + "GameSetup.dat",
                          "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<Game Alias=\"Foo\" Startup=\"foo.sh\"><Regist Filepath=\"set.reg\"/>"
                          "<Activex File=\"player.ocx\"/></Game>");
        ldtest::WriteFile(dest + "Foo/foo.sh", "#!/bin/sh\n");
        return ArchiveOutcome{};
    };
    // Set by the maker below, so that the test can wait on the installer's thread once the task
    // has finished.
    CInstall* installer = nullptr;
    m_makeInstaller = [&](CTask& task, const TaskSnapshot& snapshot) -> CInstall* {
        // Without an install queue the installer is started here, as the queue would start it.
        installer = new CGameInstall(task.weak_from_this(), static_cast<int>(snapshot.id), snapshot.path, env);
        installer->Start();
        return installer;
    };
    // m_makeInstaller is consulted each time a task asks for an installer, so with it set the
    // scripted installer is never made.
    MakeManager(&m_clock);
    std::filesystem::create_directories(packageDir);
    // Gives the package path a real file.
    ldtest::WriteFile(packageDir + "g.rar", "package");
    TaskRecord record;
    record.id = id;
    record.name = "注册表游戏";
    record.path = packageDir + "g.rar";
    record.status = kStatusWaitInstall;
    auto task = MakeTask(record);
    // CGameInstall never touches the install log, so the test waits on the task's status instead
    // of calling Install.
    ASSERT_TRUE(task->StartInstall());
    ASSERT_TRUE(ldtest::WaitUntil([&] { return task->Status() == kStatusFinished; }, 10000)) << task->Status();
    ASSERT_NE(installer, nullptr);
    // Waits for the installer's worker thread to end, so the library and message checks below run
    // after its work is done.
    ASSERT_TRUE(installer->GetThread()->Wait(nullptr));

    GameItem game = m_library->Games().GetGame(static_cast<int>(id));
    ASSERT_FALSE(game.Empty());
    EXPECT_EQ(game.exepath, packageDir + "Foo/foo.sh");
    const std::vector<std::string> expected = {
        "the registry file set.reg was not imported: Wine is not installed (no \"wine\" on PATH)",
        "the control player.ocx was not registered: Wine is not installed (no \"wine\" on PATH)"};
    // The task's snapshot keeps the warnings in step order; each names the file and why its step
    // failed.
    EXPECT_EQ(task->Snapshot().installWarnings, expected);
    std::vector<std::string> warned;
    bool recordedAfterWarnings = false;
    {
        std::lock_guard lock(m_messageLock);
        // Messages are walked in arrival order. recordedAfterWarnings ends true only if both
        // warnings had been counted when the recorded message was seen, so a warning arriving
        // after it makes the check fail.
        for (const CAppMessage& m : m_messages) {
            if (m.message == kMsgInstallWarning && m.wParam == id && m.lParam == kTaskGame) warned.push_back(m.text);
            if (m.message == kMsgInstallRecorded && m.wParam == id) recordedAfterWarnings = warned.size() == 2;
        }
    }
    EXPECT_EQ(warned, expected);
    EXPECT_TRUE(recordedAfterWarnings) << "the warnings come before the game is reported recorded";
}

// Each case scripts an error code and, for code 7, an archive result. The pair picks the list text
// and whether a notice appears.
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
        // Notices pile up in the prompt across cases, so each case compares against the count it
        // started from.
        const size_t noticesBefore = m_prompt.Notices().size();
        m_log = std::make_shared<CInstallLog>();
        m_script = {};
        m_script.errorCode = c.code;
        m_script.archiveResult = c.archiveResult;
        TaskRecord record;
        // Each case has its own task id, while all of them share one package path.
        record.id = id++;
        record.path = m_dir / "setup/Games/1001/g.rar";
        record.status = kStatusWaitInstall;
        auto task = MakeTask(record);
        Install(*task);
        TaskSnapshot snapshot = task->Snapshot();
        EXPECT_EQ(snapshot.status, kStatusFailed) << c.code;
        EXPECT_EQ(snapshot.errorKind, c.code);
        // Only code 7 carries the scripted archive result into the snapshot check; the other cases
        // script 0.
        if (c.code == 7) {
            EXPECT_EQ(snapshot.installerResult, c.archiveResult);
        }
        // The list text comes from status, error kind and installer result together. Under code 7,
        // results 13 and 12 give the same text, while 19 and 21 each give another.
        EXPECT_EQ(TaskStatusText(snapshot.status, snapshot.errorKind, snapshot.installerResult), c.listText)
            << "code " << c.code << " result " << c.archiveResult;
        std::vector<std::string> notices = m_prompt.Notices();
        if (std::string(c.notice).empty()) {
            EXPECT_EQ(notices.size(), noticesBefore) << "code " << c.code << " result " << c.archiveResult;
        } else {
            ASSERT_EQ(notices.size(), noticesBefore + 1) << "code " << c.code << " result " << c.archiveResult;
            // rfind at position 0 checks only that the notice starts with the expected text, so a
            // notice with more text after it still matches.
            EXPECT_EQ(notices.back().rfind(c.notice, 0), 0u) << notices.back();
        }
        // A failed install records nothing.
        EXPECT_FALSE(SawMessage(kMsgInstallRecorded, record.id, kTaskGame));
    }
}

} // namespace
} // namespace ld
