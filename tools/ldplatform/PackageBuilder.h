#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ld {

struct CRarEntry;

// One file of a game package as the package server offers it: a single archive, or one volume
// of a set.
struct CDemoPackageFile {
    std::string name; // file name below the packages folder
    int64_t size = 0;
    std::string digest; // 32 hex digits: MD5 of this file's checksum list
};

// The client's task type codes, which are also the kinds of the demo catalogue's entries.
inline constexpr int kGameTask = 0;
inline constexpr int kComponentTask = 1;
inline constexpr int kToolTask = 2;
inline constexpr int kWebGameTask = 3;

// One entry of the demo catalogue: a client game, a runtime component, a tool or a web game, with
// what the platform lists about it and what its package is built from. Ids of the four kinds do
// not overlap, so that every id names one image on the portal.
struct CDemoGame {
    uint32_t gid = 0;
    int taskType = kGameTask;
    std::string name;        // Chinese display name
    std::string alias;       // games: folder of the game inside the package
    uint32_t osint = 0;      // games: supported-systems mask the catalogue lists; 0 admits every system
    int64_t padBytes = 0;    // games: size of the pseudo-random data file that makes the package large
    int64_t volumeSize = 0;  // games: above 0, the package is a volume set of volumes this large
    std::string description; // a sentence about it, in Chinese
    std::string comids;      // games: ids of the runtime components it needs, "|" between them
    // Games: the setup script also imports a registry file and registers a control (through Wine
    // on the client), so that clients meet setup steps that can fail.
    bool setupSteps = false;
    // Tools: the program at the top of the package, its parameters, whether it is started from
    // the game's folder, and the game it is made for.
    std::string launcher;
    std::string params;
    bool inGameFolder = false;
    uint32_t forGid = 0;
    // Web games: the window size ("800*600") and the keyboard help.
    std::string windowSize;
    std::string keyboards;
    // Filled when the package is built or loaded. The first is the package clients download; a
    // game kept as a volume set lists its volumes after it.
    std::vector<CDemoPackageFile> files;
    int64_t size = 0; // bytes of the package clients download
};

// Builds the package of one catalogue entry and writes the checksum list beside every package file.
// Games, tools and components are RAR archives made by our RAR writer:
// - a game holds a "GameSetup.dat" at the top naming the game program, the program itself (a POSIX
//   shell script that prints and sleeps for a while, so that play time can be measured) below the
//   game's alias folder, and, for large games, a data file of deterministic pseudo-random bytes;
// - a tool holds its program and a short note at the top, since the client unpacks a tool into a
//   folder of its own and looks for the program there first;
// - a component holds its setup script and a short note.
// A web game's package is its page: one small self-contained HTML file that the client keeps and
// shows in a game window.
class CPackageBuilder {
public:
    // `packagesDir` receives the packages, `workDir` holds the files being packed for a moment.
    CPackageBuilder(std::string packagesDir, std::string workDir);

    // Builds `game`'s package and fills its files and size. False, with `error`, on failure.
    bool Build(CDemoGame* game, std::string* error) const;

    // The text of the game program and of its setup script.
    static std::string GameScript(const CDemoGame& game);
    static std::string SetupScript(const CDemoGame& game);
    // The program of a tool, the setup script of a component and the page of a web game.
    static std::string ToolScript(const CDemoGame& tool);
    static std::string ComponentScript(const CDemoGame& component);
    static std::string WebGamePage(const CDemoGame& webGame);

    // The package file of an entry that is not a volume set: "game1001.rar", "comp101.rar",
    // "tool3001.rar", "sgame2001.htm".
    static std::string PackageName(const CDemoGame& game);

    // The program's name inside the alias folder.
    static constexpr const char* kStartup = "start.sh";
    // The setup program inside a component package, and the note inside tool and component packages.
    static constexpr const char* kComponentSetup = "setup.sh";
    static constexpr const char* kNoteName = "说明.txt";
    // The registry file and the control of a game with setup steps, inside its alias folder.
    static constexpr const char* kRegistryFile = "settings.reg";
    static constexpr const char* kControlFile = "board.ocx";

private:
    bool WritePadFile(const std::string& path, int64_t size, uint32_t seed, std::string* error) const;
    bool BuildGame(CDemoGame* game, std::string* error) const;
    // A single archive of `entries` (tools and components).
    bool BuildArchive(CDemoGame* game, const std::vector<CRarEntry>& entries, std::string* error) const;
    bool BuildWebGame(CDemoGame* game, std::string* error) const;
    bool DescribeFiles(const std::vector<std::string>& paths, CDemoGame* game, std::string* error) const;

    const std::string m_packagesDir;
    const std::string m_workDir;
};

} // namespace ld
