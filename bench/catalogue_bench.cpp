// Times the game version library on real files: loading a catalogue of 20,000 games, and
// identifying a 1 GiB program by size and digest, beside `md5sum` reading the same file.
//
// Usage: catalogue_bench [--dir DIR] [--entries N] [--size-mib N] [--rounds N]
// Without --dir everything is made in a fresh folder below /tmp and removed at the end.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/GameInfoManager.h"
#include "platform/FileUtil.h"
#include "platform/MD5.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string dir;
    int entries = 20000;
    int64_t sizeMib = 1024;
    int rounds = 3;
};

struct Timing {
    double wall = 0; // seconds
    double cpu = 0;  // user + system seconds
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        if (arg == "--dir") {
            options->dir = argv[++i];
        } else if (arg == "--entries") {
            options->entries = std::atoi(argv[++i]);
        } else if (arg == "--size-mib") {
            options->sizeMib = std::atoll(argv[++i]);
        } else if (arg == "--rounds") {
            options->rounds = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    // The catalogue holds sizes as 32-bit numbers, so programs stay below 2 GiB.
    return options->entries > 10 && options->sizeMib > 0 && options->sizeMib < 2048 && options->rounds > 0;
}

// Writes `mib` MiB of pseudo-random bytes and returns their MD5 digest.
std::string MakeProgram(const std::string& path, int64_t mib) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return {};
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    uint64_t state = 0x9E3779B97F4A7C15ull;
    ld::MD5 md5;
    bool ok = true;
    for (int64_t i = 0; i < mib && ok; ++i) {
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        md5.update(block.data(), block.size() * sizeof(uint64_t));
        ok = std::fwrite(block.data(), sizeof(uint64_t), block.size(), file) == block.size();
    }
    ok = std::fclose(file) == 0 && ok;
    md5.finalize();
    return ok ? md5.hex_digest() : std::string();
}

// A catalogue like the platform's: every game with a name, a program, its size and digest, a
// supported-systems mask, components and a detection rule. Three games share the program's size
// but not its digest, so identifying it has to hash it; the real match comes last in gid order.
std::string MakeCatalogue(int entries, int64_t programSize, const std::string& digest) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<MANAGER version=\"7\">\n";
    for (int gid = 1; gid <= entries; ++gid) {
        const bool decoy = gid == 10 || gid == 100 || gid == 1000;
        const bool match = gid == entries - 1;
        const std::string size = decoy || match ? std::to_string(programSize) : std::to_string(100000 + gid * 37);
        const std::string md5 = match ? digest : ld::GetStringMD5("game " + std::to_string(gid));
        text += "    <GAME gid=\"" + std::to_string(gid) + "\" name=\"\xE6\xB8\xB8\xE6\x88\x8F " + std::to_string(gid) +
                "\" launcher=\"game" + std::to_string(gid) + ".exe\" launchersize=\"" + size + "\" md5=\"" + md5 +
                "\" osint=\"" + std::to_string(gid % 4) + "\" components=\"101,102\" gamescan=\"[F]%GameDir%\\game" +
                std::to_string(gid) + ".exe&amp;[R]HKLM\\Software\\Game" + std::to_string(gid) + "\" />\n";
    }
    return text + "</MANAGER>\n";
}

// Runs md5sum on the file; its own wall and CPU time, and the digest it printed.
Timing RunMd5sum(const std::string& path, std::string* digest) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = "md5sum";
    std::vector<char*> argv = {program.data(), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    close(fds[0]);
    Timing timing;
    rusage usage{};
    int status = 0;
    if (rc == 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        timing = {Seconds(start), CpuSeconds(usage)};
        *digest = out.substr(0, 32);
    }
    return timing;
}

// The whole process's CPU time: IdentifyExe reads on a thread of its own while it hashes.
Timing TimeIdentify(const ld::CGameInfoManager& manager, const std::string& path, int* gid) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    *gid = manager.IdentifyExe(path);
    const double wall = Seconds(start);
    getrusage(RUSAGE_SELF, &after);
    return {wall, CpuSeconds(after) - CpuSeconds(before)};
}

int Run(const Options& options, const std::string& dir) {
    const std::string cataloguePath = dir + "ldccGameInfo.xml";
    const std::string programPath = dir + "program.exe";
    const int64_t programSize = options.sizeMib << 20;

    std::printf("catalogue_bench: writing a %lld MiB program and a catalogue of %d games in %s ...\n",
                static_cast<long long>(options.sizeMib), options.entries, dir.c_str());
    const std::string digest = MakeProgram(programPath, options.sizeMib);
    if (digest.empty() || !ld::WriteFileAtomic(cataloguePath, MakeCatalogue(options.entries, programSize, digest))) {
        std::fprintf(stderr, "catalogue_bench: cannot write into %s\n", dir.c_str());
        return 1;
    }

    ld::CGameInfoManager manager({cataloguePath, "", {}, {}});
    Timing first, best{1e9, 1e9};
    for (int round = 0; round < 5; ++round) {
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        const auto start = Clock::now();
        if (!manager.LoadCatalogue() || manager.EntryCount() != options.entries) {
            std::fprintf(stderr, "catalogue_bench: load failed: %s\n", manager.LastError().c_str());
            return 1;
        }
        const double wall = Seconds(start);
        getrusage(RUSAGE_THREAD, &after);
        const Timing t{wall * 1000, (CpuSeconds(after) - CpuSeconds(before)) * 1000};
        if (round == 0) first = t;
        if (t.wall < best.wall) best = t;
    }
    struct stat st {};
    stat(cataloguePath.c_str(), &st);
    std::printf("\ncatalogue: %d games, %.1f MB\n", options.entries, st.st_size / 1e6);
    std::printf("  load            first %6.1f ms (cpu %5.1f)   best of 5 %6.1f ms (cpu %5.1f)   target < 100 ms: %s\n",
                first.wall, first.cpu, best.wall, best.cpu, best.wall < 100 ? "met" : "MISSED");

    // A program no game has the size of is answered without reading it.
    int gid = -1;
    Timing none = TimeIdentify(manager, cataloguePath, &gid);
    std::printf("  IdentifyExe of a file no game has the size of: %.3f ms (gid %d)\n", none.wall * 1000, gid);

    // Alternate the two, md5sum first, so that both read the file from the same page cache.
    Timing ours{1e9, 1e9}, theirs{1e9, 1e9};
    std::string theirDigest;
    for (int round = 0; round < options.rounds; ++round) {
        Timing m = RunMd5sum(programPath, &theirDigest);
        Timing o = TimeIdentify(manager, programPath, &gid);
        if (gid != options.entries - 1 || theirDigest != digest) {
            std::fprintf(stderr, "catalogue_bench: wrong result: gid %d, md5sum %s, expected gid %d, %s\n", gid,
                         theirDigest.c_str(), options.entries - 1, digest.c_str());
            return 1;
        }
        if (m.wall < theirs.wall) theirs = m;
        if (o.wall < ours.wall) ours = o;
    }
    std::printf("\nprogram: %lld MiB, best of %d\n", static_cast<long long>(options.sizeMib), options.rounds);
    std::printf("                   wall       cpu      MB/s\n");
    std::printf("  IdentifyExe  %7.2f s  %7.2f s  %8.1f   gid %d\n", ours.wall, ours.cpu, programSize / ours.wall / 1e6,
                gid);
    std::printf("  md5sum       %7.2f s  %7.2f s  %8.1f   %s\n", theirs.wall, theirs.cpu,
                programSize / theirs.wall / 1e6, theirDigest.c_str());
    std::printf("  IdentifyExe / md5sum: %.2f wall, %.2f cpu   target <= 1, 5%% noise allowed: %s\n",
                ours.wall / theirs.wall, ours.cpu / theirs.cpu, ours.wall <= theirs.wall * 1.05 ? "met" : "MISSED");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: catalogue_bench [--dir DIR] [--entries N] [--size-mib N] [--rounds N]\n");
        return 2;
    }
    std::string dir = options.dir;
    const bool temporary = dir.empty();
    if (temporary) {
        std::string pattern = "/tmp/ldcatalogue.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("catalogue_bench: mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    if (dir.back() != '/') dir += '/';
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const int rc = Run(options, dir);
    if (temporary) {
        std::filesystem::remove_all(dir, ec);
    } else {
        std::remove((dir + "program.exe").c_str());
    }
    return rc;
}
