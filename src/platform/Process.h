#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ld {

// Splits a Windows-style parameter text into arguments, the way Windows programs split their
// command lines: blanks (space, tab) separate arguments outside quotes; a double quote opens or
// closes a quoted part; inside a quoted part two double quotes give one literal quote; 2n
// backslashes before a quote give n backslashes and the quote keeps its meaning, 2n+1 give n
// backslashes and a literal quote; other backslashes are literal. An empty quoted part ("")
// is an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view text);

// True for programs that only run through Wine: names ending in .exe, .msi or .bat (any case).
bool IsWindowsProgram(std::string_view path);

// The full path of the first executable file called `name` in the folders of $PATH; empty when
// there is none. A name that contains "/" is returned as it is when it is executable.
std::string FindOnPath(const std::string& name);

// What to start: the program, its arguments (without the program itself) and the working folder
// (empty: the caller's).
struct CSpawnRequest {
    std::string program;
    std::vector<std::string> args;
    std::string workDir;
    // "NAME=value" entries the program gets on top of the client's own environment; an entry
    // replaces the client's variable of the same name.
    std::vector<std::string> environment;
    // Runs the program in a new session (and process group) of its own, so that everything it
    // starts can be found again after the starter has exited.
    bool newSession = true;
};

struct CSpawnResult {
    bool ok = false;
    pid_t pid = 0;
    std::string error; // what failed, with the program's path; empty on success
};

// Starts a program. Windows programs (IsWindowsProgram) are started as `wine PROGRAM ARGS` when
// `wine` is on $PATH and fail with a clear error otherwise. Standard input is /dev/null; standard
// output and error are inherited. The caller reaps the child (CProcessTree does).
CSpawnResult SpawnProgram(const CSpawnRequest& request);

// One process as /proc describes it.
struct CProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgid = 0;
    pid_t sid = 0;
    char state = '?';       // R, S, D, Z, ...
    uint64_t startTime = 0; // clock ticks after boot; with pid it names one process for its whole life
    std::string name;       // the kernel's short name (comm)
};

// Reads /proc/<pid>/stat. False when the process does not exist (or cannot be read).
bool ReadProcInfo(pid_t pid, CProcInfo& info);

// Every process of the system.
std::vector<CProcInfo> ListProcesses();

// The direct children of `parent`, and all its descendants (children, their children, ...).
std::vector<pid_t> ChildProcesses(pid_t parent);
std::vector<pid_t> DescendantProcesses(pid_t root);

// True while the process exists and is not a zombie.
bool IsProcessAlive(pid_t pid);

// The start time (CProcInfo::startTime) of a live process, or 0.
uint64_t ProcessStartTime(pid_t pid);

// A started program and every process it starts, followed while they run: descendants by parent
// process id, and processes that were re-parented away when their starter exited by the session
// and process group the program was started in (SpawnProgram gives it new ones). Processes are
// remembered with their start time, so a reused process id is never taken for a member. A
// descendant that leaves the session itself before it is first seen is not followed.
//
// Owned by one thread (the game's watcher). Refresh reaps the root when it is this process's child.
class CProcessTree {
public:
    // `leadsSession`: the root was started in a session of its own (CSpawnRequest::newSession).
    // Said by the caller, because a root that has already ended no longer shows its session.
    CProcessTree(pid_t root, bool leadsSession);

    // Looks at /proc again and returns the number of live members.
    size_t Refresh();
    // The live members found by the last Refresh, root (when alive) first.
    std::vector<pid_t> Members() const;
    pid_t Root() const { return m_root; }

private:
    bool Belongs(const CProcInfo& info, const std::map<pid_t, uint64_t>& known) const;
    std::map<pid_t, uint64_t> Scan() const;

    pid_t m_root;
    pid_t m_sid = 0;                   // the session the root leads, 0 when it does not lead one
    pid_t m_pgid = 0;                  // the process group the root leads, likewise
    std::map<pid_t, uint64_t> m_known; // live members: pid -> start time
};

// How a process's window is to be shown: the window modes of running games.
enum class EWindowMode { kHide = 0, kFront = 1, kShow = 2 };

// Windows belong to the desktop: the desktop client implements this over its display
// connection; the command line has none.
class IProcessWindows {
public:
    virtual ~IProcessWindows() = default;
    // Finds the first top-level window that belongs to one of `pids` and hides it, shows it, or
    // raises, shows and activates it. False when none of them has a window. UI thread.
    virtual bool ShowProcessWindow(const std::vector<pid_t>& pids, EWindowMode mode) = 0;
};

} // namespace ld
