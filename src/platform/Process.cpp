/*
 * Starts programs, running Windows ones through wine, and reads process information from /proc.
 * SpawnProgram checks the request, builds argv and an optional environment, prepares stdin, the
 * working folder and signal handling in a CSpawnSetup through PrepareSpawn, and calls posix_spawn.
 * ReadProcInfo parses /proc/<pid>/stat, and the list and liveness helpers build on it.
 * CProcessTree follows a spawned program: the constructor records the root's session and group,
 * and each Refresh reaps the root and rescans /proc. Each Scan checks processes with Belongs
 * against the previous round's members, keyed by pid and start time.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

extern char** environ;

namespace ld {

std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    // inArg records that an argument has begun. A bare "" therefore still yields an empty
    // argument, while runs of blanks yield nothing.
    bool inArg = false;
    bool inQuote = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if ((c == ' ' || c == '\t') && !inQuote) {
            if (inArg) args.push_back(std::move(current));
            current.clear();
            inArg = false;
            ++i;
            continue;
        }
        inArg = true;
        // Backslash runs are counted as a whole. Example: three backslashes before a quote give
        // one backslash and a literal quote. Two backslashes give one backslash, and the quote
        // then toggles quoting.
        if (c == '\\') {
            size_t end = text.find_first_not_of('\\', i);
            if (end == std::string_view::npos) end = text.size();
            size_t count = end - i;
            if (end < text.size() && text[end] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    ++end;
                }
            } else {
                current.append(count, '\\');
            }
            i = end;
            continue;
        }
        if (c == '"') {
            // Example: "a""b" gives a"b. The doubled quote is taken only inside quotes, and
            // quoting continues after it.
            if (inQuote && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            inQuote = !inQuote;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // An argument left in an unclosed quote at the end is still kept.
    if (inArg) args.push_back(std::move(current));
    return args;
}

bool IsWindowsProgram(std::string_view path) {
    if (path.size() < 4) return false;
    // Lowercased before comparing, so "SETUP.EXE" matches.
    std::string ext(path.substr(path.size() - 4));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".exe" || ext == ".msi" || ext == ".bat";
}

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string FindOnPath(const std::string& name) {
    if (name.empty()) return {};
    // A name containing a slash is never searched for; it is only checked in place.
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    // Only an unset PATH uses this fixed list. A set but empty PATH is one empty entry, which
    // means the current folder.
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Uses <= so that a trailing ':' yields a final empty entry. The loop ends when start reaches
    // size+1.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = std::move(dir);
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

// The file actions and attributes of a spawn, released however the spawn ends.
struct CSpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    CSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~CSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

int PrepareSpawn(CSpawnSetup& setup, const CSpawnRequest& request) {
    // The child's stdin is /dev/null, so it never reads the client's input.
    int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0 && !request.workDir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.workDir.c_str());
    if (rc != 0) return rc;
    // The game must not inherit what the client does with signals: a blocked or ignored signal
    // would survive the exec and change how the game behaves.
    sigset_t none, defaults;
    // An empty mask unblocks every signal in the child. Only the signals listed below are reset to
    // their default action.
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // POSIX_SPAWN_SETSID makes the child a session leader, so its pid is also its session id and
    // group id. CProcessTree relies on this.
    if (request.newSession) flags |= POSIX_SPAWN_SETSID;
    rc = posix_spawnattr_setsigmask(&setup.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, flags);
    // The first non-zero error number is returned, and the caller passes it to strerror.
    return rc;
}

// The client's environment with the request's entries in place of the variables they name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
    // The name is the text before the first '='. An entry without '=' is its own name.
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view name = nameOf(*entry);
        bool replaced = false;
        for (const std::string& mine : overrides)
            replaced = replaced || nameOf(mine) == name;
        if (!replaced) result.emplace_back(*entry);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
}

} // namespace

CSpawnResult SpawnProgram(const CSpawnRequest& request) {
    CSpawnResult result;
    const std::string& program = request.program;
    struct stat st {};
    // These checks happen before spawning so that failures get readable messages. stat follows
    // symbolic links.
    if (program.empty() || stat(program.c_str(), &st) != 0) {
        result.error = "program not found: " + program;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = "not a program file: " + program;
        return result;
    }
    // Only existence is checked here. chdir fails at spawn time if the path is not a folder.
    if (!request.workDir.empty() && stat(request.workDir.c_str(), &st) != 0) {
        result.error = "cannot start " + program + ": working folder " + request.workDir + " does not exist";
        return result;
    }
    std::vector<std::string> argv;
    if (IsWindowsProgram(program)) {
        std::string wine = FindOnPath("wine");
        if (wine.empty()) {
            result.error =
                "cannot start " + program + ": it is a Windows program and Wine is not installed (no \"wine\" on PATH)";
            return result;
        }
        // For a Windows program argv becomes wine, program, args..., and wine is the file that
        // runs.
        argv.push_back(wine);
    }
    argv.push_back(program);
    argv.insert(argv.end(), request.args.begin(), request.args.end());
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    // cargv points into argv's strings, so argv must live until posix_spawn returns.
    for (std::string& arg : argv)
        cargv.push_back(arg.data());
    cargv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> cenv;
    // With no overrides, cenv stays empty and the child inherits environ unchanged.
    if (!request.environment.empty()) {
        environment = ChildEnvironment(request.environment);
        for (std::string& entry : environment)
            cenv.push_back(entry.data());
        cenv.push_back(nullptr);
    }

    CSpawnSetup setup;
    int rc = PrepareSpawn(setup, request);
    pid_t pid = 0;
    // cargv[0] is an exact path (FindOnPath gave wine's full path), so plain posix_spawn is used,
    // without a PATH search.
    if (rc == 0)
        rc = posix_spawn(&pid, cargv[0], &setup.actions, &setup.attr, cargv.data(),
                         cenv.empty() ? environ : cenv.data());
    // posix_spawn returns an error number rather than setting errno.
    if (rc != 0) {
        result.error = "cannot start " + std::string(cargv[0]) + ": " + std::strerror(rc);
        return result;
    }
    result.ok = true;
    result.pid = pid;
    return result;
}

bool ReadProcInfo(pid_t pid, CProcInfo& info) {
    if (pid <= 0) return false;
    // O_CLOEXEC keeps this descriptor from reaching a program spawned by another thread.
    int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    std::string text(buf, static_cast<size_t>(n));
    // The short name may itself hold ")" and blanks, so it ends at the last ")".
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    // The fields after the name start with the state, which is the third field of the stat line.
    // starttime, the 22nd field, is therefore index 19.
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    // Counted from the state: 0 state, 1 ppid, 2 pgrp, 3 session, ..., 19 starttime.
    if (fields.size() < 20 || fields[0].empty()) return false;
    info.pid = pid;
    info.name = text.substr(open + 1, close - open - 1);
    info.state = fields[0][0];
    info.ppid = static_cast<pid_t>(std::atol(fields[1].c_str()));
    info.pgid = static_cast<pid_t>(std::atol(fields[2].c_str()));
    info.sid = static_cast<pid_t>(std::atol(fields[3].c_str()));
    info.startTime = std::strtoull(fields[19].c_str(), nullptr, 10);
    return true;
}

std::vector<CProcInfo> ListProcesses() {
    std::vector<CProcInfo> list;
    DIR* dir = opendir("/proc");
    if (!dir) return list;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        // Only entries that are all digits are processes. Names such as "self" are skipped.
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        CProcInfo info;
        // A process that exits between the listing and the read is silently left out.
        if (ReadProcInfo(static_cast<pid_t>(pid), info)) list.push_back(std::move(info));
    }
    closedir(dir);
    return list;
}

std::vector<pid_t> ChildProcesses(pid_t parent) {
    std::vector<pid_t> children;
    for (const CProcInfo& info : ListProcesses())
        if (info.ppid == parent && info.state != 'Z') children.push_back(info.pid);
    return children;
}

std::vector<pid_t> DescendantProcesses(pid_t root) {
    std::vector<CProcInfo> all = ListProcesses();
    // Seeded with root so that its children match. The root itself never enters the result.
    std::set<pid_t> found{root};
    std::vector<pid_t> result;
    // Passes repeat until one adds nothing, because /proc may list a child before its parent.
    for (bool grew = true; grew;) {
        grew = false;
        for (const CProcInfo& info : all) {
            if (info.state == 'Z' || found.count(info.pid) || !found.count(info.ppid)) continue;
            found.insert(info.pid);
            result.push_back(info.pid);
            grew = true;
        }
    }
    return result;
}

bool IsProcessAlive(pid_t pid) {
    CProcInfo info;
    return ReadProcInfo(pid, info) && info.state != 'Z' && info.state != 'X';
}

uint64_t ProcessStartTime(pid_t pid) {
    CProcInfo info;
    // A zombie reports 0, the same as a process that does not exist.
    return ReadProcInfo(pid, info) && info.state != 'Z' ? info.startTime : 0;
}

CProcessTree::CProcessTree(pid_t root, bool leadsSession) : m_root(root) {
    // Taken from the caller first, because a root that has already ended fails ReadProcInfo and
    // returns just below.
    if (leadsSession) m_sid = m_pgid = root;
    CProcInfo info;
    if (!ReadProcInfo(root, info) || info.state == 'Z') return;
    // Without leadsSession, the session and group are adopted only when /proc shows that the root
    // leads them.
    if (info.sid == root) m_sid = root;
    if (info.pgid == root) m_pgid = root;
    // The root is seeded with its start time so that the first Scan finds it and its children.
    m_known[root] = info.startTime;
}

bool CProcessTree::Belongs(const CProcInfo& info, const std::map<pid_t, uint64_t>& known) const {
    auto self = known.find(info.pid);
    // The same pid with the same start time means the same process as in an earlier round.
    if (self != known.end() && self->second == info.startTime) return true;
    // Session and group catch members whose parent exited and who were re-parented.
    if (m_sid != 0 && info.sid == m_sid) return true;
    if (m_pgid != 0 && info.pgid == m_pgid) return true;
    // A child of a member; a process older than its supposed parent sits on a reused id.
    auto parent = known.find(info.ppid);
    // Example: known {100: 5000}. A process with ppid 100 and start 4990 is rejected; one with
    // start 5010 is accepted.
    return parent != known.end() && parent->second <= info.startTime;
}

size_t CProcessTree::Refresh() {
    // The root is normally this process's own child: reap it once it has ended, so that it
    // does not linger as a zombie (which /proc would still list).
    int status = 0;
    // WNOHANG never blocks, and only EINTR repeats. When the root is not this process's child,
    // waitpid fails with ECHILD and the loop ends.
    while (waitpid(m_root, &status, WNOHANG) < 0 && errno == EINTR) {
    }
    std::map<pid_t, uint64_t> members = Scan();
    // A scan can come up empty while members are in the middle of a change: /proc is listed
    // first and read afterwards, so a member that starts a child and exits in between is read as
    // a zombie while its child was not listed yet, and members that have just lost their session
    // leader are briefly missed as well. Before a tree is declared ended it is looked at again.
    for (int retry = 0; members.empty() && retry < 2; ++retry) {
        // At most two retries of 10 ms each, so an ended tree costs about 20 ms more.
        usleep(10'000);
        members = Scan();
    }
    // Replaced as a whole, so members that have exited drop out, and the next Scan looks up
    // parents only among these.
    m_known = std::move(members);
    return m_known.size();
}

std::map<pid_t, uint64_t> CProcessTree::Scan() const {
    std::vector<CProcInfo> all = ListProcesses();
    // The client itself is excluded, so it never counts as a member even when it shares the
    // session or group.
    const pid_t self = getpid();
    std::map<pid_t, uint64_t> members;
    // Parents are looked up among last round's members and this round's finds, so a whole
    // chain of new descendants is found in one scan.
    std::map<pid_t, uint64_t> lookup = m_known;
    for (bool grew = true; grew;) {
        grew = false;
        for (const CProcInfo& info : all) {
            // Zombies and dead processes are skipped, and so are processes already taken this
            // scan, so each pass adds only new ones.
            if (info.pid == self || info.state == 'Z' || info.state == 'X' || members.count(info.pid)) continue;
            if (!Belongs(info, lookup)) continue;
            members[info.pid] = info.startTime;
            lookup[info.pid] = info.startTime;
            grew = true;
        }
    }
    return members;
}

std::vector<pid_t> CProcessTree::Members() const {
    std::vector<pid_t> list;
    // The root comes first. The others follow in ascending pid order, since std::map iterates
    // sorted by key.
    if (m_known.count(m_root)) list.push_back(m_root);
    for (const auto& [pid, start] : m_known)
        if (pid != m_root) list.push_back(pid);
    return list;
}

} // namespace ld
