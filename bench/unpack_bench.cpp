// unpack_bench: times ExtractArchive (every entry's size and CRC checked) against `bsdtar -xf`
// on the same stored RAR packages: one single archive and one set of five volumes.
//
//   unpack_bench WORKDIR [SIZE_MIB] [ROUNDS]     (defaults 1024 and 2)
//
// The packages are made once in WORKDIR with our RAR writer and reused by later runs of the same
// size. bsdtar cannot find the volumes of a set, so the set's boundaries fall between files and
// bsdtar is given each volume in turn; ExtractArchive is given the first volume only. Each side
// runs ROUNDS times, alternating, and the best wall and CPU times are shown (the first writer of a GiB through
// the page cache pays for reclaiming it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/ArchiveExtractor.h"
#include "rar/RarWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10;
constexpr int kVolumes = 5;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds (user and system) of this process or of its waited-for children. On a loaded
// machine these vary much less than wall time.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct CTiming {
    double wall = 1e9;
    double cpu = 1e9;
};

// Incompressible-looking bytes, fast to make.
bool MakeSource(const std::string& path, uint64_t size, uint32_t seed) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::vector<uint64_t> block(1 << 17);
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (uint64_t left = size; left > 0;) {
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, block.size() * sizeof(uint64_t)));
        if (std::fwrite(block.data(), 1, chunk, file) != chunk) {
            std::fclose(file);
            return false;
        }
        left -= chunk;
    }
    return std::fclose(file) == 0;
}

// Makes (or finds) the single archive and the volume set; returns the volumes of each.
bool MakePackages(const std::string& work, uint64_t total, std::vector<std::string>* single,
                  std::vector<std::string>* set) {
    const std::string stamp = work + "/packages-" + std::to_string(total);
    const std::string singlePath = work + "/single.rar";
    *set = ld::RarVolumeNames(work + "/set.rar", kVolumes);
    *single = {singlePath};
    if (fs::exists(stamp)) return true;
    std::printf("unpack_bench: making %.0f MiB packages in %s ...\n", static_cast<double>(total) / (1 << 20),
                work.c_str());
    const std::string sources = work + "/sources";
    fs::create_directories(sources);
    std::vector<ld::CRarEntry> entries{{.name = "Game", .directory = true}};
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = sources + "/data" + std::to_string(i) + ".bin";
        if (!MakeSource(path, total / kFiles, static_cast<uint32_t>(i + 1))) return false;
        entries.push_back({.name = "Game/data" + std::to_string(i) + ".bin", .sourcePath = path});
    }
    std::string error;
    std::vector<std::string> written;
    if (!ld::WriteRar(singlePath, entries, {}, &written, &error)) {
        std::fprintf(stderr, "unpack_bench: %s\n", error.c_str());
        return false;
    }
    for (int i = 1; i < kFiles; ++i)
        entries[1 + i].startsVolume = i % (kFiles / kVolumes) == 0;
    if (!ld::WriteRar(work + "/set.rar", entries, {}, &written, &error) || written != *set) {
        std::fprintf(stderr, "unpack_bench: %s\n", error.c_str());
        return false;
    }
    fs::remove_all(sources);
    return std::fclose(std::fopen(stamp.c_str(), "w")) == 0;
}

CTiming TimeOurs(const std::vector<std::string>& volumes, const std::string& out) {
    fs::remove_all(out);
    const double cpu = CpuSeconds(RUSAGE_SELF);
    const double start = Now();
    const ld::ArchiveOutcome outcome = ld::ExtractArchive(out, volumes[0], [](uint64_t) { return true; });
    const CTiming timing{Now() - start, CpuSeconds(RUSAGE_SELF) - cpu};
    if (outcome.result != ld::kArchiveOk) {
        std::fprintf(stderr, "unpack_bench: ExtractArchive failed (%d): %s\n", outcome.result, outcome.message.c_str());
        std::exit(1);
    }
    return timing;
}

CTiming TimeBsdtar(const std::vector<std::string>& volumes, const std::string& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    const double start = Now();
    for (const std::string& volume : volumes) {
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("bsdtar", "bsdtar", "-xf", volume.c_str(), "-C", out.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "unpack_bench: bsdtar -xf %s failed\n", volume.c_str());
            std::exit(1);
        }
    }
    return {Now() - start, CpuSeconds(RUSAGE_CHILDREN) - cpu};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: unpack_bench WORKDIR [SIZE_MIB] [ROUNDS]\n");
        return 2;
    }
    const std::string work = argv[1];
    const uint64_t total = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024) << 20;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    fs::create_directories(work);
    std::vector<std::string> single, set;
    if (total == 0 || !MakePackages(work, total, &single, &set)) return 1;

    struct {
        const char* label;
        const std::vector<std::string>* volumes;
    } cases[] = {{"single archive", &single}, {"5 volumes", &set}};
    std::printf("%-16s %10s %10s %7s %10s %10s %7s\n", "package", "ours s", "bsdtar s", "ratio", "ours cpu",
                "bsdtar cpu", "ratio");
    for (const auto& c : cases) {
        CTiming ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            const CTiming a = TimeOurs(*c.volumes, work + "/out");
            const CTiming b = TimeBsdtar(*c.volumes, work + "/out");
            ours = {std::min(ours.wall, a.wall), std::min(ours.cpu, a.cpu)};
            theirs = {std::min(theirs.wall, b.wall), std::min(theirs.cpu, b.cpu)};
        }
        std::printf("%-16s %10.2f %10.2f %6.2fx %10.2f %10.2f %6.2fx\n", c.label, ours.wall, theirs.wall,
                    ours.wall / theirs.wall, ours.cpu, theirs.cpu, ours.cpu / theirs.cpu);
    }
    fs::remove_all(work + "/out");
    return 0;
}
