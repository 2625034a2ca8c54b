#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/DetectionRule.h"
#include "library/GameInfoManager.h"
#include "library/GameItem.h"
#include "platform/Volumes.h"

namespace ld {

// Finds games on disk: the folder scan that recovers a lost game library from the install
// folders, and the detection rules that locate a game a setup program installed somewhere.
//
// Threads: the folder scan runs on a thread of its own; FindInstalledGame on an install worker;
// Refresh on the version library's load thread. The macro table is filled once under m_lock
// and only read afterwards.
class CGameDetector {
public:
    // What the detector takes from outside. The system environment reaches the mount table, the
    // configuration, the version library and the game library; tests supply their own.
    struct Environment {
        std::function<std::vector<VolumeInfo>()> volumes;
        std::function<std::string()> winePrefix; // empty when there is none
        std::function<std::string(int csidl, const std::string& winePrefix)> shellFolder;
        std::function<GameInfoItem(int gid)> gameInfo;
        std::function<bool(const GameItem& item)> setGame;
        // Install folders searched before the drives, each holding game folders named by gid
        // directly and below "Games" (the configured SetupDir and the default one).
        std::function<std::vector<std::string>()> installFolders;
        int windowChecks = 5;
        std::chrono::milliseconds windowCheckInterval{1000};
        std::chrono::milliseconds familyPause{5000};
    };
    static Environment SystemEnvironment();

    static CGameDetector& Instance();
    explicit CGameDetector(Environment environment);
    // Stops a running folder scan and waits for it.
    ~CGameDetector();
    CGameDetector(const CGameDetector&) = delete;
    CGameDetector& operator=(const CGameDetector&) = delete;

    // Builds the folder macro table on its first run; the version library calls it after
    // every load of the catalogue.
    void Refresh();
    // Starts the folder scan on a thread of its own and returns at once. While a scan runs,
    // another request is ignored.
    void StartFolderScan();
    // Finds the folder of a game installed by a setup program: its folder and the program
    // path relative to that folder.
    bool FindInstalledGame(int gid, std::string* gameFolder, std::string* programPath);
    // Evaluates a detection rule against a folder.
    bool EvaluateRule(const std::string& rule, const std::string& folder);

    // The scan's body on the calling thread (the thread started by StartFolderScan runs it).
    void RunFolderScan();
    // The same walk on the calling thread, at once (no wait for the main window, no pauses):
    // the games found, unrecorded, in scan order. The game library uses it when its file was
    // lost.
    std::vector<GameItem> FindInstalledGames();
    // Blocks until a running folder scan has ended.
    void WaitForFolderScan();
    // Ends a running folder scan and waits for it; later scans run again. The client calls it
    // when it stops.
    void StopFolderScan();
    // A copy of the folder macro table.
    std::map<std::string, std::string> Macros() const;

    // The candidate program of one shortcut (a .desktop file): its target when that lies in its
    // working folder, otherwise the working folder and the launcher's file name; empty when the
    // file names no program. `launcher` is the version library's launcher of the game searched.
    static std::string ResolveShortcut(const std::string& shortcutFile, const std::string& winePrefix,
                                       const std::string& launcher);
    // The program and working folder ("Exec" and "Path") of a desktop entry's text; programs run
    // through wine are mapped into the prefix. False when the entry names no program.
    static bool ReadDesktopEntry(std::string_view text, const std::string& winePrefix, std::string* target,
                                 std::string* workingFolder);

private:
    bool SleepUnlessStopped(std::chrono::milliseconds duration);
    // The scanned folder families: game folders directly in the first, and in the second.
    std::vector<std::pair<std::string, std::string>> ScanFamilies() const;
    // Hands every game found in the folders of `base` to `found`; false when `base` held none.
    bool ScanBase(const std::string& base, const std::function<void(const GameItem&)>& found);

    const Environment m_env;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_macros; // guarded by m_lock; filled once
    bool m_refreshed = false;                    // guarded by m_lock
    std::thread m_scanThread;                    // guarded by m_lock
    std::atomic<bool> m_scanRunning{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_currentGid{0};
};

// The file-system routines the detector shares with the download engine's drive choice.

// Mount points worth scanning or installing to, each with a trailing "/", in mount order: disk
// volumes that are neither removable nor on USB. With `largeFilesOnly`, only those that can hold
// files of 4 GiB, and with a minimum above 0, only writable ones with more free bytes (all free
// bytes, as the system counts them) than the minimum.
std::vector<std::string> ListFixedDrives(bool largeFilesOnly, int64_t minFreeBytes);
std::vector<std::string> ListFixedDrives(const std::vector<VolumeInfo>& volumes, bool largeFilesOnly,
                                         int64_t minFreeBytes);

// The folders directly inside `folder` whose names do not begin with ".", as folder + "/" +
// name, in enumeration order.
std::vector<std::string> ListSubfolders(const std::string& folder);

// Breadth-first search below `start` for the first file whose name matches `pattern`
// (WildcardMatch); empty when none does or the pattern is empty. Folders whose names begin with
// "." and symbolic links to folders are not entered, so a link loop cannot trap the walk.
std::string FindFile(const std::string& start, const std::string& pattern);

// Every matching file in the same walk order; folders equal (without regard to case) to one of
// `excluded` are not entered.
std::vector<std::string> FindFiles(const std::string& start, const std::string& pattern,
                                   const std::vector<std::string>& excluded);

// WildcardMatch (pattern, name), the last routine of the set, is declared with the rules in
// library/DetectionRule.h, which this header includes.

} // namespace ld
