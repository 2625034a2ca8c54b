#include "ui/mainwindow/DesktopBrowser.h"

#include "app/Config.h"
#include "app/Log.h"
#include "platform/ChildReaper.h"
#include "platform/Process.h"

namespace ld {

bool OpenInDefaultBrowser(const std::string& url) {
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) {
        if (IsDebugOn()) LogLine("cannot open " + url + ": xdg-open is not installed");
        return false;
    }
    CSpawnRequest request;
    request.program = opener;
    request.args = {url};
    const CSpawnResult result = SpawnProgram(request);
    if (!result.ok) {
        if (IsDebugOn()) LogLine("cannot open " + url + ": " + result.error);
        return false;
    }
    // The browser outlives the opener; nobody waits for it, so the reaper collects it.
    ReapChildLater(result.pid);
    return true;
}

} // namespace ld
