#include "library/PlaySession.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <vector>

#include "app/Log.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace ld {

namespace {

class CSystemPlayClock : public IPlayClock {
public:
    // CLOCK_MONOTONIC does not advance while the machine is suspended (CLOCK_BOOTTIME would).
    int64_t AwakeMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    }
    int64_t WallSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
};

// Holds the records' lock file locked for the lifetime of the object. Without the file (a folder
// that cannot be written) the changes go ahead unlocked; their writes then fail on their own.
class CFileLock {
public:
    explicit CFileLock(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~CFileLock() {
        if (m_fd >= 0) close(m_fd);
    }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

private:
    int m_fd;
};

using CTotals = std::map<int, CPlayTotal>;

CTotals ReadTotals(const std::string& path) {
    CTotals totals;
    std::string text;
    if (!ReadWholeFile(path, text)) return totals;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int gid = 0;
        CPlayTotal total;
        if (fields >> gid >> total.playedMs >> total.sessions >> total.lastEnded && gid != 0 && total.playedMs >= 0)
            totals[gid] = total;
    }
    return totals;
}

bool WriteTotals(const std::string& path, const CTotals& totals) {
    std::string text;
    for (const auto& [gid, total] : totals)
        text += std::to_string(gid) + ' ' + std::to_string(total.playedMs) + ' ' + std::to_string(total.sessions) +
                ' ' + std::to_string(total.lastEnded) + '\n';
    return WriteFileAtomic(path, text);
}

// The "key=value" lines of a session file.
std::map<std::string, int64_t> ReadSessionFile(const std::string& path) {
    std::map<std::string, int64_t> values;
    std::string text;
    if (!ReadWholeFile(path, text)) return values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        try {
            values[line.substr(0, eq)] = std::stoll(line.substr(eq + 1));
        } catch (...) {
            // A value that is not a number is left out; the checks below reject the file.
        }
    }
    return values;
}

} // namespace

IPlayClock& SystemPlayClock() {
    static CSystemPlayClock clock;
    return clock;
}

CPlaySessions::CPlaySessions(const std::string& dataDir)
    : m_sessionDir(dataDir + "Data/PlaySessions/"), m_totalsPath(dataDir + "Data/PlayTime.dat"),
      m_lockPath(dataDir + "Data/PlayTime.lock") {}

CPlaySessions& CPlaySessions::Instance() {
    static CPlaySessions instance(ClientDataDir());
    return instance;
}

int64_t CPlaySessions::TotalPlayTime(int gid) {
    return Instance().GetTotal(gid).playedMs;
}

CPlayTotal CPlaySessions::GetTotal(int gid) {
    CTotals totals = ReadTotals(m_totalsPath);
    auto it = totals.find(gid);
    return it == totals.end() ? CPlayTotal{} : it->second;
}

bool CPlaySessions::AddSession(int gid, int64_t playedMs, int64_t endedAt) {
    std::lock_guard<std::mutex> guard(m_lock);
    CreateFolder(m_totalsPath.substr(0, m_totalsPath.rfind('/')));
    CFileLock fileLock(m_lockPath);
    CTotals totals = ReadTotals(m_totalsPath);
    CPlayTotal& total = totals[gid];
    total.playedMs += playedMs > 0 ? playedMs : 0;
    total.sessions += 1;
    total.lastEnded = endedAt;
    if (WriteTotals(m_totalsPath, totals)) return true;
    ErrorLogF("cannot write the play time records %s", m_totalsPath.c_str());
    return false;
}

int CPlaySessions::RecoverCrashed() {
    DIR* dir = opendir(m_sessionDir.c_str());
    if (!dir) return 0;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 8 && name.ends_with(".session")) names.push_back(name);
    }
    closedir(dir);

    int recovered = 0;
    for (const std::string& name : names) {
        std::string path = m_sessionDir + name;
        std::map<std::string, int64_t> values;
        {
            // Under the lock file, so that two processes starting together never count one
            // session twice: the second finds the file gone.
            std::lock_guard<std::mutex> guard(m_lock);
            CFileLock fileLock(m_lockPath);
            if (!FileExists(path)) continue;
            values = ReadSessionFile(path);
            pid_t owner = static_cast<pid_t>(values["owner"]);
            uint64_t ownerStart = static_cast<uint64_t>(values["ownerstart"]);
            if (owner > 0 && ownerStart != 0 && ProcessStartTime(owner) == ownerStart) continue; // still running
            unlink(path.c_str());
        }
        int gid = static_cast<int>(values["gid"]);
        if (gid == 0 || values["played"] < 0) {
            DebugLogF("dropped the unreadable play session %s", path.c_str());
            continue;
        }
        if (AddSession(gid, values["played"], values["updated"])) ++recovered;
    }
    return recovered;
}

CPlaySession::CPlaySession(CPlaySessions& records, int gid, pid_t key, IPlayClock& clock)
    : m_records(records), m_clock(clock), m_gid(gid),
      m_path(records.SessionDir() + std::to_string(gid) + "-" + std::to_string(key) + ".session") {}

bool CPlaySession::Start() {
    m_started = true;
    m_startedAt = m_clock.WallSeconds();
    m_startedAwakeMs = m_lastCount = m_clock.AwakeMs();
    CreateFolder(m_records.SessionDir());
    return Save();
}

void CPlaySession::Count() {
    int64_t now = m_clock.AwakeMs();
    if (now > m_lastCount) m_playedMs += now - m_lastCount;
    m_lastCount = now;
}

bool CPlaySession::Update() {
    if (!m_started || m_finished) return false;
    Count();
    return Save();
}

bool CPlaySession::Save() {
    std::string text =
        "gid=" + std::to_string(m_gid) + "\nowner=" + std::to_string(getpid()) +
        "\nownerstart=" + std::to_string(ProcessStartTime(getpid())) + "\nstarted=" + std::to_string(m_startedAt) +
        "\nupdated=" + std::to_string(m_clock.WallSeconds()) + "\nplayed=" + std::to_string(m_playedMs) + "\n";
    if (WriteFileAtomic(m_path, text)) return true;
    ErrorLogF("cannot save the play session %s", m_path.c_str());
    return false;
}

int64_t CPlaySession::Finish() {
    if (!m_started || m_finished) return m_playedMs;
    Count();
    m_finished = true;
    // The total first, then the session file: a crash in the moment between the two makes the
    // next start count the session twice, which is better than losing it. When the total cannot
    // be written the file stays, to be recovered at a later start.
    if (m_records.AddSession(m_gid, m_playedMs, m_clock.WallSeconds())) unlink(m_path.c_str());
    return m_playedMs;
}

} // namespace ld
