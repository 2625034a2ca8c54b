// CLevelProcess: the level bar of the main window's user area. It shows the signed-in user's
// level badge and the progress to the next level, and while the pointer is over it a small popup
// with the experience and the rank. It draws from the statistics' level record, which reaches
// the main window with message 1170 (kMsgLevelChanged).
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <string>

#include "account/StatLevel.h"
#include "platform/ui/Window.h"

namespace ld {

class CLevelTipWnd;

class CLevelProcess : public CWindow {
public:
    static constexpr int kBackgroundSkinId = 341; // left cap, stretched middle, right cap
    static constexpr int kBadgeSkinId = 342;      // 31 badges, levels 1 to 31
    static constexpr int kBadgeWidth = 30;
    static constexpr int kBadgeHeight = 16;
    static constexpr int kBadgeGap = 4;
    static constexpr int kCapWidth = 7;
    static constexpr int kBarHeight = 12;
    static constexpr int kBadgeFrames = 31;
    // Where the main form puts it: right of the welcome text (at most 150 wide from x 96), on the
    // text's row.
    static CRect DefaultRect() { return MakeRect(252, 25, 160, 16); }
    static constexpr COLORREF kFillColour = RGB(255, 180, 0);
    static constexpr COLORREF kFillEdgeColour = RGB(255, 226, 120);

    CLevelProcess();
    ~CLevelProcess() override;

    bool Create(CWindow& parent, const CRect& rect);

    // The level record (from StatCurrentLevel or a kMsgLevelChanged message); repaints when it
    // changed.
    void SetLevel(const CUserLevel& level);
    // Whether somebody is signed in, for the popup's text.
    void SetSignedIn(bool signedIn);
    // Applies message 1170; false for any other message.
    bool OnLevelMessage(const CAppMessage& message);

    const CUserLevel& Level() const { return m_level; }
    // The popup's text: experience and rank, or the hint to sign in.
    std::string HoverText() const;
    bool IsHoverShown() const;
    const CWindow* HoverWindow() const;

    // The bar's parts in client coordinates of a control `width` wide: the background, and the
    // progress fill of `percent`.
    static CRect BarRect(int width, int height);
    static CRect ProgressRect(int width, int height, int percent);

    // Paints the control as it looks now into `dc` at (0,0), `width` x `height`.
    void PaintTo(CDC& dc, int width, int height) const;

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    void ShowHover(bool show);

    CUserLevel m_level;
    bool m_signedIn = false;
    std::unique_ptr<CLevelTipWnd> m_hover;
};

} // namespace ld
