// The icon of a Windows program, read from its resources: the first icon group of the program
// and, in it, the image that fits a wanted size best. Only the file's bytes are read, so this
// runs (and is tested) without a display and without Wine.
//
// Thread: any; the functions keep no state.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ld {

struct SExeIcon {
    int width = 0;
    int height = 0;
    // Either the image's PNG bytes (width and height as the icon group states them) or, when
    // empty, `rgba`: width × height pixels, top row first, red, green, blue, alpha (straight).
    std::vector<uint8_t> png;
    std::vector<uint8_t> rgba;
};

// False when the bytes are no program with an icon this can read.
bool ExtractExeIcon(std::string_view file, int size, SExeIcon* icon);

} // namespace ld
