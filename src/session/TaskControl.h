#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/UnixSocket.h"

namespace ld {

class CInstanceLock;
class CTaskManager;

// One owner per client data folder. The process that runs a task manager (a client session:
// the desktop client, `ldsoft get`, `ldsoft daemon`) holds an exclusive lock on "<data dir>Data/NewTasks.lock" for as
// long as it runs, so that two managers never download into the same files or overwrite each other's task file, and it
// serves the control socket "<data dir>Data/tasks.sock" beside it. The other task verbs talk to the owner when one
// runs; otherwise they take the lock themselves and change the task file directly.
//
// The control protocol: a Unix-domain stream socket (mode 0600; peers of another user are turned
// away), one request per connection, text lines ending with "\n":
//   request:  "list" | "pause ID" | "resume ID" | "delete ID" | "delete ID keep" | "reload"
//             ("reload": the configuration file changed; the owner reads it again and follows
//             the sign-in it names, so that the download limit changes without a restart)
//   answer:   "ok\n" followed, for "list", by one "task" line per task in list order:
//             "task\tID\tTYPE\tSTATUS\tERRORKIND\tINSTALLERRESULT\tTOTAL\tDONE\tBYTESPERSECOND\tREMAININGMS\tNAME\n"
//             or "error TEXT\n" when the request was refused. The owner closes the connection
//             after the answer.
// A request longer than kControlMaxRequest bytes or not complete within kControlReadTimeoutMs is
// dropped without an answer. Connections are read as their bytes arrive, so a peer that stalls
// holds up nobody; at most kControlMaxConnections are read or answered at once.
inline constexpr size_t kControlMaxRequest = 256;
inline constexpr int kControlReadTimeoutMs = 2000;
inline constexpr size_t kControlMaxConnections = 64;

std::string TaskLockPath(const std::string& dataDir);
std::string TaskSocketPath(const std::string& dataDir);

// One line of the task list.
struct TaskRow {
    uint32_t id = 0;
    int type = 0;
    int status = 0;
    int errorKind = 0;
    int installerResult = 0;
    int64_t total = 0;
    int64_t done = 0;
    int64_t bytesPerSecond = 0;
    int64_t remainingMs = 0;
    std::string name;
};
std::string FormatTaskRow(const TaskRow& row);
bool ParseTaskRow(const std::string& line, TaskRow* row);

// What a request was answered with.
struct ControlAnswer {
    bool ok = false;
    std::string error;         // when not ok
    std::vector<TaskRow> rows; // "list"
};
bool ParseControlAnswer(const std::string& text, ControlAnswer* answer);

// Applies one request to `manager` and returns the answer text. `changed` is set when the task
// list changed (the caller saves the task file when it runs no scheduler that would).
std::string ApplyControlRequest(CTaskManager& manager, const std::string& request, bool* changed);

// Tells the owner of `dataDir`'s tasks, when one runs, that the configuration changed. True when
// an owner took the change.
bool TellOwnerToReload(const std::string& dataDir);

// Sends one request to the owner listening at `socketPath`. False when nobody listens there (or
// a listener of another user), or when the owner closed the connection without an answer.
bool SendControlRequest(const std::string& socketPath, const std::string& request, std::string* answer);

// The owner's side of the control socket: a thread that serves every connection as its bytes
// arrive (see CLocalServer) and answers each whole request with `handler`. Bind it only while
// holding the data folder's task lock: it removes a socket file left at the path by an owner that
// died.
//
// Threads: the owner's thread constructs, starts, stops and destroys it; `handler` runs on the
// serving thread, one request at a time. The local server belongs to the serving thread between
// Start() and the join in Stop().
class CTaskControlServer {
public:
    using Handler = std::function<std::string(const std::string& request)>;

    CTaskControlServer(std::string socketPath, Handler handler,
                       LocalServerLimits limits = {kControlReadTimeoutMs, kControlMaxConnections, {}});
    ~CTaskControlServer(); // Stop
    CTaskControlServer(const CTaskControlServer&) = delete;
    CTaskControlServer& operator=(const CTaskControlServer&) = delete;

    // Binds, listens and starts the serving thread. False (errno set) when the socket cannot be made.
    bool Start();
    // Ends the thread after the request it may be serving, drops the other connections and
    // removes the socket file.
    void Stop();

private:
    void Serve();
    std::optional<std::string> Answer(std::string_view request);

    std::string m_path;
    Handler m_handler;
    CLocalServer m_server;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

// The outcome of a control request made by a verb.
struct ControlResult {
    bool reached = false; // the owner, or the task file under the lock, answered
    std::string error;    // why not, when not reached
    ControlAnswer answer;
};

// Runs one request for a verb: through the owner when one runs, otherwise on the task file
// itself under the lock (the tasks are read without starting anything, the change is applied
// and the task file saved).
ControlResult RunControlRequest(const std::string& dataDir, const std::string& request);

// Takes the data folder's task lock for a process that is going to run the tasks. The other
// verbs hold the lock for a moment when no owner runs, so a held lock is tried again for about
// two seconds; only an owner that answers on its socket (or one that keeps the lock that long)
// means the tasks are taken. False when they are.
bool AcquireOwnerLock(CInstanceLock& lock, const std::string& dataDir);

} // namespace ld
