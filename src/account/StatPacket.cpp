/*
 * Thin static wrappers hand the client's framing, checksums and message bodies to CStatDatagram
 * and CStatMessage, adding kClientVersion to each body. CStatAnswer::Read turns one received
 * datagram into one of three kinds. Nothing here keeps state.
 */
#include "account/StatPacket.h"

#include "account/StatDatagram.h"

namespace ld {

// The framing and the bodies are the datagram codec's, which the local platform's statistics
// server shares; this adds the client's version number and reads the two answers it knows.

uint32_t CStatPacket::CheckValue(std::string_view bytes) {
    return CStatDatagram::CheckValue(bytes);
}

std::string CStatPacket::Wrap(std::string_view guid, std::string_view body) {
    return CStatDatagram::Encode(guid, body);
}

std::string CStatPacket::Wrap(std::string_view body) {
    return CStatDatagram::Encode(body);
}

std::string CStatPacket::NewGuidPrefix() {
    return CStatDatagram::NewGuidPrefix();
}

std::string CStatPacket::RegisterBody(uint16_t partner, const std::array<uint8_t, 16>& machineId) {
    return CStatMessage::RegisterBody(kClientVersion, partner, machineId);
}

std::string CStatPacket::HelloBody(uint32_t installation, uint16_t partner) {
    return CStatMessage::HelloBody(installation, kClientVersion, partner);
}

std::string CStatPacket::HeartbeatBody(uint32_t installation, uint16_t partner, bool visible) {
    return CStatMessage::HeartbeatBody(installation, kClientVersion, partner, visible);
}

std::string CStatPacket::EventBody(uint32_t installation, uint16_t partner, uint8_t event, uint32_t id) {
    return CStatMessage::EventBody(installation, kClientVersion, partner, event, id);
}

std::string CStatPacket::TipClickBody(uint32_t installation, uint16_t partner, uint32_t tip) {
    return CStatMessage::TipClickBody(installation, kClientVersion, partner, tip);
}

CStatAnswer CStatAnswer::Read(std::string_view datagram) {
    CStatAnswer answer;
    std::string guid, body, reason;
    // Anything Decode rejects leaves the answer kIgnored with installation 0.
    if (!CStatDatagram::Decode(datagram, &guid, &body, &reason)) return answer;
    if (body.size() < 2) return answer;
    const uint16_t command = GetLe16(body, 0);
    // Command 1 needs byte 4 to be 1 and at least nine bytes, so that the little-endian
    // installation at offsets 5 to 8 is in range. A 9-byte body is the smallest one accepted, and
    // any other value in byte 4 means a refusal.
    if (command == 1 && body.size() >= 9 && body[4] == 1) {
        answer.kind = EKind::kRegistered;
        answer.installation = GetLe32(body, 5);
    } else if (command == 2 && body.size() >= 5 && body[4] == 1) {
        // Command 2 carries only the status byte at offset 4, hence five bytes.
        answer.kind = EKind::kAcknowledged;
    }
    return answer;
}

} // namespace ld
