#include "download/HttpRequest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr int kPollStepMs = 50;
constexpr size_t kHeaderBufferBytes = 4096;
// "HTTP/1.1 200" is the shortest text that holds a status code.
constexpr size_t kMinHeaderBytes = 12;
constexpr std::string_view kContentLength = "\r\nContent-Length: ";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

void SkipBlanks(std::string_view text, size_t& i) {
    while (i < text.size() && IsBlank(text[i]))
        ++i;
}

// One run of decimal digits at `i` that fits 64 bits; `i` ends past it. Servers and proxies are
// free to send any number of digits, so the sum is checked before every step.
bool ParseNumber(std::string_view text, size_t& i, int64_t& value) {
    if (i == text.size() || !IsDigit(text[i])) return false;
    int64_t result = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        int digit = text[i] - '0';
        if (result > (std::numeric_limits<int64_t>::max() - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// The value of a Content-Length line: blanks around one run of decimal digits, nothing else.
bool ParseLength(std::string_view text, int64_t& value) {
    size_t i = 0;
    SkipBlanks(text, i);
    int64_t result = 0;
    if (!ParseNumber(text, i, result)) return false;
    SkipBlanks(text, i);
    if (i != text.size()) return false;
    value = result;
    return true;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of the header line `name` (lower case, with its colon) in any spelling, or nullopt.
std::optional<std::string_view> FindHeaderValue(std::string_view text, std::string_view name) {
    for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) {
        std::string_view line = text.substr(at + 2);
        if (line.size() < name.size()) return std::nullopt;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = LowerAscii(line[i]) == name[i];
        if (!same) continue;
        line.remove_prefix(name.size());
        return line.substr(0, line.find("\r\n"));
    }
    return std::nullopt;
}

} // namespace

const char* HttpMethodName(EHttpMethod method) {
    static const char* const kNames[] = {"HEAD", "GET", "POST", "OPTIONS", "TRACE", "PUT", "DELETE", "CONNECT"};
    auto index = static_cast<size_t>(method);
    return index < std::size(kNames) ? kNames[index] : "GET";
}

const char* HttpErrorName(int code) {
    static const char* const kNames[] = {"None", "URL",      "Socket", "IP",   "Connect",
                                         "Send", "Response", "Status", "Recv", "Write"};
    return code >= 0 && static_cast<size_t>(code) < std::size(kNames) ? kNames[code] : "";
}

std::string CHttpRequest::Text() const {
    std::string text = std::string(HttpMethodName(method)) + " " + object + " HTTP/1.1\r\nAccept: " + accept +
                       "\r\nUser-Agent: " + userAgent + "\r\nHost: " + host + "\r\n";
    if (rangeStart > 0 || rangeEnd > 0) {
        char line[80];
        if (rangeEnd <= 0)
            std::snprintf(line, sizeof(line), "Range: bytes=%" PRId64 "-\r\n", rangeStart);
        else
            std::snprintf(line, sizeof(line), "Range: bytes=%" PRId64 "-%" PRId64 "\r\n", rangeStart, rangeEnd);
        text += line;
    }
    text += "\r\n";
    return text;
}

bool ParseContentRange(std::string_view value, CContentRange& range) {
    size_t i = 0;
    SkipBlanks(value, i);
    constexpr std::string_view kUnit = "bytes";
    if (value.size() - i < kUnit.size()) return false;
    for (char c : kUnit) {
        if (LowerAscii(value[i++]) != c) return false;
    }
    if (i == value.size() || !IsBlank(value[i])) return false;
    SkipBlanks(value, i);
    CContentRange parsed;
    if (i < value.size() && value[i] == '*') {
        ++i;
    } else {
        if (!ParseNumber(value, i, parsed.first)) return false;
        if (i == value.size() || value[i] != '-') return false;
        ++i;
        if (!ParseNumber(value, i, parsed.last) || parsed.last < parsed.first) return false;
    }
    if (i == value.size() || value[i] != '/') return false;
    ++i;
    if (i < value.size() && value[i] == '*') {
        // Neither the range nor the total: nothing is said at all.
        if (parsed.first < 0) return false;
        ++i;
    } else {
        if (!ParseNumber(value, i, parsed.total)) return false;
        if (parsed.last >= parsed.total) return false;
    }
    SkipBlanks(value, i);
    if (i != value.size()) return false;
    range = parsed;
    return true;
}

bool ParseResponseHeader(std::string_view header, CHttpResponse& response) {
    // The header is text: whatever follows a zero byte is not part of it.
    header = header.substr(0, header.find('\0'));
    if (header.size() < kMinHeaderBytes) return false;
    if (!IsDigit(header[9]) || !IsDigit(header[10]) || !IsDigit(header[11])) return false;
    int status = (header[9] - '0') * 100 + (header[10] - '0') * 10 + (header[11] - '0');

    std::string text = GbkToUtf8(header);
    size_t at = text.find(kContentLength);
    if (at != std::string::npos) {
        size_t begin = at + kContentLength.size();
        size_t end = text.find("\r\n", begin);
        std::string_view value(text);
        value = value.substr(begin, end == std::string::npos ? std::string_view::npos : end - begin);
        int64_t length = 0;
        if (!ParseLength(value, length)) {
            constexpr size_t kShownBytes = 40;
            size_t first = value.find_first_not_of(" \t");
            value = first == std::string_view::npos ? std::string_view() : value.substr(first, kShownBytes);
            response.badLength = std::string(value);
            return false;
        }
        response.contentLength = length;
    }
    response.rangeState = EContentRangeState::Absent;
    if (auto range = FindHeaderValue(text, "content-range:")) {
        const bool valid = ParseContentRange(*range, response.contentRange);
        response.rangeState = valid ? EContentRangeState::Valid : EContentRangeState::Garbled;
    }
    response.status = status;
    return true;
}

bool SplitUrl(std::string_view url, CUrlParts& parts) {
    constexpr std::string_view kScheme = "http://";
    if (!StartsWithNoCase(url, kScheme)) return false;
    std::string_view rest = url.substr(kScheme.size());
    for (char c : rest) {
        // Control characters would break the request text (a line break in the path would add
        // header lines of the URL's choosing).
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    int port = 80;
    std::string_view host = authority;
    if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        port = 0;
        for (char c : digits) {
            if (!IsDigit(c)) return false;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return false;
    }
    if (host.empty() || host.find_first_of("[] ") != std::string_view::npos) return false;

    tail = tail.substr(0, tail.find('#'));
    std::string object(tail.empty() || tail[0] != '/' ? "/" : "");
    object.reserve(object.size() + tail.size());
    for (char c : tail) {
        if (c == ' ')
            object.append("%20"); // a blank would end the request line's path
        else
            object.push_back(c);
    }
    parts.host = std::string(host);
    parts.port = port;
    parts.object = std::move(object);
    return true;
}

bool ResolveHost(const std::string& name, uint32_t& address) {
    std::string gbk = Utf8ToGbk(name);
    in_addr literal{};
    if (inet_pton(AF_INET, gbk.c_str(), &literal) == 1) {
        address = literal.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(gbk.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    bool found = false;
    for (addrinfo* entry = result; entry && !found; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
        address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        found = true;
    }
    freeaddrinfo(result);
    return found;
}

std::string SocketErrorText(std::string_view name, int error) {
    char buffer[256];
    const char* message = strerror_r(error, buffer, sizeof(buffer));
    char line[512];
    std::snprintf(line, sizeof(line), "Socket %.*s Error: %d %s", static_cast<int>(name.size()), name.data(), error,
                  message);
    return line;
}

std::string SocketErrorText(std::string_view name) {
    return SocketErrorText(name, errno);
}

namespace httpio {

int CreateSocket(int timeoutMs) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    timeval timeout{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    return s;
}

namespace {

// The socket's own timeout for receiving (or sending), which CreateSocket set.
int SocketTimeoutMs(int s, int option) {
    timeval timeout{};
    socklen_t length = sizeof(timeout);
    if (getsockopt(s, SOL_SOCKET, option, &timeout, &length) != 0) return kHttpSocketTimeoutMs;
    const int64_t ms = static_cast<int64_t>(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000;
    return ms > 0 ? static_cast<int>(ms) : kHttpSocketTimeoutMs;
}

// Polls `s` for `events` in short steps for up to the socket's timeout, so that a stop request
// is seen within one step. `timeoutError` is left in errno when nothing happened in time.
bool WaitFor(int s, short events, const std::atomic<bool>* stop, int timeoutError) {
    const int timeoutMs = SocketTimeoutMs(s, events == POLLOUT ? SO_SNDTIMEO : SO_RCVTIMEO);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (stop && stop->load()) {
            errno = ECANCELED;
            return false;
        }
        pollfd entry{s, events, 0};
        int ready = poll(&entry, 1, kPollStepMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = timeoutError;
            return false;
        }
    }
}

} // namespace

bool WaitReadable(int s, const std::atomic<bool>* stop) {
    // A silent peer fails as the blocking receive's own timeout would.
    return stop == nullptr || WaitFor(s, POLLIN, stop, EAGAIN);
}

bool Connect(int s, uint32_t address, int port, const std::atomic<bool>* stop) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = address;
    int flags = fcntl(s, F_GETFL);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return false;

    // A non-blocking connect waited for in short steps, so that a stop request is honoured
    // within one step instead of after the whole connect timeout.
    if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        if (errno != EINPROGRESS) return false;
        if (!WaitFor(s, POLLOUT, stop, ETIMEDOUT)) return false;
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    return fcntl(s, F_SETFL, flags) == 0;
}

bool SendText(int s, const std::string& utf8) {
    std::string wire = Utf8ToGbk(utf8);
    size_t sent = 0;
    while (sent < wire.size()) {
        ssize_t n = send(s, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReadHeader(int s, const std::atomic<bool>* stop, CHttpResponse& response) {
    char buffer[kHeaderBufferBytes];
    size_t used = 0;
    // One byte per receive, so that no body byte is taken before the header has been parsed.
    while (used < kHeaderBufferBytes - 1) {
        if (!WaitReadable(s, stop)) return false;
        ssize_t n = recv(s, buffer + used, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = 0; // the peer closed: there is no system error to report
        if (n <= 0) return false;
        ++used;
        if (used >= 4 && std::memcmp(buffer + used - 4, "\r\n\r\n", 4) == 0) {
            // A refused header is no system error: the errno of an earlier call must not be
            // reported with it.
            errno = 0;
            return ParseResponseHeader(std::string_view(buffer, used), response);
        }
    }
    // A header this long without its blank line is not one the client can trust: what follows
    // would be taken for body bytes.
    errno = 0;
    return false;
}

void ShutdownAndClose(int s) {
    if (s < 0) return;
    shutdown(s, SHUT_RDWR);
    close(s);
}

} // namespace httpio

} // namespace ld
