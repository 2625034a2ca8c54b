// Small GIF files made by the tips tests: 40 x 30 logical screens of 1 x 1 frames, each with
// the delay it is given, alternating black and white.
#pragma once

#include <string>
#include <vector>

namespace ld::test {

inline std::string TipsTestGif(const std::vector<int>& delays) {
    std::string gif = "GIF89a";
    gif += std::string("\x28\x00\x1e\x00", 4); // 40 x 30
    gif += std::string("\x80\x00\x00", 3);     // a global table of two colours
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
    for (size_t i = 0; i < delays.size(); ++i) {
        gif += std::string("\x21\xf9\x04\x00", 4);
        gif += static_cast<char>(delays[i] & 0xff);
        gif += static_cast<char>((delays[i] >> 8) & 0xff);
        gif += std::string("\x00\x00", 2);
        gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        // LZW with a minimum code size of 2: clear, the pixel, end, in 3-bit codes.
        gif += std::string("\x02\x02", 2);
        gif += (i % 2) ? '\x4c' : '\x44';
        gif += std::string("\x01\x00", 2);
    }
    gif += '\x3b';
    return gif;
}

} // namespace ld::test
