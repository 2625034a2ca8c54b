#include "ui/games/DownRowProgress.h"

#include <algorithm>
#include <cstdio>

#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

constexpr int kProgressSkin = 149;
constexpr COLORREF kPercentColour = RGB(255, 255, 255);

} // namespace

int CDownRowProgress::FilledExtent(int width) const {
    if (Maximum() <= Minimum()) return 0;
    const int64_t range = Maximum() - Minimum();
    const int64_t done = std::clamp(Pos() - Minimum(), int64_t{0}, range);
    // At 100 % the skin's fill is its body (FillLength) plus both caps.
    const int64_t full = std::max(width - kZProgressStyle.fillSpan, 0) + 2 * kCapWidth;
    return static_cast<int>(done * full / range);
}

void CDownRowProgress::Paint(CDC& dc) {
    if (!IsVisible()) return;
    const int w = Width(), h = Height();
    if (const CSkinImage* image = CSkinShared::Image(kProgressSkin)) {
        cairo_t* cr = dc.Cr();
        const int ph = std::min(h, image->Height());
        const auto piece = [&](int x, int width, int srcX, int srcWidth) {
            if (width > 0) image->DrawPart(cr, {x, 0, width, ph}, {srcX, 0, srcWidth, ph});
        };
        // The track: left end, right end, and the body stretched between them.
        const int right = kZProgressStyle.rightEnd;
        piece(0, 20, 0, 20);
        piece(w - right, 20, 20, 20);
        piece(20, w - right - 20, 20, 1);
        const int extent = FilledExtent(w);
        if (extent > 0) {
            const int body = std::max(extent - 2 * kCapWidth, 0);
            cairo_save(cr);
            cairo_rectangle(cr, kFillLeft, 0, extent, ph);
            cairo_clip(cr);
            const int bodyLeft = kFillLeft + kCapWidth;
            piece(kFillLeft, kCapWidth, 40, kCapWidth);
            piece(bodyLeft, body, 50, 1);
            piece(bodyLeft + body, kCapWidth, 50, kCapWidth);
            for (int s = 25; s < body; s += 30)
                piece(bodyLeft + s, 2, 60, 2);
            cairo_restore(cr);
        }
    }
    // The percentage as the skin writes it: right-aligned at the end, moved left when the face
    // is wider than the room kept for "100%".
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", Percentage());
    const int width = dc.MeasureText(text, Font()).cx;
    const int x = w - std::max(kZProgressStyle.textOffset, width + 1), y = 2;
    dc.DrawText(text, {x, y, x + kZProgressStyle.textOffset + 40, y + h}, Font(), kPercentColour, DT_LEFT);
}

} // namespace ld
