#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace ld {

// The clock of play time. Play time is time the machine is awake: a suspended machine runs no
// game. Tests swap in a fake.
class IPlayClock {
public:
    virtual ~IPlayClock() = default;
    // Milliseconds on a clock that stands still while the machine sleeps (CLOCK_MONOTONIC); the
    // origin is arbitrary and changes with every boot, so its values never go to disk.
    virtual int64_t AwakeMs() = 0;
    // Calendar time in seconds, only for the records (when a session started or was last saved).
    virtual int64_t WallSeconds() = 0;
};

// The process-wide real clock. Thread-safe; never destroyed.
IPlayClock& SystemPlayClock();

// What the play-time records hold for one game.
struct CPlayTotal {
    int64_t playedMs = 0;  // all finished sessions together
    int sessions = 0;      // number of finished sessions
    int64_t lastEnded = 0; // calendar time the last session ended, 0 when none has
};

// The play-time records below the client data folder: "Data/PlayTime.dat" keeps each game's
// total of finished sessions ("gid playedMs sessions lastEnded" lines), and "Data/PlaySessions/"
// one file for each session that is running, rewritten while it runs, so that a crash of the
// client loses at most the time since the last save. The client and ldsoft may both run games:
// changes of the totals are serialised across processes with a lock file.
class CPlaySessions {
public:
    // Over a client data folder (ending with "/").
    explicit CPlaySessions(const std::string& dataDir);

    // The records of the client data folder (ClientDataDir()).
    static CPlaySessions& Instance();

    // The recorded play time of a game in milliseconds (finished sessions, and sessions that a
    // crash left behind once they have been recovered); 0 for a game never played.
    static int64_t TotalPlayTime(int gid);

    CPlayTotal GetTotal(int gid);
    // Adds one finished session to a game's total. False when the records cannot be written.
    bool AddSession(int gid, int64_t playedMs, int64_t endedAt);

    // Counts every session file left behind by a process that is no longer running up to its
    // last save, adds it to its game's total and removes it. Returns the number recovered.
    int RecoverCrashed();

    const std::string& SessionDir() const { return m_sessionDir; }
    const std::string& TotalsPath() const { return m_totalsPath; }

private:
    std::string m_sessionDir;
    std::string m_totalsPath;
    std::string m_lockPath;
    std::mutex m_lock; // serialises this process's changes of the totals; the lock file the rest
};

// One running session of a game, kept on disk from Start to Finish. Not thread-safe: owned by
// the game's watcher thread.
class CPlaySession {
public:
    // `key` tells sessions of the same game apart (the started process's id).
    CPlaySession(CPlaySessions& records, int gid, pid_t key, IPlayClock& clock);

    // Writes the session file. False when it cannot be written (the session still counts).
    bool Start();
    // Counts the awake time since the last count and rewrites the session file.
    bool Update();
    // Counts the rest, adds the session to the game's total and removes the session file.
    // Returns the session's play time in milliseconds. Later calls only return it again.
    int64_t Finish();

    // Play time counted so far (as of the last Start, Update or Finish).
    int64_t PlayedMs() const { return m_playedMs; }
    // The awake clock's time of Start.
    int64_t StartedAwakeMs() const { return m_startedAwakeMs; }
    const std::string& FilePath() const { return m_path; }

private:
    void Count();
    bool Save();

    CPlaySessions& m_records;
    IPlayClock& m_clock;
    int m_gid;
    std::string m_path;
    int64_t m_startedAt = 0; // calendar seconds
    int64_t m_startedAwakeMs = 0;
    int64_t m_lastCount = 0; // AwakeMs of the last count
    int64_t m_playedMs = 0;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace ld
