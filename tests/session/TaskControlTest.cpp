#include "session/TaskControl.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/FileUtil.h"
#include "platform/UnixSocket.h"
#include "support/OtherUser.h"
#include "support/SilentPeers.h"
#include "support/TempDir.h"

namespace ld {
namespace {

// Other processes read these lines, so the layout is checked byte for byte.
TEST(TaskControl, TaskRowsKeepTheirLayoutAndRoundTrip) {
    const struct {
        TaskRow row;
        std::string line;
    } cases[] = {
        {{7, 0, 2, 0, 0, 1000, 250, 4096, 1500, "三国"}, "task\t7\t0\t2\t0\t0\t1000\t250\t4096\t1500\t三国\n"},
        {{4294967295u, 3, 4, 7, 12, 0, 0, 0, -1, ""}, "task\t4294967295\t3\t4\t7\t12\t0\t0\t0\t-1\t\n"},
        // Nothing in the name may end the field or the line.
        {{9, 1, 3, 0, 0, 5, 5, 0, 0, "a\tb\nc\rd"}, "task\t9\t1\t3\t0\t0\t5\t5\t0\t0\ta b c d\n"},
    };
    for (const auto& c : cases) {
        const std::string line = FormatTaskRow(c.row);
        EXPECT_EQ(line, c.line);
        TaskRow parsed;
        ASSERT_TRUE(ParseTaskRow(line.substr(0, line.size() - 1), &parsed)) << line;
        EXPECT_EQ(FormatTaskRow(parsed), c.line);
    }
}

TEST(TaskControl, MalformedTaskRowsAreRefused) {
    const char* lines[] = {
        "",
        "task\t7\t0\t2\t0\t0\t1000\t250\t4096\t1500",    // one field short
        "tusk\t7\t0\t2\t0\t0\t1000\t250\t4096\t1500\tn", // wrong tag
        "task\t0\t0\t2\t0\t0\t1000\t250\t4096\t1500\tn", // id 0
        "task\t4294967296\t0\t2\t0\t0\t1\t1\t1\t1\tn",   // id past 32 bits
        "task\t7\tx\t2\t0\t0\t1000\t250\t4096\t1500\tn", // not a number
        "task\t7\t0\t2\t0\t0\t\t250\t4096\t1500\tn",     // empty number
        "task\t7\t0\t2\t0\t0\t-\t250\t4096\t1500\tn",    // a sign alone
    };
    for (const char* line : lines) {
        TaskRow row;
        EXPECT_FALSE(ParseTaskRow(line, &row)) << line;
    }
    // The name is the last field and may hold further tabs' replacements only: a tab in it
    // stays part of the name.
    TaskRow row;
    ASSERT_TRUE(ParseTaskRow("task\t7\t0\t2\t0\t0\t1\t1\t1\t1\ta\tb", &row));
    EXPECT_EQ(row.name, "a\tb");
}

TEST(TaskControl, AnswersParseIntoResultsOrAreRefused) {
    const struct {
        std::string text;
        bool parses;
        bool ok;
        std::string error;
        size_t rows;
    } cases[] = {
        {"ok\n", true, true, "", 0},
        {"ok\ntask\t1\t0\t3\t0\t0\t10\t5\t0\t0\tg\ntask\t2\t1\t4\t5\t0\t0\t0\t0\t0\tc\n", true, true, "", 2},
        {"error no task with id 5\n", true, false, "no task with id 5", 0},
        {"", false, false, "", 0},
        {"fine\n", false, false, "", 0},
        {"ok\nnot a row\n", false, false, "", 0},
    };
    for (const auto& c : cases) {
        ControlAnswer answer;
        EXPECT_EQ(ParseControlAnswer(c.text, &answer), c.parses) << c.text;
        if (!c.parses) continue;
        EXPECT_EQ(answer.ok, c.ok) << c.text;
        EXPECT_EQ(answer.error, c.error) << c.text;
        EXPECT_EQ(answer.rows.size(), c.rows) << c.text;
    }
}

// Sends raw bytes to `path` and returns whatever comes back before the server closes.
std::string SendRaw(const std::string& path, const std::string& bytes) {
    sockaddr_un addr{};
    if (!MakeUnixAddress(path, addr)) return "<no address>";
    CUniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return "<no connection>";
    if (send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        return "<not sent>";
    shutdown(fd.Get(), SHUT_WR);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = recv(fd.Get(), buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(n));
    return answer;
}

TEST(TaskControl, ServerAnswersOneLineRequestsAndDropsOversizedOnes) {
    ldtest::CTempDir dir;
    const std::string path = dir / "tasks.sock";
    std::vector<std::string> seen;
    CTaskControlServer server(path, [&seen](const std::string& request) {
        seen.push_back(request);
        return "ok\n" + request + "\n";
    });
    ASSERT_TRUE(server.Start());

    std::string answer;
    ASSERT_TRUE(SendControlRequest(path, "list", &answer));
    EXPECT_EQ(answer, "ok\nlist\n");
    // Only the first line is the request.
    EXPECT_EQ(SendRaw(path, "pause 3\nextra\n"), "ok\npause 3\n");
    // A request past the limit is dropped without an answer and never reaches the handler.
    EXPECT_EQ(SendRaw(path, std::string(kControlMaxRequest + 1, 'x') + "\n"), "");
    EXPECT_EQ(seen, (std::vector<std::string>{"list", "pause 3"}));

    server.Stop();
    server.Stop();
    EXPECT_FALSE(std::filesystem::exists(path)) << "the socket file outlived the server";
    EXPECT_FALSE(SendControlRequest(path, "list", &answer));
}

// The socket's mode already keeps other users out; here it is opened up in a folder they can
// reach, so only the server's own check of the peer's user is left to turn them away. Only root
// can connect as another user.
TEST(TaskControl, OtherUsersAreNotServed) {
    if (!ldtest::CanActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    ldtest::CSharedTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir / "tasks.sock";
    std::atomic<int> served{0};
    CTaskControlServer server(path, [&served](const std::string&) {
        ++served;
        return std::string("ok\n");
    });
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const int status = ldtest::RunUnprivileged([&path] {
        std::string answer;
        const bool answered = SendControlRequest(path, "pause 3", &answer) && !answer.empty();
        return answered ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "another user's request was answered";
    EXPECT_EQ(served.load(), 0);
    // The server still serves its own user.
    std::string answer;
    EXPECT_TRUE(SendControlRequest(path, "list", &answer));
    EXPECT_EQ(answer, "ok\n");
    EXPECT_EQ(served.load(), 1);
    server.Stop();
}

TEST(TaskControl, NobodyListeningMeansNoOwner) {
    ldtest::CTempDir dir;
    std::string answer = "stale";
    EXPECT_FALSE(SendControlRequest(dir / "tasks.sock", "list", &answer));
    EXPECT_TRUE(answer.empty());
    EXPECT_FALSE(TellOwnerToReload(dir.Path()));
}

// A server left behind by an owner that died leaves its socket file; the next owner, holding the
// lock, takes the path over.
TEST(TaskControl, ServerTakesOverAStaleSocketFile) {
    ldtest::CTempDir dir;
    const std::string path = dir / "tasks.sock";
    {
        // Bound and closed without unlinking, as a killed owner leaves it.
        sockaddr_un addr{};
        ASSERT_TRUE(MakeUnixAddress(path, addr));
        CUniqueFd dead(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(bind(dead.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    std::string answer;
    EXPECT_FALSE(SendControlRequest(path, "list", &answer)) << "a dead owner's socket answered";
    CTaskControlServer server(path, [](const std::string&) { return std::string("ok\n"); });
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(SendControlRequest(path, "reload", &answer));
    EXPECT_EQ(answer, "ok\n");
}

// The serving thread never waits on one peer: a request made behind peers that sent nothing or
// half a line is answered while they are all still open.
TEST(TaskControl, RequestIsAnsweredBehindSilentAndStalledPeers) {
    using namespace std::chrono_literals;
    ldtest::CTempDir dir;
    const std::string path = dir / "tasks.sock";
    // So long that a server which waits on one peer at a time would hang the test.
    CTaskControlServer server(path, [](const std::string& request) { return "ok\n" + request + "\n"; },
                              {3'600'000, kControlMaxConnections, {}});
    ASSERT_TRUE(server.Start());
    ldtest::CSilentPeers peers;
    ASSERT_TRUE(peers.Open(path, 50));
    ASSERT_TRUE(peers.Open(path, 5, "pau"));
    auto answer = std::async(std::launch::async, [&] {
        std::string text;
        return SendControlRequest(path, "list", &text) ? text : "<no answer>";
    });
    const bool answered = answer.wait_for(10s) == std::future_status::ready;
    peers.CloseAll();
    ASSERT_TRUE(answered) << "the request waited behind peers that sent nothing";
    EXPECT_EQ(answer.get(), "ok\nlist\n");
}

// A peer that stalls is dropped at its deadline; one that arrives when every place is taken
// displaces the oldest; a peer that does not take its answer holds up nobody either.
TEST(TaskControl, StalledPeersAreDroppedAndNeverHoldOthers) {
    ldtest::CTempDir dir;
    const std::string big(4 << 20, 'x');
    auto handler = [&big](const std::string& request) { return request == "big" ? "ok\n" + big : "ok\n"; };
    {
        // A short deadline, waited on as the peer's end of the connection.
        CTaskControlServer server(dir / "short.sock", handler, {50, kControlMaxConnections, {}});
        ASSERT_TRUE(server.Start());
        ldtest::CSilentPeers peers;
        ASSERT_TRUE(peers.Open(dir / "short.sock", 1));
        ASSERT_TRUE(peers.Open(dir / "short.sock", 1, "pau"));
        EXPECT_TRUE(ldtest::ClosedByServer(peers.At(0)));
        EXPECT_TRUE(ldtest::ClosedByServer(peers.At(1)));
    }
    const std::string path = dir / "limit.sock";
    CTaskControlServer server(path, handler, {3'600'000, 4, {}});
    ASSERT_TRUE(server.Start());
    ldtest::CSilentPeers peers;
    ASSERT_TRUE(peers.Open(path, 1, "big\n")); // asks for much more than the socket holds and reads none
    ASSERT_TRUE(peers.Open(path, 3));
    ASSERT_TRUE(peers.Open(path, 1));
    EXPECT_TRUE(ldtest::ClosedByServer(peers.At(0))) << "the oldest was kept";
    std::string answer;
    ASSERT_TRUE(SendControlRequest(path, "list", &answer));
    EXPECT_EQ(answer, "ok\n");
    // The request above was accepted after every peer before it, so the server has seen them all.
    EXPECT_TRUE(ldtest::ClosedByServer(peers.At(1))) << "the request displaced the next oldest";
    for (size_t i = 2; i < peers.Count(); ++i)
        EXPECT_FALSE(ldtest::ClosedByServer(peers.At(i), 0)) << "peer " << i;
}

} // namespace
} // namespace ld
