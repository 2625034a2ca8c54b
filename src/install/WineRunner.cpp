/*
 * Starts setup programs and Wine tools as child processes and waits for them. CSystemWineRunner
 * resolves "wine" on PATH, appends the Wine prefix environment and starts each program in a new
 * session. Its callers then either wait for the whole process tree, with cancellation, or poll the
 * single child against a deadline. SetupProgramKind picks a kind from a file's suffix or ELF
 * header, and SetupProgramCommand turns that kind into the matching spawn request. UnixToWinePath
 * maps a Unix path onto Wine's Z: drive.
 */
#include "install/WineRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/Config.h"
#include "platform/ChildReaper.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

constexpr auto kTreePoll = std::chrono::milliseconds(300);
constexpr auto kExitPoll = std::chrono::milliseconds(20);

class CSystemWineRunner : public IWineRunner {
public:
    bool HasWine() override { return !FindOnPath(kWineProgram).empty(); }

    CSpawnResult Start(const CSpawnRequest& request) override {
        CSpawnRequest resolved = request;
        // A new session lets CProcessTree in WaitForTree find descendants by session even after
        // they lose their parent.
        resolved.newSession = true;
        // Setup programs and Wine's tools write into the prefix whose registry the component and
        // detection rules read; otherwise a configured prefix would never see what they did.
        for (std::string& entry : WinePrefixEnvironment())
            resolved.environment.push_back(std::move(entry));
        // Only the kWineProgram placeholder is resolved here; any other program is spawned as
        // given.
        if (request.program == kWineProgram) {
            resolved.program = FindOnPath(kWineProgram);
            if (resolved.program.empty()) {
                CSpawnResult failed;
                failed.error = "Wine is not installed (no \"wine\" on PATH)";
                return failed;
            }
        }
        return SpawnProgram(resolved);
    }

    bool WaitForTree(pid_t pid, const std::function<bool()>& cancelled) override {
        // The tree follows the program's session as well as its children, so a grandchild that
        // was handed to init when its parent exited is still waited for.
        CProcessTree tree(pid, true);
        // Polls every 300 ms while any process of the tree remains. Cancellation is checked again
        // after the tree empties, so a late cancel still yields false.
        while (tree.Refresh() > 0) {
            if (cancelled && cancelled()) return false;
            std::this_thread::sleep_for(kTreePoll);
        }
        return !(cancelled && cancelled());
    }

    int WaitForExit(pid_t pid, int timeoutMs) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            pid_t got = waitpid(pid, &status, WNOHANG);
            // An exit code comes back as 0 to 255 and a signal as 128 plus its number, for example
            // SIGKILL (9) gives 137. This leaves -1 free to mean timeout or failure.
            if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // A result of 0 means the child still runs, and EINTR simply retries.
            if (got < 0 && errno != EINTR) return -1;
            if (std::chrono::steady_clock::now() >= deadline) {
                // The child is left to ReapChildLater so it does not stay a zombie after the
                // caller stops waiting.
                ReapChildLater(pid);
                return -1;
            }
            std::this_thread::sleep_for(kExitPoll);
        }
    }
};

bool IsExecutableElf(const std::string& path) {
    struct stat st {};
    // Needs a regular file with at least one execute bit before any bytes are read.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    ssize_t got = read(fd, magic, sizeof magic);
    close(fd);
    return got == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsNoCase(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

} // namespace

IWineRunner& SystemWineRunner() {
    static CSystemWineRunner* runner = new CSystemWineRunner(); // used by detached workers until exit
    return *runner;
}

std::string UnixToWinePath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

ESetupKind SetupProgramKind(const std::string& path) {
    std::string name = BaseName(path);
    // Suffixes are tested on the base name before the ELF header is read, so "SETUP.EXE" is run
    // through Wine whatever its contents.
    if (EndsWithNoCase(name, ".exe")) return ESetupKind::kWindows;
    if (EndsWithNoCase(name, ".msi")) return ESetupKind::kMsi;
    if (EndsWithNoCase(name, ".sh")) return ESetupKind::kShell;
    if (IsExecutableElf(path)) return ESetupKind::kNative;
    return ESetupKind::kNone;
}

CSpawnRequest SetupProgramCommand(const std::string& path, ESetupKind kind) {
    CSpawnRequest request;
    size_t slash = path.rfind('/');
    request.workDir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    switch (kind) {
    case ESetupKind::kWindows:
        request.program = kWineProgram;
        request.args = {path};
        break;
    case ESetupKind::kMsi:
        request.program = kWineProgram;
        request.args = {"msiexec", "/i", path};
        break;
    case ESetupKind::kShell:
        request.program = "/bin/sh";
        request.args = {path};
        break;
    case ESetupKind::kNative:
    // kNone is run directly, the same as a native program.
    case ESetupKind::kNone:
        request.program = path;
        break;
    }
    return request;
}

} // namespace ld
