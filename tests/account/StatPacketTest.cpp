// The statistics datagrams byte for byte. The expected bytes were worked out apart from the
// client's code (a bit-by-bit CRC over the GUID characters and the body), so a wrong table, a
// wrong start value or a check over the wrong bytes shows here.
#include <gtest/gtest.h>

#include <string>

#include "account/StatPacket.h"

namespace ld {
namespace {

// A fixed 16-character GUID prefix, passed to the two-argument Wrap so the golden bytes are the
// same on every run.
constexpr const char* kGuid = "{0F1E2D3C-4B5A-6";

// Turns each pair of hex digits into one byte; a trailing odd digit is ignored.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Bytes 0x10 through 0x1F, which show up as the last 16 bytes of the register datagram.
std::array<uint8_t, 16> MachineId() {
    std::array<uint8_t, 16> id{};
    for (size_t i = 0; i < id.size(); ++i)
        id[i] = static_cast<uint8_t>(0x10 + i);
    return id;
}

struct GoldenCase {
    const char* name;
    std::string body;
    const char* hex;
};

TEST(StatPacket, ClientDatagramsMatchHandCheckedBytes) {
    constexpr uint16_t kPartner = 7;
    const GoldenCase cases[] = {
        {"register", CStatPacket::RegisterBody(kPartner, MachineId()),
         "03003f47c30e7b30463145324433432d344235412d36010002004a060700101112131415161718191a1b1c1d1e1f"},
        {"hello", CStatPacket::HelloBody(4711, kPartner),
         "0300f5bb92567b30463145324433432d344235412d3602000200671200004a060700"},
        {"heartbeat", CStatPacket::HeartbeatBody(4711, kPartner, true),
         "03009953a1d47b30463145324433432d344235412d3604000200671200004a0607000100"},
        {"event", CStatPacket::EventBody(4711, kPartner, 12, 0x12345678),
         "03007e499a337b30463145324433432d344235412d3605000200671200004a0607000c78563412"},
        {"tip click", CStatPacket::TipClickBody(4711, kPartner, 0xA1B2C3D4),
         "030029fe00207b30463145324433432d344235412d3606000200671200004a060700d4c3b2a1"},
    };
    for (const GoldenCase& c : cases) {
        // Each datagram is the 22-byte header, with the check value at offsets 2..5 and the GUID
        // at 6..21, followed by the body unchanged.
        const std::string datagram = CStatPacket::Wrap(kGuid, c.body);
        EXPECT_EQ(datagram, Unhex(c.hex)) << c.name;
    }
    // The sizes a new installation's first datagram and an acknowledged one's heartbeat have.
    EXPECT_EQ(CStatPacket::Wrap(kGuid, cases[0].body).size(), 46u);
    EXPECT_EQ(CStatPacket::Wrap(kGuid, cases[2].body).size(), 36u);
}

TEST(StatPacket, CheckValueStartsAtFffffffeWithoutFinalInversion) {
    EXPECT_EQ(CStatPacket::CheckValue(""), 0xFFFFFFFEu);
    EXPECT_EQ(CStatPacket::CheckValue("123456789"), 0x2370D29Au);
}

TEST(StatPacket, EveryDatagramHasAFreshBracedGuidPrefix) {
    const std::string a = CStatPacket::NewGuidPrefix(), b = CStatPacket::NewGuidPrefix();
    // Sixteen characters, with a brace at 0 and dashes at 9 and 14.
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a[0], '{');
    EXPECT_EQ(a[9], '-');
    EXPECT_EQ(a[14], '-');
    // Two prefixes drawn one after the other must differ.
    EXPECT_NE(a, b);
    // The one-argument Wrap draws its own GUID prefix, which starts right after the 6 leading
    // bytes.
    const std::string datagram = CStatPacket::Wrap(CStatPacket::HelloBody(1, 0));
    EXPECT_EQ(datagram[6], '{');
    // The check value covers the GUID characters as well as the body.
    std::string tampered = datagram;
    // Flipping a GUID character, not a body byte, must still break the check.
    tampered[7] ^= 1;
    EXPECT_EQ(CStatAnswer::Read(tampered).kind, CStatAnswer::EKind::kIgnored);
}

// The server's answers, built by hand: command, 2, the "accepted" byte, the number.
std::string Answer(uint16_t command, uint8_t accepted, uint32_t installation, size_t keep = 9) {
    // keep cuts the body before wrapping: 9 keeps all of it, 8 leaves the number one byte short, 5
    // drops the number, and 4 also drops the accepted byte. Wrap computes the check value over
    // what remains, so a cut answer still passes the check and fails only on its length.
    std::string body;
    body.push_back(static_cast<char>(command & 0xFF));
    body.push_back(static_cast<char>(command >> 8));
    body += std::string("\x02\x00", 2);
    body.push_back(static_cast<char>(accepted));
    for (int shift = 0; shift < 32; shift += 8)
        body.push_back(static_cast<char>(installation >> shift));
    return CStatPacket::Wrap(kGuid, body.substr(0, keep));
}

TEST(StatPacket, AnswersAreAcceptedOnlyWhenWholeAndTrue) {
    using K = CStatAnswer::EKind;
    std::string wrongCheck = Answer(1, 1, 4711);
    // Byte 2 is the first byte of the check value.
    wrongCheck[2] ^= 0x40;
    std::string wrongMagic = Answer(1, 1, 4711);
    // Only byte 0 changes. The check value covers bytes 6 onward, so it stays right and the answer
    // must fail on byte 0 alone.
    wrongMagic[0] = 4;
    const std::string registered = Answer(1, 1, 4711);
    const struct {
        const char* name;
        std::string datagram;
        K kind;
        // The expected number. Any answer that is not an assignment must report 0, even an
        // acknowledgement that carries 99.
        uint32_t installation;
    } cases[] = {
        {"installation assigned", registered, K::kRegistered, 4711},
        {"acknowledged", Answer(2, 1, 0, 5), K::kAcknowledged, 0},
        {"acknowledged with more bytes", Answer(2, 1, 99), K::kAcknowledged, 0},
        {"wrong check value", wrongCheck, K::kIgnored, 0},
        {"another value at offset 0", wrongMagic, K::kIgnored, 0},
        {"19 bytes", registered.substr(0, 19), K::kIgnored, 0},
        {"assignment cut short", Answer(1, 1, 4711, 8), K::kIgnored, 0},
        {"assignment not accepted", Answer(1, 0, 4711), K::kIgnored, 0},
        {"acknowledgement not accepted", Answer(2, 2, 0, 5), K::kIgnored, 0},
        {"acknowledgement cut short", Answer(2, 1, 0, 4), K::kIgnored, 0},
        {"unknown command", Answer(3, 1, 4711), K::kIgnored, 0},
        {"client's own heartbeat", CStatPacket::Wrap(kGuid, CStatPacket::HeartbeatBody(4711, 0, true)), K::kIgnored, 0},
        {"header only", CStatPacket::Wrap(kGuid, ""), K::kIgnored, 0},
    };
    for (const auto& c : cases) {
        const CStatAnswer answer = CStatAnswer::Read(c.datagram);
        EXPECT_EQ(answer.kind, c.kind) << c.name;
        EXPECT_EQ(answer.installation, c.installation) << c.name;
    }
}

// A 20-byte datagram with a correct check value passes every header test and carries no body.
TEST(StatPacket, TwentyByteDatagramWithGoodCheckIsIgnored) {
    // A header-only datagram is 22 bytes. Keeping 20 drops the last two GUID characters, so the
    // check value is recomputed over bytes 6 to 19, and only the length is wrong.
    std::string datagram = CStatPacket::Wrap(kGuid, "").substr(0, 20);
    const uint32_t check = CStatPacket::CheckValue(datagram.substr(6));
    // Stores the recomputed check value little-endian in bytes 2..5.
    for (size_t i = 0; i < 4; ++i)
        datagram[2 + i] = static_cast<char>(check >> (8 * i));
    EXPECT_EQ(CStatAnswer::Read(datagram).kind, CStatAnswer::EKind::kIgnored);
}

} // namespace
} // namespace ld
