#include "session/TaskControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

#include "app/GameId.h"
#include "platform/FileUtil.h"
#include "platform/SingleInstance.h"
#include "platform/UnixSocket.h"
#include "tasks/Task.h"
#include "tasks/TaskManager.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;

// How long a verb waits for the owner's answer; a request waits for a tick in progress, and a
// tick may wait for segment threads to end.
constexpr int kAnswerTimeoutMs = 30000;
// How long a verb waits for the owner to take its connection: an owner whose serving thread has
// hung is not waited on for ever.
constexpr int kConnectTimeoutMs = 5000;
// A verb that finds the lock held but nobody answering tries again for about two seconds: the
// owner may be between taking the lock and serving its socket, or shutting down.
constexpr int kOwnerAttempts = 20;
constexpr int kOwnerRetryMs = 100;

bool SendBefore(int fd, const std::string& text, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline)) return false;
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Reads until the peer closes, or until `stopAt` is seen (the request's line end), at most
// `limit` bytes. False on a timeout, an error, or too much text.
bool ReceiveBefore(int fd, std::string& text, Clock::time_point deadline, size_t limit, char stopAt) {
    char buffer[4096];
    for (;;) {
        if (stopAt && text.find(stopAt) != std::string::npos) return true;
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > limit) return false;
        } else if (n == 0) {
            return true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReady(fd, POLLIN, deadline)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

// How much of what a peer has written so far is one whole request line, its end included.
ptrdiff_t FrameControlRequest(std::string_view bytes) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return bytes.size() < kControlMaxRequest ? 0 : CLocalServer::kRefuse;
    return end < kControlMaxRequest ? static_cast<ptrdiff_t>(end + 1) : CLocalServer::kRefuse;
}

bool ParseNumber(const std::string& text, int64_t* value) {
    if (text.empty() || text.size() > 19) return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos) return false;
    *value = std::stoll(text);
    return true;
}

std::string ListAnswer(CTaskManager& manager) {
    std::vector<uint32_t> ids;
    manager.GetTaskIds(ids);
    std::string answer = "ok\n";
    for (uint32_t id : ids) {
        TaskInfo info;
        // A task that finished between the two calls is simply not listed.
        if (!manager.GetTaskInfo(id, &info)) continue;
        answer += FormatTaskRow({id, info.type, info.status, info.errorKind, info.installerResult, info.total,
                                 info.done, info.bytesPerSecond, info.remainingMs, info.name});
    }
    return answer;
}

std::string StateText(CTaskManager& manager, uint32_t id) {
    TaskInfo info;
    if (!manager.GetTaskInfo(id, &info)) return "gone";
    std::string text = TaskStatusText(info.status, info.errorKind, info.installerResult);
    return text.empty() ? "status " + std::to_string(info.status) : text;
}

} // namespace

std::string TaskLockPath(const std::string& dataDir) {
    return dataDir + "Data/NewTasks.lock";
}
std::string TaskSocketPath(const std::string& dataDir) {
    return dataDir + "Data/tasks.sock";
}

std::string FormatTaskRow(const TaskRow& row) {
    std::string name = row.name;
    // The name is the line's last field: nothing in it may end the field or the line.
    for (char& c : name)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    std::ostringstream line;
    line << "task\t" << row.id << '\t' << row.type << '\t' << row.status << '\t' << row.errorKind << '\t'
         << row.installerResult << '\t' << row.total << '\t' << row.done << '\t' << row.bytesPerSecond << '\t'
         << row.remainingMs << '\t' << name << '\n';
    return line.str();
}

bool ParseTaskRow(const std::string& line, TaskRow* row) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; fields.size() < 10 && (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 11 || fields[0] != "task") return false;
    int64_t numbers[9];
    for (int i = 0; i < 9; ++i)
        if (!ParseNumber(fields[static_cast<size_t>(i) + 1], &numbers[i])) return false;
    if (numbers[0] <= 0 || numbers[0] > 0xFFFFFFFFll) return false;
    *row = {static_cast<uint32_t>(numbers[0]),
            static_cast<int>(numbers[1]),
            static_cast<int>(numbers[2]),
            static_cast<int>(numbers[3]),
            static_cast<int>(numbers[4]),
            numbers[5],
            numbers[6],
            numbers[7],
            numbers[8],
            fields[10]};
    return true;
}

bool ParseControlAnswer(const std::string& text, ControlAnswer* answer) {
    *answer = {};
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return false;
    if (line.starts_with("error ")) {
        answer->error = line.substr(6);
        return true;
    }
    if (line != "ok") return false;
    while (std::getline(in, line)) {
        TaskRow row;
        if (!ParseTaskRow(line, &row)) return false;
        answer->rows.push_back(std::move(row));
    }
    answer->ok = true;
    return true;
}

std::string ApplyControlRequest(CTaskManager& manager, const std::string& request, bool* changed) {
    *changed = false;
    std::istringstream in(request);
    std::string verb, idText, option, extra;
    in >> verb >> idText >> option >> extra;
    if (verb == "list" && idText.empty()) return ListAnswer(manager);
    uint32_t id = 0;
    const bool known = verb == "pause" || verb == "resume" || verb == "delete";
    const std::optional<uint32_t> parsedId = ParseGameId(idText);
    if (parsedId) id = *parsedId;
    if (!known || !parsedId || !extra.empty() || !(option.empty() || (verb == "delete" && option == "keep")))
        return "error bad request \"" + request.substr(0, 64) + "\"\n";
    if (!manager.HasTask(id)) return "error no task with id " + idText + "\n";
    bool done = false;
    if (verb == "delete") {
        done = manager.RemoveTaskAndFiles(id, option == "keep");
    } else {
        done = verb == "pause" ? manager.PauseTask(id) : manager.ResumeTask(id);
        if (!done)
            return "error task " + idText + " cannot be " + (verb == "pause" ? "paused" : "resumed") +
                   " while its state is " + StateText(manager, id) + "\n";
    }
    if (!done) return "error task " + idText + " could not be deleted\n";
    *changed = true;
    return "ok\n";
}

bool SendControlRequest(const std::string& socketPath, const std::string& request, std::string* answer) {
    answer->clear();
    CUniqueFd fd(ConnectUnixSocket(socketPath, kConnectTimeoutMs));
    if (fd.Get() < 0) return false;
    // A listener of another user must not learn our requests nor decide their answers.
    if (!PeerIsSameUser(fd.Get())) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    if (!SendBefore(fd.Get(), request + "\n", deadline)) return false;
    shutdown(fd.Get(), SHUT_WR);
    return ReceiveBefore(fd.Get(), *answer, deadline, size_t{64} << 20, 0) && !answer->empty();
}

bool TellOwnerToReload(const std::string& dataDir) {
    std::string answer;
    return SendControlRequest(TaskSocketPath(dataDir), "reload", &answer) && answer == "ok\n";
}

CTaskControlServer::CTaskControlServer(std::string socketPath, Handler handler, LocalServerLimits limits)
    : m_path(std::move(socketPath)), m_handler(std::move(handler)),
      m_server(
          FrameControlRequest, [this](std::string_view request) { return Answer(request); }, std::move(limits)) {}

CTaskControlServer::~CTaskControlServer() {
    Stop();
}

bool CTaskControlServer::Start() {
    if (m_server.Fd() >= 0) return true;
    // The caller holds the task lock, so a socket file at the path was left by an owner that died.
    if (!m_server.Listen(m_path)) return false;
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        m_server.Close();
        errno = err;
        return false;
    }
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void CTaskControlServer::Stop() {
    if (m_server.Fd() < 0) return;
    char byte = 1;
    while (write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    if (m_thread.joinable()) m_thread.join();
    m_server.Close();
    close(m_wake[0]);
    close(m_wake[1]);
    m_wake[0] = m_wake[1] = -1;
}

void CTaskControlServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_server.Fd(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || fds[1].revents != 0) return;
        m_server.Dispatch();
    }
}

std::optional<std::string> CTaskControlServer::Answer(std::string_view request) {
    // The request is the line without its end.
    return m_handler(std::string(request.substr(0, request.size() - 1)));
}

ControlResult RunControlRequest(const std::string& dataDir, const std::string& request) {
    ControlResult result;
    const std::string socketPath = TaskSocketPath(dataDir);
    for (int attempt = 0; attempt < kOwnerAttempts; ++attempt) {
        std::string text;
        if (SendControlRequest(socketPath, request, &text)) {
            result.reached = ParseControlAnswer(text, &result.answer);
            if (!result.reached) result.error = "the ldsoft process that runs the tasks gave an unreadable answer";
            return result;
        }
        CInstanceLock lock(TaskLockPath(dataDir));
        if (lock.Acquire()) {
            // Nobody runs the tasks: read them without starting anything, change and save.
            CTaskManager manager(CTaskEnv::System());
            manager.LoadTasks(false);
            bool changed = false;
            result.reached = ParseControlAnswer(ApplyControlRequest(manager, request, &changed), &result.answer);
            if (changed && !manager.SaveTasks()) {
                result.answer.ok = false;
                result.answer.error = "the task file could not be saved";
            }
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kOwnerRetryMs));
    }
    result.error = "another ldsoft process runs the tasks of this data folder but does not answer on " + socketPath;
    return result;
}

bool AcquireOwnerLock(CInstanceLock& lock, const std::string& dataDir) {
    for (int attempt = 0;; ++attempt) {
        if (lock.Acquire()) return true;
        std::string answer;
        if (attempt + 1 >= kOwnerAttempts || SendControlRequest(TaskSocketPath(dataDir), "list", &answer)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kOwnerRetryMs));
    }
}

} // namespace ld
