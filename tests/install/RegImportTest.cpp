/*
 * Tests how registry files, batch files, controls and setup programs become Wine commands, using a
 * fake runner. The fake records each spawn request and can act as if Wine is missing, cannot start
 * a tool, or returns a chosen exit status. Failures are checked both through return values and
 * through lines in the day's log.
 */
#include "install/RegImport.h"

#include <gtest/gtest.h>

#include "install/InstallFakes.h"

namespace ld {
namespace {

// Unix paths become Wine paths on drive Z with backslashes. A .reg file is imported with regedit,
// while a .BAT file runs through cmd from its own folder.
TEST(RegImportTest, BuildsTheWineCommandOfEachStep) {
    struct Case {
        const char* what;
        std::function<bool(IWineRunner&)> step;
        const char* command;
        const char* workDir;
    };
    const Case cases[] = {
        {"registry file", [](IWineRunner& r) { return ImportRegistryFile(r, "/g/123/Foo/set.reg"); },
         "wine regedit /S Z:\\g\\123\\Foo\\set.reg", ""},
        {"batch file runs in its folder", [](IWineRunner& r) { return ImportRegistryFile(r, "/g/123/Foo/SETUP.BAT"); },
         "wine cmd /c Z:\\g\\123\\Foo\\SETUP.BAT", "/g/123/Foo/"},
        {"control registration", [](IWineRunner& r) { return RegisterControl(r, "/g/Foo/p.ocx", false); },
         "wine regsvr32 /s Z:\\g\\Foo\\p.ocx", ""},
        {"control removal", [](IWineRunner& r) { return RegisterControl(r, "/g/Foo/p.ocx", true); },
         "wine regsvr32 /u /s Z:\\g\\Foo\\p.ocx", ""},
    };
    for (const Case& c : cases) {
        ldtest::CFakeWineRunner runner;
        EXPECT_TRUE(c.step(runner)) << c.what;
        auto requests = runner.Requests();
        // The assertion makes sure exactly one command ran before requests[0] is read.
        ASSERT_EQ(runner.Commands(), std::vector<std::string>{c.command}) << c.what;
        EXPECT_EQ(requests[0].workDir, c.workDir) << c.what;
    }
}

// An empty path is treated as nothing to import, so it succeeds even though Wine is missing.
TEST(RegImportTest, EmptyPathSucceedsWithoutStartingAnything) {
    ldtest::CFakeWineRunner runner;
    runner.hasWine = false;
    EXPECT_TRUE(ImportRegistryFile(runner, ""));
    EXPECT_TRUE(runner.Commands().empty());
}

// Without Wine, neither call starts anything and each call logs its own file with the reason.
TEST(RegImportTest, MissingWineFailsAndNamesWineInTheLog) {
    ldtest::CFakeWineRunner runner;
    runner.hasWine = false;
    EXPECT_FALSE(ImportRegistryFile(runner, "/g/nowine-a.reg"));
    EXPECT_FALSE(RegisterControl(runner, "/g/nowine-b.ocx", false));
    EXPECT_TRUE(runner.Commands().empty());
    std::string log = ldtest::TodaysLog();
    EXPECT_NE(log.find("cannot import the registry file /g/nowine-a.reg: Wine is not installed"), std::string::npos)
        << log;
    EXPECT_NE(log.find("cannot register the control /g/nowine-b.ocx: Wine is not installed"), std::string::npos) << log;
}

TEST(RegImportTest, ToolThatCannotStartFails) {
    ldtest::CFakeWineRunner runner;
    runner.startOk = false;
    EXPECT_FALSE(ImportRegistryFile(runner, "/g/broken.reg"));
    EXPECT_NE(ldtest::TodaysLog().find("cannot import the registry file /g/broken.reg: refused by the test"),
              std::string::npos);
}

// The reason an installer passes on to the user: empty only when the tool ran and succeeded.
TEST(RegImportTest, ProblemNamesWhyTheStepMayNotHaveTakenEffect) {
    struct Case {
        const char* what;
        bool hasWine;
        bool startOk;
        int exitStatus;
        bool started;
        const char* problem;
    };
    const Case cases[] = {
        {"success", true, true, 0, true, ""},
        {"no wine", false, true, 0, false, "Wine is not installed (no \"wine\" on PATH)"},
        {"cannot start", true, false, 0, false, "refused by the test"},
        {"failure status", true, true, 5, true, "the tool ended with status 5"},
        {"still running", true, true, -1, true, "the tool did not end within 60 seconds"},
    };
    // The return value tells whether the tool started, not whether it succeeded: a status of 5 or
    // a tool still running both return true with a problem text. The problem text is overwritten
    // on every call, and success clears it to empty.
    for (const Case& c : cases) {
        ldtest::CFakeWineRunner runner;
        runner.hasWine = c.hasWine;
        runner.startOk = c.startOk;
        runner.exitStatus = c.exitStatus;
        // Starting with a non-empty value shows that a leftover reason never survives the call.
        std::string problem = "left from before";
        EXPECT_EQ(ImportRegistryFile(runner, "/g/a.reg", &problem), c.started) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        problem = "left from before";
        EXPECT_EQ(RegisterControl(runner, "/g/p.ocx", false, &problem), c.started) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
    }
}

TEST(RegImportTest, WinePathsAndSetupProgramKinds) {
    EXPECT_EQ(UnixToWinePath("/home/u/a b/x.reg"), "Z:\\home\\u\\a b\\x.reg");
    EXPECT_EQ(SetupProgramKind("/p/SETUP.EXE"), ESetupKind::kWindows);
    EXPECT_EQ(SetupProgramKind("/p/game.msi"), ESetupKind::kMsi);
    EXPECT_EQ(SetupProgramKind("/p/setup.sh"), ESetupKind::kShell);
    EXPECT_EQ(SetupProgramKind("/p/game.rar"), ESetupKind::kNone);
    EXPECT_EQ(SetupProgramKind("/bin/true"), ESetupKind::kNative);
    // An .msi runs as wine msiexec /i with the package's Unix path. The working folder is the
    // package's folder, with a trailing slash.
    CSpawnRequest msi = SetupProgramCommand("/p/game.msi", ESetupKind::kMsi);
    EXPECT_EQ(msi.program, "wine");
    EXPECT_EQ(msi.args, (std::vector<std::string>{"msiexec", "/i", "/p/game.msi"}));
    EXPECT_EQ(msi.workDir, "/p/");
}

} // namespace
} // namespace ld
