// The installers' workers: archives with and without a setup script, setup programs, components,
// web games, and the error codes they report. The archive layer is replaced by a fake here
// (real archives made by our RAR writer come at the end), so every path is tested on its own.
#include "install/Install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <map>

#include "install/InstallFakes.h"
#include "install/InstallQueue.h"
#include "platform/FileUtil.h"
#include "rar/RarWriter.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using Strings = std::vector<std::string>;

// Stands in for the archive layer: lists and "unpacks" a set of files.
struct CFakeArchive {
    // Maps a name relative to the destination to its contents; names use '/' and may name
    // subfolders, which the extraction creates before writing each file.
    std::map<std::string, std::string> files;
    // Each target is passed to std::filesystem::create_symlink as it stands, so it may be absolute
    // or relative to the link's folder; nothing here checks where it leads.
    std::map<std::string, std::string> links; // name -> target, made after the files
    // Zero means the listing succeeds; any other value is returned as the listing's result
    // together with a message.
    int listResult = kArchiveOk;
    int extractResult = kArchiveOk;
    // Lets a test tell whether the worker got as far as unpacking, for example that a short disk
    // or a failed listing stops it before.
    bool extractCalled = false;

    void Install(CInstallEnv* env) {
        // The total is the sum of the file sizes, and links add nothing; "MyGame/a.bin" holding
        // "0123456789" gives 10, which the space check compares with m_available.
        env->listArchive = [this](const std::string&, const ArchiveCancelled&, uint64_t* total) {
            *total = 0;
            for (const auto& [name, data] : files)
                *total += data.size();
            return ArchiveOutcome{listResult, listResult ? "fake listing failure" : ""};
        };
        // The package argument is ignored, and dest is joined to each name by plain concatenation,
        // so the worker must pass a folder ending in '/'.
        env->extractArchive = [this](const std::string& dest, const std::string&, const ArchiveProgress& progress) {
            extractCalled = true;
            // Fails before writing anything, so an unpacking error leaves no files behind.
            if (extractResult) return ArchiveOutcome{extractResult, "fake unpacking failure"};
            for (const auto& [name, data] : files) {
                std::filesystem::create_directories(std::filesystem::path(dest + name).parent_path());
                ldtest::WriteFile(dest + name, data);
                // A false return from progress is the cancel signal: the remaining files and all
                // links are skipped, and the outcome still reports success.
                if (!progress(data.size())) return ArchiveOutcome{kArchiveOk, ""};
            }
            for (const auto& [name, target] : links)
                std::filesystem::create_symlink(target, dest + name);
            return ArchiveOutcome{};
        };
    }
};

// Each test gets a temporary folder with the package folder Games/123/, a fake runner, its own
// queue and injected hooks for free space, installed-game lookup and the GamesInfo folder.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_packageDir = m_dir / "Games/123/";
        std::filesystem::create_directories(m_packageDir);
        m_env.runner = &m_runner;
        m_env.queue = &m_queue;
        // The space query always succeeds and reports m_available, so only tests that lower that
        // value reach error 8.
        m_env.freeSpace = [this](const std::string&, uint64_t* available) {
            *available = m_available;
            return true;
        };
        // The lookup succeeds only while m_foundFolder is set, and it reports the program relative
        // to that folder.
        m_env.findInstalledGame = [this](int, std::string* folder, std::string* program) {
            if (m_foundFolder.empty()) return false;
            *folder = m_foundFolder;
            *program = "bin/game.exe";
            return true;
        };
        // A kept setup script lands in GamesInfo/<id>/GameSetup.dat; Run uses id 123, so the tests
        // look under GamesInfo/123/.
        m_env.gamesInfoPath = m_dir / "GamesInfo/";
        m_archive.Install(&m_env);
    }

    // Runs a game installer over `package` to its report; the installer is released after.
    struct Result {
        Strings events;
        std::string gameDir, exePath, exeParam, packagePath, packageDir;
        int archiveResult = 0;
    };
    // Building the installer is enough to get it going through the queue; no start call is made
    // here.
    template <class T = CGameInstall> Result Run(const std::string& package) {
        ldtest::CRecordingNotify notify;
        CInstall* installer = new T(&notify, 123, package, m_env);
        Result r;
        // The first wait returns at the first report, or after 20 s; the second read, made after
        // the worker has ended, also collects warnings and reports that came later.
        r.events = notify.WaitForReport();
        std::shared_ptr<CWorkerEnd> end = installer->GetThread();
        // GetThread can return null, as it does for an installer the queue never started, so the
        // wait is skipped in that case.
        if (end) end->Wait(nullptr);
        r.events = notify.Events();
        r.gameDir = installer->GetGameDir();
        r.exePath = installer->GetExePath();
        r.exeParam = installer->GetExeParam();
        r.packagePath = installer->GetPackagePath();
        r.packageDir = installer->GetPackageDir();
        r.archiveResult = installer->GetArchiveResult();
        // Every getter is read before Release, since releasing the installer may free it.
        installer->Release();
        return r;
    }

    ldtest::CTempDir m_dir;
    std::string m_packageDir;
    ldtest::CFakeWineRunner m_runner;
    CInstallQueue m_queue;
    CInstallEnv m_env;
    CFakeArchive m_archive;
    // 2^40 bytes, far more than any fake package needs.
    uint64_t m_available = 1ull << 40;
    // Empty means the installed-game lookup finds nothing.
    std::string m_foundFolder;
};

// Without a GameSetup.dat the game folder is named after the package minus ".rar", the program
// path is just that folder, and no tool is run.
TEST_F(InstallTest, ArchiveWithoutSetupScriptNamesTheFolderAfterThePackage) {
    m_archive.files = {{"MyGame/game.exe", "program"}, {"MyGame/data.pak", "0123456789"}};
    Result r = Run(m_packageDir + "MyGame.rar");
    EXPECT_EQ(r.events, Strings{"complete"});
    EXPECT_EQ(r.packageDir, m_packageDir);
    EXPECT_EQ(r.gameDir, m_packageDir + "MyGame/");
    EXPECT_EQ(r.exePath, r.gameDir);
    EXPECT_EQ(r.exeParam, "");
    EXPECT_EQ(r.packagePath, m_packageDir + "MyGame.rar");
    EXPECT_TRUE(FileExists(m_packageDir + "MyGame/data.pak"));
    EXPECT_TRUE(m_runner.Commands().empty());
}

TEST_F(InstallTest, SetupScriptSetsTheGameAndKeepsItOnlyWhenControlsWereRegistered) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* what;
        std::string script;
        std::string gameDir;
        std::string exePath;
        std::string exeParam;
        Strings commands;
        bool kept;
    };
    const std::string pkg = m_packageDir;
    // Turns a host path into the path Wine sees on drive Z:, for example "/t/Games/123/Foo/a.reg"
    // becomes "Z:\t\Games\123\Foo\a.reg".
    auto wine = [](std::string path) {
        for (char& c : path)
            if (c == '/') c = '\\';
        return "Z:" + path;
    };
    // The expected commands show that only the last part of a Regist or Activex path counts:
    // "..\..\set.reg" and "x\p.ocx" both end up in the alias folder Foo/; under a root other than
    // Game they come from the package folder and the game paths stay empty.
    const Case cases[] = {
        {"alias, startup, parameters, one control",
         head + "<Game Alias=\"Foo\" Startup=\"bin\\foo.exe\" DefaultParameter=\"-win\">"
                "<Regist Filepath=\"..\\..\\set.reg\"/><Activex File=\"x\\p.ocx\"/></Game>",
         pkg + "Foo/",
         pkg + "Foo/bin/foo.exe",
         "-win",
         {"wine regedit /S " + wine(pkg + "Foo/set.reg"), "wine regsvr32 /s " + wine(pkg + "Foo/p.ocx")},
         true},
        {"registry files only",
         head + "<Game Alias=\"Foo\" Startup=\"foo.exe\"><Regist Filepath=\"a.reg\"/></Game>",
         pkg + "Foo/",
         pkg + "Foo/foo.exe",
         "",
         {"wine regedit /S " + wine(pkg + "Foo/a.reg")},
         false},
        {"another root: files from the package folder, empty paths",
         head + "<Setup Alias=\"Foo\"><Regist Filepath=\"b.reg\"/></Setup>",
         "",
         "",
         "",
         {"wine regedit /S " + wine(pkg + "b.reg")},
         false},
    };
    for (const Case& c : cases) {
        // Clears a script kept by an earlier case, so each case's kept flag is judged on its own.
        std::filesystem::remove_all(m_dir / "GamesInfo");
        ldtest::CFakeWineRunner runner;
        // A fresh runner per case, so the recorded commands belong to this case alone.
        m_env.runner = &runner;
        m_archive.files = {{"GameSetup.dat", c.script}, {"Foo/foo.exe", "x"}};
        Result r = Run(pkg + "MyGame.rar");
        EXPECT_EQ(r.events, Strings{"complete"}) << c.what;
        EXPECT_EQ(r.gameDir, c.gameDir) << c.what;
        EXPECT_EQ(r.exePath, c.exePath) << c.what;
        EXPECT_EQ(r.exeParam, c.exeParam) << c.what;
        EXPECT_EQ(runner.Commands(), c.commands) << c.what;
        // In every case the script is removed from the package folder, whether or not a copy is
        // kept.
        EXPECT_FALSE(FileExists(pkg + "GameSetup.dat")) << c.what;
        EXPECT_EQ(FileExists(m_dir / "GamesInfo/123/GameSetup.dat"), c.kept) << c.what;
    }
}

// Events must equal exactly one "error 6", so a second report would fail the test as well.
TEST_F(InstallTest, SetupScriptThatCannotBeUsedReportsErrorSixOnce) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* what;
        std::string script;
    };
    const Case cases[] = {
        {"script that does not parse", head + "<Game Alias=\"F\"><Regist></Game>"},
        {"alias leaving the package folder", head + "<Game Alias=\"..\\..\\x\"/>"},
    };
    for (const Case& c : cases) {
        m_archive.files = {{"GameSetup.dat", c.script}};
        Result r = Run(m_packageDir + "MyGame.rar");
        EXPECT_EQ(r.events, Strings{"error 6"}) << c.what;
    }
}

// Registry imports and control registrations that fail leave the game playable in many cases,
// and installing it again once Wine works repairs it: each failure is a warning naming the file
// and why, every step still runs, and the installation completes with its game set.
TEST_F(InstallTest, FailedSetupStepsAreWarningsAndTheInstallationCompletes) {
    // Lists a.reg, p.ocx, b.bat; the expected warnings put both Regist entries before the control,
    // so imports are reported before registrations whatever the script order.
    const std::string script = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                               "<Game Alias=\"Foo\" Startup=\"foo.exe\"><Regist Filepath=\"a.reg\"/>"
                               "<Activex File=\"p.ocx\"/><Regist Filepath=\"b.bat\"/></Game>";
    // This text must match what the installer reports; the same words are later looked for in the
    // client log.
    const std::string noWine = "Wine is not installed (no \"wine\" on PATH)";
    struct Case {
        const char* what;
        bool hasWine;
        bool startOk;
        int exitStatus;
        std::string why; // empty: no warnings
        size_t commands;
        bool kept; // the script is kept for the removal once a registration was started
    };
    // Starts are recorded before they are refused, so "cannot start" still counts 3 commands but
    // keeps no script; -1 is the fake's status for a tool that did not end in time.
    const Case cases[] = {
        {"without wine", false, true, 0, noWine, 0, false},
        {"tools that cannot start", true, false, 0, "refused by the test", 3, false},
        {"tools that end with a failure", true, true, 3, "the tool ended with status 3", 3, true},
        {"tools that do not end in time", true, true, -1, "the tool did not end within 60 seconds", 3, true},
        {"tools that succeed", true, true, 0, "", 3, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(m_dir / "GamesInfo");
        ldtest::CFakeWineRunner runner;
        runner.hasWine = c.hasWine;
        runner.startOk = c.startOk;
        runner.exitStatus = c.exitStatus;
        m_env.runner = &runner;
        m_archive.files = {{"GameSetup.dat", script}, {"Foo/foo.exe", "x"}};
        Result r = Run(m_packageDir + "MyGame.rar");
        Strings expected;
        if (!c.why.empty())
            expected = {"warning the registry file a.reg was not imported: " + c.why,
                        "warning the registry file b.bat was not imported: " + c.why,
                        "warning the control p.ocx was not registered: " + c.why};
        // "complete" is always the last event, after any warnings.
        expected.push_back("complete");
        EXPECT_EQ(r.events, expected) << c.what;
        EXPECT_EQ(r.exePath, m_packageDir + "Foo/foo.exe") << c.what;
        EXPECT_EQ(runner.Commands().size(), c.commands) << c.what;
        EXPECT_EQ(FileExists(m_dir / "GamesInfo/123/GameSetup.dat"), c.kept) << c.what;
    }
    // Checked once after all the cases; only the case without Wine writes this text.
    EXPECT_NE(ldtest::TodaysLog().find("Wine is not installed"), std::string::npos);
}

// The archive layer keeps links inside the package, but a script's program is judged again where
// it leads: a link to any program of the machine must not become the game's program.
TEST_F(InstallTest, SetupScriptWhoseProgramLeadsOutThroughALinkIsRefused) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    struct Case {
        const char* what;
        std::map<std::string, std::string> links;
        Strings events;
    };
    // "/bin/sh" is absolute, "elsewhere" lies outside the package, and "bin/foo" resolves to
    // Foo/bin/foo inside it.
    const Case cases[] = {
        {"program linked to a program of the machine", {{"Foo/start", "/bin/sh"}}, {"error 6"}},
        {"game folder linked outside", {{"Foo", m_dir / "elsewhere"}}, {"error 6"}},
        {"program linked inside", {{"Foo/start", "bin/foo"}}, {"complete"}},
    };
    // The outside folder must exist so the Foo link resolves to a real folder.
    std::filesystem::create_directories(m_dir / "elsewhere");
    for (const Case& c : cases) {
        // The package folder is rebuilt for each case because create_symlink throws when the
        // link's name already exists.
        std::filesystem::remove_all(m_packageDir);
        std::filesystem::create_directories(m_packageDir);
        ldtest::CFakeWineRunner runner;
        m_env.runner = &runner;
        m_archive.files = {
            {"GameSetup.dat", head + "<Game Alias=\"Foo\" Startup=\"start\"><Regist Filepath=\"a.reg\"/></Game>"}};
        // When Foo itself is a link, writing Foo/bin/foo first would create a real Foo folder and
        // make the link creation throw.
        if (!c.links.contains("Foo")) m_archive.files["Foo/bin/foo"] = "x";
        m_archive.links = c.links;
        Result r = Run(m_packageDir + "MyGame.rar");
        EXPECT_EQ(r.events, c.events) << c.what;
        if (c.events == Strings{"error 6"}) {
            // Refused before any of its steps ran.
            EXPECT_TRUE(runner.Commands().empty()) << c.what;
        }
    }
    m_archive.links.clear();
}

// An empty package path fails before listing, with archiveResult 0; in the other error cases
// archiveResult carries the fake archive layer's result.
TEST_F(InstallTest, ArchiveErrorsReportTheirCodes) {
    struct Case {
        const char* what;
        std::string package;
        int listResult;
        int extractResult;
        uint64_t available;
        std::string event;
        int archiveResult;
        bool extracted;
    };
    // The package needs 10 bytes: 9 available gives error 8 without unpacking, while exactly 10
    // completes, so the space check accepts available equal to needed.
    const Case cases[] = {
        {"empty package path", "", 0, 0, 1ull << 40, "error 7", 0, false},
        {"archive that cannot be listed", "MyGame.rar", kArchiveBadArchive, 0, 1ull << 40, "error 7", 13, false},
        {"entry that cannot be written", "MyGame.rar", 0, kArchiveWriteError, 1ull << 40, "error 7", 19, true},
        {"bad data", "MyGame.rar", 0, kArchiveBadData, 1ull << 40, "error 7", 12, true},
        {"disk one byte too small", "MyGame.rar", 0, 0, 9, "error 8", 0, false},
        {"disk exactly large enough", "MyGame.rar", 0, 0, 10, "complete", 0, true},
    };
    for (const Case& c : cases) {
        // A fresh fake clears extractCalled and the results of the previous case, and Install then
        // registers its hooks again.
        m_archive = CFakeArchive();
        m_archive.files = {{"MyGame/a.bin", "0123456789"}};
        m_archive.listResult = c.listResult;
        m_archive.extractResult = c.extractResult;
        m_archive.Install(&m_env);
        m_available = c.available;
        Result r = Run(c.package.empty() ? "" : m_packageDir + c.package);
        EXPECT_EQ(r.events, Strings{c.event}) << c.what;
        EXPECT_EQ(r.archiveResult, c.archiveResult) << c.what;
        EXPECT_EQ(m_archive.extractCalled, c.extracted) << c.what;
    }
}

// A setup program is run through Wine from the package folder, and the game is taken from the
// installed-game lookup, not from the package.
TEST_F(InstallTest, SetupProgramRunsThroughWineAndTheFoundGameDecides) {
    ldtest::WriteFile(m_packageDir + "SETUP.EXE", "MZ");
    m_foundFolder = m_dir / "Installed/Game";
    Result r = Run(m_packageDir + "SETUP.EXE");
    EXPECT_EQ(r.events, Strings{"complete"});
    EXPECT_EQ(m_runner.Commands(), Strings{"wine " + m_packageDir + "SETUP.EXE"});
    EXPECT_EQ(m_runner.Requests()[0].workDir, m_packageDir);
    EXPECT_EQ(r.gameDir, m_foundFolder + "/");
    EXPECT_EQ(r.exePath, m_foundFolder + "/bin/game.exe");
    EXPECT_FALSE(m_archive.extractCalled);

    // Without Wine nothing starts, the log says why, and the search still decides.
    ldtest::CFakeWineRunner noWine;
    noWine.hasWine = false;
    m_env.runner = &noWine;
    // m_foundFolder is still set here, so the lookup alone decides that this run completes.
    EXPECT_EQ(Run(m_packageDir + "SETUP.EXE").events, Strings{"complete"});
    m_foundFolder.clear();
    // With nothing found and nothing run, the report is error 11.
    EXPECT_EQ(Run(m_packageDir + "SETUP.EXE").events, Strings{"error 11"});
    EXPECT_TRUE(noWine.Commands().empty());
    EXPECT_NE(ldtest::TodaysLog().find("cannot run the setup program " + m_packageDir + "SETUP.EXE: Wine is not"),
              std::string::npos);
}

TEST_F(InstallTest, SetupProgramIsWaitedForWithTheProcessesItLeavesBehind) {
    // The setup program exits at once and leaves a grandchild that finishes the installation
    // later, as many installers do.
    const std::string marker = m_dir / "installed-by-grandchild";
    // The subshell started with & outlives setup.sh, which exits at once; the marker appears about
    // 0.7 s later.
    ldtest::WriteFile(m_packageDir + "setup.sh",
                      "#!/bin/sh\n(sh -c 'sleep 0.7; touch \"" + marker + "\"' &)\nexit 0\n");
    m_env.runner = &SystemWineRunner();
    // The lookup succeeds only once the marker exists, so a "complete" report shows that the
    // worker waited for the grandchild and not just the direct child.
    m_env.findInstalledGame = [&](int, std::string* folder, std::string* program) {
        *folder = m_dir / "Installed";
        *program = "game";
        return FileExists(marker);
    };
    Result r = Run(m_packageDir + "setup.sh");
    EXPECT_EQ(r.events, Strings{"complete"});
    EXPECT_TRUE(FileExists(marker));
}

TEST_F(InstallTest, CancelDuringUnpackingStopsWithoutAReport) {
    ldtest::CRecordingNotify notify;
    std::mutex gate;
    // The test holds the gate, so the fake blocks after its first chunk until the installer has
    // been released.
    gate.lock();
    std::atomic<int> chunks{0};
    std::promise<void> unpacking;
    m_env.extractArchive = [&](const std::string&, const std::string&, const ArchiveProgress& progress) {
        progress(1);
        ++chunks;
        unpacking.set_value();
        std::lock_guard wait(gate); // the test releases the installer meanwhile
        for (int i = 0; i < 100; ++i) {
            ++chunks;
            // After Release the first progress call returns false, so chunks ends at 2: one before
            // the gate and one after it.
            if (!progress(1)) return ArchiveOutcome{kArchiveOk, ""};
        }
        return ArchiveOutcome{};
    };
    CInstall* installer = new CGameInstall(&notify, 5, m_packageDir + "MyGame.rar", m_env);
    ASSERT_EQ(unpacking.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::shared_ptr<CWorkerEnd> end = installer->GetThread();
    installer->Release();
    gate.unlock();
    // The shared end object outlives the installer, which Release may already have freed.
    ASSERT_TRUE(end->Wait(nullptr));
    EXPECT_EQ(chunks, 2) << "unpacking goes on after the cancel";
    EXPECT_TRUE(notify.Events().empty());
}

// A tool is only unpacked: its script is neither run nor removed, and its folder is named after
// the package.
TEST_F(InstallTest, ToolsAreOnlyUnpacked) {
    m_archive.files = {{"GameSetup.dat", "<Game Alias=\"X\"><Regist Filepath=\"a.reg\"/></Game>"}, {"t/tool", "x"}};
    Result r = Run<CToolInstall>(m_packageDir + "tool3001.rar");
    EXPECT_EQ(r.events, Strings{"complete"});
    EXPECT_EQ(r.gameDir, m_packageDir + "tool3001/");
    EXPECT_EQ(r.packageDir, m_packageDir);
    EXPECT_TRUE(FileExists(m_packageDir + "GameSetup.dat")) << "a tool's files are left as they are";
    EXPECT_TRUE(m_runner.Commands().empty());
}

TEST_F(InstallTest, ComponentArchiveRunsItsSetupScriptAndLeavesNothingBehind) {
    const std::string marker = m_dir / "component-installed";
    // "$0" records the path the script ran from; the non-ASCII note checks that such files are
    // also removed afterwards.
    m_archive.files = {{"setup.sh", "#!/bin/sh\necho $0 > \"" + marker + "\"\n"}, {"说明.txt", "note"}};
    m_env.runner = &SystemWineRunner();
    ldtest::WriteFile(m_packageDir + "comp101.rar", "package");
    Result r = Run<CCompInstall>(m_packageDir + "comp101.rar");
    EXPECT_EQ(r.events, Strings{"complete"});
    EXPECT_EQ(r.gameDir, "");
    EXPECT_EQ(r.packagePath, "");
    ASSERT_TRUE(FileExists(marker));
    // The component was unpacked into a hidden ".comp101-setup-" folder in the package folder and
    // run from there.
    EXPECT_NE(ldtest::ReadFile(marker).find("/Games/123/.comp101-setup-"), std::string::npos);
    Strings left;
    for (const auto& entry : std::filesystem::directory_iterator(m_packageDir))
        left.push_back(entry.path().filename());
    // Only the package file remains, so the temporary folder and its contents were removed.
    EXPECT_EQ(left, Strings{"comp101.rar"});
}

TEST_F(InstallTest, ComponentProgramsAndTheirFailures) {
    // A Windows component setup program runs through Wine.
    Result exe = Run<CCompInstall>(m_packageDir + "dotnet.exe");
    EXPECT_EQ(exe.events, Strings{"complete"});
    EXPECT_EQ(m_runner.Commands(), Strings{"wine " + m_packageDir + "dotnet.exe"});
    // Without Wine it cannot be run: error 11.
    m_runner.hasWine = false;
    EXPECT_EQ(Run<CCompInstall>(m_packageDir + "dotnet.exe").events, Strings{"error 11"});
    // An archive without a setup program: error 11; one that does not unpack: error 7.
    m_archive.files = {{"readme.txt", "x"}};
    // An archive that unpacks but has no setup program gives error 11; one that fails to unpack
    // gives error 7.
    EXPECT_EQ(Run<CCompInstall>(m_packageDir + "comp.rar").events, Strings{"error 11"});
    m_archive.extractResult = kArchiveBadData;
    EXPECT_EQ(Run<CCompInstall>(m_packageDir + "comp.rar").events, Strings{"error 7"});
}

TEST_F(InstallTest, WebGameCompletesAtOnce) {
    // A web game has no unpacking step: its program is the page itself, and it has no game folder.
    Result r = Run<CSGameInstall>(m_packageDir + "sgame2001.htm");
    EXPECT_EQ(r.events, Strings{"complete"});
    EXPECT_EQ(r.exePath, m_packageDir + "sgame2001.htm");
    EXPECT_EQ(r.gameDir, "");
}

// The same worker over real archives, once the archive layer reads them.
TEST_F(InstallTest, RealArchiveWithSetupScriptAndSpaceCheck) {
    // Both the alias and the folder are non-ASCII, so the real archive layer must keep the names
    // intact for the script's Startup to resolve.
    std::vector<CRarEntry> entries = {
        {.name = "GameSetup.dat",
         .data = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Game Alias=\"星际\" Startup=\"start.sh\"/>"},
        {.name = "星际", .directory = true},
        {.name = "星际/start.sh", .data = "#!/bin/sh\necho hi\n"},
        {.name = "星际/data.pak", .data = std::string(4000, 'd')},
    };
    std::string error;
    ASSERT_TRUE(WriteRar(m_packageDir + "game1001.rar", entries, {}, nullptr, &error)) << error;
    // Only listing and unpacking use the real archive layer; the space query and the lookup stay
    // fakes.
    CInstallEnv system = CInstallEnv::System();
    m_env.listArchive = system.listArchive;
    m_env.extractArchive = system.extractArchive;
    Result r = Run(m_packageDir + "game1001.rar");
    ASSERT_EQ(r.events, Strings{"complete"}) << "archive result " << r.archiveResult;
    EXPECT_EQ(r.exePath, m_packageDir + "星际/start.sh");
    EXPECT_EQ(ldtest::ReadFile(m_packageDir + "星际/data.pak").size(), 4000u);
    EXPECT_FALSE(FileExists(m_packageDir + "GameSetup.dat"));

    // The first run's files are removed so that the absence check below means something.
    std::filesystem::remove_all(m_packageDir + "星际");
    m_available = 4000; // less than the two files together
    // The space check comes before unpacking, so data.pak is never written when it fails.
    EXPECT_EQ(Run(m_packageDir + "game1001.rar").events, Strings{"error 8"});
    EXPECT_FALSE(FileExists(m_packageDir + "星际/data.pak")) << "nothing is unpacked when the space is short";
}

} // namespace
} // namespace ld
