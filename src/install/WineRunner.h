#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace ld {

// Starts the outside programs of an installation: registry imports, control registration, setup
// programs of games and components. Windows tools run through Wine; the installers build the
// command lines themselves (program "wine" and its arguments), so a test runner sees exactly what
// would be started. The system runner resolves "wine" on $PATH and follows process trees through
// /proc; tests hand in a fake.
//
// Threads: called from installer workers and the removal thread; implementations are thread-safe.
class IWineRunner {
public:
    virtual ~IWineRunner() = default;

    // True when Wine is installed (a "wine" program on $PATH).
    virtual bool HasWine() = 0;
    // Starts a program in a session of its own and returns at once. The program "wine" names the
    // installed Wine; any other program is started as it is.
    virtual CSpawnResult Start(const CSpawnRequest& request) = 0;
    // Waits until `pid` and every process it started have ended, looking every 300 ms. False as
    // soon as `cancelled` returns true (the processes are left running).
    virtual bool WaitForTree(pid_t pid, const std::function<bool()>& cancelled) = 0;
    // Waits at most `timeoutMs` for `pid` alone; its exit status, or -1 when it did not end in time
    // (it is then reaped later, in the background) or cannot be waited for.
    virtual int WaitForExit(pid_t pid, int timeoutMs) = 0;
};

// The runner over the real system (Process.h). Process-wide; never destroyed.
IWineRunner& SystemWineRunner();

// The program name under which the installers ask for Wine.
inline constexpr const char* kWineProgram = "wine";

// The Windows name Wine gives a Unix path through its default drive Z:, which maps the root of
// the file system: "/home/a/x.reg" → "Z:\home\a\x.reg".
std::string UnixToWinePath(const std::string& unixPath);

// How a setup program is started, by its name and contents: ".exe" through Wine, ".msi" through
// Wine's msiexec, ".sh" through /bin/sh, an executable ELF file directly.
enum class ESetupKind { kNone, kWindows, kMsi, kShell, kNative };
ESetupKind SetupProgramKind(const std::string& path);

// The command that starts a setup program of that kind in its own folder.
CSpawnRequest SetupProgramCommand(const std::string& path, ESetupKind kind);

} // namespace ld
