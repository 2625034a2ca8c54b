#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/StatDatagram.h"

namespace ld {

// The client's side of the statistics datagrams. A datagram is a 22-byte header and a body, all
// integers little-endian:
//   0  2  the value 3
//   2  4  check value over byte 6 to the end (the GUID characters and the body together)
//   6 16  the first 16 characters of a braced GUID string, new for every datagram
//  22  n  body
// The client sends register, hello, heartbeat, event and tip-click bodies and accepts the
// server's answers 1 (installation assigned) and 2 (acknowledged). Pure functions, any thread.
class CStatPacket {
public:
    static constexpr uint16_t kMagic = CStatDatagram::kMagic;
    static constexpr size_t kHeaderSize = CStatDatagram::kHeaderSize;
    static constexpr size_t kGuidSize = CStatDatagram::kGuidSize;
    // Answers shorter than this are dropped before anything else is looked at.
    static constexpr size_t kMinAnswerSize = CStatDatagram::kMinSize;
    // The number every client body carries after its command.
    static constexpr uint16_t kBodyTag = CStatDatagram::kBodyVersion;
    // The client version number sent in every body.
    static constexpr uint16_t kClientVersion = 1610;

    // Reflected CRC-32 (polynomial 0xEDB88320), register started at 0xFFFFFFFE, not inverted.
    static uint32_t CheckValue(std::string_view bytes);

    // A whole datagram around `body` with the given 16 GUID characters (cut or padded with '0').
    static std::string Wrap(std::string_view guid, std::string_view body);
    // The same with a freshly generated GUID prefix.
    static std::string Wrap(std::string_view body);
    // "{XXXXXXXX-XXXX-X": the first 16 characters of a new braced GUID string.
    static std::string NewGuidPrefix();

    static std::string RegisterBody(uint16_t partner, const std::array<uint8_t, 16>& machineId);
    static std::string HelloBody(uint32_t installation, uint16_t partner);
    static std::string HeartbeatBody(uint32_t installation, uint16_t partner, bool visible);
    static std::string EventBody(uint32_t installation, uint16_t partner, uint8_t event, uint32_t id);
    static std::string TipClickBody(uint32_t installation, uint16_t partner, uint32_t tip);
};

// What an answer from the server means to the client.
struct CStatAnswer {
    enum class EKind {
        kIgnored,      // short, another value at offset 0, wrong check value, unknown or refused command
        kRegistered,   // command 1: `installation` is this client's number from now on
        kAcknowledged, // command 2
    };
    EKind kind = EKind::kIgnored;
    uint32_t installation = 0;

    static CStatAnswer Read(std::string_view datagram);
};

} // namespace ld
