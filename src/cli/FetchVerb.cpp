// `ldsoft fetch URL PATH`: one package through the download engine, resumable after anything.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "download/LockSpeed.h"
#include "download/PackageFetch.h"

namespace ld::cli {
namespace {

// Set from the signal handler and handed to CPackageFetch by reference, so the running fetch sees
// the stop request; atomic because the store comes from a signal context.
std::atomic<bool> g_interrupted{false};

// C linkage for use as a signal handler; it only sets the flag, leaving all stopping work to the
// fetch.
extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

// What the run found at the path before it began.
const char* FoundText(EFoundPackage found) {
    // kNone maps to an empty text, which RunFetch never prints: it only asks once `found` is
    // something else.
    switch (found) {
    case EFoundPackage::kComplete:
        return "a file of the package's size is already there; without a digest it is taken as it is";
    case EFoundPackage::kChecking:
        return "a file of the package's size is already there; checking its chunks against the digest";
    case EFoundPackage::kReplacing:
        return "the file already there has another size; the package replaces it";
    case EFoundPackage::kNone:
        break;
    }
    return "";
}

// Shows progress: a redrawn bar on a terminal, otherwise one line a second (for logs and pipes).
class CProgressView {
public:
    // Whether stdout is a terminal is decided once, so the output style stays fixed for the whole
    // run.
    CProgressView() : m_tty(isatty(STDOUT_FILENO)) {}

    void Show(const CFetchProgress& p) {
        auto now = std::chrono::steady_clock::now();
        // Off a terminal, updates are throttled to one line a second. An update with received >=
        // size always prints, so a log ends on the full count.
        if (!m_tty && now - m_last < std::chrono::seconds(1) && p.received < p.size) return;
        m_last = now;
        // A size of 0 gives 0 percent rather than a division by zero.
        double percent = p.size > 0 ? 100.0 * static_cast<double>(p.received) / static_cast<double>(p.size) : 0;
        const bool complete = p.size > 0 && p.received >= p.size;
        // ETA is 0 once complete and -1 while no speed is known (shown as "--:--"). Otherwise it
        // is the remaining bytes over the speed, e.g. 50 MiB left at 5 MiB/s gives 10 s.
        int64_t eta = complete ? 0 : p.bytesPerSecond > 0 ? (p.size - p.received) / p.bytesPerSecond : -1;
        // The speed meter measures whole seconds, so a download shorter than that has no speed
        // yet; a finished one says so instead of showing 0 B/s.
        std::string state = p.verifying ? "verifying" : complete ? "done" : FormatBytes(p.bytesPerSecond) + "/s";
        if (m_tty) {
            constexpr int kWidth = 30;
            // E.g. 42.5 % of 30 columns gives 12 '#', and resize pads the bar with '.' to 30.
            int filled = static_cast<int>(percent * kWidth / 100);
            std::string bar(static_cast<size_t>(filled), '#');
            bar.resize(kWidth, '.');
            // "\r" redraws the same line; the trailing spaces cover leftovers of a longer previous
            // line.
            std::printf("\r[%s] %5.1f%%  %s / %s  %s  ETA %s   ", bar.c_str(), percent, FormatBytes(p.received).c_str(),
                        FormatBytes(p.size).c_str(), state.c_str(), FormatDuration(eta).c_str());
        } else {
            std::printf("%lld / %lld bytes  %.1f%%  %s  ETA %s\n", static_cast<long long>(p.received),
                        static_cast<long long>(p.size), percent, state.c_str(), FormatDuration(eta).c_str());
        }
        std::fflush(stdout);
        m_shown = true;
    }

    // The newline is printed only after a bar was drawn, so later messages start on a line of
    // their own.
    void End() {
        if (m_tty && m_shown) std::printf("\n");
        std::fflush(stdout);
    }

private:
    bool m_tty;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_last{};
};

bool IsHex32(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// At most 9 digits, with no sign or space allowed, so stoll cannot overflow or throw; "1000" gives
// 1000, "-5" is refused.
bool ParseInt(const std::string& text, int64_t& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoll(text);
    return true;
}

int RunFetch(const std::vector<std::string>& args) {
    CFetchOptions options;
    std::vector<std::string> positional;
    // A value-taking option matches only when a value follows it; a trailing "--limit" falls
    // through to the "--" branch and returns usage 2.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        int64_t number = 0;
        if (arg == "--digest" && hasValue) {
            options.digestHex = args[++i];
            if (!IsHex32(options.digestHex)) return Fail("--digest needs the package digest as 32 hex digits");
        } else if (arg == "--limit" && hasValue) {
            // 0 means no limit; any other value must be from 10 to 1000 inclusive, so 5 or 1001 is
            // refused.
            if (!ParseInt(args[++i], number) || (number != 0 && (number < 10 || number > 1000)))
                return Fail("--limit takes 0 (no limit) or a speed from 10 to 1000 KB/s");
            options.limitKbps = number;
        } else if (arg == "--retries" && hasValue) {
            if (!ParseInt(args[++i], number)) return Fail("--retries takes a whole number");
            options.retries = static_cast<int>(number);
        } else if (arg == "--no-retry") {
            options.retries = 0;
        } else if (arg.starts_with("--")) {
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return 2;
    options.url = positional[0];
    options.path = positional[1];
    if (!options.url.starts_with("http://")) return Fail("only http:// addresses can be fetched");
    // A path ending in "/" names a folder, not a file to write the package into.
    if (options.path.empty() || options.path.back() == '/') return Fail("PATH must name a file");

    // SIGINT and SIGTERM only set the flag, so the process is not ended outright: the fetch
    // returns Interrupted and the pause message and exit code 130 follow.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CProgressView view;
    CPackageFetch fetch(options, g_interrupted);
    auto start = std::chrono::steady_clock::now();
    // `firstSeen` is the count at the first callback, which for a resumed run already includes
    // earlier runs' bytes. E.g. a first count of 40 MiB and a last of 100 MiB report 60 MiB
    // fetched.
    int64_t firstSeen = -1, lastSeen = 0;
    bool toldFound = false;
    EFetchResult result = fetch.Run([&](const CFetchProgress& p) {
        if (!toldFound && p.found != EFoundPackage::kNone) {
            toldFound = true;
            std::printf("%s: %s\n", options.path.c_str(), FoundText(p.found));
        }
        if (firstSeen < 0) firstSeen = p.received;
        lastSeen = p.received;
        view.Show(p);
    });
    view.End();
    // The time covers the whole run, verification included, and the rate below divides by at least
    // 1 ms.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    switch (result) {
    case EFetchResult::Complete:
        // What this run itself fetched, so a resumed run does not claim the earlier runs' bytes.
        std::printf("%s: complete (%s in %.1f s, %s/s)\n", options.path.c_str(),
                    FormatBytes(lastSeen - std::max<int64_t>(firstSeen, 0)).c_str(), seconds,
                    FormatBytes(static_cast<int64_t>(static_cast<double>(lastSeen - std::max<int64_t>(firstSeen, 0)) /
                                                     std::max(seconds, 0.001)))
                        .c_str());
        return 0;
    case EFetchResult::Interrupted:
        std::fprintf(stderr, "ldsoft: paused; run the same command again to resume\n");
        // 130 is the shell's usual code for a run ended by SIGINT (128 + 2).
        return 130;
    case EFetchResult::Failed:
        break;
    }
    return Fail(fetch.Error() + " (the partial download is kept; run again to resume)");
}

} // namespace

std::vector<CVerb> FetchVerbs() {
    return {{"fetch", "fetch URL PATH [--digest HEX32] [--limit KBPS] [--retries N | --no-retry]",
             "download one package with three connections, verified in 16 MiB chunks when a digest is given; "
             "resumes where an interrupted run stopped",
             RunFetch}};
}

} // namespace ld::cli
