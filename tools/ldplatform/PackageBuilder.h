#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ld {

// One file of a game package as the package server offers it: a single archive, or one volume
// of a set.
struct CDemoPackageFile {
    std::string name;    // file name below the packages folder
    int64_t size = 0;
    std::string digest;  // 32 hex digits: MD5 of this file's checksum list
};

// A demo game: what the catalogue lists and what its package is built from.
struct CDemoGame {
    uint32_t gid = 0;
    int taskType = 0;    // 0: a client game
    std::string name;    // Chinese display name
    std::string alias;   // folder of the game inside the package
    uint32_t osint = 0;  // supported-systems mask the catalogue lists; 0 admits every system
    int64_t padBytes = 0;     // size of the pseudo-random data file that makes the package large
    int64_t volumeSize = 0;   // above 0: the package is a volume set of volumes this large
    std::vector<CDemoPackageFile> files;  // filled when the package is built or loaded
    int64_t size = 0;    // bytes of all package files together
};

// Builds one demo game's package with our RAR writer: a "GameSetup.dat" at the top naming the
// game program, the program itself (a POSIX shell script that prints and sleeps for a while, so
// that play time can be measured) below the game's alias folder, and, for large games, a data
// file of deterministic pseudo-random bytes. Writes the checksum list beside every package file.
class CPackageBuilder {
public:
    // `packagesDir` receives the packages, `workDir` holds the files being packed for a moment.
    CPackageBuilder(std::string packagesDir, std::string workDir);

    // Builds `game`'s package and fills its files and size. False, with `error`, on failure.
    bool Build(CDemoGame* game, std::string* error) const;

    // The text of the game program and of its setup script.
    static std::string GameScript(const CDemoGame& game);
    static std::string SetupScript(const CDemoGame& game);

    // The program's name inside the alias folder.
    static constexpr const char* kStartup = "start.sh";

private:
    bool WritePadFile(const std::string& path, int64_t size, uint32_t seed, std::string* error) const;
    bool DescribeFiles(const std::vector<std::string>& paths, CDemoGame* game, std::string* error) const;

    const std::string m_packagesDir;
    const std::string m_workDir;
};

}  // namespace ld
