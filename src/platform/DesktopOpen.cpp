#include "platform/DesktopOpen.h"

#include "platform/ChildReaper.h"
#include "platform/Process.h"

namespace ld {

bool OpenWithDesktop(const std::string& target, std::string* error) {
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) {
        if (error) *error = "xdg-open is not installed";
        return false;
    }
    CSpawnRequest request;
    request.program = opener;
    request.args = {target};
    const CSpawnResult result = SpawnProgram(request);
    if (!result.ok) {
        if (error) *error = "cannot start " + opener + ": " + result.error;
        return false;
    }
    // Nobody waits for the opener; the reaper collects it, whenever it ends.
    ReapChildLater(result.pid);
    return true;
}

} // namespace ld
