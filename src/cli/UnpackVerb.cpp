// `ldsoft unpack ARCHIVE DEST`: the unpacking step of the game installer on a local package, with
// the same checks and refusals and the same result codes, and a progress bar on stderr.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "install/ArchiveExtractor.h"

namespace ld::cli {
namespace {

// Set from the signal handler and read by both archive passes; the handler only stores to it, and
// each pass asks for the flag through its callback.
std::atomic<bool> g_interrupted{false};

extern "C" void OnUnpackInterrupt(int) {
    g_interrupted = true;
}

// A bar redrawn in place on a terminal, otherwise one line a second (logs and pipes).
class CUnpackView {
public:
    // m_last starts at the clock's epoch, so the first Show always draws.
    explicit CUnpackView(uint64_t total) : m_total(total), m_tty(isatty(STDERR_FILENO)) {}

    void Show(uint64_t done) {
        const auto now = std::chrono::steady_clock::now();
        const auto gap = m_tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
        // Draws at most once per gap (100 ms on a terminal, 1 s otherwise), but a call with done
        // at or past the total always draws, so the last line shows the full size.
        if (now - m_last < gap && done < m_total) return;
        m_last = now;
        // An empty package shows 100% instead of dividing by zero; e.g. 50 of 200 MiB gives 25.0%.
        const double percent = m_total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(m_total) : 100;
        const double mib = static_cast<double>(done) / (1 << 20);
        const double totalMib = static_cast<double>(m_total) / (1 << 20);
        if (m_tty) {
            constexpr int kWidth = 30;
            // The fill is truncated: 25% of 30 columns is 7.5, giving 7 '#' and 23 '.'.
            std::string bar(static_cast<size_t>(percent * kWidth / 100), '#');
            bar.resize(kWidth, '.');
            // The carriage return redraws the same line, and the trailing spaces cover a longer
            // previous line.
            std::fprintf(stderr, "\r[%s] %5.1f%%  %.1f / %.1f MiB   ", bar.c_str(), percent, mib, totalMib);
        } else {
            std::fprintf(stderr, "%.1f / %.1f MiB  %.1f%%\n", mib, totalMib, percent);
        }
        m_shown = true;
    }

    // Ends the redrawn line so later output starts on its own line; non-terminal output already
    // ends each line.
    void End() {
        if (m_tty && m_shown) std::fprintf(stderr, "\n");
    }

private:
    uint64_t m_total;
    bool m_tty;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_last{};
};

int Report(const ArchiveOutcome& outcome) {
    std::fprintf(stderr, "ldsoft: unpack failed (archive result %d): %s\n", outcome.result, outcome.message.c_str());
    if (const char* text = ArchiveResultNotice(outcome.result)) std::fprintf(stderr, "%s\n", text);
    return 1;
}

int RunUnpack(const std::vector<std::string>& args) {
    // Exactly two positional arguments, neither starting with "--"; anything else prints the usage
    // and returns 2.
    if (args.size() != 2 || args[0].starts_with("--") || args[1].starts_with("--")) {
        return Usage(UnpackVerbs()[0]);
    }
    const std::string& package = args[0];
    const std::string& dest = args[1];

    struct sigaction action {};
    action.sa_handler = OnUnpackInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    uint64_t total = 0;
    // A first pass over the archive only sums the sizes, giving the bar its total before any byte
    // is written.
    ArchiveOutcome outcome = ListArchive(
        package, [] { return g_interrupted.load(); }, &total);
    if (outcome.cancelled) return Fail("interrupted");
    if (outcome.result != kArchiveOk) return Report(outcome);

    CUnpackView view(total);
    uint64_t done = 0;
    const auto start = std::chrono::steady_clock::now();
    // The callback gets each written chunk's byte count and stops the extraction by returning
    // false once a signal has set the flag.
    outcome = ExtractArchive(dest, package, [&](uint64_t chunk) {
        done += chunk;
        view.Show(done);
        return !g_interrupted.load();
    });
    view.End();
    if (outcome.cancelled) return Fail("interrupted; " + dest + " holds only part of the package");
    if (outcome.result != kArchiveOk) return Report(outcome);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: unpacked %.1f MiB into %s in %.1f s, every entry checked\n", package.c_str(),
                static_cast<double>(done) / (1 << 20), dest.c_str(), seconds);
    return 0;
}

} // namespace

// RunUnpack prints its usage from the first entry of this list.
std::vector<CVerb> UnpackVerbs() {
    return {{"unpack", "unpack ARCHIVE DEST",
             "unpack a RAR package (or the first volume of a set; the others are found beside it) into DEST, "
             "checking every entry's size and CRC and refusing entries that would leave DEST",
             RunUnpack}};
}

} // namespace ld::cli
