#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ld {

// The CRC-32 that RAR archives, ZIP and PNG use: reflected, polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF ("123456789" gives 0xCBF43926). Feeding the data in pieces gives the
// same value as feeding it at once, so large files are checked while they stream.
class CCrc32 {
public:
    void Update(const void* data, size_t size);
    void Update(std::string_view data) { Update(data.data(), data.size()); }
    uint32_t Value() const { return m_state ^ 0xFFFFFFFFu; }
    void Reset() { m_state = 0xFFFFFFFFu; }

private:
    uint32_t m_state = 0xFFFFFFFFu;
};

uint32_t Crc32(std::string_view data);

} // namespace ld
