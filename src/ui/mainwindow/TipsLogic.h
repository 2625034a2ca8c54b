// The tips popup's rules that need no window: where it goes, where its close box is, and how
// long each frame of an animated picture stays.
#pragma once

#include <string_view>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ld {

inline constexpr int kTipCloseBoxSize = 22;

// The popup at the picture's size with its bottom-right corner on the work area's.
CRect TipPopupRect(const CRect& workArea, int pictureWidth, int pictureHeight);
// The close box in client coordinates: the 22 x 22 square at the top-right corner.
CRect TipCloseBoxRect(int clientWidth);

// How long a frame with a GIF delay of `hundredths` (1/100 s) stays: the delay in milliseconds,
// but 80 ms for delays below 9 ms and above 4998 ms, except exactly 5000 ms.
int TipFrameDelayMs(int hundredths);

// The frame delays of a GIF file in hundredths of a second, one per frame in order (0 for a
// frame without a graphic control block). Empty when the bytes are not a GIF.
std::vector<int> GifFrameDelays(std::string_view bytes);

} // namespace ld
