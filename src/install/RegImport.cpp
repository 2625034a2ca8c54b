/*
 * Builds Wine command lines for importing registry files, running batch files and registering or
 * unregistering controls, and runs each one through a single helper. That helper starts the tool
 * through IWineRunner, waits up to kRegToolWaitMs and logs any failure. ImportRegistryFile and
 * RegisterControl only choose the arguments and a step description. The returned bool says only
 * whether the tool started, while a timeout or a nonzero exit status goes into `problem`.
 */
#include "install/RegImport.h"

#include "app/Log.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

// Case-insensitive check of the last four characters, so "Setup.BAT" counts as a batch file, and a
// path shorter than four characters never does.
bool IsBatchFile(const std::string& path) {
    return path.size() >= 4 && EqualsNoCase(std::string_view(path).substr(path.size() - 4), ".bat");
}

// Starts the Wine tool, waits for it and logs what went wrong. `what` names the step for the log;
// `problem` receives the reason alone, for a caller that tells the user.
bool RunWineTool(IWineRunner& runner, const CSpawnRequest& request, const std::string& what, std::string* problem) {
    std::string why;
    bool started = false;
    if (!runner.HasWine()) {
        why = "Wine is not installed (no \"wine\" on PATH)";
        LogLine("cannot " + what + ": " + why);
    } else if (CSpawnResult spawned = runner.Start(request); !spawned.ok) {
        why = spawned.error;
        LogLine("cannot " + what + ": " + why);
    } else {
        started = true;
        // WaitForExit gives -1 on timeout or wait failure; with 60000 ms the message reads "60
        // seconds".
        const int status = runner.WaitForExit(spawned.pid, kRegToolWaitMs);
        if (status == -1)
            why = "the tool did not end within " + std::to_string(kRegToolWaitMs / 1000) + " seconds";
        else if (status != 0)
            why = "the tool ended with status " + std::to_string(status);
        if (!why.empty()) LogLine(what + ": " + why);
    }
    // Written even when `why` is empty, so a tool that started and exited with 0 leaves the
    // caller's string cleared.
    if (problem) *problem = why;
    return started;
}

} // namespace

bool ImportRegistryFile(IWineRunner& runner, const std::string& path, std::string* problem) {
    if (problem) problem->clear();
    // Nothing is spawned, and `problem` has already been cleared above.
    if (path.empty()) return true;
    CSpawnRequest request;
    request.program = kWineProgram;
    if (IsBatchFile(path)) {
        size_t slash = path.rfind('/');
        // Keeps the trailing slash, for example "/g/a/setup.bat" gives "/g/a/"; a bare name leaves
        // workDir empty.
        request.workDir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        request.args = {"cmd", "/c", UnixToWinePath(path)};
        return RunWineTool(runner, request, "run the batch file " + path, problem);
    }
    request.args = {"regedit", "/S", UnixToWinePath(path)};
    return RunWineTool(runner, request, "import the registry file " + path, problem);
}

bool RegisterControl(IWineRunner& runner, const std::string& path, bool unregister, std::string* problem) {
    CSpawnRequest request;
    request.program = kWineProgram;
    request.args = {"regsvr32"};
    if (unregister) request.args.push_back("/u");
    request.args.push_back("/s");
    request.args.push_back(UnixToWinePath(path));
    return RunWineTool(runner, request, (unregister ? "unregister the control " : "register the control ") + path,
                       problem);
}

} // namespace ld
