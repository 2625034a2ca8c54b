// `ldsoft config`: reads and writes the client configuration through the same code the desktop
// client uses, so the file on disk is exactly what the client writes.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "app/Config.h"
#include "app/ConfigKeys.h"
#include "cli/Cli.h"
#include "platform/Paths.h"
#include "session/ClientCore.h"
#include "session/ClientSession.h"
#include "session/TaskControl.h"

namespace ld::cli {
namespace {

// The folder relative values are taken from; empty when it cannot be read (it was removed).
std::string CurrentDir() {
    std::string dir(4096, '\0');
    if (!::getcwd(dir.data(), dir.size())) return {};
    dir.resize(std::char_traits<char>::length(dir.c_str()));
    return dir;
}

int RunConfig(const std::vector<std::string>& args) {
    CClientSession session(ClientDataDir());
    CConfig& config = session.Core().Settings();
    if (args.size() == 2 && args[0] == "get") {
        auto values = config.Snapshot();
        auto it = values.find(args[1]);
        if (it == values.end()) return Fail("no setting named \"" + args[1] + "\"");
        std::cout << it->second << '\n';
        return 0;
    }
    if (args.size() == 3 && args[0] == "set") {
        // The same rule as the settings dialog's: only known keys, only values their readers can
        // read, and folders made absolute here, where the current directory means something.
        const ConfigValueCheck check = CheckConfigValue(args[1], args[2], CurrentDir());
        switch (check.refusal) {
        case EConfigRefusal::kNone:
            break;
        case EConfigRefusal::kUnknownKey:
            return Fail("no setting named \"" + args[1] + "\"; the settings are " + check.takes);
        case EConfigRefusal::kNotSettable:
            return Fail(args[1] + " cannot be set: the client sets it at every start");
        case EConfigRefusal::kRelativeFolder:
            return Fail("cannot make \"" + args[2] + "\" absolute: the current directory is unknown");
        default:
            return Fail("\"" + args[2] + "\" is not a value of " + args[1] + "; it takes " + check.takes);
        }
        if (!config.Set(args[1], check.value, true))
            return Fail("cannot save " + config.FilePath() + ": " + std::strerror(errno));
        // A running `get` or `daemon` takes the change at once (the install folder, the limits).
        TellOwnerToReload(ClientDataDir());
        return 0;
    }
    if (args.size() == 1 && args[0] == "list") {
        for (const auto& [key, value] : config.Snapshot())
            std::cout << key << '=' << value << '\n';
        return 0;
    }
    return 2;
}

} // namespace

std::vector<CVerb> ConfigVerbs() {
    return {{"config", "config get KEY | config set KEY VALUE | config list",
             "read or change a setting of the client configuration", RunConfig}};
}

} // namespace ld::cli
