/*
 * Tests the HTTP client against a local fault-injecting server. A recording subclass captures
 * every piece handed to OnData, with its offset and length, and every code passed to OnError. It
 * keeps them under one mutex, because the request runs on its own worker while the test polls
 * IsRunning. The tests start a request, wait until it stops running, then compare the recorded
 * pieces, body, error codes and response fields with what the server was told to send or break.
 * The server's request log shows what the client actually sent.
 */
#include "download/SocketHTTP.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/TextCodec.h"
#include "support/FaultServer.h"
#include "support/TcpQueues.h"

namespace ld {
namespace {

using Clock = std::chrono::steady_clock;
using ldtest::CFault;
using ldtest::CFaultServer;

// Checks `done` before each deadline test, so a condition that becomes true at the last poll still
// counts; polls every 2 ms and returns false only once the limit has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Deterministic for a given size and seed, so a body can be rebuilt or compared byte for byte;
// each byte is the low part of one mt19937 output.
std::string RandomBytes(size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Records what reaches the sink; refuses the piece with index `refuseAt` when set.
class CRecorder : public CSocketHTTP {
public:
    // Stops the request before the mutex and vectors that OnData and OnError touch are destroyed.
    ~CRecorder() override { Stop(kNoTimeLimit); }

    // Each accessor returns a copy taken under the lock, so the test can read while the worker may
    // still be appending.
    std::vector<std::pair<int64_t, int>> Pieces() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pieces;
    }
    std::string Body() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_body;
    }
    std::vector<int> Errors() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_errors;
    }
    // Index of the piece to refuse, counted from 0 in arrival order; -1 never equals a vector
    // size, so nothing is refused. It is not guarded and is set before Start.
    int refuseAt = -1;

    // Starts a request and waits for its end.
    void RunToEnd(const std::string& url, EHttpMethod method = EHttpMethod::Get) {
        ASSERT_TRUE(Start(url, method, false));
        ASSERT_TRUE(WaitUntil([this] { return !IsRunning(); })) << url;
    }

protected:
    // A refused piece is still recorded in m_pieces but not in the body, so a refusal at index k
    // leaves k+1 pieces.
    bool OnData(int64_t offset, const char* data, int length) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (static_cast<int>(m_pieces.size()) == refuseAt) {
            m_pieces.emplace_back(offset, length);
            return false;
        }
        m_pieces.emplace_back(offset, length);
        m_body.append(data, static_cast<size_t>(length));
        return true;
    }
    // Records first, then lets the base class handle the error as it would without the recorder.
    void OnError(int code) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_errors.push_back(code);
        CSocketHTTP::OnError(code);
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int64_t, int>> m_pieces; // guarded by m_lock
    std::string m_body;                            // guarded by m_lock
    std::vector<int> m_errors;                     // guarded by m_lock
};

// Every piece but the last is 1024 bytes, offsets are consecutive from 0 and cover `size`.
void ExpectFraming(const std::vector<std::pair<int64_t, int>>& pieces, int64_t size) {
    // Runs the offsets along as a sum. For 2500 bytes the pieces 1024, 1024, 452 give offsets 0,
    // 1024, 2048 and a final total of 2500.
    int64_t next = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].first, next) << "piece " << i;
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(pieces[i].second, 1024) << "piece " << i;
        }
        next += pieces[i].second;
    }
    EXPECT_EQ(next, size);
}

class SocketHTTPTest : public ::testing::Test {
protected:
    CFaultServer m_server;
};

// Send sizes below 1024 are paced with a delay, so a piece must be built from many small receives;
// 2500 splits into 1024 + 1024 + 452 whatever the server's send size.
TEST_F(SocketHTTPTest, BodyArrivesInPiecesOf1024WhateverTheSendSizes) {
    const std::string body = RandomBytes(2500);
    m_server.AddFile("/f.bin", body);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{100}, size_t{1000}, size_t{1024}, size_t{1500}, size_t{16384}}) {
        m_server.SetSendChunk(chunk, chunk < 1024 ? 50 : 0);
        CRecorder client;
        client.RunToEnd(m_server.Url("/f.bin"));
        std::vector<std::pair<int64_t, int>> expected = {{0, 1024}, {1024, 1024}, {2048, 452}};
        EXPECT_EQ(client.Pieces(), expected) << "send chunk " << chunk;
        EXPECT_EQ(client.Body(), body);
        EXPECT_TRUE(client.IsComplete());
        EXPECT_TRUE(client.IsConnected());
        EXPECT_TRUE(client.IsHeaderReceived());
        EXPECT_EQ(client.ErrorCode(), kHttpErrorNone);
        EXPECT_TRUE(client.Errors().empty());
        EXPECT_EQ(client.Response().status, 200);
        EXPECT_EQ(client.Response().contentLength, 2500);
    }
}

// Sizes sit on both sides of 1024 and 4096; for 1048576 + 7 the last piece holds the 7 bytes left
// after 1024 full pieces.
TEST_F(SocketHTTPTest, BodySizesAroundThePieceAndBufferBoundaries) {
    m_server.SetSendChunk(3000);
    for (size_t size :
         {size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{4096}, size_t{4097}, size_t{1048576 + 7}}) {
        const std::string body = RandomBytes(size, static_cast<unsigned>(size));
        m_server.AddFile("/s.bin", body);
        CRecorder client;
        client.RunToEnd(m_server.Url("/s.bin"));
        EXPECT_TRUE(client.IsComplete()) << size;
        EXPECT_EQ(client.Body(), body) << size;
        ExpectFraming(client.Pieces(), static_cast<int64_t>(size));
    }
}

// Offsets count from the start of the response body, not from the file. The 1500 bytes after
// offset 1000 arrive as 1024 + 476 at offsets 0 and 1024.
TEST_F(SocketHTTPTest, RangeRequestAccepts206AndCountsOffsetsFromTheResponse) {
    const std::string body = RandomBytes(2500);
    m_server.AddFile("/f.bin", body);
    CRecorder client;
    client.Request().rangeStart = 1000;
    client.RunToEnd(m_server.Url("/f.bin"));
    EXPECT_EQ(client.Response().status, 206);
    std::vector<std::pair<int64_t, int>> expected = {{0, 1024}, {1024, 476}};
    EXPECT_EQ(client.Pieces(), expected);
    EXPECT_EQ(client.Body(), body.substr(1000));
    EXPECT_TRUE(client.IsComplete());

    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=1000-");
    // The exact request text is fixed: header order, the Accept and User-Agent values, a Host
    // without the port, and an open-ended Range.
    EXPECT_EQ(
        requests[0].rawRequest,
        "GET /f.bin HTTP/1.1\r\nAccept: */*\r\nUser-Agent: LDSoft\r\nHost: 127.0.0.1\r\nRange: bytes=1000-\r\n\r\n");
}

// Redirects are not followed, and an answer with no length or a zero length is treated as a status
// error. Each case reports exactly one error and hands on no data.
TEST_F(SocketHTTPTest, RefusedAnswersGiveStatusErrorAndNoData) {
    m_server.AddFile("/f.bin", RandomBytes(2500));
    struct Case {
        const char* name;
        CFault fault;
    } cases[] = {
        {"301", {.status = 301, .location = "/elsewhere"}},
        {"302", {.status = 302, .location = "/elsewhere"}},
        {"404", {.status = 404}},
        {"503", {.status = 503}},
        {"no Content-Length", {.omitContentLength = true}},
        {"Content-Length 0", {.lieContentLength = 0}},
    };
    for (const Case& c : cases) {
        m_server.SetFault("/f.bin", c.fault);
        CRecorder client;
        client.RunToEnd(m_server.Url("/f.bin"));
        EXPECT_EQ(client.ErrorCode(), kHttpErrorStatus) << c.name;
        EXPECT_EQ(client.Errors(), std::vector<int>{kHttpErrorStatus}) << c.name;
        EXPECT_TRUE(client.Pieces().empty()) << c.name;
        EXPECT_FALSE(client.IsComplete()) << c.name;
    }
    CRecorder missing;
    missing.RunToEnd(m_server.Url("/nothing-here"));
    EXPECT_EQ(missing.ErrorCode(), kHttpErrorStatus);
}

TEST_F(SocketHTTPTest, BrokenHeadersGiveResponseError) {
    m_server.AddFile("/f.bin", RandomBytes(100));
    // A status line with no code, text that is not HTTP, a negative length, and a header of over
    // 5000 bytes.
    const std::string raws[] = {"HTTP/1.1\r\n\r\n", "garbage that is no status\r\n\r\n",
                                "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
                                "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(5000, 'a') + "\r\n\r\n"};
    for (const std::string& raw : raws) {
        m_server.SetFault("/f.bin", {.rawHeader = raw});
        CRecorder client;
        client.RunToEnd(m_server.Url("/f.bin"));
        EXPECT_EQ(client.Errors(), std::vector<int>{kHttpErrorResponse}) << raw.substr(0, 40);
        EXPECT_TRUE(client.Pieces().empty());
    }
}

// 1500 bytes arrive: the first 1024 are handed on, and the 476 left over are held back because
// they never fill a piece.
TEST_F(SocketHTTPTest, CutBodyEndsWithoutCompleteAndWithoutError) {
    m_server.AddFile("/f.bin", RandomBytes(2500));
    m_server.SetFault("/f.bin", {.cutAfter = 1500});
    CRecorder client;
    client.RunToEnd(m_server.Url("/f.bin"));
    EXPECT_FALSE(client.IsComplete());
    EXPECT_EQ(client.ErrorCode(), kHttpErrorNone);
    EXPECT_TRUE(client.Errors().empty());
    // Only whole pieces are handed on from an unfinished body.
    EXPECT_EQ(client.Pieces(), (std::vector<std::pair<int64_t, int>>{{0, 1024}}));
}

// The server announces 2000 bytes but sends 2500: the pieces are 1024 + 976, the extra 500 are
// dropped, and the body still counts as complete.
TEST_F(SocketHTTPTest, BytesBeyondTheAnnouncedLengthAreNeverHandedOn) {
    const std::string body = RandomBytes(2500);
    m_server.AddFile("/f.bin", body);
    m_server.SetFault("/f.bin", {.lieContentLength = 2000});
    CRecorder client;
    client.RunToEnd(m_server.Url("/f.bin"));
    EXPECT_TRUE(client.IsComplete());
    EXPECT_EQ(client.Pieces(), (std::vector<std::pair<int64_t, int>>{{0, 1024}, {1024, 976}}));
    EXPECT_EQ(client.Body(), body.substr(0, 2000));
}

TEST_F(SocketHTTPTest, StallsPastTheSocketTimeoutsFail) {
    m_server.AddFile("/header.bin", RandomBytes(2500));
    m_server.AddFile("/body.bin", RandomBytes(2500));
    // Stalls far longer than the test waits: only the socket timeouts can end the requests. The
    // requests use a short timeout of their own; the default is the 10-second one.
    m_server.SetFault("/header.bin", {.stallBeforeHeaderMs = 3'600'000});
    m_server.SetFault("/body.bin", {.cutAfter = 1024, .stallAtCutMs = 3'600'000});
    // A fresh object's timeout is read before either request changes its own.
    EXPECT_EQ(CRecorder().SocketTimeoutMs(), 10000);
    CRecorder header;
    CRecorder body;
    header.SetSocketTimeoutMs(300);
    body.SetSocketTimeoutMs(300);
    auto begin = Clock::now();
    ASSERT_TRUE(header.Start(m_server.Url("/header.bin"), EHttpMethod::Get, false));
    ASSERT_TRUE(body.Start(m_server.Url("/body.bin"), EHttpMethod::Get, false));
    ASSERT_TRUE(WaitUntil([&] { return !header.IsRunning() && !body.IsRunning(); }));
    // Both requests run in parallel, so the whole wait must last at least one 300 ms timeout.
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(300)) << "a request failed before its timeout";
    EXPECT_EQ(header.Errors(), std::vector<int>{kHttpErrorResponse});
    EXPECT_EQ(body.Errors(), std::vector<int>{kHttpErrorRecv});
    // The receive timeout surfaces as EAGAIN from the failed receive, after the first whole piece
    // was handed on.
    EXPECT_EQ(body.LastSystemError(), EAGAIN);
    EXPECT_EQ(body.Pieces(), (std::vector<std::pair<int64_t, int>>{{0, 1024}}));
}

TEST_F(SocketHTTPTest, StopWhileBlockedEndsQuietly) {
    m_server.AddFile("/f.bin", RandomBytes(2500));
    struct Case {
        const char* name;
        CFault fault;
        size_t piecesBeforeStop;
    } cases[] = {
        {"waiting for the header", {.stallBeforeHeaderMs = 30000}, 0},
        {"waiting for the body", {.cutAfter = 1024, .stallAtCutMs = 30000}, 1},
    };
    for (const Case& c : cases) {
        m_server.SetFault("/f.bin", c.fault);
        m_server.ClearLog();
        CRecorder client;
        // A timeout of an hour: only the stop can end the blocked receive within the test.
        client.SetSocketTimeoutMs(3'600'000);
        ASSERT_TRUE(client.Start(m_server.Url("/f.bin"), EHttpMethod::Get, false));
        // The worker has taken everything the server sent and waits for more.
        ASSERT_TRUE(WaitUntil([&] {
            return m_server.Requests().size() == 1 && client.Pieces().size() == c.piecesBeforeStop &&
                   ldtest::ClientReceiveQueue(m_server.Port()) == 0;
        }));
        // The test expects 0 from Stop with a 5000 ms limit, and no error reported for a stop made
        // on request.
        EXPECT_EQ(client.Stop(5000), 0) << c.name;
        EXPECT_FALSE(client.IsRunning()) << c.name;
        EXPECT_TRUE(client.Errors().empty()) << c.name;
        EXPECT_EQ(client.ErrorCode(), kHttpErrorNone) << c.name;
        EXPECT_FALSE(client.IsComplete()) << c.name;
    }
}

TEST_F(SocketHTTPTest, RefusedPieceGivesWriteError) {
    m_server.AddFile("/f.bin", RandomBytes(2500));
    // Index 2 is the final 452-byte piece; refusing it leaves the body incomplete even though
    // every byte arrived.
    for (int refuseAt : {0, 1, 2}) { // 2 is the last piece: the body is then not complete
        CRecorder client;
        client.refuseAt = refuseAt;
        client.RunToEnd(m_server.Url("/f.bin"));
        EXPECT_EQ(client.Errors(), std::vector<int>{kHttpErrorWrite}) << refuseAt;
        EXPECT_EQ(client.Pieces().size(), static_cast<size_t>(refuseAt + 1));
        EXPECT_FALSE(client.IsComplete()) << refuseAt;
    }
}

// Binding port 0 on loopback lets the system pick a free port, which is read back and released. A
// connect there should then find no listener and be refused.
int UnusedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s); // nobody listens there now
    return ntohs(address.sin_port);
}

// A non-http scheme and an empty host fail while parsing the URL. A name under the reserved
// .invalid domain never resolves, and the closed port refuses the connection. None of these cases
// ever connects.
TEST_F(SocketHTTPTest, FailuresBeforeTheRequestHaveTheirCodes) {
    struct Case {
        std::string url;
        int code;
    } cases[] = {
        {"ftp://127.0.0.1/f.bin", kHttpErrorUrl},
        {"http://", kHttpErrorUrl},
        {"http://no-such-host.invalid/f.bin", kHttpErrorIp},
        {"http://127.0.0.1:" + std::to_string(UnusedPort()) + "/f.bin", kHttpErrorConnect},
    };
    for (const Case& c : cases) {
        CRecorder client;
        client.RunToEnd(c.url);
        EXPECT_EQ(client.Errors(), std::vector<int>{c.code}) << c.url;
        EXPECT_EQ(client.ErrorCode(), c.code) << c.url;
        EXPECT_FALSE(client.IsConnected());
        if (c.code == kHttpErrorConnect) {
            EXPECT_EQ(client.LastSystemError(), ECONNREFUSED);
        }
    }
}

TEST_F(SocketHTTPTest, HeadCompletesWithTheHeaderAlone) {
    m_server.AddFile("/f.bin", RandomBytes(2500));
    CRecorder client;
    client.RunToEnd(m_server.Url("/f.bin"), EHttpMethod::Head);
    EXPECT_TRUE(client.IsComplete());
    EXPECT_TRUE(client.Pieces().empty());
    EXPECT_EQ(client.Response().contentLength, 2500);
    EXPECT_EQ(m_server.Requests().at(0).method, "HEAD");
}

// One object runs three requests in turn. The middle answer carries no length, so contentLength
// must read 0 rather than the 3000 left from the first answer.
TEST_F(SocketHTTPTest, ReusedObjectStartsEachRequestAfresh) {
    m_server.AddFile("/a.bin", RandomBytes(3000));
    m_server.AddFile("/b.bin", RandomBytes(100));
    m_server.SetFault("/b.bin", {.omitContentLength = true});
    CRecorder client;
    client.RunToEnd(m_server.Url("/a.bin"));
    EXPECT_TRUE(client.IsComplete());
    // The second answer has no length: the first answer's length must not stand in for it.
    client.RunToEnd(m_server.Url("/b.bin"));
    EXPECT_FALSE(client.IsComplete());
    EXPECT_EQ(client.ErrorCode(), kHttpErrorStatus);
    EXPECT_EQ(client.Response().contentLength, 0);
    m_server.ClearFaults();
    client.RunToEnd(m_server.Url("/b.bin"));
    EXPECT_TRUE(client.IsComplete());
    EXPECT_EQ(client.ErrorCode(), kHttpErrorNone);
}

// The server stores the path in GBK; the client is given a UTF-8 URL and finds the file only if it
// encodes the path as GBK before sending.
TEST_F(SocketHTTPTest, RequestTextGoesOutInGbk) {
    const std::string body = RandomBytes(10);
    m_server.AddFile(Utf8ToGbk("/游戏/包.rar"), body);
    CRecorder client;
    client.RunToEnd(m_server.Url("/游戏/包.rar"));
    EXPECT_TRUE(client.IsComplete());
    EXPECT_EQ(client.Body(), body);
}

// Deletes itself at the end of its run and says so.
class CSelfDeleting : public CSocketHTTP {
public:
    // Keeps a reference to a flag owned by the test, which outlives the object, so the destructor
    // can report that it ran.
    explicit CSelfDeleting(std::atomic<bool>& gone) : m_gone(gone) {}
    ~CSelfDeleting() override {
        Stop(kNoTimeLimit);
        m_gone = true;
    }

private:
    std::atomic<bool>& m_gone;
};

// The third Start argument is true and the test never deletes the object. It waits for the
// destructor's flag, then checks that the server sent the whole 5000-byte body.
TEST_F(SocketHTTPTest, AutoDeleteRequestFreesItself) {
    m_server.AddFile("/f.bin", RandomBytes(5000));
    std::atomic<bool> gone{false};
    auto* client = new CSelfDeleting(gone);
    ASSERT_TRUE(client->Start(m_server.Url("/f.bin"), EHttpMethod::Get, true));
    EXPECT_TRUE(WaitUntil([&] { return gone.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return m_server.BodyBytesSent("/f.bin") == 5000; }));
}

} // namespace
} // namespace ld
