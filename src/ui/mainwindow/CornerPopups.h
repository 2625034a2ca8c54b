// The popups of the bottom-right corner of the work area (the balloon of the notification icon,
// the tips popup). Shown together they would cover each other: the corner stack piles them
// upward in the order they were shown, the later one above the earlier, and moves the others back
// down when one goes. KeepAboveOthers keeps such a popup above the client's other windows even
// where no window manager honours "keep above" (a bare X server): it raises itself whenever it is
// covered, except by a menu or tooltip, which are meant to be over it for their short life.
//
// Thread: the UI thread only.
#pragma once

#include <vector>

#include "platform/ui/Window.h"

namespace ld {

class CCornerStack {
public:
    // The stack of the running client's corner popups.
    static CCornerStack& Shared();

    // Where popups of `sizes` go, bottom first: each `margins[i]` from the right edge and from
    // the work area's bottom or the popup below it.
    static std::vector<CRect> Layout(const CRect& work, const std::vector<CSize>& sizes,
                                     const std::vector<int>& margins);

    // Puts `window` of `size` on the stack (at the top when it is not on it yet, else at its
    // place) and moves it there; `margin` as in Layout.
    void Place(CWindow& window, CSize size, int margin);
    // Takes `window` off the stack and moves the popups above it down.
    void Remove(CWindow& window);
    bool Contains(const CWindow& window) const;

private:
    struct Entry {
        CWindow* window;
        CSize size;
        int margin;
    };
    void Arrange();

    std::vector<Entry> m_entries; // bottom first
};

// Marks the top-level `window` as one that must be seen and raises it when it is covered (see
// above). Once, after the window was created.
void KeepAboveOthers(CWindow& window);
// Raises `window` over every other window now (when it is shown again while visible).
void RaiseAboveOthers(CWindow& window);

} // namespace ld
