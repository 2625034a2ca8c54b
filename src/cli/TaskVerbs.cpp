// The download-task verbs: `ldsoft get` runs one task from id to installed game, `ldsoft daemon`
// runs every task in the foreground, and `ldsoft tasks`, `pause`, `resume` and `delete` look at
// and change the task list, through the process that runs the tasks when there is one.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/GameId.h"
#include "cli/Cli.h"
#include "cli/TerminalPrompt.h"
#include "library/BaseManager.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "session/ClientCore.h"
#include "session/ClientSession.h"
#include "session/TaskControl.h"
#include "tasks/InitTaskThread.h"
#include "tasks/TaskManager.h"

namespace ld::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Often enough that a small game's states (downloaded, installed) are acted on without delay.
constexpr int kFollowIntervalMs = 100;
// The daemon looks more often than the scheduler ticks, so that it misses few short states.
constexpr int kDaemonIntervalMs = 250;
// How long a finished task's "installed" message may trail its removal from the list.
constexpr int kRecordWaitMs = 3000;

std::atomic<bool> g_interrupted{false};

extern "C" void OnTaskInterrupt(int) {
    g_interrupted = true;
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnTaskInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Sleeps `ms`, waking early on Ctrl-C.
void Nap(int ms) {
    for (int slept = 0; slept < ms && !g_interrupted; slept += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

double Percent(int64_t done, int64_t total) {
    return total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0.0;
}

// Seconds left: the manager's estimate (the missing bytes at this run's rate); -1 unknown. The
// shown speed is no fallback: it still counts the empty samples of a run that has just begun.
int64_t SecondsLeft(const TaskInfo& info) {
    if (info.remainingMs > 0) return info.remainingMs / 1000;
    return info.total > 0 && info.done >= info.total ? 0 : -1;
}

std::string StatusText(int status, int errorKind, int installerResult) {
    std::string text = TaskStatusText(status, errorKind, installerResult);
    return text.empty() ? "status " + std::to_string(status) : text;
}

bool IsRetriedKind(int kind) {
    return kind == kErrorInfos || kind == kErrorSize || kind == kErrorDownload;
}

bool ParseTaskId(const std::string& text, uint32_t* id) {
    const std::optional<uint32_t> parsed = ParseGameId(text);
    if (parsed) *id = *parsed;
    return parsed.has_value();
}

// The engine's messages to the main window, collected for the verb's loop.
class CMessageQueue : public IMessageTarget {
public:
    void Post(CAppMessage message) override {
        {
            std::lock_guard guard(m_lock);
            m_messages.push_back(std::move(message));
        }
        m_posted.notify_all();
    }
    std::vector<CAppMessage> Take() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_messages, {});
    }
    // Waits until a message is queued or `ms` pass.
    void Wait(int ms) {
        std::unique_lock lock(m_lock);
        m_posted.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_messages.empty(); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_posted;
    std::vector<CAppMessage> m_messages; // guarded by m_lock
};

// The client session of a task verb that runs the tasks, with the terminal prompt it hands to
// the engine and the main window's messages.
//
// Threads: the verb's thread owns it; the engine posts messages from its own threads.
class COwnerSession {
public:
    explicit COwnerSession(EPromptMode mode) : m_prompt(mode, &g_interrupted), m_session(ClientDataDir()) {}
    ~COwnerSession() { Close(); }
    COwnerSession(const COwnerSession&) = delete;
    COwnerSession& operator=(const COwnerSession&) = delete;

    // False when another process runs the tasks of the data folder.
    bool Open() {
        const bool started = m_session.Start(&m_prompt, &m_messages, &g_interrupted) == ESessionStart::kStarted;
        ShowProblems();
        return started;
    }
    // The fate of the installed games' packages is settled first (it may ask), unless the user
    // gave up: then a question left open keeps its package.
    void Close() {
        if (m_session.IsStarted()) {
            while (!g_interrupted && !m_session.Core().WaitForPackageJobs(kFollowIntervalMs)) {
            }
        }
        m_session.Stop();
    }

    CTerminalPrompt& Prompt() { return m_prompt; }
    CClientCore& Core() { return m_session.Core(); }
    CTaskManager& Tasks() { return m_session.Tasks(); }
    std::vector<CAppMessage> TakeMessages() {
        // A reload on the control socket may have met a problem since the last look.
        ShowProblems();
        return m_messages.Take();
    }
    // Sleeps up to `ms`, waking early for a message of the engine.
    void WaitForMessages(int ms) { m_messages.Wait(ms); }

private:
    void ShowProblems() {
        for (const std::string& problem : m_session.TakeProblems())
            std::cerr << "ldsoft: " << problem << '\n';
    }

    // Declared first: the manager may post while it is being destroyed in Close().
    CMessageQueue m_messages;
    CTerminalPrompt m_prompt;
    CClientSession m_session;
};

int OtherOwner() {
    return Fail("another ldsoft process (get or daemon) runs the tasks of " + ClientDataDir() +
                "; use ldsoft tasks / pause / resume / delete, or stop it first");
}

// Creates the tasks of the components a game needs (message 1134); returns the ids created.
std::vector<uint32_t> CreateComponentTasks(ITaskCore& core, const CAppMessage& message) {
    ComponentNotice notice;
    if (!DecodeComponentNotice(message.text, &notice)) return {};
    for (const auto& [label, text] : notice.hardware)
        std::cout << notice.gameId << " needs " << label << ": " << text << '\n';
    const std::vector<uint32_t> created = core.AddComponents(notice.compIds);
    for (uint32_t id : created)
        std::cout << "game " << notice.gameId << " needs component " << id << ": download task created\n";
    return created;
}

// The progress of the task `ldsoft get` follows: a redrawn line on a terminal, otherwise a line
// at every change of state and at most one a second in between (for logs and pipes).
class CProgressLine {
public:
    explicit CProgressLine(const CTerminalPrompt& prompt) : m_prompt(prompt), m_tty(isatty(STDOUT_FILENO)) {}

    void Show(uint32_t id, const TaskInfo& info) {
        auto now = Clock::now();
        const bool changed = info.status != m_lastStatus || id != m_lastId;
        // A state without moving numbers (waiting, failed) is shown once, not every tick.
        const bool moving =
            info.status == kStatusDownloading || info.status == kStatusVerifying || info.status == kStatusInstalling;
        if (m_prompt.IsAsking() || (!changed && (!moving || (!m_tty && now - m_last < std::chrono::seconds(1)))))
            return;
        m_last = now;
        m_lastStatus = info.status;
        m_lastId = id;
        std::string line = std::to_string(id) + (info.name.empty() ? "" : " " + info.name) + ": " +
                           StatusText(info.status, info.errorKind, info.installerResult);
        if (info.total > 0) {
            char numbers[160];
            std::snprintf(numbers, sizeof numbers, "  %lld / %lld bytes  %.1f%%", static_cast<long long>(info.done),
                          static_cast<long long>(info.total), Percent(info.done, info.total));
            line += numbers;
        }
        if (info.status == kStatusDownloading)
            line += "  " + FormatBytes(info.bytesPerSecond) + "/s  ETA " + FormatDuration(SecondsLeft(info));
        std::printf(m_tty ? "\r%s\033[K" : "%s\n", line.c_str());
        std::fflush(stdout);
        m_shown = true;
    }

    // Ends a redrawn line before other output.
    void Break() {
        if (m_tty && m_shown) std::printf("\n");
        m_shown = false;
        m_lastStatus = -1;
        std::fflush(stdout);
    }

private:
    const CTerminalPrompt& m_prompt;
    const bool m_tty;
    bool m_shown = false;
    int m_lastStatus = -1;
    uint32_t m_lastId = 0;
    Clock::time_point m_last{};
};

struct GetOptions {
    uint32_t id = 0;
    int type = kTaskGame;
    bool typeGiven = false;
    EPromptMode mode = EPromptMode::kAsk;
    bool noRetry = false;
    bool reinstall = false;
};

// 0 when parsed, else the exit code.
int ParseGetArgs(const std::vector<std::string>& args, GetOptions& options) {
    bool haveId = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--type" && i + 1 < args.size()) {
            options.type = TaskTypeFromName(args[++i]);
            if (options.type < 0) return Fail("--type takes game, tool, comp or web");
            options.typeGiven = true;
        } else if (arg == "--yes" || arg == "--no") {
            options.mode = arg == "--yes" ? EPromptMode::kYes : EPromptMode::kNo;
        } else if (arg == "--no-retry") {
            options.noRetry = true;
        } else if (arg == "--reinstall") {
            options.reinstall = true;
        } else if (!haveId && !arg.starts_with("--")) {
            if (!ParseTaskId(arg, &options.id)) return Fail("\"" + arg + "\" is not an id");
            haveId = true;
        } else {
            return 2;
        }
    }
    return haveId ? 0 : 2;
}

// One task `ldsoft get` waits for: the one asked for, or a component it needs.
struct CFollowed {
    uint32_t id = 0;
    int type = kTaskGame;
    bool recorded = false; // message 1131 arrived for it
    bool markedForInstall = false;
    bool done = false;
    int lastStatus = -1;
    std::optional<Clock::time_point> goneAt;
};

// Whether the finished task's result is where it belongs; `where` receives the install folder.
bool IsRecorded(ITaskCore& core, const CFollowed& task, std::string* where) {
    const std::optional<InstallRecord> record = core.FindInstallRecord(static_cast<ETaskType>(task.type), task.id);
    // A kind the library keeps no record of is done once the installed message came.
    if (!record) return task.recorded;
    *where = record->folder;
    // A component is found where it was installed; the others are recorded with that message.
    return record->recorded && (task.type == kTaskComp || task.recorded);
}

// Whether the game `options` asks for is installed already: recorded in the library with its
// program on disk. `where` receives the install folder.
bool IsInstalledGame(ITaskCore& core, const GetOptions& options, std::string* where) {
    if (options.type != kTaskGame) return false;
    const std::optional<InstallRecord> record = core.FindInstallRecord(kTaskGame, options.id);
    if (!record) return false;
    *where = record->folder;
    return record->recorded && record->programPresent;
}

// Starts the task or picks up the one the task file holds.
bool StartOrResume(CTaskManager& manager, const GetOptions& options, CFollowed& task, std::string* error) {
    TaskInfo info;
    if (!manager.GetTaskInfo(options.id, &info)) {
        if (manager.CreateTask(options.type, 0, options.id)) return true;
        *error = "cannot create a download task for " + std::to_string(options.id);
        return false;
    }
    if (options.typeGiven && info.type != options.type) {
        *error = "the task for " + std::to_string(options.id) + " is a " + TaskTypeName(info.type) + " task";
        return false;
    }
    task.type = info.type;
    std::cout << "resuming task " << options.id << " (" << StatusText(info.status, info.errorKind, info.installerResult)
              << ", " << info.done << " / " << info.total << " bytes)\n";
    if (info.status == kStatusPaused || info.status == kStatusFailed) manager.ResumeTask(options.id);
    return true;
}

// Advances one followed task; returns an error text when the run has to fail.
std::optional<std::string> Step(ITaskCore& core, CTaskManager& manager, CFollowed& task, const GetOptions& options,
                                CProgressLine& progress, bool shown) {
    TaskInfo info;
    const bool listed = manager.GetTaskInfo(task.id, &info);
    if (!listed || info.status == kStatusFinished) {
        // Finished tasks leave the list on the next tick; once recorded there is nothing to wait for.
        std::string where;
        if (IsRecorded(core, task, &where)) {
            progress.Break();
            std::cout << task.id << ": installed" << (where.empty() ? "" : " in " + where) << '\n';
            task.done = true;
            return std::nullopt;
        }
        if (listed) return std::nullopt;
        // The installed message may still be on its way; then the task was deleted or failed.
        if (!task.goneAt) task.goneAt = Clock::now();
        if (Clock::now() - *task.goneAt < std::chrono::milliseconds(kRecordWaitMs)) return std::nullopt;
        return "the task for " + std::to_string(task.id) + " ended without the installation being recorded";
    }
    const int previous = std::exchange(task.lastStatus, info.status);
    if (info.status == kStatusDownloaded) {
        // Marking moves the task on at once, so seeing it here again means it came back: a
        // component installed but still not found. Asking again would install it in a loop.
        if (task.markedForInstall) return std::to_string(task.id) + ": installed, but the component is still not found";
        // Running `get` is the user's request to install.
        if (!task.markedForInstall) task.markedForInstall = manager.MarkForInstall(task.id);
    }
    if (info.status == kStatusFailed && previous != kStatusFailed) {
        const std::string text = StatusText(info.status, info.errorKind, info.installerResult);
        if (!IsRetriedKind(info.errorKind) || options.noRetry) return std::to_string(task.id) + ": " + text;
        progress.Break();
        std::cerr << "ldsoft: " << task.id << ": " << text << "; retried in " << kTaskRetryDelayMs / 1000 << " s\n";
    }
    if (shown) progress.Show(task.id, info);
    return std::nullopt;
}

int RunGet(const std::vector<std::string>& args) {
    GetOptions options;
    if (int rc = ParseGetArgs(args, options)) return rc;
    CatchInterrupts();
    COwnerSession session(options.mode);
    if (!session.Open()) return OtherOwner();
    CTaskManager& manager = session.Tasks();
    // The game library the installation is recorded in: a damaged one is reported before any
    // change is written to it.
    PrintStoreNotices(session.Core().TakeLibraryNotices());
    std::string installedIn;
    if (!options.reinstall && !manager.HasTask(options.id) && IsInstalledGame(session.Core(), options, &installedIn)) {
        // Downloading and unpacking it again would only cost time and disk; a damaged game is
        // repaired on request.
        std::cout << options.id << ": already installed in " << installedIn << " (ldsoft get " << options.id
                  << " --reinstall installs it again)\n";
        session.Close();
        return 0;
    }
    std::vector<CFollowed> tasks(1);
    tasks[0].id = options.id;
    tasks[0].type = options.type;
    std::string error;
    if (!StartOrResume(manager, options, tasks[0], &error)) return Fail(error);

    CProgressLine progress(session.Prompt());
    for (;;) {
        if (g_interrupted) {
            progress.Break();
            session.Close();
            std::cerr << "ldsoft: stopped; run the same command again to resume\n";
            return 130;
        }
        for (const CAppMessage& message : session.TakeMessages()) {
            if (message.message == kMsgGameComponents) {
                progress.Break();
                for (uint32_t id : CreateComponentTasks(session.Core(), message))
                    tasks.push_back({.id = id, .type = kTaskComp});
            } else if (message.message == kMsgInstallWarning) {
                // The installation goes on; the user learns what to repair (before "installed").
                progress.Break();
                std::cerr << "ldsoft: warning: " << message.wParam << ": " << message.text << '\n';
            } else if (message.message == kMsgInstallRecorded) {
                for (CFollowed& task : tasks)
                    if (task.id == static_cast<uint32_t>(message.wParam)) task.recorded = true;
            }
        }
        bool shown = false, pending = false;
        for (CFollowed& task : tasks) {
            if (task.done) continue;
            // The first unfinished task (the game before its components) has the progress line.
            std::optional<std::string> failure = Step(session.Core(), manager, task, options, progress, !shown);
            shown = pending = true;
            if (failure && task.id != options.id) {
                // A component the game needs does not decide whether the game installs: the
                // game is followed to its end, and the component's trouble is reported.
                progress.Break();
                std::cerr << "ldsoft: warning: " << *failure << '\n';
                task.done = true;
                continue;
            }
            if (failure) {
                progress.Break();
                session.Close();
                return Fail(*failure);
            }
        }
        if (!pending) break;
        session.WaitForMessages(kFollowIntervalMs);
    }
    progress.Break();
    session.Close();
    return 0;
}

int RunDaemon(const std::vector<std::string>& args) {
    EPromptMode mode = EPromptMode::kAsk;
    for (const std::string& arg : args) {
        if (arg != "--yes" && arg != "--no") return 2;
        mode = arg == "--yes" ? EPromptMode::kYes : EPromptMode::kNo;
    }
    CatchInterrupts();
    COwnerSession session(mode);
    if (!session.Open()) return OtherOwner();
    std::cout << "running the download tasks of " << ClientDataDir() << " until stopped" << std::endl;
    CTaskManager& manager = session.Tasks();
    std::map<uint32_t, std::pair<int, int>> states; // id → (status, error kind) last shown
    while (!g_interrupted) {
        for (const CAppMessage& message : session.TakeMessages()) {
            if (message.message == kMsgGameComponents) CreateComponentTasks(session.Core(), message);
            if (message.message == kMsgInstallWarning)
                std::cerr << "ldsoft: warning: " << message.wParam << ": " << message.text << '\n';
            if (message.message == kMsgInstallRecorded) std::cout << message.wParam << ": installed\n";
        }
        std::vector<uint32_t> ids;
        manager.GetTaskIds(ids);
        std::map<uint32_t, std::pair<int, int>> now;
        for (uint32_t id : ids) {
            TaskInfo info;
            if (!manager.GetTaskInfo(id, &info)) continue;
            now[id] = {info.status, info.errorKind};
            auto it = states.find(id);
            if (it == states.end() || it->second != now[id])
                std::cout << id << ' ' << TaskTypeName(info.type) << ' ' << info.name << ": "
                          << StatusText(info.status, info.errorKind, info.installerResult) << '\n';
        }
        for (const auto& [id, state] : states)
            if (!now.contains(id)) std::cout << id << ": removed from the task list\n";
        states = std::move(now);
        std::cout << std::flush;
        Nap(kDaemonIntervalMs);
    }
    session.Close();
    std::cout << "stopped; the task list is saved\n";
    return 0;
}

// Terminal columns of UTF-8 text, counting the wide East Asian characters (three-byte
// sequences from U+1100 on, four-byte ones) as two.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80) continue;
        width += c >= 0xE1 ? 2 : 1;
    }
    return width;
}

int RunTasks(const std::vector<std::string>& args) {
    if (!args.empty()) return 2;
    ControlResult result = RunControlRequest(ClientDataDir(), "list");
    if (!result.reached) return Fail(result.error);
    if (!result.answer.ok) return Fail(result.answer.error);
    if (result.answer.rows.empty()) {
        std::cout << "No download tasks.\n";
        return 0;
    }
    std::vector<std::vector<std::string>> table = {{"ID", "TYPE", "NAME", "STATUS", "DONE", "SPEED", "REMAINING"}};
    for (const TaskRow& row : result.answer.rows) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%.1f%%", Percent(row.done, row.total));
        TaskInfo info{
            .total = row.total, .done = row.done, .bytesPerSecond = row.bytesPerSecond, .remainingMs = row.remainingMs};
        const bool downloading = row.status == kStatusDownloading;
        table.push_back({std::to_string(row.id), TaskTypeName(row.type), row.name.empty() ? "-" : row.name,
                         StatusText(row.status, row.errorKind, row.installerResult), percent,
                         downloading ? FormatBytes(row.bytesPerSecond) + "/s" : "-",
                         downloading ? FormatDuration(SecondsLeft(info)) : "-"});
    }
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto& line : table)
        for (size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(line[c]));
    for (const auto& line : table) {
        std::string text;
        for (size_t c = 0; c < line.size(); ++c)
            text += c + 1 < line.size() ? line[c] + std::string(widths[c] - DisplayWidth(line[c]) + 2, ' ') : line[c];
        std::cout << text << '\n';
    }
    return 0;
}

// pause, resume and delete: one request each.
int RunChange(const std::string& verb, const std::vector<std::string>& args) {
    uint32_t id = 0;
    bool keep = false;
    bool haveId = false;
    for (const std::string& arg : args) {
        if (verb == "delete" && arg == "--keep-files") {
            keep = true;
        } else if (!haveId && !arg.starts_with("--")) {
            if (!ParseTaskId(arg, &id)) return Fail("\"" + arg + "\" is not a task id");
            haveId = true;
        } else {
            return 2;
        }
    }
    if (!haveId) return 2;
    ControlResult result = RunControlRequest(ClientDataDir(), verb + " " + std::to_string(id) + (keep ? " keep" : ""));
    if (!result.reached) return Fail(result.error);
    if (!result.answer.ok) return Fail(result.answer.error);
    if (verb == "pause") std::cout << "paused " << id << '\n';
    if (verb == "resume") std::cout << "resumed " << id << '\n';
    if (verb == "delete")
        std::cout << "deleted " << id << (keep ? " (files kept)" : " (files moved to the trash)") << '\n';
    return 0;
}

int RunPause(const std::vector<std::string>& args) {
    return RunChange("pause", args);
}
int RunResume(const std::vector<std::string>& args) {
    return RunChange("resume", args);
}
int RunDelete(const std::vector<std::string>& args) {
    return RunChange("delete", args);
}

} // namespace

std::vector<CVerb> TaskVerbs() {
    return {
        {"get", "get GID [--type game|tool|comp|web] [--yes|--no] [--no-retry] [--reinstall]",
         "download and install a game (or tool, component, web game) as a download task; an interrupted get "
         "resumes the same task when run again; an installed game is left alone unless --reinstall is given",
         RunGet},
        {"tasks", "tasks", "list the download tasks: id, type, name, state, progress, speed, time left", RunTasks},
        {"pause", "pause ID", "pause a download task", RunPause},
        {"resume", "resume ID", "resume a paused or failed download task", RunResume},
        {"delete", "delete ID [--keep-files]", "delete a download task; its package files go to the trash unless kept",
         RunDelete},
        {"daemon", "daemon [--yes|--no]",
         "run the download tasks in the foreground until stopped, printing their changes of state", RunDaemon},
    };
}

} // namespace ld::cli
