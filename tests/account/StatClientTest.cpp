// The statistics client's UDP channel: its register, hello and heartbeat steps on a fake clock
// against a UDP socket of the test's own, and its datagrams reaching ldplatform's statistics
// server in order. Waits poll a condition with a deadline; no test sleeps for the client's timing.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "account/StatClient.h"
#include "account/StatService.h"
#include "app/Config.h"
#include "app/UsageEvents.h"
#include "support/FakeClock.h"
#include "support/SilentServer.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace {

// Upper bound in milliseconds for WaitUntil and CUdpPeer::Receive. A condition met sooner ends the
// wait at once.
constexpr int kWaitMs = 5000;

// Polls pred every 2 ms on the real clock until it holds. Returns false once the deadline has
// passed with pred still false. Pred is tested before the deadline is checked, so a condition that
// turns true just in time still counts.
template <typename Pred> bool WaitUntil(Pred pred, int timeoutMs = kWaitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads a little-endian 16-bit value at offset at, so bytes 0x67 0x12 give 0x1267. The caller must
// make sure bytes holds at least at + 2 bytes.
uint16_t Le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
// Two Le16 reads, with the one at at + 2 as the high half; needs at + 4 bytes.
uint32_t Le32(const std::string& bytes, size_t at) {
    return Le16(bytes, at) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16;
}

// A UDP socket on loopback standing in for the statistics server.
class CUdpPeer {
public:
    // Binds to loopback with port 0 so the kernel picks a free port, then reads the chosen port
    // back with getsockname. If either call fails, Port() stays 0.
    CUdpPeer() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~CUdpPeer() { close(m_fd); }
    CUdpPeer(const CUdpPeer&) = delete;
    CUdpPeer& operator=(const CUdpPeer&) = delete;
    int Port() const { return m_port; }

    // The next datagram, empty when none came in time.
    std::string Receive(int timeoutMs = kWaitMs) {
        // Waits up to timeoutMs for one datagram and records its sender in m_last, which Reply
        // answers. A timeout or failed read yields an empty string, which the size and CommandOf
        // checks then reject.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        char buffer[2048];
        socklen_t length = sizeof m_last;
        const ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_last), &length);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }
    // Answers the last sender, from this socket or from `from` (another peer's socket).
    void Reply(const std::string& datagram, int from = -1) {
        // Sending from another socket makes the answer come from a different source port. The
        // destination is always the sender last seen by Receive, so a Receive must come first.
        sendto(from >= 0 ? from : m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&m_last),
               sizeof m_last);
    }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_port = 0;
    // Sender of the most recent datagram; all zero until Receive stores one.
    sockaddr_in m_last{};
};

// Builds a server answer: the command as a 16-bit little-endian value, then 2 as 16 bits, the
// accepted byte 1 and the installation number in four little-endian bytes. The result is wrapped
// with a fresh GUID prefix and check value.
std::string Answer(uint16_t command, uint32_t installation) {
    std::string body;
    body.push_back(static_cast<char>(command));
    body.push_back(0);
    body += std::string("\x02\x00\x01", 3);
    for (int shift = 0; shift < 32; shift += 8)
        body.push_back(static_cast<char>(installation >> shift));
    return CStatPacket::Wrap(body);
}

// Wrap puts 22 header bytes before the body: two leading bytes, the check value at 2..5 and the
// GUID characters at 6..21. The command is therefore the body's first 16-bit word at offset 22.
// Anything shorter than 24 bytes, such as a timed-out Receive, gives 0, which matches no command
// here.
uint16_t CommandOf(const std::string& datagram) {
    return datagram.size() >= 24 ? Le16(datagram, 22) : 0;
}

class StatClientFixture : public ::testing::Test {
protected:
    // m_dir is declared before m_config, so the folder exists before the configuration is built on
    // it; reordering the members would break this.
    StatClientFixture() : m_config(m_dir.Path()) {}

    std::unique_ptr<CStatClient> MakeClient() {
        CStatClientOptions options;
        options.host = "127.0.0.1";
        options.port = m_peer.Port();
        options.partner = 7;
        // Every machine id byte is 0xAB, so the register datagram's last 16 bytes can be compared
        // directly.
        options.machineId.fill(0xAB);
        options.config = &m_config;
        // The fake clock drives the client's timers, so AdvanceMs, not real time, decides when
        // hello and heartbeat datagrams are due.
        options.clock = &m_clock;
        return std::make_unique<CStatClient>(options);
    }

    ldtest::CTempDir m_dir;
    CConfig m_config;
    ldtest::CFakeClock m_clock;
    CUdpPeer m_peer;
};

TEST_F(StatClientFixture, NewInstallationRegistersThenBeatsEveryTwentySeconds) {
    auto client = MakeClient();
    client->SetWindowVisible(true);
    ASSERT_TRUE(client->Start());
    const std::string first = m_peer.Receive();
    // A register datagram is 46 bytes: the 22-byte header, the command, and the 16-byte machine id
    // from offset 30 to the end.
    ASSERT_EQ(first.size(), 46u);
    EXPECT_EQ(CommandOf(first), 1);
    EXPECT_EQ(first.substr(30), std::string(16, '\xAB'));
    // An accepted assignment of number 4711. The client stores it in the configuration, and that
    // reaches the configuration file.
    m_peer.Reply(Answer(1, 4711));
    ASSERT_TRUE(WaitUntil([&] { return m_config.UserID() == 4711u; }));
    EXPECT_NE(ldtest::ReadFile(m_config.FilePath()).find("<UserID>4711</UserID>"), std::string::npos);
    EXPECT_TRUE(client->Acknowledged());

    // Queued events go out at once, between the timed datagrams, with the new number.
    client->QueueEvent(12, 5);
    std::string event = m_peer.Receive();
    ASSERT_EQ(event.size(), 39u);
    EXPECT_EQ(CommandOf(event), 5);
    // The installation number sits at offset 26, right after the command and the 2 that follows
    // it.
    EXPECT_EQ(Le32(event, 26), 4711u);
    // One millisecond short of the heartbeat period, so the next datagram must be the tip click
    // and not a beat.
    m_clock.AdvanceMs(CStatClient::kHeartbeatMs - 1);
    client->QueueTipClick(77);
    const std::string tip = m_peer.Receive();
    EXPECT_EQ(CommandOf(tip), 6) << "no heartbeat is due before 20 s";
    EXPECT_EQ(Le32(tip, 34), 77u);
    // Reaching exactly kHeartbeatMs since the last timed datagram makes the beat due.
    m_clock.AdvanceMs(1);
    const std::string beat = m_peer.Receive();
    ASSERT_EQ(beat.size(), 36u);
    EXPECT_EQ(CommandOf(beat), 4);
    EXPECT_EQ(Le32(beat, 26), 4711u);
    // After the number, a heartbeat carries the client version at 30, the partner at 32 and the
    // window flag at 34.
    EXPECT_EQ(Le16(beat, 30), CStatPacket::kClientVersion);
    EXPECT_EQ(Le16(beat, 32), 7);
    EXPECT_EQ(Le16(beat, 34), 1) << "the main window is shown";
    client->Stop();
}

TEST_F(StatClientFixture, KnownInstallationSaysHelloUntilAcknowledged) {
    // A stored UserID makes the client greet with hello (command 2, 34 bytes) instead of
    // registering.
    m_config.Set("UserID", "42", false);
    auto client = MakeClient();
    ASSERT_TRUE(client->Start());
    for (int round = 0; round < 2; ++round) {
        const std::string hello = m_peer.Receive();
        ASSERT_EQ(hello.size(), 34u) << round;
        EXPECT_EQ(CommandOf(hello), 2);
        EXPECT_EQ(Le32(hello, 26), 42u);
        m_clock.AdvanceMs(CStatClient::kHeartbeatMs);
    }
    // The third hello was due with the last advance; the acknowledgement turns the next into a beat.
    EXPECT_EQ(CommandOf(m_peer.Receive()), 2);
    // An acknowledgement carries no number the client keeps; 0 is passed, and the stored 42 must
    // stay.
    m_peer.Reply(Answer(2, 0));
    ASSERT_TRUE(WaitUntil([&] { return client->Acknowledged(); }));
    m_clock.AdvanceMs(CStatClient::kHeartbeatMs);
    const std::string beat = m_peer.Receive();
    EXPECT_EQ(CommandOf(beat), 4);
    EXPECT_EQ(Le16(beat, 34), 0) << "the main window is hidden";
    EXPECT_EQ(m_config.UserID(), 42u);
}

TEST_F(StatClientFixture, BadAnswersAndStrangersChangeNothing) {
    auto client = MakeClient();
    ASSERT_TRUE(client->Start());
    ASSERT_EQ(CommandOf(m_peer.Receive()), 1);
    std::string wrongCheck = Answer(1, 4711);
    // Byte 3 lies inside the check value, so this answer fails the check.
    wrongCheck[3] ^= 1;
    m_peer.Reply(wrongCheck);
    // Nineteen bytes is shorter than the 22-byte header.
    m_peer.Reply(Answer(1, 4711).substr(0, 19));
    CUdpPeer stranger;
    // The same good bytes, but sent from a socket the client never talked to.
    m_peer.Reply(Answer(1, 4711), stranger.Fd());
    // A good acknowledgement after them: once it is seen, they were seen too.
    m_peer.Reply(Answer(2, 0));
    ASSERT_TRUE(WaitUntil([&] { return client->Acknowledged(); }));
    // None of the three rejected answers assigned 4711, so neither the client nor the
    // configuration has a number.
    EXPECT_EQ(client->Installation(), 0u);
    EXPECT_EQ(m_config.UserID(), 0u);
    // Still without a number, the client registers again.
    m_clock.AdvanceMs(CStatClient::kHeartbeatMs);
    EXPECT_EQ(CommandOf(m_peer.Receive()), 1);
}

TEST_F(StatClientFixture, StopEndsAtOnceWhateverTheServerDoes) {
    // A name that has to be looked up, and a server that never answers.
    for (const char* host : {"127.0.0.1", "stat.ldsoft.example"}) {
        CStatClientOptions options;
        options.host = host;
        options.port = m_peer.Port();
        options.config = &m_config;
        CStatClient client(options);
        ASSERT_TRUE(client.Start());
        client.QueueEvent(2, 1);
        const auto start = std::chrono::steady_clock::now();
        // Stop is timed right after a queued event, while the client may still be waiting on the
        // server or on the name lookup; it must return within 500 ms for both hosts.
        client.Stop();
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 500) << host;
    }
}

// The whole statistics against ldplatform: registration, the number saved, and usage events in
// the order they were reported, with the kind of a started game and without the events that
// have no datagram.
class StatPlatform : public LdplatformTest {
protected:
    void SetUp() override { Start(); }

    // Reads the platform's statistics record file. A missing, half-written or non-JSON file yields
    // a null value, whose member lookups give empty values, so the waits on it simply poll again.
    Json::Value Records() {
        Json::Value root;
        std::istringstream in(ldtest::ReadFile(StateDir() + "stats-records.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        if (!Json::parseFromStream(builder, in, &root, &errors)) return Json::Value();
        return root;
    }
};

TEST_F(StatPlatform, EventsReachThePlatformInOrder) {
    CConfig config(ClientDir());
    std::mutex urlsLock;
    std::vector<std::string> urls;
    CStatServiceEnv env;
    env.config = &config;
    const int statPort = StatPort();
    // Only the host and port keys are answered; any other key gets an empty string.
    env.service = [statPort](const std::string& key) -> std::string {
        if (key == CStatService::kHostKey) return "127.0.0.1";
        if (key == CStatService::kPortKey) return std::to_string(statPort);
        return {};
    };
    env.dataOrigin = "http://127.0.0.1:" + std::to_string(m_ports["data"]);
    // Record types by game id: 5 gives 3, 6 gives 4, and any other id gives 0.
    env.gameRecordType = [](int gid) { return gid == 5 ? 3 : gid == 6 ? 4 : 0; };
    env.authCode = [] { return std::string("a+b/c"); };
    env.unionId = 0x10007; // only the low 16 bits are the partner number
    env.machineId.fill(0x5A);
    // Stands in for the HTTP requests. It records each URL under the lock, since it may run on a
    // thread other than the test's, and reports success without any network.
    env.fetch = [&](const std::string& url, std::string*, const std::atomic<bool>&) {
        std::lock_guard guard(urlsLock);
        urls.push_back(url);
        return true;
    };
    CStatService service(env);
    ASSERT_TRUE(service.Start());
    ASSERT_TRUE(WaitUntil([&] { return config.UserID() != 0; })) << "the platform assigns a number";
    const std::string uid = std::to_string(config.UserID());

    const struct {
        int event, id;
    } reported[] = {{kUsageGameStarted, 5},
                    {kUsageInstallError, 9},
                    {kUsageGameRecorded, 7},
                    {kUsageGameStarted, 6},
                    {kUsageDownloadCreated, 8},
                    {kUsageGameRemoved, 7},
                    {kUsageToolStarted, 3},
                    {kUsageGameStarted, 11},
                    {kUsageDownloadDone, 8},
                    {kUsageToolRecorded, 3},
                    {6, 1}};
    for (const auto& r : reported)
        ReportUsageEvent(r.event, r.id);
    // Two of the eleven reports, kUsageInstallError and the bare 6, produce no record, which
    // leaves nine. The three started games, whose record types are 3, 4 and 0, arrive as 12, 13
    // and 11.
    const std::vector<std::pair<int, int>> expected = {{12, 5}, {2, 7},   {13, 6}, {0, 8}, {3, 7},
                                                       {8, 3},  {11, 11}, {1, 8},  {7, 3}};
    ASSERT_TRUE(WaitUntil([&] { return Records()[uid]["events"].size() == expected.size(); }))
        << ldtest::ReadFile(StateDir() + "stats-records.json");
    const Json::Value records = Records();
    std::vector<std::pair<int, int>> got;
    for (const Json::Value& e : records[uid]["events"])
        got.emplace_back(e["event"].asInt(), e["id"].asInt());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(records[uid]["partner"].asInt(), 7);
    EXPECT_EQ(records[uid]["version"].asInt(), CStatPacket::kClientVersion);
    // A single registration: the platform assigned the number once.
    EXPECT_EQ(records[uid]["registrations"].asInt(), 1);

    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(urlsLock);
        return urls.size() == expected.size();
    }));
    std::lock_guard guard(urlsLock);
    const std::string data = env.dataOrigin;
    // The auth code is percent-encoded, with '+' as %2B and '/' as %2F, and the partner 7 is the
    // low 16 bits of unionId. Entries 2 and 6, for the second and third started games, are not
    // checked.
    EXPECT_EQ(urls[0], data + "/statistics/all/4?coopid=7&gid=5&authcode=a%2Bb%2Fc");
    EXPECT_EQ(urls[1], data + "/statistics/all/10?coopid=7&gid=7&authcode=a%2Bb%2Fc");
    EXPECT_EQ(urls[3], data + "/statistics/all/3?coopid=7&gid=8&authcode=a%2Bb%2Fc");
    EXPECT_EQ(urls[4], data + "/statistics/all/5?coopid=7&gid=7&authcode=a%2Bb%2Fc");
    EXPECT_EQ(urls[5], data + "/statistics/all/8?coopid=7&aid=3&authcode=a%2Bb%2Fc");
    // The finished download goes to a notification path carrying unionid, not to a statistics
    // path.
    EXPECT_EQ(urls[7], data + "/notification/game/download/done?unionid=7&gid=8&authcode=a%2Bb%2Fc");
    EXPECT_EQ(urls[8], data + "/statistics/all/7?coopid=7&aid=3&authcode=a%2Bb%2Fc");
    service.Stop();
    // Stopped: events go nowhere.
    ReportUsageEvent(kUsageGameRecorded, 99);
    EXPECT_EQ(urls.size(), expected.size());
}

TEST_F(StatPlatform, KnownMachineKeepsItsNumberAcrossRestarts) {
    // A second client data folder on the same machine id is the same installation to the platform.
    for (const char* folder : {"one/", "two/"}) {
        CConfig config(m_dir / folder);
        CStatClientOptions options;
        options.host = "127.0.0.1";
        options.port = StatPort();
        options.config = &config;
        options.machineId.fill(0x33);
        CStatClient client(options);
        ASSERT_TRUE(client.Start());
        ASSERT_TRUE(WaitUntil([&] { return config.UserID() != 0; })) << folder;
        // Both folders start without a number and both end with 1, so the platform did not hand
        // the second folder a new one.
        EXPECT_EQ(config.UserID(), 1u) << folder;
    }
}

} // namespace
} // namespace ld
