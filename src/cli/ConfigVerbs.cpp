// `ldsoft config`: reads and writes the client configuration through the same code the desktop
// client uses, so the file on disk is exactly what the client writes.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "app/Config.h"
#include "cli/Cli.h"
#include "platform/Paths.h"
#include "session/TaskControl.h"

namespace ld::cli {
namespace {

int RunConfig(const std::vector<std::string>& args) {
    CConfig& config = CConfig::Instance();
    if (args.size() == 2 && args[0] == "get") {
        auto values = config.Snapshot();
        auto it = values.find(args[1]);
        if (it == values.end()) return Fail("no setting named \"" + args[1] + "\"");
        std::cout << it->second << '\n';
        return 0;
    }
    if (args.size() == 3 && args[0] == "set") {
        if (args[1].empty() || args[1].find_first_of("<>&\"' /\t\r\n") != std::string::npos)
            return Fail("\"" + args[1] + "\" is not a valid setting name");
        if (!config.Set(args[1], args[2], true))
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
