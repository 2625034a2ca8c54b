#include "account/StatPacket.h"

#include <cstdio>
#include <random>

namespace ld {
namespace {

enum EClientCommand : uint16_t { kRegister = 1, kHello = 2, kHeartbeat = 4, kEvent = 5, kTipClick = 6 };

void Put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint16_t Get16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t Get32(std::string_view bytes, size_t at) {
    return static_cast<uint32_t>(Get16(bytes, at)) | static_cast<uint32_t>(Get16(bytes, at + 2)) << 16;
}

// Command, tag, installation, version, partner: how every body but registration starts.
std::string Common(EClientCommand command, uint32_t installation, uint16_t partner) {
    std::string body;
    Put16(body, command);
    Put16(body, CStatPacket::kBodyTag);
    Put32(body, installation);
    Put16(body, CStatPacket::kClientVersion);
    Put16(body, partner);
    return body;
}

struct CCrcTable {
    std::array<uint32_t, 256> entries{};
    CCrcTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
            entries[i] = value;
        }
    }
};

} // namespace

uint32_t CStatPacket::CheckValue(std::string_view bytes) {
    static const CCrcTable table;
    uint32_t value = 0xFFFFFFFEu;
    for (char c : bytes)
        value = (value >> 8) ^ table.entries[(value ^ static_cast<uint8_t>(c)) & 0xFF];
    return value;
}

std::string CStatPacket::Wrap(std::string_view guid, std::string_view body) {
    std::string tail(guid.substr(0, kGuidSize));
    tail.resize(kGuidSize, '0');
    tail.append(body);
    std::string datagram;
    datagram.reserve(kHeaderSize + body.size());
    Put16(datagram, kMagic);
    Put32(datagram, CheckValue(tail));
    return datagram + tail;
}

std::string CStatPacket::Wrap(std::string_view body) {
    return Wrap(NewGuidPrefix(), body);
}

std::string CStatPacket::NewGuidPrefix() {
    // Only the statistics thread and tests make datagrams; each thread has its own generator.
    thread_local std::mt19937 random{std::random_device{}()};
    char text[24];
    std::snprintf(text, sizeof text, "{%08X-%04X-%X", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random() & 0xF));
    return std::string(text, kGuidSize);
}

std::string CStatPacket::RegisterBody(uint16_t partner, const std::array<uint8_t, 16>& machineId) {
    std::string body;
    Put16(body, kRegister);
    Put16(body, kBodyTag);
    Put16(body, kClientVersion);
    Put16(body, partner);
    body.append(reinterpret_cast<const char*>(machineId.data()), machineId.size());
    return body;
}

std::string CStatPacket::HelloBody(uint32_t installation, uint16_t partner) {
    return Common(kHello, installation, partner);
}

std::string CStatPacket::HeartbeatBody(uint32_t installation, uint16_t partner, bool visible) {
    std::string body = Common(kHeartbeat, installation, partner);
    Put16(body, visible ? 1 : 0);
    return body;
}

std::string CStatPacket::EventBody(uint32_t installation, uint16_t partner, uint8_t event, uint32_t id) {
    std::string body = Common(kEvent, installation, partner);
    body.push_back(static_cast<char>(event));
    Put32(body, id);
    return body;
}

std::string CStatPacket::TipClickBody(uint32_t installation, uint16_t partner, uint32_t tip) {
    std::string body = Common(kTipClick, installation, partner);
    Put32(body, tip);
    return body;
}

CStatAnswer CStatAnswer::Read(std::string_view datagram) {
    CStatAnswer answer;
    if (datagram.size() < CStatPacket::kMinAnswerSize) return answer;
    if (Get16(datagram, 0) != CStatPacket::kMagic) return answer;
    if (Get32(datagram, 2) != CStatPacket::CheckValue(datagram.substr(6))) return answer;
    // A 20- or 21-byte datagram passes the checks above and has no body at all.
    const std::string_view body =
        datagram.size() > CStatPacket::kHeaderSize ? datagram.substr(CStatPacket::kHeaderSize) : std::string_view();
    if (body.size() < 2) return answer;
    const uint16_t command = Get16(body, 0);
    if (command == 1 && body.size() >= 9 && body[4] == 1) {
        answer.kind = EKind::kRegistered;
        answer.installation = Get32(body, 5);
    } else if (command == 2 && body.size() >= 5 && body[4] == 1) {
        answer.kind = EKind::kAcknowledged;
    }
    return answer;
}

} // namespace ld
