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

// Protocol version written into every register and numbered body; the log checks below expect it
// back as version=1610.
constexpr uint16_t kVersion = 1610;

// Writes the low byte first, so 0x0102 becomes the bytes 02 01.
void Le16(std::string* out, uint16_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>(value >> 8));
}

// Each push_back keeps only the low eight bits of the shifted value, so 0x04030201 goes out as 01
// 02 03 04.
void Le32(std::string* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<char>(value >> shift));
}

// Walks the four bytes from the highest offset down, shifting earlier results left, so the bytes
// 01 02 03 04 read back as 0x04030201; the caller must make sure at + 4 does not run past the end.
uint32_t ReadLe32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Bit by bit, so that a wrong table in the server cannot hide behind the same table here.
uint32_t CheckValue(const std::string& bytes) {
    // Starts from 0xFFFFFFFE and returns without a final inversion, so the result differs from a
    // plain CRC-32 of the same bytes; the server must compute it the same way for its datagrams to
    // pass.
    uint32_t value = 0xFFFFFFFEu;
    for (char c : bytes) {
        value ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
    }
    return value;
}

// The layout is a 2-byte value 3, a 4-byte check value over GUID plus body, then the 16-byte GUID
// and the body. That makes a 22-byte header, so a 24-byte registration body gives 46 bytes; the
// GUID is not padded or checked for length.
std::string Datagram(const std::string& body, const std::string& guid = "{0F1E2D3C-4B5A-6") {
    std::string tail = guid + body;
    std::string datagram;
    Le16(&datagram, 3);
    Le32(&datagram, CheckValue(tail));
    return datagram + tail;
}

// The start of every body but registration: command, 2, installation, version, partner.
std::string Body(uint16_t command, uint32_t installation, uint16_t partner = 0) {
    // Fields are command, the constant 2, the 4-byte installation, version and partner: 12 bytes
    // before any command-specific fields.
    std::string body;
    Le16(&body, command);
    Le16(&body, 2);
    Le32(&body, installation);
    Le16(&body, kVersion);
    Le16(&body, partner);
    return body;
}

// Registration has no installation field yet, so the 16 machine bytes follow the partner directly;
// 2+2+2+2+16 = 24 bytes.
std::string RegisterBody(uint8_t machine, uint16_t partner = 0) {
    std::string body;
    Le16(&body, 1);
    Le16(&body, 2);
    Le16(&body, kVersion);
    Le16(&body, partner);
    // The machine identity is 16 consecutive byte values from `machine`, so 0x10 yields 10 11 ...
    // 1f and distinct starting values give distinct machines.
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
        // Polling first keeps a lost or missing answer from blocking the test forever.
        pollfd p{m_socket, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        ssize_t got = recvfrom(m_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        // Checking the source port shows the answer came from the socket the request was sent to.
        EXPECT_EQ(from.sin_port, m_server.sin_port) << "answered from the server's port";
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

    // The body of the next answer after checking its header as the client does.
    std::string ReceiveBody() {
        std::string datagram = Receive();
        EXPECT_GE(datagram.size(), 22u) << "no answer";
        if (datagram.size() < 22) return {};
        // Every answer has to carry the same 2-byte value 3 at offset 0 that the requests carry.
        EXPECT_EQ(datagram.substr(0, 2), std::string("\x03\x00", 2));
        // The check value covers everything after the 6-byte prefix, GUID included, just as
        // Datagram computes it.
        EXPECT_EQ(ReadLe32(datagram, 2), CheckValue(datagram.substr(6))) << "check value over GUID and body";
        EXPECT_EQ(datagram[6], '{') << "a braced GUID";
        // Skips the 22-byte header, so offsets in the returned body start at the command.
        return datagram.substr(22);
    }

    // Registers machine `machine` and returns the installation number of the answer.
    uint32_t Register(uint8_t machine) {
        Send(Datagram(RegisterBody(machine)));
        std::string body = ReceiveBody();
        // A registration answer needs 9 bytes: the command at 0, a status byte at 4, and the
        // installation number as a little-endian 32-bit value at 5.
        EXPECT_GE(body.size(), 9u);
        if (body.size() < 9) return 0;
        EXPECT_EQ(body.substr(0, 2), std::string("\x01\x00", 2)) << "command 1";
        EXPECT_EQ(body[4], 1) << "accepted";
        return ReadLe32(body, 5);
    }

    // Sends a hello and expects the acknowledgement, which also shows that every datagram sent
    // before it has been handled and logged.
    void ExpectAcknowledged(uint32_t installation) {
        // UDP gives no ordering guarantee in general, but on loopback the server answers this
        // hello only after reading everything queued before it, so the tests use it as a barrier
        // before reading logs or records.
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
        // The port check runs only after Start, and m_servingLine is printed so a failure shows
        // what the platform reported.
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_GT(StatPort(), 0) << m_servingLine;
    }
    std::string Log() const { return ldtest::ReadFile(StateDir() + "stats.log"); }
};

TEST_F(StatServerTest, RegistrationAssignsOneNumberPerMachineThatHelloAcknowledges) {
    CUdpClient client(StatPort());
    // 22 header bytes plus a 24-byte registration body.
    ASSERT_EQ(Datagram(RegisterBody(0x10)).size(), 46u) << "the registration datagram of a new installation";
    const uint32_t first = client.Register(0x10);
    EXPECT_NE(first, 0u);
    // Registering the same machine bytes again must return the stored number, not allocate a new
    // one.
    EXPECT_EQ(client.Register(0x10), first) << "the same machine keeps its number";
    const uint32_t second = client.Register(0x50);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(first));

    // A hello without a number is not acknowledged: such a client has to register.
    client.Send(Hello(0));
    // The next answer read must be this hello's acknowledgement, so any answer to the unnumbered
    // hello would land here first and fail the check.
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(second));

    // The numbers outlive the platform.
    StopPlatform();
    // Start runs again against the same state directory, so the mapping from machine 0x50 must
    // survive the restart.
    ASSERT_NO_FATAL_FAILURE(Start());
    CUdpClient again(StatPort());
    EXPECT_EQ(again.Register(0x50), second);
    const uint32_t third = again.Register(0x90);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);

    const std::string log = Log();
    // RegisterBody(0x10) sends the bytes 10 through 1f, which the log prints as 32 lowercase hex
    // digits.
    EXPECT_NE(log.find(" register version=1610 partner=0 machine=101112131415161718191a1b1c1d1e1f -> installation=" +
                       std::to_string(first)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" hello installation=0 version=1610 partner=0 -> not acknowledged"), std::string::npos) << log;
}

TEST_F(StatServerTest, HeartbeatsEventsAndTipClicksAreLoggedDecodedOneLineEach) {
    CUdpClient client(StatPort());
    const uint32_t installation = client.Register(0x20);
    // Heartbeat body: the common 12 bytes with partner 7, then a 2-byte visibility flag.
    std::string heartbeat = Body(4, installation, 7);
    Le16(&heartbeat, 1);
    std::string event = Body(5, installation, 7);
    event.push_back(13); // a web game was started
    Le32(&event, 3001);
    std::string tip = Body(6, installation, 7);
    Le32(&tip, 42);
    // 22 header bytes plus the 14-byte heartbeat body.
    ASSERT_EQ(Datagram(heartbeat).size(), 36u);
    for (const std::string& body : {heartbeat, event, tip})
        client.Send(Datagram(body));
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(installation));

    // The three numbered datagrams share this prefix; the hello uses partner 0 from Body's
    // default.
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
    // The registration line comes first, so the expected lines are compared against entries 1 to
    // 4, each also carrying the sender's loopback address.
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
    // Flipping one bit in the low byte of the stored check value makes it disagree with the GUID
    // and body.
    wrongCheck[2] ^= 0x01;
    std::string wrongMagic = Datagram(RegisterBody(0x40));
    wrongMagic[0] = 4;
    // Exactly 22 bytes: a valid header and check value but no command.
    std::string guidOnly = Datagram("");
    // Keeps 20 of the 24 registration bytes, cutting into the machine identity.
    std::string shortRegister = Datagram(RegisterBody(0x40).substr(0, 20));
    // An event needs a code byte and a 4-byte id after the common fields; this body stops before
    // them.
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
        // The trace labels any failed send with the case name.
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
    // Entry 0 is the registration, so case i sits at entry i + 1.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& line = all[i + 1];
        EXPECT_NE(line.find(" dropped: "), std::string::npos) << cases[i].first << ": " << line;
    }
    // Entry 4 is the fourth case, the wrong check value; entry 9 is the ninth, command 9.
    EXPECT_NE(all[4].find("wrong check value"), std::string::npos) << all[4];
    EXPECT_NE(all[9].find("unknown command 9"), std::string::npos) << all[9];
    // The heartbeat follows the last case and was still accepted, since only its GUID bytes were
    // odd.
    EXPECT_NE(all[std::size(cases) + 1].find(" visible=0 guid=???{bad??guid..."), std::string::npos);
}

// Parse errors are collected but never checked, so unreadable text leaves a value whose lookups
// come back null.
Json::Value ReadJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(builder, in, &root, &errors);
    return root;
}

std::vector<std::pair<int, int>> EventsOf(const Json::Value& record) {
    std::vector<std::pair<int, int>> events;
    // A missing "events" member is null and iterates as empty, giving an empty list.
    for (const Json::Value& e : record["events"])
        events.emplace_back(e["event"].asInt(), e["id"].asInt());
    return events;
}

TEST_F(StatServerTest, RecordsKeepEachInstallationsDatagramsInOrder) {
    CUdpClient client(StatPort());
    const uint32_t a = client.Register(0x61), b = client.Register(0x62);
    const auto event = [](uint32_t installation, uint8_t code, uint32_t id) {
        std::string body = Body(5, installation, 7);
        body.push_back(static_cast<char>(code));
        Le32(&body, id);
        return Datagram(body);
    };
    const auto heartbeat = [](uint32_t installation, uint16_t visible) {
        std::string body = Body(4, installation, 7);
        Le16(&body, visible);
        return Datagram(body);
    };
    std::string tip = Body(6, a, 7);
    Le32(&tip, 42);
    // The event (3, 99) is corrupted in the check value's second byte, so it must be dropped and
    // be absent from a's events.
    std::string wrongCheck = event(a, 3, 99);
    wrongCheck[3] ^= 1;
    for (const std::string& datagram : {heartbeat(a, 1), event(a, 11, 5), event(b, 3, 9), wrongCheck, event(a, 2, 7),
                                        Datagram(tip), heartbeat(a, 0), event(a, 12, 5)})
        client.Send(datagram);
    ASSERT_NO_FATAL_FAILURE(client.ExpectAcknowledged(a));

    // Only a's accepted events, in send order; b's (3, 9) and the dropped (3, 99) are excluded.
    const std::vector<std::pair<int, int>> aEvents = {{11, 5}, {2, 7}, {12, 5}};
    Json::Value records = ReadJson(ldtest::ReadFile(StateDir() + "stats-records.json"));
    const Json::Value& first = records[std::to_string(a)];
    EXPECT_EQ(first["registrations"].asInt(), 1);
    EXPECT_EQ(first["hellos"].asInt(), 1);
    EXPECT_EQ(first["heartbeats"].asInt(), 2);
    // Heartbeats were sent with 1 then 0, so the stored value follows the later one.
    EXPECT_EQ(first["visible"].asInt(), 0) << "the last heartbeat's";
    EXPECT_EQ(first["partner"].asInt(), 0) << "the hello's, the last datagram";
    EXPECT_EQ(EventsOf(first), aEvents);
    ASSERT_EQ(first["tips"].size(), 1u);
    EXPECT_EQ(first["tips"][0].asInt(), 42);
    EXPECT_EQ(EventsOf(records[std::to_string(b)]), (std::vector<std::pair<int, int>>{{3, 9}}));

    // A restarted platform goes on with the records it had.
    StopPlatform();
    ASSERT_NO_FATAL_FAILURE(Start());
    CUdpClient again(StatPort());
    again.Send(event(a, 8, 3));
    ASSERT_NO_FATAL_FAILURE(again.ExpectAcknowledged(a));
    records = ReadJson(ldtest::ReadFile(StateDir() + "stats-records.json"));
    std::vector<std::pair<int, int>> more = aEvents;
    more.emplace_back(8, 3);
    EXPECT_EQ(EventsOf(records[std::to_string(a)]), more);
    // One hello before the restart and one after it.
    EXPECT_EQ(records[std::to_string(a)]["hellos"].asInt(), 2);
}

// The user service's side of the statistics: experience earned by online-time and play-time
// reports, and the level answer the level bar reads. The demo accounts start at levels 2, 12 and
// 6 (experience 177, 4140 and 1069 on the 25 x n x (n + 1) table).
TEST_F(StatServerTest, ReportsEarnExperienceAndTheLevelAnswerFollows) {
    httplib::Client user("127.0.0.1", m_ports["user"]);
    const auto signIn = [&](const std::string& name, const std::string& password) {
        auto reply = user.Post("/uapi/login", httplib::Params{{"username", name}, {"password", password}});
        if (!reply) return std::string();
        const std::string cookie = reply->get_header_value("Set-Cookie");
        // Takes the cookie value between the first '=' and the first ';'. With no ';', find gives
        // npos and substr keeps the rest.
        const size_t start = cookie.find('=') + 1;
        return cookie.substr(start, cookie.find(';') - start);
    };
    const std::string demo = signIn("demo", "demo"), veteran = signIn("风之旅人", "lvren2013"),
                      middle = signIn("chenxi", "chenxi88");
    ASSERT_FALSE(demo.empty());
    const auto get = [&](const std::string& path) {
        auto reply = user.Get(path.c_str());
        // A failed request or a status other than 200 gives a null value, so every field reads as
        // an empty string.
        return reply && reply->status == 200 ? ReadJson(reply->body) : Json::Value();
    };
    const auto level = [&](const std::string& code) {
        const Json::Value answer = get("/api/ldclient/getUserRankPer?authcode=" + code);
        // Joins level, percent, experience and rank with single spaces, so an unknown code yields
        // three spaces.
        return answer["lv"].asString() + " " + answer["per"].asString() + " " + answer["empiric"].asString() + " " +
               answer["order"].asString();
    };
    // Percent is progress within the level, truncated: demo's 177 lies between 150 (25×2×3) and
    // 300 (25×3×4), and 27 of 150 is 18%. Likewise (4140−3900)/650 gives 36 and (1069−1050)/350
    // gives 5. Rank orders the three accounts by experience.
    EXPECT_EQ(level(demo), "2 18 177 3");
    EXPECT_EQ(level(veteran), "12 36 4140 1");
    EXPECT_EQ(level(middle), "6 5 1069 2");
    EXPECT_EQ(level("nobody"), "   ") << "an unknown code has no level";

    const struct {
        const char* type;
        int result;
        int experience;
    } reports[] = {{"soft", 1, 182}, {"game", 1, 202}, {"other", 0, 0}};
    for (const auto& r : reports) {
        const Json::Value answer = get("/api/ldclient/addUserEmp?type=" + std::string(r.type) + "&authcode=" + demo);
        EXPECT_EQ(answer["result"].asInt(), r.result) << r.type;
        EXPECT_EQ(answer["empiric"].asInt(), r.experience) << r.type;
    }
    EXPECT_EQ(get("/api/ldclient/addUserEmp?type=soft&authcode=nobody")["result"].asInt(), 0);
    // 202 is 52 of the 150 points from 150 to 300, which truncates to 34%, and demo is still
    // ranked third.
    EXPECT_EQ(level(demo), "2 34 202 3");
    // Only the two accepted reports are logged; the unknown type and the unknown code leave no
    // line.
    EXPECT_EQ(ldtest::ReadFile(StateDir() + "user-activity.log"),
              "uid=1001 type=soft experience=182\nuid=1001 type=game experience=202\n");
}

} // namespace
} // namespace ld
