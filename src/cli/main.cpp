// ldsoft: the command-line front end over the client's engine, for scripts, tests and users
// without a desktop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/BugReport.h"
#include "app/Config.h"
#include "cli/Cli.h"
#include "platform/Paths.h"
#include "session/ClientSession.h"

namespace ld::cli {

int Fail(const std::string& message) {
    std::cerr << "ldsoft: " << message << '\n';
    return 1;
}

std::string FormatBytes(int64_t bytes) {
    char text[32];
    if (bytes >= (int64_t{1} << 30))
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1 << 30));
    else if (bytes >= (1 << 20))
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    else
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    return text;
}

std::string FormatDuration(int64_t seconds) {
    char text[32];
    if (seconds < 0) return "--:--";
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

int Usage(const CVerb& verb) {
    std::cerr << "usage: ldsoft " << verb.usage << '\n';
    return 2;
}

namespace {

std::vector<CVerb> AllVerbs() {
    std::vector<CVerb> verbs;
    for (auto&& group : {ConfigVerbs(), FetchVerbs(), GamesVerbs(), RunVerbs(), CatalogueVerbs(), UnpackVerbs(),
                         AccountVerbs(), TaskVerbs()})
        verbs.insert(verbs.end(), group.begin(), group.end());
    return verbs;
}

void PrintHelp(const std::vector<CVerb>& verbs) {
    std::cout << "usage: ldsoft [--data-dir DIR] COMMAND [ARGS...]\n"
                 "\n"
                 "The command-line front end of LDClient.\n"
                 "\n"
                 "Options:\n"
                 "  --data-dir DIR   use DIR as the client data folder (same as LDSOFT_DATA_DIR)\n"
                 "  --help           show this help\n"
                 "  --version        show the version\n"
                 "\n"
                 "Commands:\n";
    for (const CVerb& verb : verbs) {
        std::string usage = verb.usage;
        std::cout << "  " << usage << '\n' << "      " << verb.summary << '\n';
    }
}

} // namespace
} // namespace ld::cli

int main(int argc, char** argv) {
    using namespace ld::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<CVerb> verbs = AllVerbs();

    size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        const std::string& opt = args[i];
        // Run by the crash handler of a crashed ldsoft or ldclient; not meant for users.
        if (opt == "--crash-report" && i + 1 < args.size()) return ld::RunCrashReport(args[i + 1]);
        if (opt == "--help") {
            PrintHelp(verbs);
            return 0;
        }
        if (opt == "--version") {
            std::cout << "ldsoft " << ld::ProgramVersionName() << '\n';
            return 0;
        }
        if (opt == "--data-dir" && i + 1 < args.size()) {
            // Must be set before anything asks for the client data folder.
            setenv("LDSOFT_DATA_DIR", args[++i].c_str(), 1);
            continue;
        }
        if (opt.starts_with("--data-dir=")) {
            setenv("LDSOFT_DATA_DIR", opt.substr(std::strlen("--data-dir=")).c_str(), 1);
            continue;
        }
        return Fail("unknown option " + opt + " (see ldsoft --help)");
    }
    // The engine's debug lines would land in the middle of the command's own output; they are
    // written only with the Debug setting on.
    ld::CClientSession::StartProcess({.debugChannelOpen = false});
    if (i == args.size()) {
        PrintHelp(verbs);
        return 2;
    }
    for (const CVerb& verb : verbs) {
        if (args[i] != verb.name) continue;
        int rc = verb.run({args.begin() + static_cast<long>(i) + 1, args.end()});
        // Every thread the command left running is ended and joined before the process ends.
        ld::CClientSession::EndProcess();
        return rc == 2 ? Usage(verb) : rc;
    }
    return Fail("unknown command \"" + args[i] + "\" (see ldsoft --help)");
}
