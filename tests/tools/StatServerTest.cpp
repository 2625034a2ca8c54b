// The statistics server of ldplatform, spoken to over UDP as the client speaks to it. The
// datagrams are built here from the wire layout, independently of the server's own codec.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "PlatformFixture.h"

namespace ld {
namespace {

constexpr uint16_t kVersion = 1610;

void Le16(std::string* out, uint16_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>(value >> 8));
}

void Le32(std::string* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<char>(value >> shift));
}

uint32_t ReadLe32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Bit by bit, so that a wrong table in the server cannot hide behind the same table here.
uint32_t CheckValue(const std::string& bytes) {
    uint32_t value = 0xFFFFFFFEu;
    for (char c : bytes) {
        value ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
    }
    return value;
}

std::string Datagram(const std::string& body, const std::string& guid = "{0F1E2D3C-4B5A-6") {
    std::string tail = guid + body;
    std::string datagram;
    Le16(&datagram, 3);
    Le32(&datagram, CheckValue(tail));
    return datagram + tail;
}

// The start of every body but registration: command, 2, installation, version, partner.
std::string Body(uint16_t command, uint32_t installation, uint16_t partner = 0) {
    std::string body;
    Le16(&body, command);
    Le16(&body, 2);
    Le32(&body, installation);
    Le16(&body, kVersion);
    Le16(&body, partner);
    return body;
}

std::string RegisterBody(uint8_t machine, uint16_t partner = 0) {
    std::string body;
    Le16(&body, 1);
    Le16(&body, 2);
    Le16(&body, kVersion);
    Le16(&body, partner);
    for (uint8_t i = 0; i < 16; ++i)
        body.push_back(static_cast<char>(machine + i));
    return body;
}

std::string Hello(uint32_t installation) {
    return Datagram(Body(2, installation));
}

// A UDP socket on loopback, as the client's statistics channel.
class CUdpClient {
public:
    explicit CUdpClient(int port) : m_socket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        m_server.sin_family = AF_INET;
        m_server.sin_port = htons(static_cast<uint16_t>(port));
        m_server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~CUdpClient() { close(m_socket); }

    void Send(const std::string& datagram) {
        ASSERT_EQ(sendto(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&m_server),
                         sizeof(m_server)),
                  static_cast<ssize_t>(datagram.size()));
    }

    // The next datagram from the server, or empty text when none comes within `ms`.
    std::string Receive(int ms = 5000) {
        pollfd p{m_socket, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        ssize_t got = recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        EXPECT_EQ(from.sin_port, m_server.sin_port) << "answered from the server's port";
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

    // The body of the next answer after checking its header as the client does.
    std::string ReceiveBody() {
        std::string datagram = Receive();
        EXPECT_GE(datagram.size(), 22u) << "no answer";
        if (datagram.size() < 22) return {};
        EXPECT_EQ(datagram.substr(0, 2), std::string("\x03\x00", 2));
        EXPECT_EQ(ReadLe32(datagram, 2), CheckValue(datagram.substr(6))) << "check value over GUID and body";
        EXPECT_EQ(datagram[6], '{') << "a braced GUID";
        return datagram.substr(22);
    }

    // Registers machine `machine` and returns the installation number of the answer.
    uint32_t Register(uint8_t machine) {
        Send(Datagram(RegisterBody(machine)));
        std::string body = ReceiveBody();
        EXPECT_GE(body.size(), 9u);
        if (body.size() < 9) return 0;
        EXPECT_EQ(body.substr(0, 2), std::string("\x01\x00", 2)) << "command 1";
        EXPECT_EQ(body[4], 1) << "accepted";
        return ReadLe32(body, 5);
    }

    // Sends a hello and expects the acknowledgement, which also shows that every datagram sent
    // before it has been handled and logged.
    void ExpectAcknowledged(uint32_t installation) {
        Send(Hello(installation));
        std::string body = ReceiveBody();
        ASSERT_GE(body.size(), 5u);
        EXPECT_EQ(body.substr(0, 2), std::string("\x02\x00", 2)) << "command 2";
        EXPECT_EQ(body[4], 1) << "acknowledged";
    }

private:
    int m_socket;
    sockaddr_in m_server{};
};

class StatServerTest : public LdplatformTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_GT(StatPort(), 0) << m_servingLine;
    }
    std::string Log() const { return ldtest::ReadFile(StateDir() + "stats.log"); }
};

TEST_F(StatServerTest, RegistrationAssignsOneNumberPerMachineThatHelloAcknowledges) {
    CUdpClient client(StatPort());
    ASSERT_EQ(Datagram(RegisterBody(0x10)).size(), 46u) << "the registration datagram of a new installation";
    const uint32_t first = client.Register(0x10);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(client.Register(0x10), first) << "the same machine keeps its number";
    const uint32_t second = client.Register(0x50);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(first));

    // A hello without a number is not acknowledged: such a client has to register.
    client.Send(Hello(0));
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(second));

    // The numbers outlive the platform.
    StopPlatform();
    ASSERT_NO_FATAL_FAILURE(Start());
    CUdpClient again(StatPort());
    EXPECT_EQ(again.Register(0x50), second);
    const uint32_t third = again.Register(0x90);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);

    const std::string log = Log();
    EXPECT_NE(log.find(" register version=1610 partner=0 machine=101112131415161718191a1b1c1d1e1f -> installation=" +
                       std::to_string(first)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" hello installation=0 version=1610 partner=0 -> not acknowledged"), std::string::npos) << log;
}

TEST_F(StatServerTest, HeartbeatsEventsAndTipClicksAreLoggedDecodedOneLineEach) {
    CUdpClient client(StatPort());
    const uint32_t installation = client.Register(0x20);
    std::string heartbeat = Body(4, installation, 7);
    Le16(&heartbeat, 1);
    std::string event = Body(5, installation, 7);
    event.push_back(13); // a web game was started
    Le32(&event, 3001);
    std::string tip = Body(6, installation, 7);
    Le32(&tip, 42);
    ASSERT_EQ(Datagram(heartbeat).size(), 36u);
    for (const std::string& body : {heartbeat, event, tip})
        client.Send(Datagram(body));
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(installation));

    const std::string prefix = " installation=" + std::to_string(installation) + " version=1610 partner=7";
    const std::string expected[] = {
        "heartbeat" + prefix + " visible=1 guid={0F1E2D3C-4B5A-6",
        "event" + prefix + " event=13 (game started (web game)) id=3001 guid={0F1E2D3C-4B5A-6",
        "tipclick" + prefix + " tip=42 guid={0F1E2D3C-4B5A-6",
        "hello installation=" + std::to_string(installation) + " version=1610 partner=0 -> acknowledged",
    };
    std::istringstream lines(Log());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_EQ(all.size(), 5u) << Log();
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_NE(all[i + 1].find("127.0.0.1:"), std::string::npos) << all[i + 1];
        EXPECT_NE(all[i + 1].find(expected[i]), std::string::npos) << all[i + 1];
    }
}

TEST_F(StatServerTest, MalformedDatagramsAreDroppedAndLoggedWithoutAnAnswer) {
    CUdpClient client(StatPort());
    const uint32_t installation = client.Register(0x30);
    std::string wrongCheck = Datagram(RegisterBody(0x40));
    wrongCheck[2] ^= 0x01;
    std::string wrongMagic = Datagram(RegisterBody(0x40));
    wrongMagic[0] = 4;
    std::string guidOnly = Datagram("");
    std::string shortRegister = Datagram(RegisterBody(0x40).substr(0, 20));
    std::string shortEvent = Datagram(Body(5, installation));
    std::string unknown = Datagram(Body(9, installation));
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"ten bytes", std::string(10, '\x03')},
        {"nineteen bytes", Datagram("").substr(0, 19)},
        {"wrong check value", wrongCheck},
        {"wrong value at offset 0", wrongMagic},
        {"header without a body", guidOnly},
        {"registration cut short", shortRegister},
        {"event without its fields", shortEvent},
        {"unknown command", unknown},
        {"larger than any datagram", Datagram(Body(4, installation) + std::string(9000, 'x'))},
    };
    for (const auto& [name, datagram] : cases) {
        SCOPED_TRACE(name);
        client.Send(datagram);
    }
    // The sender chooses the GUID bytes; a line break among them must not split the log line.
    std::string heartbeat = Body(4, installation);
    Le16(&heartbeat, 0);
    client.Send(Datagram(heartbeat, std::string("\n\x01\xff{bad\r\nguid...", 16)));
    // The first answer after them is the hello's: none of them was answered, and the server runs.
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(installation));

    std::istringstream lines(Log());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    // The registration, one line per case, the heartbeat, the hello.
    ASSERT_EQ(all.size(), std::size(cases) + 3) << Log();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& line = all[i + 1];
        EXPECT_NE(line.find(" dropped: "), std::string::npos) << cases[i].first << ": " << line;
    }
    EXPECT_NE(all[4].find("wrong check value"), std::string::npos) << all[4];
    EXPECT_NE(all[9].find("unknown command 9"), std::string::npos) << all[9];
    EXPECT_NE(all[std::size(cases) + 1].find(" visible=0 guid=???{bad??guid..."), std::string::npos);
}

} // namespace
} // namespace ld
