#include "platform/HandOff.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/UnixSocket.h"
#include "platform/ui/MainLoopSource.h"
#include "support/SilentPeers.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Received {
    uint32_t code;
    std::string payload;
};

std::string Header(uint32_t code, uint32_t size) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &code, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    return bytes;
}

// So long that a receiver which waits on one sender at a time would hang the test behind a
// stalled one; the deadline itself is tested with the fake clock.
constexpr int kLongDeadlineMs = 3'600'000;

// Serves `receiver` on the calling thread until `answer` is ready or ten seconds have passed.
template <typename T> bool DispatchUntilReady(CHandOffReceiver& receiver, std::future<T>& answer) {
    const auto limit = Clock::now() + 10s;
    while (answer.wait_for(0s) != std::future_status::ready) {
        if (Clock::now() > limit) return false;
        pollfd pfd{receiver.Fd(), POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0) receiver.Dispatch();
    }
    return true;
}

// A receiver on a private socket whose requests are recorded; Serve() runs it on a thread of
// its own, standing in for the UI thread. Its clock moves only when a test moves it.
class HandOff : public ::testing::Test {
protected:
    HandOff() : m_receiver(Record(), Path(), Limits(kHandOffMaxConnections)) {}

    HandOffHandler Record() {
        return [this](uint32_t code, std::string_view payload) {
            std::lock_guard lock(m_lock);
            m_received.push_back({code, std::string(payload)});
            return m_result;
        };
    }
    LocalServerLimits Limits(size_t maxConnections) {
        return {kLongDeadlineMs, maxConnections, [this] { return Clock::time_point{} + m_nowMs.load() * 1ms; }};
    }

    ~HandOff() override {
        m_stop = true;
        if (m_server.joinable()) m_server.join();
    }

    void Serve() {
        m_server = std::thread([this] {
            while (!m_stop) {
                pollfd pfd{m_receiver.Fd(), POLLIN, 0};
                if (poll(&pfd, 1, 20) > 0) m_receiver.Dispatch();
            }
        });
    }

    std::vector<Received> TakeReceived() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_received, {});
    }

    std::string Path() const { return m_tmp / "h.sock"; }

    ldtest::CTempDir m_tmp;
    std::atomic<int64_t> m_nowMs{1'000'000};
    std::mutex m_lock;
    std::vector<Received> m_received; // guarded by m_lock
    int64_t m_result = 1;
    CHandOffReceiver m_receiver;
    std::atomic<bool> m_stop{false};
    std::thread m_server;
};

TEST(HandOffPath, SocketLivesBesideTheLock) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    EXPECT_EQ(HandOffSocketPath(), RuntimeDir() + "/LudivaneClass.sock");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(HandOffSocketPath(), "/tmp/LudivaneClass-" + std::to_string(geteuid()) + ".sock");
    if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST_F(HandOff, RequestsReachTheHandlerAsSent) {
    ASSERT_TRUE(m_receiver.Listen());
    Serve();
    struct Case {
        uint32_t code;
        std::string payload;
        int64_t result;
    };
    const Case cases[] = {
        {1, std::string("\x0f\0\0\0", 4), 1},
        {2, std::string(8, '\x7f'), std::numeric_limits<int64_t>::min()}, // byte count 8 arrives as such
        {0, "", 0x123456789},
        {0x4C440001, std::string(kHandOffMaxPayload, 'a'), -1},
    };
    for (const Case& c : cases) {
        m_result = c.result;
        EXPECT_EQ(SendHandOffTo(Path(), c.code, c.payload.data(), static_cast<uint32_t>(c.payload.size())), c.result);
        std::vector<Received> got = TakeReceived();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, c.code);
        EXPECT_EQ(got[0].payload, c.payload);
    }
}

TEST_F(HandOff, SocketIsPrivateAndRemovedWithTheReceiver) {
    {
        CHandOffReceiver receiver({}, Path());
        ASSERT_TRUE(receiver.Listen());
        struct stat st {};
        ASSERT_EQ(lstat(Path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_NE(access(Path().c_str(), F_OK), 0);

    // A socket that has since been replaced at the same path is not ours to remove.
    {
        auto older = std::make_unique<CHandOffReceiver>(HandOffHandler{}, Path());
        ASSERT_TRUE(older->Listen());
        CHandOffReceiver newer({}, Path());
        ASSERT_TRUE(newer.Listen());
        older.reset();
        EXPECT_EQ(access(Path().c_str(), F_OK), 0);
    }
}

TEST_F(HandOff, NobodyListeningGivesZero) {
    EXPECT_EQ(SendHandOffTo(Path(), 1, "abcd", 4), 0);
    EXPECT_EQ(SendHandOffTo(m_tmp / "no/such/folder.sock", 1, "abcd", 4), 0);
    EXPECT_EQ(SendHandOffTo(std::string(200, 'x'), 1, "abcd", 4), 0);

    // A socket file left by a client that died: nothing answers, and the next receiver
    // replaces it.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    EXPECT_EQ(SendHandOffTo(Path(), 1, "abcd", 4), 0);
    ASSERT_TRUE(m_receiver.Listen());
    Serve();
    EXPECT_EQ(SendHandOffTo(Path(), 1, "abcd", 4), 1);
}

TEST_F(HandOff, ReceiverClosingWithoutAnswerGivesZero) {
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, Path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::thread server([listener] {
        int conn = accept(listener, nullptr, nullptr);
        char buf[12];
        ssize_t n = recv(conn, buf, sizeof buf, MSG_WAITALL);
        (void)n;
        close(conn);
    });
    EXPECT_EQ(SendHandOffTo(Path(), 1, "abcd", 4), 0);
    server.join();
    close(listener);
}

TEST_F(HandOff, MalformedRequestsAreDroppedAndServingGoesOn) {
    ASSERT_TRUE(m_receiver.Listen());
    const std::string cases[] = {
        "",                                       // connects and hangs up
        "abc",                                    // header cut short
        Header(1, 10) + "xy",                     // payload cut short
        Header(1, kHandOffMaxPayload + 1) + "zz", // larger than any request
        Header(1, 0xFFFFFFFF),
    };
    for (const std::string& bytes : cases) {
        int fd = ldtest::ConnectUnix(Path());
        ASSERT_GE(fd, 0);
        if (!bytes.empty()) {
            ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        }
        shutdown(fd, SHUT_WR);
        EXPECT_FALSE(m_receiver.Dispatch()) << bytes.size();
        char answer[8];
        // Closed without an answer: an orderly end, or a reset when unread bytes were left.
        EXPECT_LE(recv(fd, answer, sizeof answer, 0), 0) << "case of " << bytes.size() << " bytes";
        close(fd);
    }
    EXPECT_TRUE(TakeReceived().empty());
    EXPECT_FALSE(m_receiver.Dispatch()) << "nothing pending: returns at once";

    // The sender itself refuses a payload the receiver would drop.
    std::string big(kHandOffMaxPayload + 1, 'b');
    EXPECT_EQ(SendHandOffTo(Path(), 1, big.data(), static_cast<uint32_t>(big.size())), 0);

    Serve();
    EXPECT_EQ(SendHandOffTo(Path(), 4, "\x07\0\0\0", 4), 1);
    EXPECT_EQ(TakeReceived().size(), 1u);
}

// A sender that stalls, with nothing or part of a request sent, is dropped without an answer
// once its deadline has passed, and not before.
TEST_F(HandOff, StalledSendersAreDroppedAtTheirDeadline) {
    ASSERT_TRUE(m_receiver.Listen());
    const std::string cases[] = {"", "ab", Header(2, 4) + "\x05"};
    for (const std::string& bytes : cases) {
        ldtest::CSilentPeers peer;
        ASSERT_TRUE(peer.Open(Path(), 1, bytes));
        m_receiver.Dispatch();
        m_nowMs += kLongDeadlineMs - 1;
        m_receiver.Dispatch();
        EXPECT_FALSE(ldtest::ClosedByServer(peer.At(0), 0)) << "dropped early; case of " << bytes.size() << " bytes";
        m_nowMs += 1;
        m_receiver.Dispatch();
        EXPECT_TRUE(ldtest::ClosedByServer(peer.At(0))) << "case of " << bytes.size() << " bytes";
    }
    EXPECT_TRUE(TakeReceived().empty());
}

// With every place taken, a new connection displaces the oldest one: stalled senders cannot lock
// a real request out, and the receiver never holds more than its limit.
TEST_F(HandOff, ConnectionBeyondTheLimitDisplacesTheOldest) {
    CHandOffReceiver receiver(Record(), m_tmp / "limit.sock", Limits(4));
    ASSERT_TRUE(receiver.Listen());
    ldtest::CSilentPeers peers;
    ASSERT_TRUE(peers.Open(receiver.Path(), 2));
    ASSERT_TRUE(peers.Open(receiver.Path(), 2, "ab"));
    receiver.Dispatch();
    ASSERT_TRUE(peers.Open(receiver.Path(), 1));
    receiver.Dispatch();
    EXPECT_TRUE(ldtest::ClosedByServer(peers.At(0))) << "the oldest was kept";
    for (size_t i = 1; i < peers.Count(); ++i)
        EXPECT_FALSE(ldtest::ClosedByServer(peers.At(i), 0)) << "peer " << i;

    auto answer = std::async(std::launch::async, [&] { return SendHandOffTo(receiver.Path(), 3, "\x09\0\0\0", 4); });
    ASSERT_TRUE(DispatchUntilReady(receiver, answer));
    EXPECT_EQ(answer.get(), 1);
    EXPECT_TRUE(ldtest::ClosedByServer(peers.At(1))) << "the real request displaced the next oldest";
}

// The sender's waits are bounded: a receiver that never takes the connection, or takes the
// request and never answers, costs it the given time and then gives 0.
TEST_F(HandOff, SenderGivesUpOnAReceiverThatNeverServes) {
    const struct {
        const char* what;
        int backlog;
        int fillers;
    } cases[] = {
        {"queue full, the connect waits", 0, 1},
        {"queued, the answer never comes", 4, 0},
    };
    for (const auto& c : cases) {
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        ASSERT_TRUE(MakeUnixAddress(Path(), addr));
        unlink(Path().c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, c.backlog), 0);
        ldtest::CSilentPeers fillers;
        ASSERT_TRUE(fillers.Open(Path(), c.fillers));
        auto answer = std::async(std::launch::async, [&] {
            return SendHandOffTo(Path(), 1, "\x05\0\0\0", 4, HandOffWait{.connectMs = 100, .answerMs = 100});
        });
        const bool done = answer.wait_for(10s) == std::future_status::ready;
        close(listener); // frees a sender that waits without a bound, so the test ends
        EXPECT_TRUE(done) << c.what;
        EXPECT_EQ(answer.get(), 0) << c.what;
    }
}

TEST_F(HandOff, OtherUsersAreNotServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The test's own folders are private, so this socket lives in a folder another user can
    // reach, and its mode is opened up: only the peer check is left to turn that user away.
    std::string dir = "/tmp/ldhandoff.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    chmod(dir.c_str(), 0755);
    std::string path = dir + "/open.sock";
    int served = 0;
    CHandOffReceiver receiver(
        [&](uint32_t, std::string_view) {
            ++served;
            return int64_t{1};
        },
        path);
    ASSERT_TRUE(receiver.Listen());
    chmod(path.c_str(), 0666);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int fd = ldtest::ConnectUnix(path);
        if (fd < 0) _exit(11);
        std::string request = Header(1, 4) + std::string("\x0f\0\0\0", 4);
        // The receiver may have hung up before the request is even written.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) _exit(0);
        char answer[8];
        _exit(recv(fd, answer, sizeof answer, MSG_WAITALL) == 8 ? 1 : 0);
    }
    // Serve until the child has had its turn.
    int status = 0;
    auto deadline = Clock::now() + 10s;
    while (waitpid(child, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        pollfd pfd{receiver.Fd(), POLLIN, 0};
        if (poll(&pfd, 1, 20) > 0) receiver.Dispatch();
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "no answer for another user";
    EXPECT_EQ(served, 0);
    unlink(path.c_str());
    rmdir(dir.c_str());
}

TEST_F(HandOff, MainLoopSourceServesOnTheLoopThread) {
    ASSERT_TRUE(m_receiver.Listen());
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread::id loopThread = std::this_thread::get_id();
    std::vector<std::thread::id> handlerThreads;
    int served = 0;
    m_receiver.SetHandler([&](uint32_t code, std::string_view) {
        handlerThreads.push_back(std::this_thread::get_id());
        if (++served == 3) g_main_loop_quit(loop);
        return int64_t{code} * 10;
    });
    auto source = std::make_unique<CMainLoopSource>(m_receiver, context);
    ASSERT_TRUE(source->IsAttached());

    std::vector<int64_t> results(3);
    std::thread senders([&] {
        for (uint32_t i = 0; i < 3; ++i)
            results[i] = SendHandOffTo(Path(), i + 1, "\x01\0\0\0", 4);
    });
    // Never hang the suite if the source does not fire.
    GSource* timeout = g_timeout_source_new(10000);
    g_source_set_callback(
        timeout,
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(timeout, context);
    g_main_loop_run(loop);
    senders.join();
    EXPECT_EQ(results, (std::vector<int64_t>{10, 20, 30}));
    ASSERT_EQ(handlerThreads.size(), 3u);
    for (auto id : handlerThreads)
        EXPECT_EQ(id, loopThread);

    // Once detached, the loop no longer serves; the request waits for whoever dispatches next.
    source.reset();
    auto lateAnswer = std::async(std::launch::async, [&] { return SendHandOffTo(Path(), 5, "\x01\0\0\0", 4); });
    pollfd pfd{m_receiver.Fd(), POLLIN, 0};
    ASSERT_GT(poll(&pfd, 1, 5000), 0);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(served, 3);
    ASSERT_TRUE(DispatchUntilReady(m_receiver, lateAnswer));
    EXPECT_EQ(lateAnswer.get(), 50);

    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

// Peers that connect and send nothing, or part of a request, hold nobody up: a real request made
// behind them is answered while they are all still open, long before their deadline.
TEST_F(HandOff, RequestIsAnsweredBehindSilentAndStalledPeers) {
    ASSERT_TRUE(m_receiver.Listen());
    Serve();
    ldtest::CSilentPeers peers;
    ASSERT_TRUE(peers.Open(Path(), 50));
    ASSERT_TRUE(peers.Open(Path(), 5, "ab"));                  // half a header
    ASSERT_TRUE(peers.Open(Path(), 5, Header(2, 4) + "\x05")); // a payload cut short
    auto answer = std::async(std::launch::async, [&] { return SendHandOffTo(Path(), 2, "\x05\0\0\0", 4); });
    const bool answered = answer.wait_for(10s) == std::future_status::ready;
    peers.CloseAll(); // lets a receiver that serves peers one by one go on, so the test ends
    ASSERT_TRUE(answered) << "the request waited behind peers that sent nothing";
    EXPECT_EQ(answer.get(), 1);
}

} // namespace
} // namespace ld
