#pragma once

#include <string>

#include "install/WineRunner.h"

namespace ld {

// How long an import or a registration may take before the installation goes on without it.
inline constexpr int kRegToolWaitMs = 60000;

// Imports a registry file into the Wine prefix with `wine regedit /S FILE`, or, for a batch file
// (a name ending in ".bat", any case), runs it with `wine cmd /c FILE` in its own folder. Waits
// for the tool (at most kRegToolWaitMs) so that the game finds its settings when it first starts.
// An empty path succeeds at once. False when the tool cannot be started; when Wine is missing a
// log line names it. A tool that starts but reports a failure is logged, not failed: the system
// tool's own exit codes are not reliable enough to call the step undone. `problem` (when given)
// receives why the step may not have taken effect ("Wine is not installed", the start error, the
// tool's exit status), and is emptied when nothing went wrong.
bool ImportRegistryFile(IWineRunner& runner, const std::string& path, std::string* problem = nullptr);

// Registers a control (DLL or OCX) with `wine regsvr32 /s FILE`, or unregisters it with
// `wine regsvr32 /u /s FILE`. False when regsvr32 cannot be started (Wine missing: a log line
// names it). `problem` as for ImportRegistryFile.
bool RegisterControl(IWineRunner& runner, const std::string& path, bool unregister, std::string* problem = nullptr);

} // namespace ld
