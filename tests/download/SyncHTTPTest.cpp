/*
 * Tests the blocking HTTP client against a local fault-injecting server that serves one 2500-byte
 * random file. Each test sets a fault on the server (an error status, a false or missing
 * Content-Length, a cut connection, a stall or a raw header). It then checks what Request returns,
 * the body left in the caller's vector, the progress counter, the parsed Response and
 * LastSystemError. Request takes a URL, an output vector, a flag for reading the body and an
 * optional progress counter. Request fields set through HttpRequest() and a stop flag carry over
 * between calls.
 */
#include "download/SyncHTTP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/FaultServer.h"
#include "support/TcpQueues.h"

namespace ld {
namespace {

using ldtest::CFault;
using ldtest::CFaultServer;

// The fixed seed 11 gives the same 2500 bytes on every run. Each byte is the low bits of one
// generator output, so zero, CR and LF bytes can occur in the body.
std::string RandomBytes(size_t size) {
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::string Text(const std::vector<char>& body) {
    return std::string(body.begin(), body.end());
}

class SyncHTTPTest : public ::testing::Test {
protected:
    // The file is registered in the constructor body, after every member exists. m_server is
    // declared first and so is built before m_body, and AddFile serves the same bytes each test
    // compares against.
    SyncHTTPTest() : m_body(RandomBytes(2500)) { m_server.AddFile("/f.bin", m_body); }

    CFaultServer m_server;
    const std::string m_body;
    CSyncHTTP m_client;
    std::vector<char> m_buffer = std::vector<char>(10, 'x'); // a stale buffer from an earlier call
    // Starts at -1 so a test can tell a value the client wrote from the initial one; a header-only
    // request sets it to 0.
    std::atomic<int> m_progress{-1};
};

TEST_F(SyncHTTPTest, HeaderAloneLeavesTheBufferAndReportsTheLength) {
    // With body reading off, Request completes once the header is read, reports the status and
    // length, and leaves the caller's buffer at its ten stale bytes.
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, false, &m_progress), kHttpComplete);
    EXPECT_EQ(m_client.Response().status, 200);
    EXPECT_EQ(m_client.Response().contentLength, 2500);
    EXPECT_EQ(m_progress.load(), 0);
    EXPECT_EQ(m_buffer.size(), 10u);
    // The request bytes are checked exactly: request line, default Accept, then User-Agent, then
    // Host without a port, in that order.
    EXPECT_EQ(m_server.Requests().at(0).rawRequest,
              "GET /f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: LDSoft\r\nHost: 127.0.0.1\r\n\r\n");
}

TEST_F(SyncHTTPTest, BodyWithLengthAndReadToClose) {
    // Both framings must yield the whole body. With Content-Length the client stops at 2500 bytes;
    // without it, the client reads until the server closes and reports contentLength as 0.
    for (bool omitLength : {false, true}) {
        m_server.SetFault("/f.bin", {.omitContentLength = omitLength});
        m_server.SetSendChunk(700, 100);
        std::vector<char> body(10, 'x');
        EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), body, true, &m_progress), kHttpComplete) << omitLength;
        EXPECT_EQ(Text(body), m_body) << omitLength;
        EXPECT_EQ(m_progress.load(), 2500) << omitLength;
        EXPECT_EQ(m_client.Response().contentLength, omitLength ? 0 : 2500);
    }
}

TEST_F(SyncHTTPTest, ShortLengthTakesOnlyTheAnnouncedBytes) {
    m_server.SetFault("/f.bin", {.lieContentLength = 100});
    // A Content-Length of 100, below the real 2500, ends the read at 100 bytes. The stale contents
    // of m_buffer are replaced, not appended to.
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpComplete);
    EXPECT_EQ(Text(m_buffer), m_body.substr(0, 100));
}

TEST_F(SyncHTTPTest, FailuresReleaseTheBuffer) {
    struct Case {
        const char* name;
        CFault fault;
        int result;
    } cases[] = {
        {"half the body", {.lieContentLength = 5000}, 0},
        {"cut body", {.cutAfter = 1250}, 0},
        {"404", {.status = 404}, kHttpErrorStatus},
        {"301", {.status = 301, .location = "/x"}, kHttpErrorStatus},
        {"broken header", {.rawHeader = "nonsense\r\n\r\n"}, kHttpErrorResponse},
        {"absurd length", {.lieContentLength = int64_t{1} << 40}, kHttpErrorResponse},
    };
    // Every failure here, whether a body shorter than announced, a cut connection, an error
    // status, a bad header or a length too large to hold, must leave the vector empty with no
    // capacity. A short body returns 0 rather than kHttpComplete.
    for (const Case& c : cases) {
        m_server.SetFault("/f.bin", c.fault);
        std::vector<char> body(10, 'x');
        EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), body, true, &m_progress), c.result) << c.name;
        EXPECT_TRUE(body.empty()) << c.name;
        EXPECT_EQ(body.capacity(), 0u) << c.name;
    }
}

// A failure's errno is what a message to the user is made of: one that no system call caused
// must report none, whatever errno an earlier call of the process left behind.
TEST_F(SyncHTTPTest, FailuresReportOnlyTheirOwnSystemError) {
    struct Case {
        const char* name;
        CFault fault;
        int result;
        int systemError;
    } cases[] = {
        {"complete", {}, kHttpComplete, 0},
        {"broken header", {.rawHeader = "nonsense\r\n\r\n"}, kHttpErrorResponse, 0},
        {"negative length", {.rawHeader = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"}, kHttpErrorResponse, 0},
        {"overflowing length",
         {.rawHeader = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"},
         kHttpErrorResponse,
         0},
        {"closed before the header", {.cutAfter = 0, .rawHeader = "HTTP/1.1 200 OK\r\n"}, kHttpErrorResponse, 0},
        {"404", {.status = 404}, kHttpErrorStatus, 0},
        {"cut body", {.cutAfter = 1250}, 0, 0},
        {"body too large to hold", {.lieContentLength = int64_t{1} << 40}, kHttpErrorResponse, EFBIG},
    };
    for (const Case& c : cases) {
        m_server.SetFault("/f.bin", c.fault);
        // errno is preset to a value no request step leaves behind, so a stale errno copied into
        // LastSystemError would fail every case that expects 0.
        errno = EINPROGRESS;
        EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), c.result) << c.name;
        EXPECT_EQ(m_client.LastSystemError(), c.systemError) << c.name;
    }
    errno = EINPROGRESS;
    // Here the system error comes from the refused connect: ECONNREFUSED.
    EXPECT_EQ(m_client.Request("http://127.0.0.1:1/", m_buffer, false), kHttpErrorConnect);
    EXPECT_EQ(m_client.LastSystemError(), ECONNREFUSED);
}

TEST_F(SyncHTTPTest, ConnectionFailuresHaveTheirCodes) {
    std::vector<char> body(10, 'x');
    // An unparsable URL fails before any connection is made and still empties the caller's vector.
    EXPECT_EQ(m_client.Request("nonsense", body, true), kHttpErrorUrl);
    EXPECT_TRUE(body.empty());
    // Names under .invalid never resolve, so the client fails at address lookup.
    EXPECT_EQ(m_client.Request("http://no-such-host.invalid/", body, true), kHttpErrorIp);
    // Port 1 on loopback: nobody listens there.
    EXPECT_EQ(m_client.Request("http://127.0.0.1:1/", body, false), kHttpErrorConnect);
}

TEST_F(SyncHTTPTest, StopFlagEndsAWaitingRequestAndLeavesOthersAlone) {
    std::atomic<bool> stop{false};
    // The client keeps the flag's address and reads it while waiting; the flag outlives every
    // Request in this test.
    m_client.SetStopFlag(&stop);
    // Unset, the flag changes nothing: every step waits its turn and reads on.
    m_server.SetSendChunk(700, 100);
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpComplete);
    EXPECT_EQ(Text(m_buffer), m_body);

    struct Case {
        const char* name;
        CFault fault;
        int result;
    } cases[] = {
        {"silent before the header", {.stallBeforeHeaderMs = 20000}, kHttpErrorResponse},
        {"silent inside the body", {.cutAfter = 1000, .stallAtCutMs = 20000}, kHttpErrorRecv},
    };
    for (const Case& c : cases) {
        m_server.SetFault("/f.bin", c.fault);
        stop = false;
        const size_t before = m_server.Requests().size();
        // Body bytes the server sends before stalling: 1000 in the cut case, none when it stalls
        // before the header.
        const int64_t sent = c.fault.cutAfter > 0 ? c.fault.cutAfter : 0;
        // The flag is set once the client waits for the silent server: the server has the
        // request and sent what it sends, and the client has taken all of it.
        std::thread stopper([&] {
            // The time limit bounds the poll, so the stopper always sets the flag and can be
            // joined.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < limit) {
                const auto requests = m_server.Requests();
                // The flag is set only after a new request is logged, its body bytes are sent and
                // the client's receive queue is drained. This ensures the flag ends a wait on a
                // silent socket, not a read of data still queued.
                if (requests.size() > before && requests.back().bodyBytesSent == sent &&
                    ldtest::ClientReceiveQueue(m_server.Port()) == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            stop = true;
        });
        std::vector<char> body(10, 'x');
        // A stall before the header maps to kHttpErrorResponse and a stall inside the body to
        // kHttpErrorRecv; both leave the body empty.
        EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), body, true), c.result) << c.name;
        // The flag ended the wait, not the socket timeout (which leaves EAGAIN).
        EXPECT_EQ(m_client.LastSystemError(), ECANCELED) << c.name;
        EXPECT_TRUE(body.empty()) << c.name;
        stopper.join();
    }
}

TEST_F(SyncHTTPTest, AcceptAndUserAgentPersist) {
    // Fields set through HttpRequest() stay for later calls, so both requests must carry them.
    m_client.HttpRequest().userAgent = "Probe";
    m_client.HttpRequest().accept = "text/plain";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, false), kHttpComplete);
    for (const auto& request : m_server.Requests()) {
        EXPECT_NE(request.rawRequest.find("\r\nUser-Agent: Probe\r\n"), std::string::npos);
        EXPECT_NE(request.rawRequest.find("\r\nAccept: text/plain\r\n"), std::string::npos);
    }
}

// The test server's own rules that other tests rely on, seen through this client: closed
// ranges, unsatisfiable ranges, faults that expire and corruption that ends with its trigger.
TEST_F(SyncHTTPTest, ServerRangesExpiringFaultsAndCorruption) {
    // The range is inclusive at both ends: 100 to 199 yields a 206 with exactly 100 bytes, and the
    // server logs the header it received.
    m_client.HttpRequest().rangeStart = 100;
    m_client.HttpRequest().rangeEnd = 199;
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpComplete);
    EXPECT_EQ(m_client.Response().status, 206);
    EXPECT_EQ(Text(m_buffer), m_body.substr(100, 100));
    EXPECT_EQ(m_server.Requests().back().range, "bytes=100-199");
    // A start equal to the 2500-byte size cannot be satisfied, so the server's 416 maps to
    // kHttpErrorStatus.
    m_client.HttpRequest().rangeStart = 2500;
    m_client.HttpRequest().rangeEnd = 0;
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpErrorStatus);
    EXPECT_EQ(m_client.Response().status, 416);
    // The start is reset so the later requests fetch the whole file.
    m_client.HttpRequest().rangeStart = 0;

    // times 1 limits the 503 to the next request, so the one after it succeeds.
    m_server.SetFault("/f.bin", {.status = 503, .times = 1});
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpErrorStatus);
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpComplete);

    m_server.AddFile("/f.bin.md5", "list");
    // Bytes 1000 to 1023 of /f.bin are served altered until /f.bin.md5 has been fetched once;
    // after that the file is served intact.
    m_server.CorruptUntilFetched("/f.bin", 1000, 24, "/f.bin.md5");
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpComplete);
    std::string served = Text(m_buffer);
    EXPECT_EQ(served.substr(0, 1000), m_body.substr(0, 1000));
    for (size_t i = 1000; i < 1024; ++i)
        EXPECT_NE(served[i], m_body[i]) << i;
    EXPECT_EQ(served.substr(1024), m_body.substr(1024));
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin.md5"), m_buffer, true), kHttpComplete);
    EXPECT_EQ(m_client.Request(m_server.Url("/f.bin"), m_buffer, true), kHttpComplete);
    EXPECT_EQ(Text(m_buffer), m_body);
    // The 503 answer carried its own short body ("status 503\n").
    // The server counts a send once it returns, which may be after the client has read it.
    const int64_t expected = 100 + 11 + 2500 + 2500 + 2500;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_server.BodyBytesSent("/f.bin") != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(m_server.BodyBytesSent("/f.bin"), expected);
}

} // namespace
} // namespace ld
