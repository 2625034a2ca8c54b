// The progress bar of a download row: the skin's bar (track, striped fill, percentage at the right
// end) whose fill grows from nothing. The skin's own drawing puts the fill's two end caps at the
// start of the track even at 0 %, so a task that has not received a byte looks started and a
// small percentage looks several times larger than it is; here the caps belong to the filled
// extent and are cut to it while it is shorter than they are.
//
// Thread: the UI thread only, like every z-widget.
#pragma once

#include "ui/skin/ZWidgets.h"

namespace ld {

class CDownRowProgress : public zProgress {
public:
    static constexpr int kFillLeft = 6;  // where the fill starts in the track
    static constexpr int kCapWidth = 10; // each end cap of the fill

    // The pixels from kFillLeft that the fill covers, caps included, for a bar `width` wide: 0 at
    // 0 %, proportional to the position, and at 100 % as far as the skin's full fill reaches.
    int FilledExtent(int width) const;

    void Paint(CDC& dc) override;
};

} // namespace ld
