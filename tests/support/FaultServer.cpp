/*
 * A loopback HTTP server for tests that serves in-memory files and can spoil chosen answers by
 * path. One acceptor thread accepts connections and starts a handler thread for each; that handler
 * reads one request header, logs it, answers it and closes. Everything the threads share sits in
 * CState behind one mutex: files, faults, pending corruptions, the request log, send pacing, open
 * sockets and the handler list. Each logged request counts the body bytes actually sent, so tests
 * can see how far an answer got. The destructor marks the state stopping and shuts down every
 * socket to wake blocked calls, then joins the acceptor and then the handlers.
 */
#include "support/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <set>
#include <stdexcept>

namespace ldtest {
namespace {

// ReadRequest gives up once the buffer passes this size without a blank line; the check runs
// before each recv, so the buffer can reach this plus one 4096-byte read.
constexpr size_t kMaxRequestBytes = 65536;

// Flips `length` bytes from `offset` of file `path` in every answer, until a request whose path
// equals `trigger` arrives.
struct CCorruption {
    std::string path;
    int64_t offset = 0;
    int64_t length = 0;
    std::string trigger;
};

// Unknown codes get a generic phrase so the status line stays well formed.
std::string StatusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of header `name` (case-insensitive) in a request's header text, "" when absent.
std::string HeaderValue(const std::string& request, const std::string& name) {
    // The lowered copy has the same offsets as `request`, so positions found in it index the
    // original. The leading CRLF in the key means only a header at the start of a line matches,
    // never text in the request line. Example: "GET / HTTP/1.1\r\nRange:  bytes=5-\r\n\r\n" gives
    // "bytes=5-". The end is always found, because ReadRequest's text ends with CRLF CRLF.
    std::string lower = Lower(request);
    std::string key = "\r\n" + Lower(name) + ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return "";
    size_t begin = request.find_first_not_of(' ', at + key.size());
    size_t end = request.find("\r\n", begin);
    return begin == std::string::npos ? "" : request.substr(begin, end - begin);
}

// "bytes=a-" or "bytes=a-b" against a file of `size` bytes. False when the value is no single
// range of that form (the whole file is served then).
bool ParseRange(const std::string& value, int64_t size, int64_t& first, int64_t& last) {
    // %n records how many characters matched, so trailing text fails the length check. Example
    // with size 150: "bytes=100-199" gives 100..149, and "bytes=100-" gives 100..149 too. A first
    // byte past the end is not refused here; Answer turns it into 416.
    long long a = 0;
    long long b = 0;
    int consumed = 0;
    if (std::sscanf(value.c_str(), "bytes=%lld-%lld%n", &a, &b, &consumed) == 2 &&
        consumed == static_cast<int>(value.size()) && a >= 0 && b >= a) {
        first = a;
        last = std::min<int64_t>(b, size - 1);
        return true;
    }
    // Reset so that a count left by the first pattern cannot pass the length check when the second
    // pattern stops before its %n.
    consumed = 0;
    if (std::sscanf(value.c_str(), "bytes=%lld-%n", &a, &consumed) == 1 && consumed == static_cast<int>(value.size()) &&
        a >= 0) {
        first = a;
        last = size - 1;
        return true;
    }
    return false;
}

} // namespace

// Owned through a shared_ptr; the acceptor and handlers reach it through raw pointers and are
// joined before it goes away.
struct CFaultServer::CState {
    std::mutex lock;
    std::condition_variable wake;             // signalled when stopping
    std::condition_variable handlerEnded;     // signalled when a connection's handler is done
    bool stopping = false;                    // guarded by lock
    std::map<std::string, std::string> files; // guarded by lock
    std::map<std::string, CFault> faults;     // guarded by lock
    std::vector<CCorruption> corruptions;     // guarded by lock
    std::vector<CRequest> log;                // guarded by lock
    // Log positions keep counting across ClearLog, so a handler still sending for a cleared entry
    // cannot add its bytes to a newer entry.
    long logBase = 0;                         // number of entries cleared from the log, guarded by lock
    size_t sendChunk = 16384;                 // guarded by lock
    int pauseUs = 0;                          // guarded by lock
    std::set<int> connections;                // open connection sockets, guarded by lock
    // The list keeps elements in place, so a handler thread may hold a pointer to its own entry
    // while others are spliced out.
    struct CHandler {
        std::thread thread;
        bool done = false; // guarded by lock
    };
    std::list<CHandler> handlers; // guarded by lock
    int listener = -1;
    std::thread acceptor;

    // Waits `ms` unless the server stops meanwhile; false when it stops.
    bool Pause(int ms) {
        std::unique_lock<std::mutex> guard(lock);
        return !wake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping; });
    }
    bool Stopping() {
        std::lock_guard<std::mutex> guard(lock);
        return stopping;
    }

    void AcceptLoop();
    void Serve(int socket, CHandler* self);
    void ReapFinished();
    bool ReadRequest(int socket, std::string& request);
    // Sends everything or fails; `logIndex` >= 0 counts the bytes as body bytes of that request
    // (its position counted from the first request ever logged).
    bool SendAll(int socket, const char* data, size_t size, long logIndex);
    void Answer(int socket, const CRequest& request, long logIndex);
};

// Finished handlers are reaped each time accept returns. A socket accepted while stopping is
// closed at once. Transient errors retry the accept; any other error ends the loop.
void CFaultServer::CState::AcceptLoop() {
    for (;;) {
        int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ReapFinished();
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) {
            if (s >= 0) close(s);
            return;
        }
        if (s < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
            return;
        }
        connections.insert(s);
        CHandler& handler = handlers.emplace_back();
        // The thread starts while the lock is held, so its entry and socket are registered before
        // Serve can take the lock to mark itself done.
        handler.thread = std::thread([this, s, &handler] { Serve(s, &handler); });
    }
}

// Joins the handlers that have finished, so that a long test does not keep one ended thread
// per request.
void CFaultServer::CState::ReapFinished() {
    // Handlers are spliced out under the lock but joined outside it: a finishing handler takes the
    // lock to set `done`, so joining while holding the lock could deadlock.
    std::list<CHandler> finished;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = handlers.begin(); it != handlers.end();) {
            // The next position is saved first, because splice moves `it` into `finished`.
            auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), handlers, it);
            it = next;
        }
    }
    for (CHandler& handler : finished)
        handler.thread.join();
}

bool CFaultServer::CState::ReadRequest(int s, std::string& request) {
    // A 10 s receive timeout frees the handler if a client never finishes its header; recv then
    // fails and the request is dropped unanswered.
    timeval timeout{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (request.size() > kMaxRequestBytes) return false;
        ssize_t n = recv(s, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        request.append(buffer, static_cast<size_t>(n));
    }
    // Any bytes past the header are dropped; only the header is logged and parsed.
    request.resize(request.find("\r\n\r\n") + 4);
    return true;
}

// Counts after each partial send. An index below logBase belongs to a cleared entry and is not
// counted; for example, with logBase 3, index 1 is skipped.
bool CFaultServer::CState::SendAll(int s, const char* data, size_t size, long logIndex) {
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(s, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
        if (logIndex >= 0) {
            std::lock_guard<std::mutex> guard(lock);
            if (logIndex >= logBase) log[static_cast<size_t>(logIndex - logBase)].bodyBytesSent += n;
        }
    }
    return true;
}

// Method and path stay empty when the request line has fewer than two spaces. A corruption is
// dropped as soon as its trigger's exact path is logged, before this request is answered.
void CFaultServer::CState::Serve(int s, CHandler* self) {
    std::string raw;
    if (ReadRequest(s, raw)) {
        CRequest request;
        request.rawRequest = raw;
        size_t methodEnd = raw.find(' ');
        size_t pathEnd = raw.find(' ', methodEnd + 1);
        if (methodEnd != std::string::npos && pathEnd != std::string::npos) {
            request.method = raw.substr(0, methodEnd);
            request.path = raw.substr(methodEnd + 1, pathEnd - methodEnd - 1);
        }
        request.range = HeaderValue(raw, "Range");
        long index = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            log.push_back(request);
            index = logBase + static_cast<long>(log.size()) - 1;
            // A request for a trigger ends the corruption it guards.
            std::erase_if(corruptions, [&](const CCorruption& c) { return c.trigger == request.path; });
        }
        Answer(s, request, index);
    }
    // The socket is closed and unregistered under the lock, so the destructor's shutdown loop
    // never hits a descriptor number that was closed and reused.
    std::lock_guard<std::mutex> guard(lock);
    shutdown(s, SHUT_WR);
    close(s);
    connections.erase(s);
    self->done = true;
    handlerEnded.notify_all();
}

// Settings are copied under the lock and the answer is sent without it. A fault's `times` of 0
// means it is used up; a negative value applies forever; a positive value counts down, so 2 spoils
// two answers and the third is normal. An exact path match is preferred over the path without its
// query.
void CFaultServer::CState::Answer(int s, const CRequest& request, long logIndex) {
    CFault fault;
    bool known = false;
    std::string content;
    size_t chunk = 0;
    int pause = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Files and faults are found by their path; a query string is ignored when the full
        // target names none.
        std::string bare = request.path.substr(0, request.path.find('?'));
        auto f = faults.find(request.path);
        if (f == faults.end()) f = faults.find(bare);
        if (f != faults.end() && f->second.times != 0) {
            fault = f->second;
            if (f->second.times > 0) --f->second.times;
        }
        auto file = files.find(request.path);
        if (file == files.end()) file = files.find(bare);
        if (file != files.end()) {
            known = true;
            content = file->second;
            for (const CCorruption& c : corruptions) {
                if (c.path != file->first) continue;
                // Corruptions invert bytes in this copy only; the range is clipped to the content.
                // Two corruptions over the same byte cancel out.
                int64_t end = std::min<int64_t>(c.offset + c.length, static_cast<int64_t>(content.size()));
                for (int64_t i = std::max<int64_t>(c.offset, 0); i < end; ++i)
                    content[static_cast<size_t>(i)] = static_cast<char>(~content[static_cast<size_t>(i)]);
            }
        }
        // A chunk size of 0 is treated as 1, so the send loop always makes progress.
        chunk = std::max<size_t>(sendChunk, 1);
        pause = pauseUs;
    }
    // The connection closes without any answer when the server stops during the stall.
    if (fault.stallBeforeHeaderMs > 0 && !Pause(fault.stallBeforeHeaderMs)) return;

    int status = 200;
    std::string extra;
    std::string body;
    int64_t first = 0;
    int64_t last = 0;
    // A fault status wins over 404, and 404 wins over a range; a Range value that does not parse
    // gets the whole file with 200.
    if (fault.status != 0) {
        status = fault.status;
        body = "status " + std::to_string(status) + "\n";
        if (!fault.location.empty()) extra += "Location: " + fault.location + "\r\n";
    } else if (!known) {
        status = 404;
        body = "no such file\n";
    } else if (!request.range.empty() && ParseRange(request.range, static_cast<int64_t>(content.size()), first, last)) {
        auto size = static_cast<int64_t>(content.size());
        // Both ends move by the shift and are clamped. Example with size 100: "bytes=10-19" with
        // shift 5 sends 15-24, and with shift -20 it sends 0-0.
        if (fault.shiftRange != 0) {
            first = std::clamp<int64_t>(first + fault.shiftRange, 0, size - 1);
            last = std::clamp<int64_t>(last + fault.shiftRange, first, size - 1);
        }
        if (first >= size) {
            status = 416;
            extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
        } else {
            status = 206;
            extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(size) + "\r\n";
            body = content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
        }
    } else {
        body = std::move(content);
    }

    // A raw header is sent verbatim in place of the built one, whatever the status, ranges or
    // length.
    std::string header = fault.rawHeader;
    if (header.empty()) {
        header = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n" + extra;
        if (!fault.omitContentLength) {
            // A length set with lieContentLength is announced while the body is sent unchanged.
            int64_t length = fault.lieContentLength >= 0 ? fault.lieContentLength : static_cast<int64_t>(body.size());
            header += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        header += "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n";
    }
    // Header bytes are never counted as body bytes. A HEAD request gets the header only.
    if (!SendAll(s, header.data(), header.size(), -1) || request.method == "HEAD") return;

    // cutAfter caps the body; the stop flag is checked between chunks, and the pause falls only
    // between chunks.
    size_t limit = body.size();
    if (fault.cutAfter >= 0) limit = std::min(limit, static_cast<size_t>(fault.cutAfter));
    for (size_t sent = 0; sent < limit;) {
        if (Stopping()) return;
        size_t n = std::min(chunk, limit - sent);
        if (!SendAll(s, body.data() + sent, n, logIndex)) return;
        sent += n;
        if (pause > 0 && sent < limit) std::this_thread::sleep_for(std::chrono::microseconds(pause));
    }
    // After a cut, the stall keeps the connection open before Serve closes it, so the client sees
    // a short body that hangs.
    if (fault.cutAfter >= 0 && fault.stallAtCutMs > 0) Pause(fault.stallAtCutMs);
}

// Port 0 from the zeroed address lets the kernel choose a free port; getsockname reads it back.
CFaultServer::CFaultServer() : m_state(std::make_shared<CState>()) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("fault server: socket");
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(s);
        throw std::runtime_error("fault server: cannot listen on loopback");
    }
    m_port = ntohs(address.sin_port);
    m_state->listener = s;
    m_state->acceptor = std::thread([state = m_state.get()] { state->AcceptLoop(); });
}

// The acceptor is joined before the handler list is taken, so no handler can be added after the
// swap. Handlers waiting in Pause wake through `wake`. The listener is closed only after accept
// has returned.
CFaultServer::~CFaultServer() {
    CState& state = *m_state;
    std::list<CState::CHandler> handlers;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.stopping = true;
        // Wakes accept and every handler blocked in recv or send; stalls wake through the
        // condition. Each handler closes its own socket.
        shutdown(state.listener, SHUT_RDWR);
        for (int s : state.connections)
            shutdown(s, SHUT_RDWR);
    }
    state.wake.notify_all();
    state.acceptor.join();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        handlers.swap(state.handlers);
    }
    for (CState::CHandler& handler : handlers)
        handler.thread.join();
    close(state.listener);
}

std::string CFaultServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void CFaultServer::AddFile(const std::string& path, std::string bytes) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->files[path] = std::move(bytes);
}

void CFaultServer::SetFault(const std::string& path, const CFault& fault) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->faults[path] = fault;
}

void CFaultServer::ClearFaults() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->faults.clear();
}

// Applies to answers that begin after this call, since Answer copies the file under the lock.
void CFaultServer::CorruptUntilFetched(const std::string& path, int64_t offset, int64_t length,
                                       const std::string& trigger) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->corruptions.push_back({path, offset, length, trigger});
}

// Like faults, this affects only answers that start afterwards.
void CFaultServer::SetSendChunk(size_t bytes, int pauseUs) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->sendChunk = bytes;
    m_state->pauseUs = pauseUs;
}

std::vector<CFaultServer::CRequest> CFaultServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->log;
}

// If a handler is still busy after 2 s, the totals are returned as counted so far. Only entries
// still in the log and with exactly this path, query included, are summed.
int64_t CFaultServer::BodyBytesSent(const std::string& path) const {
    std::unique_lock<std::mutex> guard(m_state->lock);
    // A client may have every byte it asked for before the handler that sent the last of them
    // has counted it: answers still being sent are waited for (briefly, a stalled one is not).
    m_state->handlerEnded.wait_for(guard, std::chrono::seconds(2), [this] {
        return std::all_of(m_state->handlers.begin(), m_state->handlers.end(),
                           [](const CState::CHandler& handler) { return handler.done; });
    });
    int64_t total = 0;
    for (const CRequest& request : m_state->log)
        if (request.path == path) total += request.bodyBytesSent;
    return total;
}

// Advancing logBase keeps later indices unique, so handlers still sending for cleared entries skip
// their counting.
void CFaultServer::ClearLog() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->logBase += static_cast<long>(m_state->log.size());
    m_state->log.clear();
}

} // namespace ldtest
