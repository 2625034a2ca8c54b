#include "Crc32.h"

#include <array>

namespace ld {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

// One entry per byte value: the remainder that byte leaves after eight shifts. Built at compile
// time so the table needs no locking and no start-up work.
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

void CCrc32::Update(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t state = m_state;
    for (size_t i = 0; i < size; ++i) {
        state = kTable[(state ^ bytes[i]) & 0xFFu] ^ (state >> 8);
    }
    m_state = state;
}

uint32_t Crc32(std::string_view data) {
    CCrc32 crc;
    crc.Update(data);
    return crc.Value();
}

} // namespace ld
