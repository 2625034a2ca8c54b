// Times the game library's load of a Games.dat with 2,000 games (or the count given), generated
// in a temporary folder. The target is a load under 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "library/GameInstallManager.h"
#include "platform/FileUtil.h"

namespace {

// Gids below count/4 are moved up by 16777216: for 2000 games, i from 1 to 499 gives gids 16777217
// to 16777715, and i from 500 to 2000 keeps its own number. Every fourth game has type "1".
std::string Games(int count) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<MANAGER>\n";
    for (int i = 1; i <= count; ++i) {
        const std::string gid = std::to_string(i < count / 4 ? 16777216 + i : i);
        const std::string folder = "/home/player/Games/LDSoft/Games/" + gid + "/";
        text += "    <game status=\"0\" gid=\"" + gid + "\" type=\"" + (i % 4 == 0 ? "1" : "0") + "\" gname=\"游戏 " +
                gid + " 传奇世界\" exeparam=\"-window -fps 60\" installpath=\"" + folder + "Game/\" exepath=\"" +
                folder + "Game/bin/launcher.exe\" setupath=\"" + folder + "game.rar\"/>\n";
    }
    return text + "</MANAGER>\n";
}

} // namespace

int main(int argc, char** argv) {
    // Defaults to 2000 games; the argument is taken as given with no lower bound.
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::string dir = "/tmp/library_bench.XXXXXX";
    if (!mkdtemp(dir.data())) return 1;
    const std::string path = dir + "/Games.dat";
    if (!ld::WriteFileAtomic(path, Games(count))) return 1;

    ld::CLibraryHooks hooks;
    hooks.gameInfo = [](int) { return ld::GameInfoItem{}; };
    // Only "SGameInfoXml" is mapped, to a path in the temporary folder. Every other key yields an
    // empty string.
    hooks.service = [&dir](const std::string& key) { return key == "SGameInfoXml" ? dir + "/sgame.xml" : ""; };
    using Clock = std::chrono::steady_clock;
    std::vector<double> times, cpuTimes;
    size_t loaded = 0;
    // CPU time beside wall time: on a busy machine the wall time mostly measures the wait.
    auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    };
    for (int round = 0; round < 7; ++round) {
        // A fresh library each round makes every Load start empty. Construction stays outside the
        // timed span.
        ld::CGameInstallManager library(hooks);
        auto start = Clock::now();
        double cpuStart = cpuMs();
        bool ok = library.Load(path);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpuTimes.push_back(cpuMs() - cpuStart);
        if (!ok) {
            std::fprintf(stderr, "load failed: %s\n", library.LastError().c_str());
            return 1;
        }
        // The count from the last round is the one reported.
        loaded = library.GetGames().size();
    }
    // Games(count) rebuilds the same text that was written, so its size in the report is the
    // file's size.
    std::filesystem::remove_all(dir);
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    // With 7 rounds this is times[3], the fourth smallest.
    const double median = times[times.size() / 2];
    std::printf("library load: %zu games, %zu bytes; best %.2f ms, median %.2f ms, median CPU %.2f ms "
                "(target < 50 ms): %s\n",
                loaded, Games(count).size(), times.front(), median, cpuTimes[cpuTimes.size() / 2],
                median < 50 ? "ok" : "TOO SLOW");
    // The exit status is 0 only when the median wall time is under 50 ms.
    return median < 50 ? 0 : 1;
}
