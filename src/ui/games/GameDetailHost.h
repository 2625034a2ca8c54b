// The right side of the detailed view: the game's detail page. It lives in an embedded browser,
// which only the main window may create, so the detailed view asks its host to place the page
// over a rectangle of its own and to hide it again.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>

#include "platform/ui/Window.h"

namespace ld {

class IGameDetailHost {
public:
    virtual ~IGameDetailHost() = default;
    // Shows the detail page of `gid` as a child of `parent` over `rect` (parent client
    // coordinates). Called again whenever the selection changes, the view is resized or shown.
    virtual void ShowGameDetail(CWindow& parent, const CRect& rect, uint32_t gid) = 0;
    // Hides the page: the view was hidden or its list became empty.
    virtual void HideGameDetail() = 0;
};

} // namespace ld
