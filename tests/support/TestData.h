#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ldtest {

// `size` bytes of pseudo-random data, the same for the same seed: contents that do not compress
// and that tell one file (or one volume's part) from another.
inline std::string Pattern(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return data;
}

} // namespace ldtest
