/*
 * Tests the crash-dump upload: the multipart head and tail from BuildBugReportBody, and the
 * request that UploadBugReport posts with the dump's bytes between them. CCaptureServer listens on
 * a loopback port chosen by the kernel and serves one connection at a time on its own thread. For
 * each connection it reads the head up to the blank line plus Content-Length body bytes and
 * records them under a mutex. It then answers 200, or, when stalled, reads until the client gives
 * up. The tests compare each recorded request with ExpectedHead, the file bytes and the closing
 * boundary, and check that failures end without sending or hanging.
 */
#include "app/BugReport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// The boundary the body builder must use; the expected heads and tails below are compared against
// it byte for byte.
const std::string kBoundary = "7C41D0E29B3A4F68A51E0D2C93B8F6A4";

// One captured request, split at the first "\r\n\r\n"; the body is every byte read after it.
struct CRequest {
    std::string head; // request line and headers, up to the blank line
    std::string body;
};

// A one-connection-at-a-time HTTP server on loopback that records what it receives. It answers
// 200 at once, or, when told to stall, takes the request and never answers.
class CCaptureServer {
public:
    // The address has port 0, so bind takes any free loopback port, which getsockname then reads
    // back; the thread starts last so Serve sees m_listen and m_port already set.
    explicit CCaptureServer(bool stall = false) : m_stall(stall) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(m_listen, 4), 0);
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Raising m_stop ends every WaitReadable loop within one 20 ms poll, so join returns even
    // while Handle is waiting on a stalled client; the listening socket is closed only after the
    // thread is gone.
    ~CCaptureServer() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }

    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Hands back a copy taken under the lock, since the server thread may still be appending.
    std::vector<CRequest> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // Waits until `fd` is readable, giving up when the server stops.
    bool WaitReadable(int fd) {
        // Polls in 20 ms slices instead of blocking, so the stop flag is noticed promptly.
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    // A failed accept is skipped and the loop waits again; each connection is fully handled and
    // closed before the next is accepted.
    void Serve() {
        while (WaitReadable(m_listen)) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Handle(fd);
            close(fd);
        }
    }

    // Reads until the head has ended and Content-Length more bytes have arrived: with the blank
    // line found at index 200 and a length of 1000, reading goes on until data holds 1204 bytes.
    // Without that header, want stays 0 and the body is whatever came with the head.
    void Handle(int fd) {
        std::string data;
        char buf[8192];
        size_t headEnd = std::string::npos;
        size_t want = 0;
        while (headEnd == std::string::npos || data.size() < headEnd + 4 + want) {
            if (!WaitReadable(fd)) return;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
            // The head is scanned only once, on the first read that holds the blank line;
            // lowercasing lets the header name match in any case.
            if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                std::string head = ld::ToLowerAscii(data.substr(0, headEnd));
                size_t at = head.find("content-length:");
                // 15 is the length of "content-length:"; strtoull skips the blanks after the
                // colon.
                if (at != std::string::npos) want = std::strtoull(head.c_str() + at + 15, nullptr, 10);
            }
        }
        // A connection that closed or stopped before its head ended is not recorded.
        if (headEnd == std::string::npos) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back({data.substr(0, headEnd), data.substr(headEnd + 4)});
        }
        // A stalled server swallows input until the client closes or the server stops, so the
        // client never gets a reply and must end on its own limit.
        if (m_stall) {
            while (WaitReadable(fd) && read(fd, buf, sizeof buf) > 0) {
            }
            return;
        }
        // "sizeof reply - 1" leaves out the terminating NUL, so exactly the 2-byte body "ok"
        // follows the headers.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!write(fd, reply, sizeof reply - 1);
    }

    const bool m_stall;
    int m_listen = -1;
    int m_port = 0;
    // Written by the destructor and read by the server thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<CRequest> m_requests; // guarded by m_lock
};

// Finds a header by name in any case; matching "\r\n" before the name keeps the request line from
// matching. The value starts after "\r\n", the name and the colon, past any blanks, and runs to
// the next "\r\n" or to the end. For example "\r\nContent-Length: 42\r\n" gives "42". A missing
// header gives an empty string.
std::string Header(const std::string& head, const std::string& name) {
    std::string lower = ld::ToLowerAscii(head);
    size_t at = lower.find("\r\n" + ld::ToLowerAscii(name) + ":");
    if (at == std::string::npos) return {};
    size_t start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
}

// The expected head is the "m" field with "upload", then the withinfo field, then the file part's
// header with the bare file name, ending at the blank line before the dump's bytes.
std::string ExpectedHead(const std::string& withinfo, const std::string& fileName) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"m\"\r\n\r\nupload\r\n" + "--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"withinfo\"\r\n\r\n" + withinfo + "\r\n" + "--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n" +
           "Content-Type: image/jpg\r\n\r\n";
}

class BugReportTest : public testing::Test {
protected:
    void SetUp() override {
        // Loopback must never go through a proxy from the developer's environment.
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
    }
    // A fresh temporary folder for each test's dump files.
    ldtest::CTempDir m_dir;
};

// withinfo is "v123-" followed by the user id, so an empty id leaves just "v123-"; the tail closes
// the last boundary with a trailing "--".
TEST_F(BugReportTest, BodyNamesTheInstallationAndTheBareFileName) {
    struct Case {
        std::string userId;
        std::string withinfo;
    };
    const Case cases[] = {{"4321", "v123-4321"}, {"", "v123-"}};
    for (const Case& c : cases) {
        ld::BugReportBody body = ld::BuildBugReportBody("1365123456.dmp", c.userId);
        EXPECT_EQ(body.head, ExpectedHead(c.withinfo, "1365123456.dmp")) << c.userId;
        EXPECT_EQ(body.tail, "\r\n--" + kBoundary + "--\r\n");
    }
}

TEST_F(BugReportTest, PostsHeadFileAndTailWithTheExactLength) {
    struct Case {
        std::string userId;
        std::string withinfo;
        size_t fileSize;
    };
    // The size-0 case checks that an empty dump still posts the full head and tail.
    const Case cases[] = {{"4321", "v123-4321", 10000}, {"", "v123-", 0}, {"7", "v123-7", 4096}};
    for (const Case& c : cases) {
        // A server per case, so each case sees exactly one request.
        CCaptureServer server;
        std::string content(c.fileSize, '\0');
        // The i * 7 + 3 pattern, wrapping at 256, gives every offset a known byte, so dropped,
        // repeated or reordered bytes show up; an all-zero file would hide them.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i * 7 + 3);
        ldtest::WriteFile(m_dir / "1365123456.dmp", content);

        EXPECT_TRUE(ld::UploadBugReport(m_dir / "1365123456.dmp", server.Origin(), c.userId));

        std::vector<CRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.withinfo;
        const CRequest& request = requests[0];
        EXPECT_EQ(request.head.substr(0, request.head.find("\r\n")), "POST /interface/ldsoft/bugreport HTTP/1.1");
        EXPECT_EQ(Header(request.head, "Content-Type"), "multipart/form-data; boundary=" + kBoundary);
        std::string expectedBody =
            ExpectedHead(c.withinfo, "1365123456.dmp") + content + "\r\n--" + kBoundary + "--\r\n";
        // Content-Length must count head, dump and tail exactly; for the empty dump it is the
        // head's size plus the tail's.
        EXPECT_EQ(Header(request.head, "Content-Length"), std::to_string(expectedBody.size()));
        EXPECT_EQ(request.body, expectedBody) << c.withinfo;
    }
}

TEST_F(BugReportTest, MissingDumpSendsNothing) {
    CCaptureServer server;
    EXPECT_FALSE(ld::UploadBugReport(m_dir / "absent.dmp", server.Origin(), "4321"));
    // The temporary folder's own path exists but is not a regular file.
    EXPECT_FALSE(ld::UploadBugReport(m_dir.Path(), server.Origin(), "4321")) << "a folder is not a dump";
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(BugReportTest, UnreachableServerFailsQuickly) {
    // A port that was just free: nothing listens there, so the connection is refused.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 and then closing frees a port that was just chosen, so connecting to it is
    // refused at once; the 3 s bound shows the failure is not a long wait.
    bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    close(probe);
    ldtest::WriteFile(m_dir / "1.dmp", "record");

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ld::UploadBugReport(m_dir / "1.dmp", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), ""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(BugReportTest, SilentServerEndsTheUploadAtTheTimeLimit) {
    CCaptureServer server(/*stall=*/true);
    ldtest::WriteFile(m_dir / "2.dmp", std::string(5000, 'r'));

    auto start = std::chrono::steady_clock::now();
    // The reply carries nothing the client needs, so a body that arrived counts as sent.
    EXPECT_TRUE(ld::UploadBugReport(m_dir / "2.dmp", server.Origin(), "", 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_EQ(server.Requests().size(), 1u);
    // Head, 5000 dump bytes, then the tail "\r\n--" + boundary + "--\r\n", which is the boundary
    // plus 8 bytes.
    EXPECT_EQ(server.Requests()[0].body.size(), ExpectedHead("v123-", "2.dmp").size() + 5000 + kBoundary.size() + 8);
}

// Exit code 0 and the message plus newline on stderr, even though the dump path does not exist.
TEST_F(BugReportTest, CrashReportShowsTheMessageEvenWithoutARecord) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ld::RunCrashReport(m_dir / "absent.dmp"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(ld::kCrashMessage) + "\n");
}

} // namespace
