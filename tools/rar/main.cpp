// ldrar: makes RAR packages by hand.
//   ldrar [--volume-size BYTES] [--split-between-files] ARCHIVE.rar FILE_OR_DIR...
// Each argument is stored under its own base name, folders with everything below them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RarWriter.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: ldrar [--volume-size BYTES] [--split-between-files] ARCHIVE.rar FILE_OR_DIR...\n"
                         "  With --volume-size the archive becomes ARCHIVE.part1.rar, ARCHIVE.part2.rar, ...\n");
    return 2;
}

// Accepts only a whole decimal number above zero with nothing after it, so "1048576" gives 1048576
// while "0", "-5" and "64k" return false and main shows the usage text.
bool ParseSize(const std::string& text, int64_t* size) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value <= 0) {
        return false;
    }
    *size = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ld::CRarOptions options;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // When "--volume-size" is the last argument, this test fails and the dash test below sends
        // it to Usage instead of reading past argv.
        if (arg == "--volume-size" && i + 1 < argc) {
            if (!ParseSize(argv[++i], &options.volumeSize)) {
                return Usage();
            }
        } else if (arg == "--split-between-files") {
            options.splitBetweenFiles = true;
        } else if (arg == "-h" || arg == "--help" || (arg.size() > 1 && arg[0] == '-')) {
            return Usage();
        } else {
            args.push_back(arg);
        }
    }
    // args[0] is the archive, so at least one input must follow it.
    if (args.size() < 2) {
        return Usage();
    }
    std::vector<ld::CRarEntry> entries;
    std::string error;
    for (size_t i = 1; i < args.size(); ++i) {
        std::filesystem::path path(args[i]);
        // A path ending in a separator has no filename: "games/pack/" gives parent "games/pack",
        // so the entry is named "pack".
        const std::string name = (path.has_filename() ? path : path.parent_path()).filename().string();
        if (!ld::AddRarEntriesFromPath(args[i], name, &entries, &error)) {
            std::fprintf(stderr, "ldrar: %s\n", error.c_str());
            return 1;
        }
    }
    std::vector<std::string> volumes;
    if (!ld::WriteRar(args[0], entries, options, &volumes, &error)) {
        std::fprintf(stderr, "ldrar: %s\n", error.c_str());
        return 1;
    }
    // One path per line, in volume order, as WriteRar returned them.
    for (const std::string& volume : volumes) {
        std::printf("%s\n", volume.c_str());
    }
    return 0;
}
