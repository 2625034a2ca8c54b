// ldplatform: the local game platform. Serves the service hosts and the package server on
// loopback, with a demo catalogue generated into its state folder.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DemoCatalogue.h"
#include "PlatformServer.h"
#include "ServiceTableFile.h"
#include "platform/Paths.h"

namespace {

// Printed to stderr with exit status 2 when the arguments do not parse, and to stdout with status
// 0 for --help.
constexpr const char* kUsage =
    "用法: ldplatform --state DIR [--port-base N] [--client-data DIR] [--list] [--help]\n"
    "\n"
    "The local game platform. It generates the demo games into DIR (only what is missing), writes\n"
    "DIR/GConfig.cfg, the service table pointing at its ports (copy it to a client data folder's\n"
    "Cfg/), and serves on 127.0.0.1 until SIGINT or SIGTERM:\n"
    "  port base + 0 data service, + 1 user service, + 2 content, + 3 portal, + 4 web games,\n"
    "  + 5 package server (the files of DIR/packages/ with byte ranges and checksum lists),\n"
    "  and the UDP statistics server on the port base itself (stat=PORT in the serving line).\n"
    "The data service answers the package infos of the games (/interface/ldsoft/getgameinfo?gid=N)\n"
    "and stores bug reports in DIR/bugreports/ (the file, and beside it NAME.txt with its withinfo).\n"
    "The portal serves the game pages, /help.html and the game pictures /images/GID_logo.png and\n"
    "/images/GID_bg.png (drawn once into DIR/portal/images/). The statistics server answers\n"
    "registrations and hellos and writes every datagram it receives, decoded, to DIR/stats.log;\n"
    "GConfig.cfg names it with the keys StatServerHost and StatServerPort. The web-game host pushes\n"
    "tips below /clients/ad (POST /_control/tips?kind=start&showtime=S or kind=timed&in=S adds one).\n"
    "\n"
    "  --state DIR        state folder (required): games.json, packages/, GConfig.cfg, stats.log\n"
    "  --port-base N      first of the six TCP ports and the UDP port; 0 or absent picks free ports\n"
    "  --client-data DIR  write the table's data paths (library, tasks, catalogue) into client\n"
    "                     data folder DIR; without it they are left out and each client keeps\n"
    "                     its own, so one table serves every user\n"
    "  --list             print gid, task type, name and package size (tab-separated) and exit\n"
    "  --help             show this text\n";

struct Options {
    std::string stateDir;
    std::string clientDataDir;
    int portBase = 0;
    bool list = false;
    bool help = false;
};

// Fails on an unknown argument, on --state, --client-data or --port-base given as the last
// argument (no value follows, so it falls to the final branch), and on a bad port base. A repeated
// option keeps its last value.
bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--list") {
            options->list = true;
        } else if (arg == "--state" && hasValue) {
            options->stateDir = argv[++i];
        } else if (arg == "--client-data" && hasValue) {
            options->clientDataDir = argv[++i];
        } else if (arg == "--port-base" && hasValue) {
            char* end = nullptr;
            // Base 10 only; trailing text such as "80x" leaves end pointing at it and is rejected
            // below.
            long base = std::strtol(argv[++i], &end, 10);
            // The six ports must all be valid.
            if (*end != '\0' || base < 0 || base > 65535 - 5) return false;
            options->portBase = static_cast<int>(base);
        } else {
            return false;
        }
    }
    // --help succeeds even without --state; otherwise a non-empty state folder is required.
    return options->help || !options->stateDir.empty();
}

// Runs the platform until a stop signal: start the servers, write the service table, print one
// serving line, wait, stop. Returns 1 if the start or the table fails and 0 after a normal stop.
int Serve(const Options& options, const ld::CDemoCatalogue& catalogue) {
    // Block the stop signals before any server thread exists, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads created later inherit this mask, so SIGINT or SIGTERM stays pending for sigwait
    // instead of ending the process by default before Stop runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ld::CPlatformServer server(options.stateDir, catalogue.Games());
    std::string error;
    if (!server.Start(options.portBase, &error)) {
        std::fprintf(stderr, "ldplatform: %s\n", error.c_str());
        return 1;
    }
    std::string tablePath = ld::WithTrailingSlash(options.stateDir) + "GConfig.cfg";
    // Written only after Start succeeded, and handed the running server.
    if (!ld::CServiceTableFile::Write(tablePath, server, options.clientDataDir)) {
        std::fprintf(stderr, "ldplatform: cannot write %s\n", tablePath.c_str());
        return 1;
    }
    std::string line = "ldplatform: serving on";
    // One NAME=PORT pair per role, in EPlatformRole order up to kCount, followed by the UDP
    // statistics port.
    for (int i = 0; i < static_cast<int>(ld::EPlatformRole::kCount); ++i) {
        auto role = static_cast<ld::EPlatformRole>(i);
        line += std::string(" ") + ld::CPlatformServer::RoleName(role) + "=" + std::to_string(server.Port(role));
    }
    line += " stat=" + std::to_string(server.StatPort());
    std::printf("%s (state %s)\n", line.c_str(), options.stateDir.c_str());
    // stdout is fully buffered when it is not a terminal; flushing lets a process reading through
    // a pipe see the line before the long wait.
    std::fflush(stdout);
    int signal = 0;
    // Blocks the main thread until a stop signal arrives; which one it was is not looked at.
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}

} // namespace

// Exit status 2 for bad arguments, 1 when the state folder, the demo games or serving fail, and 0
// for --help, --list and a normal stop.
int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ld::CreateFolder(ld::WithTrailingSlash(options.stateDir))) {
        std::fprintf(stderr, "ldplatform: cannot create %s\n", options.stateDir.c_str());
        return 1;
    }
    ld::CDemoCatalogue catalogue(options.stateDir);
    std::string error;
    // Prepare runs before the --list branch too, so a listing fails with status 1 when the demo
    // games cannot be prepared.
    if (!catalogue.Prepare(&error)) {
        std::fprintf(stderr, "ldplatform: cannot prepare the demo games: %s\n", error.c_str());
        return 1;
    }
    if (options.list) {
        for (const ld::CDemoGame& game : catalogue.Games()) {
            // The size is cast to long long to match %lld whatever its declared type.
            std::printf("%u\t%d\t%s\t%lld\n", game.gid, game.taskType, game.name.c_str(),
                        static_cast<long long>(game.size));
        }
        return 0;
    }
    return Serve(options, catalogue);
}
