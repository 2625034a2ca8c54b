#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ld {

// The request and response records shared by the raw-socket HTTP clients (CSocketHTTP and
// CSyncHTTP), the response-header parser, URL splitting, host resolution and the small socket
// steps both clients take. Nothing here depends on the rest of the client except the text
// conversions, so the parser can be fuzzed on its own.

// The method index of a request; the numbers are the ones the engine has always used.
enum class EHttpMethod : int { Head = 0, Get = 1, Post = 2, Options = 3, Trace = 4, Put = 5, Delete = 6, Connect = 7 };

const char* HttpMethodName(EHttpMethod method); // "HEAD", "GET", ...

// Result and error codes of both clients. The names are the texts written into log lines.
enum EHttpError : int {
    kHttpErrorNone = 0,     // "None": no error (also the state of a fresh object)
    kHttpErrorUrl = 1,      // "URL": the URL cannot be split into host, port and object
    kHttpErrorSocket = 2,   // "Socket": no socket can be created
    kHttpErrorIp = 3,       // "IP": the host name resolves to no IPv4 address
    kHttpErrorConnect = 4,  // "Connect": the TCP connection fails
    kHttpErrorSend = 5,     // "Send": the request cannot be sent
    kHttpErrorResponse = 6, // "Response": the response header cannot be read or parsed
    kHttpErrorStatus = 7,   // "Status": status not 200-299, or (async body requests) no content length
    kHttpErrorRecv = 8,     // "Recv": a receive call fails
    kHttpErrorWrite = 9,    // "Write": the sink refused a piece
    kHttpComplete = 10,     // CSyncHTTP only: the request completed
};

// "None", "URL", "Socket", "IP", "Connect", "Send", "Response", "Status", "Recv", "Write";
// "" for 10 and any other number.
const char* HttpErrorName(int code);

// Socket timeouts of both clients: connect, send and receive.
constexpr int kHttpSocketTimeoutMs = 10000;

struct CHttpRequest {
    EHttpMethod method = EHttpMethod::Get;
    std::string object; // path and query of the URL
    std::string accept = "*/*";
    std::string userAgent = "LDSoft";
    std::string host;       // host part of the URL
    int64_t rangeStart = 0; // bytes; a range of 0 and 0 sends no Range line
    int64_t rangeEnd = 0;   // inclusive; 0 or below asks for everything from rangeStart

    // The request line and headers, UTF-8, ending with the blank line.
    std::string Text() const;
};

// The value of a Content-Range header: "bytes A-B/T" (first and last byte, inclusive, of a
// resource of T bytes), "bytes A-B/*" (total unknown) or "bytes */T" (an unsatisfiable range).
struct CContentRange {
    int64_t first = -1; // -1 for "bytes */T"
    int64_t last = -1;  // -1 for "bytes */T"
    int64_t total = -1; // -1 for "*"
};

// Parses a Content-Range value. The unit is "bytes" (any case), followed by blanks; numbers are
// decimal digits that fit 64 bits; A <= B, and B < T when T is given; "*/*" and anything after
// the value but blanks are refused. False leaves `range` as it was.
bool ParseContentRange(std::string_view value, CContentRange& range);

enum class EContentRangeState { Absent, Valid, Garbled };

struct CHttpResponse {
    int status = 0;
    int64_t contentLength = 0; // 0 when the header has none
    EContentRangeState rangeState = EContentRangeState::Absent;
    CContentRange contentRange; // meaningful when rangeState is Valid
    // The Content-Length value a failed parse refused (negative, overflowing, not a number), cut to
    // 40 characters, so that the user can be told what the server announced; empty otherwise.
    std::string badLength;
};

// Parses a response header (status line and header lines, the blank line optional). Fails when
// the text is shorter than 12 bytes or the three characters at positions 9-11 are not digits.
// "Content-Length: " is recognised in exactly that spelling at the start of a line; its value
// must be a non-negative decimal number that fits 64 bits, otherwise the parse fails and
// badLength holds the value (the only field a failed parse sets). Without the header the content
// length keeps the value `response` held. A Content-Range line (name in any case) is parsed with
// ParseContentRange into rangeState and contentRange; a garbled one does not fail the parse, its
// judgement is the caller's. The status is not judged.
bool ParseResponseHeader(std::string_view header, CHttpResponse& response);

struct CUrlParts {
    std::string host;
    int port = 80;
    std::string object; // path and query, "/" when the URL has no path; never the fragment
};

// Splits "http://host[:port][/path][?query]" (scheme case-insensitive; "https" is refused
// because the client has no TLS). False for anything else.
bool SplitUrl(std::string_view url, CUrlParts& parts);

// The IPv4 address of `name` in network byte order, or false. A dotted quad is used as it is;
// otherwise the first IPv4 address of the resolver's answer. `name` is UTF-8 and is looked up
// in its GBK form, as the platform's servers expect.
bool ResolveHost(const std::string& name, uint32_t& address);

// "Socket %s Error: %d %s" with `name`, the error number and the system's text for it.
std::string SocketErrorText(std::string_view name, int error);
std::string SocketErrorText(std::string_view name); // with the calling thread's errno

// The socket steps both clients share. A null `stop` means the caller cannot be stopped.
namespace httpio {

// Creates a blocking IPv4 TCP socket with 10 s send and receive timeouts; -1 on failure.
int CreateSocket(int timeoutMs = kHttpSocketTimeoutMs);

// Connects within 10 s, polling `stop` every 50 ms. False on failure or when stopped.
bool Connect(int socket, uint32_t address, int port, const std::atomic<bool>* stop);

// Waits until `socket` has bytes to read or the peer closed it, polling `stop` every 50 ms: false
// when stopped or after 10 s of silence. True at once for a null `stop`, whose caller relies on
// the blocking receive's own 10 s timeout.
bool WaitReadable(int socket, const std::atomic<bool>* stop);

// Sends the whole request text (converted to GBK); false when a send fails.
bool SendText(int socket, const std::string& utf8);

// Reads the header one byte per recv into 4096 bytes (at most 4095) up to the blank line and
// parses it. False when a receive fails or meets the end of the stream, when `stop` is set
// while waiting for a byte, when 4095 bytes hold no blank line, or when the parse fails. errno
// is 0 on every failure that is not a system call's (end of stream, no blank line, a parse).
bool ReadHeader(int socket, const std::atomic<bool>* stop, CHttpResponse& response);

void ShutdownAndClose(int socket);

} // namespace httpio

} // namespace ld
