/*
 * Checks the crash handler by crashing forked children on purpose, one per signal, and then
 * inspecting what the handler left behind. CrashChild installs the handler in the child and
 * returns the wait status. DumpFiles and IsDumpName find the single record in the log folder and
 * check its name, and a shell reporter writes out the arguments it was run with. Each case needs
 * its own temporary folder, so that exactly one record and one argument file belong to it.
 */
#include "platform/CrashHandler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/TempDir.h"

namespace {

// Both are volatile, so the compiler cannot see the null or the zero and must do the faulting
// access or division when the program runs.
int* volatile g_null = nullptr;
volatile int g_zero = 0;

// These faults are wanted, so the undefined-behaviour sanitizer is told not to report them.
__attribute__((no_sanitize("undefined"))) void CrashBySegv() {
    *g_null = 42;
}
void CrashByAbort() {
    abort();
}
__attribute__((no_sanitize("undefined"))) void CrashByDivision() {
    g_zero = 10 / g_zero;
}
void CrashByTrap() {
    __builtin_trap();
}
void CrashByBus() {
    raise(SIGBUS);
}

// Recurses until the stack runs out; the handler then has to run on its alternate stack.
int Recurse(int depth) {
    if (depth == -1) return 0; // Never true; keeps the compiler from calling this endless.
    // The volatile 1 KiB frame makes every call use real stack, and adding frame[0] after the call
    // returns keeps it from becoming a tail call that reuses the frame.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}
void CrashByStackOverflow() {
    Recurse(0);
}

// Writes a reporter that records its arguments, one per line, in `argsPath`.
std::string MakeRecordingReporter(const ldtest::CTempDir& dir, const std::string& argsPath) {
    std::string path = dir / "reporter.sh";
    // The script prints every argument on its own line, so the argument file reads
    // "--crash-report\n<dump path>\n" for the call the test expects.
    ldtest::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsPath + "'\n");
    // The handler runs the reporter directly, so the script needs its execute bits.
    chmod(path.c_str(), 0755);
    return path;
}

// Runs `crash` in a child that has installed the handler, and returns the child's wait status.
int CrashChild(const std::string& reporter, const std::string& logFolder, void (*crash)()) {
    // Only the child crashes; the parent survives to examine the status and the files.
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_DUMPABLE, 0); // No core file for a crash we cause on purpose.
        // Exit codes 99 (install failed) and 98 (crash returned) are normal exits, so either one
        // fails the WIFSIGNALED check instead of passing silently.
        if (!ld::InstallCrashHandler(reporter, logFolder)) _exit(99);
        crash();
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// "<signed decimal>.dmp"
bool IsDumpName(const std::string& name) {
    // At least five characters are needed, so ".dmp" alone is rejected; "-12.dmp" leaves "-12",
    // then "12", which passes, while "-.dmp" leaves an empty number and fails.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".dmp") return false;
    std::string number = name.substr(0, name.size() - 4);
    if (number[0] == '-') number.erase(0, 1);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> DumpFiles(const std::string& folder) {
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".dmp") dumps.push_back(entry.path().string());
    return dumps;
}

TEST(CrashHandlerTest, EachCrashSignalWritesARecordRunsTheReporterAndEndsTheProcess) {
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
    };
    const Case cases[] = {
        {"SIGSEGV", CrashBySegv, SIGSEGV},   {"SIGABRT", CrashByAbort, SIGABRT},
        {"SIGFPE", CrashByDivision, SIGFPE}, {"SIGILL", CrashByTrap, SIGILL},
        {"SIGBUS", CrashByBus, SIGBUS},      {"SIGSEGV", CrashByStackOverflow, SIGSEGV},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps records and argument files from earlier cases from
        // being counted.
        ldtest::CTempDir dir;
        std::string logFolder = dir / "Log/";
        std::string argsPath = dir / "args.txt";
        int status = CrashChild(MakeRecordingReporter(dir, argsPath), logFolder, c.crash);

        // After writing its record the handler must let the process die of the original signal,
        // not exit normally.
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": exit status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;

        std::vector<std::string> dumps = DumpFiles(logFolder);
        ASSERT_EQ(dumps.size(), 1u) << c.name;
        EXPECT_TRUE(IsDumpName(std::filesystem::path(dumps[0]).filename().string())) << dumps[0];
        std::string record = ldtest::ReadFile(dumps[0]);
        // The record names the signal and its number, for example "signal: SIGSEGV (11)".
        EXPECT_NE(record.find("signal: " + std::string(c.name) + " (" + std::to_string(c.signal) + ")\n"),
                  std::string::npos)
            << record.substr(0, 300);
        size_t backtrace = record.find("backtrace:\n");
        size_t maps = record.find("maps:\n");
        ASSERT_NE(backtrace, std::string::npos) << c.name;
        ASSERT_NE(maps, std::string::npos) << c.name;
        // Frames are looked for only between the backtrace and maps headings, so a "[0x" in the
        // memory map cannot stand in for a missing backtrace.
        EXPECT_NE(record.substr(backtrace, maps - backtrace).find("[0x"), std::string::npos) << "no frames";
        EXPECT_NE(record.find("r-xp", maps), std::string::npos) << "no memory map";

        EXPECT_EQ(ldtest::ReadFile(argsPath), "--crash-report\n" + dumps[0] + "\n") << c.name;
    }
}

TEST(CrashHandlerTest, RecordOfANullDereferenceNamesAddressZero) {
    ldtest::CTempDir dir;
    // With an empty reporter path the record is still written.
    int status = CrashChild("", dir.Path(), CrashBySegv);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::vector<std::string> dumps = DumpFiles(dir.Path());
    ASSERT_EQ(dumps.size(), 1u);
    // The fault address is written as sixteen hex digits, so a null dereference shows all zeros.
    EXPECT_NE(ldtest::ReadFile(dumps[0]).find("address: 0x0000000000000000\n"), std::string::npos);
}

TEST(CrashHandlerTest, AMissingReporterStillEndsTheProcessWithTheSignal) {
    ldtest::CTempDir dir;
    int status = CrashChild(dir / "no-such-reporter", dir.Path(), CrashBySegv);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(DumpFiles(dir.Path()).size(), 1u);
}

TEST(CrashHandlerTest, UnusableLogFolderFallsBackToTheTemporaryFolder) {
    ldtest::CTempDir dir;
    ldtest::WriteFile(dir / "plainfile", "x");
    // A usable folder is created and returned with a trailing slash added.
    EXPECT_EQ(ld::ChooseCrashFolder(dir / "Log"), dir / "Log/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Log"));
    // A plain file in the path makes the folder impossible to create, so the fixed fallback folder
    // is chosen, and it is then created.
    EXPECT_EQ(ld::ChooseCrashFolder(dir / "plainfile/Log/"), ld::kCrashFallbackFolder);
    EXPECT_TRUE(std::filesystem::is_directory(ld::kCrashFallbackFolder));
}

} // namespace
