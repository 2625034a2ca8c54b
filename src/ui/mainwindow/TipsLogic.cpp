#include "ui/mainwindow/TipsLogic.h"

#include <cstdint>

namespace ld {

CRect TipPopupRect(const CRect& workArea, int pictureWidth, int pictureHeight) {
    return {workArea.right - pictureWidth, workArea.bottom - pictureHeight, workArea.right, workArea.bottom};
}

CRect TipCloseBoxRect(int clientWidth) {
    return {clientWidth - kTipCloseBoxSize, 0, clientWidth, kTipCloseBoxSize};
}

int TipFrameDelayMs(int hundredths) {
    const int ms = hundredths * 10;
    if (ms < 9 || (ms > 4998 && ms != 5000)) return 80;
    return ms;
}

std::vector<int> GifFrameDelays(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 13 || bytes.substr(0, 3) != "GIF") return {};
    // Skips a chain of data sub-blocks (each a length byte and that many bytes, 0 ends it).
    auto skipBlocks = [&](size_t at) {
        while (at < size && p[at] != 0)
            at += 1 + p[at];
        return at + 1;
    };
    size_t at = 13;
    if (p[10] & 0x80) at += size_t{3} << ((p[10] & 0x07) + 1); // the global colour table
    std::vector<int> delays;
    int pending = 0; // the delay of the graphic control block before the next image
    while (at < size) {
        const uint8_t block = p[at];
        if (block == 0x3B) break; // trailer
        if (block == 0x21 && at + 1 < size) {
            if (p[at + 1] == 0xF9 && at + 7 < size && p[at + 2] >= 4) pending = p[at + 4] | (p[at + 5] << 8);
            at = skipBlocks(at + 2);
        } else if (block == 0x2C && at + 10 < size) {
            const uint8_t flags = p[at + 9];
            at += 10;
            if (flags & 0x80) at += size_t{3} << ((flags & 0x07) + 1); // a local colour table
            at = skipBlocks(at + 1);                                   // the LZW code size, then the data
            delays.push_back(pending);
            pending = 0;
        } else {
            break;
        }
    }
    return delays;
}

} // namespace ld
