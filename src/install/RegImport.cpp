#include "install/RegImport.h"

#include "app/Log.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

bool IsBatchFile(const std::string& path) {
    return path.size() >= 4 && EqualsNoCase(std::string_view(path).substr(path.size() - 4), ".bat");
}

// Starts the Wine tool, waits for it and logs what went wrong. `what` names the step for the log.
bool RunWineTool(IWineRunner& runner, const CSpawnRequest& request, const std::string& what) {
    if (!runner.HasWine()) {
        LogLine("cannot " + what + ": Wine is not installed (no \"wine\" on PATH)");
        return false;
    }
    CSpawnResult started = runner.Start(request);
    if (!started.ok) {
        LogLine("cannot " + what + ": " + started.error);
        return false;
    }
    int status = runner.WaitForExit(started.pid, kRegToolWaitMs);
    if (status != 0) LogLine(what + ": the tool ended with status " + std::to_string(status));
    return true;
}

} // namespace

bool ImportRegistryFile(IWineRunner& runner, const std::string& path) {
    if (path.empty()) return true;
    CSpawnRequest request;
    request.program = kWineProgram;
    if (IsBatchFile(path)) {
        size_t slash = path.rfind('/');
        request.workDir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        request.args = {"cmd", "/c", UnixToWinePath(path)};
        return RunWineTool(runner, request, "run the batch file " + path);
    }
    request.args = {"regedit", "/S", UnixToWinePath(path)};
    return RunWineTool(runner, request, "import the registry file " + path);
}

bool RegisterControl(IWineRunner& runner, const std::string& path, bool unregister) {
    CSpawnRequest request;
    request.program = kWineProgram;
    request.args = {"regsvr32"};
    if (unregister) request.args.push_back("/u");
    request.args.push_back("/s");
    request.args.push_back(UnixToWinePath(path));
    return RunWineTool(runner, request, (unregister ? "unregister the control " : "register the control ") + path);
}

} // namespace ld
