// Every test binary starts here: it gives the run a private temporary folder and points the
// client data folder and the runtime folder (lock, hand-off socket) into it, so tests never
// touch the developer's own client or data.
//
// Desktop test binaries (built with LDTEST_OWN_DISPLAY) also get an X server of their own when
// there is a display to test on at all: ctest runs tests side by side, and without a window
// manager a window one test maps covers the windows of another, so a click, a wheel notch or a
// screen pixel read by one test could land on the other's window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Starts `Xvfb` on a free display number and points DISPLAY at it; the server dies with this
// process. Returns its pid, or -1 (DISPLAY left as it was) when it cannot be started.
pid_t StartOwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // A crashed or killed test never leaves its server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The server writes its display number and a newline once it accepts connections.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // Test binaries this one runs as children share its server.
    setenv("LDTEST_OWN_DISPLAY", number.c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    std::string tmpl = "/tmp/ldtest.XXXXXX";
    if (!mkdtemp(tmpl.data())) return 2;
    setenv("LDTEST_TMP", tmpl.c_str(), 1);
    for (const char* sub : {"/data", "/run", "/home", "/config"})
        std::filesystem::create_directories(tmpl + sub);
    setenv("LDSOFT_DATA_DIR", (tmpl + "/data/").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmpl + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    setenv("HOME", (tmpl + "/home").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    pid_t display = -1;
#ifdef LDTEST_OWN_DISPLAY
    // Listing the tests (ctest's discovery) needs no server.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    const char* shared = std::getenv("DISPLAY");
    if (!listing && shared && *shared && !std::getenv("LDTEST_OWN_DISPLAY")) display = StartOwnDisplay();
#endif
    int rc = RUN_ALL_TESTS();
    if (display > 0) {
        kill(display, SIGTERM);
        waitpid(display, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return rc;
}
