/*
 * Builds and reads the usage-statistics datagrams in both directions: Encode frames a body behind
 * the magic value, a check value and a GUID prefix, and Decode checks that frame and hands back
 * the body. The Body functions write each client command's fields after a shared prefix, and Parse
 * reads them back, using BodySize to reject unknown commands and short bodies before any field is
 * read. Every integer goes through the little-endian Put and Get helpers, so both sides agree on
 * byte order.
 */
#include "account/StatDatagram.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace ld {
namespace {

// A 256-entry lookup table for the reflected polynomial, built once on first use by the
// function-local static in CheckValue, so later checks cost one table lookup per byte.
struct CheckTable {
    uint32_t entries[256];
    CheckTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            entries[i] = value;
        }
    }
};

// The fixed part every client body starts with after its command: 16-bit 2, then for all but
// registration the 32-bit installation number, then version and partner.
std::string Prefix(EStatCommand command, uint32_t installation, uint16_t version, uint16_t partner) {
    std::string body;
    PutLe16(&body, static_cast<uint16_t>(command));
    PutLe16(&body, CStatDatagram::kBodyVersion);
    PutLe32(&body, installation);
    PutLe16(&body, version);
    PutLe16(&body, partner);
    return body;
}

// The smallest body for each command, counting its 4-byte command-and-version start. For example,
// a register body is 4 plus version 2, partner 2 and machine id 16, which makes 24. Zero marks an
// unknown command, and Parse rejects those.
size_t BodySize(uint16_t command) {
    switch (static_cast<EStatCommand>(command)) {
    case EStatCommand::kRegister:
        return 24;
    case EStatCommand::kHello:
        return 12;
    case EStatCommand::kHeartbeat:
        return 14;
    case EStatCommand::kEvent:
        return 17;
    case EStatCommand::kTipClick:
        return 16;
    }
    return 0;
}

} // namespace

// Low byte first: 0x1234 becomes the bytes 0x34 then 0x12.
void PutLe16(std::string* out, uint16_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>(value >> 8));
}

void PutLe32(std::string* out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// No bounds check: the caller must make sure bytes `at` and `at + 1` exist.
uint16_t GetLe16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Walks from the highest byte down, shifting each earlier value up, so the byte at `at` ends in
// the low 8 bits. The caller must make sure the four bytes exist.
uint32_t GetLe32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

uint32_t CStatDatagram::CheckValue(std::string_view bytes) {
    static const CheckTable table;
    uint32_t value = 0xFFFFFFFEu;
    for (char c : bytes)
        value = (value >> 8) ^ table.entries[(value ^ static_cast<uint8_t>(c)) & 0xFF];
    return value;
}

std::string CStatDatagram::NewGuidPrefix() {
    // Each thread seeds its own generator, so callers on different threads never share generator
    // state.
    thread_local std::mt19937 random{std::random_device{}()};
    // "{" + 8 digits + "-" + 4 digits + "-" + the first digit of the third group.
    char text[24];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%X", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random() & 0xF));
    // The formatted text is exactly kGuidSize characters, so the copy holds no terminator or
    // leftover bytes.
    return std::string(text, kGuidSize);
}

std::string CStatDatagram::Encode(std::string_view body) {
    return Encode(NewGuidPrefix(), body);
}

std::string CStatDatagram::Encode(std::string_view guid, std::string_view body) {
    std::string datagram;
    PutLe16(&datagram, kMagic);
    // A zero placeholder keeps the GUID and body at their offsets. The real check value is
    // computed afterwards and written over these four bytes.
    PutLe32(&datagram, 0);
    std::string prefix(guid.substr(0, kGuidSize));
    prefix.resize(kGuidSize, '0');
    datagram += prefix;
    datagram += body;
    // The check covers everything from byte 6 onward and leaves out the magic and its own field,
    // so patching it in afterwards does not change the value it covers.
    const uint32_t check = CheckValue(std::string_view(datagram).substr(6));
    for (size_t i = 0; i < 4; ++i)
        datagram[2 + i] = static_cast<char>((check >> (8 * i)) & 0xFF);
    return datagram;
}

bool CStatDatagram::Decode(std::string_view datagram, std::string* guid, std::string* body, std::string* reason) {
    // Both header reads below touch bytes 0 to 5, so this length test has to come first.
    if (datagram.size() < kMinSize) {
        *reason = std::to_string(datagram.size()) + " bytes, too short for a datagram";
        return false;
    }
    if (GetLe16(datagram, 0) != kMagic) {
        *reason = "value " + std::to_string(GetLe16(datagram, 0)) + " at offset 0";
        return false;
    }
    if (GetLe32(datagram, 2) != CheckValue(datagram.substr(6))) {
        *reason = "wrong check value";
        return false;
    }
    // A datagram of 20 or 21 bytes passes the checks above but has only part of a GUID and no body.
    *guid = std::string(datagram.substr(6, std::min(kGuidSize, datagram.size() - 6)));
    *body = datagram.size() > kHeaderSize ? std::string(datagram.substr(kHeaderSize)) : std::string();
    return true;
}

bool CStatMessage::Parse(std::string_view body, CStatMessage* message, std::string* reason) {
    if (body.size() < 2) {
        *reason = "body of " + std::to_string(body.size()) + " bytes has no command";
        return false;
    }
    CStatMessage parsed;
    parsed.command = GetLe16(body, 0);
    // Testing the length against the command's size here lets every fixed-offset read below go
    // ahead without further checks. A longer body is accepted, and its extra bytes are ignored.
    const size_t needed = BodySize(parsed.command);
    if (needed == 0) {
        *reason = "unknown command " + std::to_string(parsed.command);
        return false;
    }
    if (body.size() < needed) {
        *reason = "command " + std::to_string(parsed.command) + " with a body of " + std::to_string(body.size()) +
                  " bytes, needs " + std::to_string(needed);
        return false;
    }
    // A register body carries no installation number, so its fields start two bytes earlier than
    // in the other commands, and the machine id fills bytes 8 to 23.
    if (parsed.command == static_cast<uint16_t>(EStatCommand::kRegister)) {
        parsed.version = GetLe16(body, 4);
        parsed.partner = GetLe16(body, 6);
        for (size_t i = 0; i < parsed.machineId.size(); ++i)
            parsed.machineId[i] = static_cast<uint8_t>(body[8 + i]);
        *message = parsed;
        return true;
    }
    parsed.installation = GetLe32(body, 4);
    parsed.version = GetLe16(body, 8);
    parsed.partner = GetLe16(body, 10);
    // A hello body has nothing past the prefix, so it falls through to default.
    switch (static_cast<EStatCommand>(parsed.command)) {
    case EStatCommand::kHeartbeat:
        parsed.visible = GetLe16(body, 12);
        break;
    case EStatCommand::kEvent:
        parsed.event = static_cast<uint8_t>(body[12]);
        parsed.id = GetLe32(body, 13);
        break;
    case EStatCommand::kTipClick:
        parsed.tip = GetLe32(body, 12);
        break;
    default:
        break;
    }
    *message = parsed;
    return true;
}

std::string CStatMessage::RegisterBody(uint16_t version, uint16_t partner, const std::array<uint8_t, 16>& machineId) {
    // This body is built by hand rather than through Prefix because a registering client has no
    // installation number to write.
    std::string body;
    PutLe16(&body, static_cast<uint16_t>(EStatCommand::kRegister));
    PutLe16(&body, CStatDatagram::kBodyVersion);
    PutLe16(&body, version);
    PutLe16(&body, partner);
    body.append(reinterpret_cast<const char*>(machineId.data()), machineId.size());
    return body;
}

std::string CStatMessage::HelloBody(uint32_t installation, uint16_t version, uint16_t partner) {
    return Prefix(EStatCommand::kHello, installation, version, partner);
}

std::string CStatMessage::HeartbeatBody(uint32_t installation, uint16_t version, uint16_t partner, bool visible) {
    std::string body = Prefix(EStatCommand::kHeartbeat, installation, version, partner);
    PutLe16(&body, visible ? 1 : 0);
    return body;
}

std::string CStatMessage::EventBody(uint32_t installation, uint16_t version, uint16_t partner, uint8_t event,
                                    uint32_t id) {
    std::string body = Prefix(EStatCommand::kEvent, installation, version, partner);
    body.push_back(static_cast<char>(event));
    PutLe32(&body, id);
    return body;
}

std::string CStatMessage::TipClickBody(uint32_t installation, uint16_t version, uint16_t partner, uint32_t tip) {
    std::string body = Prefix(EStatCommand::kTipClick, installation, version, partner);
    PutLe32(&body, tip);
    return body;
}

std::string CStatMessage::RegisteredAnswer(uint32_t installation) {
    // Command 1, the usual 16-bit 2, the "accepted" byte 1 at offset 4, the number at offset 5.
    std::string body;
    PutLe16(&body, 1);
    PutLe16(&body, CStatDatagram::kBodyVersion);
    // The "accepted" flag sits at offset 4, just like in the registered answer, which makes the
    // answer 5 bytes long.
    body.push_back(1);
    PutLe32(&body, installation);
    return body;
}

std::string CStatMessage::AcknowledgedAnswer() {
    std::string body;
    PutLe16(&body, 2);
    PutLe16(&body, CStatDatagram::kBodyVersion);
    body.push_back(1);
    return body;
}

} // namespace ld
