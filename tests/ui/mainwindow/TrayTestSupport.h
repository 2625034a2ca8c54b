#pragma once

// Helpers of the tray and balloon tests: an event sink that counts, and helper programs (the tray
// host, a session bus) that die with the test process.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/mainwindow/TrayIcon.h"

namespace ld::test {

struct CTrayEvents : ITrayIconEvent {
    int clicks = 0;
    int doubleClicks = 0;
    int rightClicks = 0;
    int balloonClicks = 0;
    void OnTrayClick() override { ++clicks; }
    void OnTrayDoubleClick() override { ++doubleClicks; }
    std::function<void()> whileMenuOpen; // runs inside the right click, as a menu's own loop would
    void OnTrayRightClick() override {
        ++rightClicks;
        if (whileMenuOpen) whileMenuOpen();
    }
    void OnTrayBalloonClick() override { ++balloonClicks; }
};

// Starts a helper program that dies with the test process, so that a test that crashes leaves no
// tray host or bus behind on the shared display. `outputFd`, when given, becomes the child's
// descriptor 3. 0 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& args, int outputFd = -1) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127); // the test died before the request took effect
        if (outputFd >= 0 && dup2(outputFd, 3) < 0) _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

inline void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace ld::test
