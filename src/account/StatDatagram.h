#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ld {

// The usage-statistics datagrams, both directions: the client builds its bodies and reads the
// answers with it, the local platform's statistics server reads the bodies and builds the answers. Every datagram is a
// 22-byte header and a body, all integers little-endian:
//   0  2  the value 3
//   2  4  check value over byte 6 to the end
//   6 16  the first 16 characters of a braced GUID string, new for every datagram
//  22  n  body: 16-bit command, 16-bit 2, then the command's fields
class CStatDatagram {
public:
    static constexpr uint16_t kMagic = 3;
    static constexpr size_t kHeaderSize = 22;
    static constexpr size_t kGuidSize = 16;
    // Anything shorter is dropped before its check value is looked at.
    static constexpr size_t kMinSize = 20;
    // The second 16-bit field of every body.
    static constexpr uint16_t kBodyVersion = 2;

    // Reflected CRC-32 (polynomial 0xEDB88320) started at 0xFFFFFFFE and not inverted at the end.
    static uint32_t CheckValue(std::string_view bytes);

    // A whole datagram around `body`, with a fresh GUID prefix.
    static std::string Encode(std::string_view body);
    // The same with a given 16-character GUID prefix (cut or padded with '0' to 16).
    static std::string Encode(std::string_view guid, std::string_view body);

    // The body of an accepted datagram: at least kMinSize bytes, the value 3 at offset 0 and a
    // matching check value. False, with `reason`, otherwise.
    static bool Decode(std::string_view datagram, std::string* guid, std::string* body, std::string* reason);

    // The first 16 characters of a newly generated braced GUID string, e.g. "{3F2504E0-4F89-1".
    static std::string NewGuidPrefix();
};

// The bodies the client sends.
enum class EStatCommand : uint16_t { kRegister = 1, kHello = 2, kHeartbeat = 4, kEvent = 5, kTipClick = 6 };

// One client body, decoded. Fields a command does not carry stay 0.
struct CStatMessage {
    uint16_t command = 0;
    uint32_t installation = 0;
    uint16_t version = 0;
    uint16_t partner = 0;
    std::array<uint8_t, 16> machineId{};
    uint16_t visible = 0; // heartbeat: 1 while the client's main window is shown
    uint8_t event = 0;    // event: the usage event code
    uint32_t id = 0;      // event: the game or tool id
    uint32_t tip = 0;     // tip click: the tip's value

    // Parses a body. False, with `reason`, when the command is unknown or the body too short.
    static bool Parse(std::string_view body, CStatMessage* message, std::string* reason);

    // The bodies as the client builds them.
    static std::string RegisterBody(uint16_t version, uint16_t partner, const std::array<uint8_t, 16>& machineId);
    static std::string HelloBody(uint32_t installation, uint16_t version, uint16_t partner);
    static std::string HeartbeatBody(uint32_t installation, uint16_t version, uint16_t partner, bool visible);
    static std::string EventBody(uint32_t installation, uint16_t version, uint16_t partner, uint8_t event, uint32_t id);
    static std::string TipClickBody(uint32_t installation, uint16_t version, uint16_t partner, uint32_t tip);

    // The server's answers: command 1 assigns the installation number, command 2 acknowledges.
    static std::string RegisteredAnswer(uint32_t installation);
    static std::string AcknowledgedAnswer();
};

// Little-endian field access shared by the codec and its users.
void PutLe16(std::string* out, uint16_t value);
void PutLe32(std::string* out, uint32_t value);
uint16_t GetLe16(std::string_view bytes, size_t at);
uint32_t GetLe32(std::string_view bytes, size_t at);

} // namespace ld
