// Process start and the process tree, with real child processes started from small sh scripts.
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/DesktopOpen.h"
#include "platform/FileUtil.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

// Writes an executable sh script.
std::string Script(const ldtest::CTempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir / name;
    ldtest::WriteFile(path, "#!/bin/sh\n" + body + "\n");
    // Mode 0755 makes the script executable so SpawnProgram can run it directly; the #! line
    // selects /bin/sh.
    chmod(path.c_str(), 0755);
    return path;
}

// Polls `done` every 10 ms for at most `limit`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The deadline is checked only after a failed poll, so done always gets one last check,
        // and a true result returns at once without sleeping.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Replaces $PATH for one test.
class CPathOverride {
public:
    // If PATH is unset, an empty string is saved, so PATH is left set but empty when it is
    // restored.
    explicit CPathOverride(const std::string& path) : m_old(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    // Restoring in the destructor puts PATH back even when an ASSERT returns early from the test.
    ~CPathOverride() { setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

TEST(Process, SplitsParametersAsWindowsProgramsDo) {
    // Each case pairs a command line with the arguments it must split into. Quotes group spaces
    // and are dropped, and a doubled quote inside quotes gives one quote. Backslashes count only
    // before a quote: 2n give n backslashes, and 2n+1 also give a literal quote. An unclosed quote
    // runs to the end, and non-ASCII bytes pass through unchanged.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"-window -w 800", {"-window", "-w", "800"}},
        {"  a   b  ", {"a", "b"}},
        {"\"C:\\Program Files\\game\" -x", {"C:\\Program Files\\game", "-x"}},
        {"-name=\"two words\"tail", {"-name=two wordstail"}},
        {"\"\" x", {"", "x"}},
        {"a\\\\b c\\", {"a\\\\b", "c\\"}}, // backslashes without a quote are literal
        {"a\\\"b", {"a\"b"}},              // 1 backslash + quote: literal quote
        {"a\\\\\"b c\"", {"a\\b c"}},      // 2 backslashes + quote: one backslash, quote opens
        {"a\\\\\\\"b", {"a\\\"b"}},        // 3 backslashes + quote: one backslash, literal quote
        {"\"a\"\"b\" c", {"a\"b", "c"}},   // doubled quote inside quotes
        {"\"unterminated arg", {"unterminated arg"}},
        {"\xE6\xB8\xB8\xE6\x88\x8F -\xE5\x85\xA8", {"\xE6\xB8\xB8\xE6\x88\x8F", "-\xE5\x85\xA8"}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SplitCommandLine(text), expected) << text;
}

TEST(Process, RecognisesWindowsPrograms) {
    // Only the last extension counts and case is ignored: .exe, .msi and .bat mark Windows
    // programs, so game.exe.sh does not, a bare .exe does, and a name with no dot does not.
    const std::pair<const char*, bool> cases[] = {
        {"/g/Game.exe", true}, {"/g/SETUP.MSI", true}, {"/g/run.Bat", true}, {"/g/game", false},
        {"/g/game.sh", false}, {"/g/exe", false},      {".exe", true},       {"/g/game.exe.sh", false},
    };
    for (const auto& [path, windows] : cases)
        EXPECT_EQ(IsWindowsProgram(path), windows) << path;
}

TEST(Process, StartsInItsFolderWithItsArguments) {
    ldtest::CTempDir dir;
    std::string out = dir / "out.txt";
    std::string game =
        Script(dir, "game.sh", "pwd > '" + out + "'; for a in \"$@\"; do echo \"[$a]\" >> '" + out + "'; done");
    // SplitCommandLine yields three arguments, with the quoted pair kept as one; dir.Path() is the
    // working folder that the script's pwd must report.
    CSpawnResult started = SpawnProgram({game, SplitCommandLine("-w 800 \"two words\""), dir.Path()});
    ASSERT_TRUE(started.ok) << started.error;
    CProcessTree tree(started.pid, true);
    // Refresh returns how many tree members are still running; zero means the script has ended, so
    // its output file is complete.
    ASSERT_TRUE(WaitFor([&] { return tree.Refresh() == 0; }));
    // Path() ends in a slash but pwd prints none, so the last character is cut before comparing.
    std::string dirNoSlash = dir.Path().substr(0, dir.Path().size() - 1);
    EXPECT_EQ(ldtest::ReadFile(out), dirNoSlash + "\n[-w]\n[800]\n[two words]\n");
    EXPECT_FALSE(IsProcessAlive(started.pid)) << "the ended root must be reaped, not left a zombie";
}

TEST(Process, EnvironmentEntriesReplaceOrJoinTheClientsOwn) {
    ldtest::CTempDir dir;
    std::string out = dir / "out.txt";
    // These are set in the test process itself, so the child sees them only by inheritance.
    setenv("LD_TEST_KEPT", "kept", 1);
    setenv("LD_TEST_REPLACED", "old", 1);
    std::string program = Script(dir, "env.sh",
                                 "echo \"$LD_TEST_KEPT $LD_TEST_REPLACED $LD_TEST_ADDED\" > '" + out +
                                     "'; "
                                     "env | grep -c '^LD_TEST_REPLACED=' >> '" +
                                     out + "'");
    CSpawnRequest request{program, {}, dir.Path()};
    // An entry whose name the client already has replaces that value, and a new name is added.
    // Only the first = splits name from value, so LD_TEST_ADDED gets a=b.
    request.environment = {"LD_TEST_REPLACED=new", "LD_TEST_ADDED=a=b"};
    CSpawnResult started = SpawnProgram(request);
    ASSERT_TRUE(started.ok) << started.error;
    CProcessTree tree(started.pid, true);
    ASSERT_TRUE(WaitFor([&] { return tree.Refresh() == 0; }));
    // The grep count of 1 shows the replaced variable appears once in the child's environment, not
    // twice.
    EXPECT_EQ(ldtest::ReadFile(out), "kept new a=b\n1\n");
    EXPECT_STREQ(std::getenv("LD_TEST_REPLACED"), "old"); // the client's own is untouched
    // The variables are removed so later tests see the environment as it was before.
    unsetenv("LD_TEST_KEPT");
    unsetenv("LD_TEST_REPLACED");
}

// The launcher case: the started program starts the real game and exits at once. The game is
// re-parented away from the launcher and must still be followed, also when it has moved to a
// process group of its own.
TEST(Process, FollowsGrandchildrenAfterTheStarterExits) {
    ldtest::CTempDir dir;
    struct CLauncher {
        const char* name;
        std::string body;
        std::string doneFile; // written by the game when it ends
    };
    // Three ways a launcher can leave the game behind: a backgrounded subshell, a perl child that
    // moves to a new process group with setpgrp, and a child of a child. Each game waits about
    // half a second before creating its done file, so it is still running when the tree is built.
    const CLauncher launchers[] = {
        {"plain", "(sleep 0.5; touch '" + dir / "plain.done" + "') &\nexit 0", dir / "plain.done"},
        {"own process group",
         "perl -e 'setpgrp(0, 0); select(undef, undef, undef, 0.5); open(my $f, \">\", \"" + dir / "group.done" +
             "\")' &\nsleep 0.2\nexit 0",
         dir / "group.done"},
        {"nested", "sh -c \"sh -c 'sleep 0.5; touch " + dir / "nested.done" + "' &\" &\nexit 0", dir / "nested.done"},
    };
    for (const CLauncher& launcher : launchers) {
        SCOPED_TRACE(launcher.name);
        // Every case writes the same launch.sh; each one is run and followed to its end before the
        // next is written.
        CSpawnResult started = SpawnProgram({Script(dir, "launch.sh", launcher.body), {}, dir.Path()});
        ASSERT_TRUE(started.ok) << started.error;
        // The tree is made only after the launcher has gone, so the game is no longer its child
        // and the launcher (a zombie until reaped) no longer shows its session.
        ASSERT_TRUE(WaitFor([&] { return !IsProcessAlive(started.pid); }));
        CProcessTree tree(started.pid, true);
        // At least one member is still running right after the launcher has exited.
        EXPECT_GE(tree.Refresh(), 1u) << "the game outlives its launcher";
        std::vector<pid_t> members = tree.Members();
        ASSERT_FALSE(members.empty());
        // The first member is not the launcher's pid, because the launcher has ended and only the
        // game is left.
        EXPECT_NE(members.front(), started.pid);
        EXPECT_TRUE(WaitFor([&] { return tree.Refresh() == 0; }));
        // The done file shows the tree reached zero only after the game itself finished.
        EXPECT_TRUE(FileExists(launcher.doneFile)) << "the tree ended before the game did";
    }
}

TEST(Process, ListsChildrenAndDescendants) {
    ldtest::CTempDir dir;
    // The shell makes the ready file itself: a touch process would be a third child for a moment.
    std::string game = Script(dir, "game.sh", "sleep 5 & sh -c 'sleep 5 & wait' & : > '" + dir / "ready" + "'; wait");
    CSpawnResult started = SpawnProgram({game, {}, dir.Path()});
    ASSERT_TRUE(started.ok) << started.error;
    // Waiting for both the ready file and three descendants avoids counting before the background
    // sleeps have started.
    ASSERT_TRUE(WaitFor([&] { return FileExists(dir / "ready") && DescendantProcesses(started.pid).size() >= 3; }));
    // The script's direct children are the first sleep and the sh -c; the inner sleep is a
    // grandchild, which makes three descendants.
    EXPECT_EQ(ChildProcesses(started.pid).size(), 2u);
    EXPECT_EQ(DescendantProcesses(started.pid).size(), 3u);
    CProcessTree tree(started.pid, true);
    // The tree also counts its root: the script plus its three descendants gives four.
    EXPECT_EQ(tree.Refresh(), 4u);
    EXPECT_EQ(tree.Members().front(), started.pid);
    // A negative pid addresses a whole process group; killing each member as well also covers any
    // process outside that group.
    kill(-started.pid, SIGKILL); // the whole session's process group
    for (pid_t pid : tree.Members())
        kill(pid, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return tree.Refresh() == 0; }));
}

TEST(Process, ReportsWhyAProgramCannotStart) {
    ldtest::CTempDir dir;
    ldtest::WriteFile(dir / "plain.txt", "not a program");
    // Each case pairs a request that cannot start with text its error must contain: a missing
    // path, an empty path, a folder, a file that is not executable, and a working folder that does
    // not exist.
    const std::pair<CSpawnRequest, std::string> cases[] = {
        {{dir / "missing", {}, ""}, "program not found: " + dir / "missing"},
        {{"", {}, ""}, "program not found: "},
        {{dir.Path(), {}, ""}, "not a program file"},
        {{dir / "plain.txt", {}, ""}, "Permission denied"},
        {{dir / "plain.txt", {}, dir / "nowhere"}, "working folder"},
    };
    for (const auto& [request, message] : cases) {
        CSpawnResult result = SpawnProgram(request);
        EXPECT_FALSE(result.ok) << request.program;
        EXPECT_NE(result.error.find(message), std::string::npos) << result.error;
    }
}

TEST(Process, RunsWindowsProgramsThroughWine) {
    ldtest::CTempDir bin, game;
    // The file content does not matter, because the fake wine below only records its arguments.
    ldtest::WriteFile(game / "Game.EXE", "MZ");
    {
        // With PATH holding only the empty bin folder, no wine can be found, and the start fails
        // with a message saying so.
        CPathOverride path(bin.Path());
        CSpawnResult result = SpawnProgram({game / "Game.EXE", {"-x"}, game.Path()});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("Wine is not installed"), std::string::npos) << result.error;
    }
    std::string out = game / "wine.txt";
    Script(bin, "wine", "for a in \"$@\"; do echo \"[$a]\" >> '" + out + "'; done");
    // The fake wine is found first, ahead of any real one in /usr/bin or /bin.
    CPathOverride path(bin.Path() + ":/usr/bin:/bin");
    EXPECT_EQ(FindOnPath("wine"), bin / "wine");
    CSpawnResult result = SpawnProgram({game / "Game.EXE", {"-x", "a b"}, game.Path()});
    ASSERT_TRUE(result.ok) << result.error;
    CProcessTree tree(result.pid, true);
    ASSERT_TRUE(WaitFor([&] { return tree.Refresh() == 0; }));
    // wine receives the program path as its first argument, followed by the original arguments
    // unchanged, with a b still one argument.
    EXPECT_EQ(ldtest::ReadFile(out), "[" + game / "Game.EXE" + "]\n[-x]\n[a b]\n");
}

TEST(Process, ReadsItsOwnProcessEntry) {
    CProcInfo self;
    // ReadProcInfo fills in the entry for a live pid and returns true; pid 0 has no entry, so it
    // returns false.
    ASSERT_TRUE(ReadProcInfo(getpid(), self));
    EXPECT_EQ(self.ppid, getppid());
    EXPECT_EQ(self.sid, getsid(0));
    // ProcessStartTime must agree with the startTime read from the same entry.
    EXPECT_GT(self.startTime, 0u);
    EXPECT_EQ(ProcessStartTime(getpid()), self.startTime);
    EXPECT_TRUE(IsProcessAlive(getpid()));
    EXPECT_FALSE(ReadProcInfo(0, self));
}

} // namespace
} // namespace ld

namespace ld {
namespace {

// The desktop's opener gets the target as its one argument; without one on PATH the call says so.
TEST(DesktopOpen, HandsTheTargetToTheOpenerOnPath) {
    ldtest::CTempDir dir;
    const std::string seen = dir / "seen";
    // The fake opener writes its argument count and first argument to a .part file and then
    // renames it, so the waiting test never reads a half-written file.
    Script(dir, "xdg-open",
           "printf '%s|%s' \"$#\" \"$1\" > '" + seen + ".part' && mv '" + seen + ".part' '" + seen + "'");
    {
        CPathOverride path(dir.Path() + ":/usr/bin:/bin");
        std::string error;
        // The & and ? in the URL must reach the opener untouched as a single argument; the check
        // below expects an argument count of 1.
        ASSERT_TRUE(OpenWithDesktop("http://127.0.0.1:1/help.html?a=1&b=2", &error)) << error;
    }
    // The opener may run after OpenWithDesktop has returned, so the test waits up to 10 s for its
    // file.
    ASSERT_TRUE(WaitFor([&] { return access(seen.c_str(), F_OK) == 0; }, 10s));
    EXPECT_EQ(ldtest::ReadFile(seen), "1|http://127.0.0.1:1/help.html?a=1&b=2");

    ldtest::CTempDir empty;
    // With an empty folder as the whole PATH, no opener is found, and the error names xdg-open.
    CPathOverride path(empty.Path());
    std::string error;
    EXPECT_FALSE(OpenWithDesktop("/tmp", &error));
    EXPECT_NE(error.find("xdg-open"), std::string::npos) << error;
}

} // namespace
} // namespace ld
