#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/SingleInstance.h"
#include "platform/UnixSocket.h"

namespace ld {
class CTaskManager;
class IMessageTarget;
class IPrompt;
} // namespace ld

namespace ld::cli {

// One owner per client data folder. The process that runs a task manager (`ldsoft get`,
// `ldsoft daemon`) holds an exclusive lock on "<data dir>Data/NewTasks.lock" for as long as it
// runs, so that two managers never download into the same files or overwrite each other's task
// file, and it serves the control socket "<data dir>Data/tasks.sock" beside it. The other task
// verbs talk to the owner when one runs; otherwise they take the lock themselves and change the
// task file directly.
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
// dropped without an answer.
inline constexpr size_t kControlMaxRequest = 256;
inline constexpr int kControlReadTimeoutMs = 2000;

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

// The owner's side of the control socket: a thread that accepts connections and answers each
// request with `handler`. Bind it only while holding the data folder's task lock: it removes a
// socket file left at the path by an owner that died.
class CTaskControlServer {
public:
    using Handler = std::function<std::string(const std::string& request)>;

    CTaskControlServer(std::string socketPath, Handler handler);
    ~CTaskControlServer(); // Stop
    CTaskControlServer(const CTaskControlServer&) = delete;
    CTaskControlServer& operator=(const CTaskControlServer&) = delete;

    // Binds, listens and starts the serving thread. False (errno set) when the socket cannot be made.
    bool Start();
    // Ends the thread after the request it may be serving and removes the socket file.
    void Stop();

private:
    void Serve();
    void ServeOne(int fd);

    std::string m_path;
    Handler m_handler;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    SocketFileId m_socketFile;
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

// A process that runs the task manager (get, daemon): the data folder's lock, the stored
// sign-in (the speed allowance depends on it), the process-wide task manager made with the
// verb's prompt, the main window's messages, and the control socket served over that manager.
class CTaskOwnership {
public:
    explicit CTaskOwnership(const std::string& dataDir);
    ~CTaskOwnership(); // Close
    CTaskOwnership(const CTaskOwnership&) = delete;
    CTaskOwnership& operator=(const CTaskOwnership&) = delete;

    // Takes the lock and starts the manager: signs in with the stored sign-in, loads the task
    // file (resuming tasks as AutoDownload says) and serves the control socket. `prompt` and
    // `mainWindow` (not owned) must outlive Close(). False, changing nothing, when another
    // process owns the tasks of the data folder. Problems that leave the manager usable are
    // told on standard error.
    bool Open(IPrompt* prompt, IMessageTarget* mainWindow);
    // Stops serving, saves the task file and destroys the manager, so that the next run resumes
    // every task, then drops the lock.
    void Close();

private:
    bool AcquireOwnerLock();

    std::string m_dataDir;
    CInstanceLock m_lock;
    std::unique_ptr<CTaskControlServer> m_server;
    IMessageTarget* m_mainWindow = nullptr;
    bool m_open = false;
};

} // namespace ld::cli
