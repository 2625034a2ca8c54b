// `ldsoft fetch` as users and scripts run it: a real process against the fault server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "support/FaultServer.h"
#include "support/FileSizeLimit.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

extern char** environ;

namespace ld {
namespace {

constexpr int64_t kChunk = 16777216;

// Deterministic pseudo-random bytes, so a wrong offset never reads back as right.
std::string MakePackage(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    std::mt19937 gen(seed);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t v = gen();
        std::memcpy(&bytes[i], &v, 4);
    }
    return bytes;
}

// The checksum list (raw MD5 of every 16 MiB chunk) and the package digest (MD5 of that list).
std::pair<std::string, std::string> ChecksumsOf(const std::string& package) {
    std::string list;
    for (size_t at = 0; at < package.size(); at += kChunk) {
        Md5Digest d = ComputeMD5(package.data() + at, std::min<size_t>(kChunk, package.size() - at));
        list.append(reinterpret_cast<const char*>(d.data()), 16);
    }
    return {list, DigestToText(ComputeMD5(list.data(), list.size()))};
}

class FetchTest : public ::testing::Test {
protected:
    void Publish(const std::string& name, const std::string& package) {
        auto [list, digest] = ChecksumsOf(package);
        m_server.AddFile("/" + name, package);
        m_server.AddFile("/" + name.substr(0, name.size() - 3) + "md5", list);
        m_digest = digest;
    }

    // The bytes the progress record of `out` claims (its header's total); -1 while there is none.
    static int64_t RecordedBytes(const std::string& out) {
        std::string cfg;
        int64_t written = -1;
        if (ReadWholeFile(out + ".ld.cfg", cfg) && cfg.size() >= 24) std::memcpy(&written, cfg.data() + 16, 8);
        return written;
    }

    // Polls `done` until it holds or 60 seconds have passed.
    static bool WaitUntil(const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Starts ldsoft with `args`; stdout and stderr go to a log file in the test folder.
    pid_t Start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {LDSOFT_BIN, "--data-dir", m_dir / "data"};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t pid = ldtest::SpawnLogged(std::move(all), m_dir / "log");
        EXPECT_GT(pid, 0) << "cannot start " << LDSOFT_BIN;
        return pid;
    }

    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int Fetch(const std::vector<std::string>& args) { return Wait(Start(args)); }

    std::string Log() { return ldtest::ReadFile(m_dir / "log"); }

    ldtest::CTempDir m_dir;
    ldtest::CFaultServer m_server;
    std::string m_digest;
};

TEST_F(FetchTest, DownloadsVerifiesAndRenamesIntoPlace) {
    const std::string package = MakePackage(40 * 1048576 + 1234, 1);
    Publish("game.rar", package);
    std::string out = m_dir / "dl/game.rar";
    ASSERT_EQ(Fetch({"fetch", m_server.Url("/game.rar"), out, "--digest", m_digest}), 0) << Log();
    EXPECT_TRUE(ldtest::ReadFile(out) == package);
    for (const char* side : {".ld", ".ld.cfg", ".ld.md5"})
        EXPECT_FALSE(FileExists(out + side)) << side;
    EXPECT_NE(Log().find("complete"), std::string::npos);

    // Three range connections did the work. A connection that reaches data another one already
    // delivered stops there, so what the server had already pushed into the socket is all that
    // is fetched twice.
    int gets = 0;
    for (const auto& request : m_server.Requests())
        if (request.path == "/game.rar" && request.method == "GET") ++gets;
    EXPECT_GE(gets, 3);
    EXPECT_LT(m_server.BodyBytesSent("/game.rar"), 2 * static_cast<int64_t>(package.size()));

    // A second run finds the package complete and fetches nothing.
    m_server.ClearLog();
    ASSERT_EQ(Fetch({"fetch", m_server.Url("/game.rar"), out, "--digest", m_digest}), 0) << Log();
    EXPECT_EQ(m_server.BodyBytesSent("/game.rar"), 0);
}

// A file already at PATH is never taken by its size alone: with a digest its chunks are checked,
// a damaged chunk is fetched again, and a file of another size is replaced.
TEST_F(FetchTest, AFileAlreadyAtThePathIsCheckedNotTrusted) {
    const std::string package = MakePackage(2 * kChunk + 777, 3);
    Publish("pkg.rar", package);
    std::string damaged = package;
    damaged[kChunk + 99] ^= 0x5a;
    const struct {
        const char* what;
        std::string onDisk;
        const char* said;
        bool fetched;
    } cases[] = {
        {"the package itself", package, "checking its chunks", false},
        {"one damaged chunk", damaged, "checking its chunks", true},
        {"another size", package.substr(0, 5000), "has another size", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = m_dir / "stale/pkg.rar";
        std::filesystem::create_directories(m_dir / "stale");
        ldtest::WriteFile(out, c.onDisk);
        m_server.ClearLog();
        ASSERT_EQ(Fetch({"fetch", m_server.Url("/pkg.rar"), out, "--digest", m_digest}), 0) << Log();
        EXPECT_TRUE(ldtest::ReadFile(out) == package);
        EXPECT_NE(Log().find(c.said), std::string::npos) << Log();
        const int64_t sent = m_server.BodyBytesSent("/pkg.rar");
        if (c.fetched)
            EXPECT_GT(sent, 0);
        else
            EXPECT_EQ(sent, 0);
        for (const char* side : {".ld", ".ld.cfg", ".ld.md5"})
            EXPECT_FALSE(FileExists(out + side)) << side;
        std::filesystem::remove(out);
    }
}

TEST_F(FetchTest, RepairsOnlyTheDamagedChunk) {
    const std::string package = MakePackage(3 * kChunk + 5000, 2);
    Publish("big.rar", package);
    // Chunk 1 is served wrong until the client has asked for the checksum list.
    m_server.CorruptUntilFetched("/big.rar", kChunk + 4096, 100, "/big.md5");
    std::string out = m_dir / "big.rar";
    ASSERT_EQ(Fetch({"fetch", m_server.Url("/big.rar"), out, "--digest", m_digest}), 0) << Log();
    EXPECT_TRUE(ldtest::ReadFile(out) == package);
    // After the checksum list, the client asked again for the damaged chunk and nothing else, and
    // the server sent little more than that chunk: the connections that share the repair ask
    // for closed ranges inside it.
    bool afterList = false;
    int repairs = 0;
    int64_t repairBytes = 0;
    for (const auto& request : m_server.Requests()) {
        if (request.path == "/big.md5") afterList = true;
        if (!afterList || request.path != "/big.rar" || request.method != "GET") continue;
        ASSERT_FALSE(request.range.empty());
        const size_t dash = request.range.find('-');
        int64_t start = std::stoll(request.range.substr(request.range.find('=') + 1));
        int64_t last = std::stoll(request.range.substr(dash + 1));
        EXPECT_GE(start, kChunk) << request.range;
        EXPECT_LT(last, 2 * kChunk) << request.range;
        repairBytes += request.bodyBytesSent;
        ++repairs;
    }
    EXPECT_TRUE(afterList);
    EXPECT_GE(repairs, 1);
    EXPECT_LE(repairBytes, kChunk + kChunk / 10);
}

TEST_F(FetchTest, IncurableFailuresExitNonZeroWithAReason) {
    m_server.AddFile("/gone.rar", MakePackage(100000, 3));
    m_server.SetFault("/gone.rar", {.status = 404});
    m_server.AddFile("/nolength.rar", MakePackage(100000, 4));
    m_server.SetFault("/nolength.rar", {.omitContentLength = true});
    const std::pair<std::string, std::string> cases[] = {
        {"/gone.rar", "HTTP 404"},
        {"/nolength.rar", "no Content-Length"},
    };
    for (const auto& [path, reason] : cases) {
        std::remove((m_dir / "log").c_str());
        EXPECT_EQ(Fetch({"fetch", m_server.Url(path), m_dir / "out.rar"}), 1) << path;
        EXPECT_NE(Log().find(reason), std::string::npos) << Log();
        EXPECT_FALSE(FileExists(m_dir / "out.rar"));
    }
    // A disk that cannot hold the package: the file-size limit the child inherits fails the
    // pre-sizing as a full disk would, before any byte is fetched.
    m_server.AddFile("/toolarge.rar", MakePackage(3 * 1048576, 7));
    std::remove((m_dir / "log").c_str());
    pid_t pid;
    {
        ldtest::CFileSizeLimit full(1048576);
        pid = Start({"fetch", m_server.Url("/toolarge.rar"), m_dir / "big/out.rar"});
    }
    EXPECT_EQ(Wait(pid), 1);
    EXPECT_NE(Log().find("cannot create"), std::string::npos) << Log();
    EXPECT_FALSE(FileExists(m_dir / "big/out.rar"));
    EXPECT_EQ(m_server.BodyBytesSent("/toolarge.rar"), 0);

    EXPECT_EQ(Fetch({"fetch", m_server.Url("/gone.rar"), m_dir / "x", "--digest", "xyz"}), 1);
    EXPECT_EQ(Fetch({"fetch", m_server.Url("/gone.rar"), m_dir / "x", "--limit", "5"}), 1);
    EXPECT_EQ(Fetch({"fetch", m_server.Url("/gone.rar")}), 2);
}

// A server whose connections all fail once the header is out: fetch honours its retry limit,
// makes one connection per thread and round, and says why it stopped.
TEST_F(FetchTest, FailuresAfterTheHeaderStopAtTheRetryLimit) {
    const struct {
        const char* name;
        ldtest::CFault fault;
        std::vector<std::string> options;
        size_t connections;
        const char* reason;
    } cases[] = {
        {"closed right after the header", {.cutAfter = 0}, {"--retries", "1"}, 6, "right after the header"},
        {"silent after the header", {.cutAfter = 0, .stallAtCutMs = 60000}, {"--no-retry"}, 3, "stopped sending"},
    };
    // Six MiB: the first plan starts all three connections.
    m_server.AddFile("/cut.rar", MakePackage(6 * 1048576, 8));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetFault("/cut.rar", c.fault);
        m_server.ClearLog();
        std::remove((m_dir / "log").c_str());
        std::vector<std::string> args = {"fetch", m_server.Url("/cut.rar"), m_dir / "cut.rar"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(Fetch(args), 1) << Log();
        size_t gets = 0;
        for (const auto& request : m_server.Requests())
            gets += request.method == "GET";
        EXPECT_EQ(gets, c.connections);
        EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
        EXPECT_FALSE(FileExists(m_dir / "cut.rar"));
    }
}

// Sizes no package can have, and answers from the wrong place, are refused with what the server
// said, never with the text of an unrelated system error.
TEST_F(FetchTest, ImpossibleAnswersAreRefusedWithWhatTheServerSaid) {
    const struct {
        const char* name;
        ldtest::CFault fault;
        const char* reason;
    } cases[] = {
        {"huge length",
         {.rawHeader = "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n"},
         "impossible size: Content-Length 9223372036854775807"},
        {"negative length",
         {.rawHeader = "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"},
         "impossible size: Content-Length -5"},
        {"overflowing length",
         {.rawHeader = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"},
         "impossible size: Content-Length 99999999999999999999"},
        {"length that is no number",
         {.rawHeader = "HTTP/1.1 200 OK\r\nContent-Length: 1e9\r\n\r\n"},
         "impossible size: Content-Length 1e9"},
        {"ranges answered from elsewhere", {.shiftRange = -1024}, "when asked for bytes"},
    };
    const std::string package = MakePackage(6 * 1048576, 9);
    m_server.AddFile("/odd.rar", package);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetFault("/odd.rar", c.fault);
        std::remove((m_dir / "log").c_str());
        EXPECT_EQ(Fetch({"fetch", m_server.Url("/odd.rar"), m_dir / "odd.rar", "--no-retry"}), 1) << Log();
        const std::string log = Log();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("Invalid argument"), std::string::npos) << log;
        EXPECT_EQ(log.find("in progress"), std::string::npos) << log;
        EXPECT_FALSE(FileExists(m_dir / "odd.rar"));
    }
}

TEST_F(FetchTest, InterruptPausesAndTheNextRunResumes) {
    const std::string package = MakePackage(20 * 1048576, 5);
    Publish("slow.rar", package);
    m_server.SetSendChunk(16384, 2000); // about 8 MiB/s per connection
    std::string out = m_dir / "slow.rar";
    pid_t pid = Start({"fetch", m_server.Url("/slow.rar"), out, "--digest", m_digest});
    // Interrupt once some data has reached the progress record.
    EXPECT_TRUE(WaitUntil([&] { return RecordedBytes(out) >= 1048576; })) << Log();
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130) << Log();
    EXPECT_TRUE(FileExists(out + ".ld"));
    // The pause flushed the cache: the progress record holds what had arrived.
    std::string cfg = ldtest::ReadFile(out + ".ld.cfg");
    ASSERT_GT(cfg.size(), 24u);
    int64_t written = 0;
    std::memcpy(&written, cfg.data() + 16, 8);
    EXPECT_GT(written, 0);
    auto present = [&](int64_t offset) {
        int64_t piece = offset / 1024;
        return (static_cast<uint8_t>(cfg[24 + piece / 8]) >> (piece % 8)) & 1;
    };

    m_server.SetSendChunk(1 << 20);
    m_server.ClearLog();
    ASSERT_EQ(Fetch({"fetch", m_server.Url("/slow.rar"), out, "--digest", m_digest}), 0) << Log();
    EXPECT_TRUE(ldtest::ReadFile(out) == package);
    // The second run asked only for data that was missing.
    for (const auto& request : m_server.Requests()) {
        if (request.path != "/slow.rar" || request.method != "GET") continue;
        int64_t start = request.range.empty() ? 0 : std::stoll(request.range.substr(request.range.find('=') + 1));
        EXPECT_FALSE(present(start)) << request.range;
    }
}

TEST_F(FetchTest, SurvivesSigkillAtRandomMoments) {
    const std::string package = MakePackage(2 * kChunk + 777, 6);
    Publish("kill.rar", package);
    m_server.SetSendChunk(32768, 1000);
    std::string out = m_dir / "kill.rar";
    std::mt19937 gen(42);
    for (int round = 0; round < 6; ++round) {
        // Killed at a random point of the download: once the record claims a random share of
        // the package (at once when it already does), or when the package is complete or the
        // run has ended.
        const int64_t share = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(package.size()))(gen);
        pid_t pid = Start({"fetch", m_server.Url("/kill.rar"), out, "--digest", m_digest});
        WaitUntil([&] {
            siginfo_t ended{};
            const bool exited =
                waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid;
            return RecordedBytes(out) >= share || FileExists(out) || exited;
        });
        kill(pid, SIGKILL);
        Wait(pid);

        std::string cfg, data;
        if (!ReadWholeFile(out + ".ld.cfg", cfg) || !ReadWholeFile(out + ".ld", data)) continue;
        ASSERT_GE(cfg.size(), 24u);
        int64_t pieces = (static_cast<int64_t>(package.size()) + 1023) / 1024;
        ASSERT_EQ(cfg.size(), 24u + static_cast<size_t>((pieces + 7) / 8));
        for (int64_t piece = 0; piece < pieces; ++piece) {
            if (!(static_cast<uint8_t>(cfg[24 + piece / 8]) & (1u << (piece % 8)))) continue;
            size_t at = static_cast<size_t>(piece) * 1024;
            size_t len = std::min<size_t>(1024, package.size() - at);
            ASSERT_EQ(data.compare(at, len, package, at, len), 0) << "round " << round << " piece " << piece;
        }
    }
    m_server.SetSendChunk(1 << 20);
    ASSERT_EQ(Fetch({"fetch", m_server.Url("/kill.rar"), out, "--digest", m_digest}), 0) << Log();
    EXPECT_EQ(GetFileMD5(out), DigestToText(ComputeMD5(package.data(), package.size())));
}

} // namespace
} // namespace ld
