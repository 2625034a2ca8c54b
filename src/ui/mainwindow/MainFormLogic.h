// The main window's decisions that need no window: its size on a work area, the hit-test
// regions of its own frame, the rotation of the status line, the close-button policy and the
// system-compatibility question before a download. The window applies them; tests read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ld {

inline constexpr int kMainWidth = 1040;
inline constexpr int kMainHeight = 669;
inline constexpr int kMainSmallWidth = 1024;
inline constexpr int kMainSmallHeight = 600;
inline constexpr int kMainMinWidth = 1024;
inline constexpr int kMainMinHeight = 550;
inline constexpr int kHeaderBand = 90; // the frame's top band; the pages start below it
inline constexpr int kFooterBand = 20;

// The window's first size on a work area: 1040 x 669, or 1024 x 600 when the work area is
// narrower or lower than that.
CSize InitialMainSize(const CRect& workArea);

// The hit-test code (HT*) of a point in client coordinates of a window `width` x `height`:
// 7-pixel sizing borders and corners, a 20-pixel bottom-right grip, three drag rectangles, and
// the client area elsewhere.
int MainHitTest(CPoint client, int width, int height);

// The page control's rectangle: (1, 90) to (width - 1, height - 20).
CRect MainPageRect(int width, int height);

// One running download as the status line and the tray popup show it.
struct StatusDownload {
    std::string name;
    int64_t bytesPerSecond = 0;
    int64_t secondsLeft = -1; // -1: unknown
    double fraction = 0;
};

// The status line's rotation through the running downloads: one per six ticks of the
// one-second timer.
class CStatusRotation {
public:
    static constexpr int kTicksPerDownload = 6;
    // The text for this tick ("" when nothing downloads), advancing the rotation.
    std::string Tick(const std::vector<StatusDownload>& running);
    size_t Index() const { return m_index; }

private:
    size_t m_index = 0;
    int m_ticks = 0;
};

// "%s 当前速度: %s/S 剩余时间: %s".
std::string StatusLineText(const StatusDownload& download);
// Speeds and times as the client shows them ("512K", "1.5M"; "01:02:03").
std::string FormatSpeed(int64_t bytesPerSecond);
std::string FormatTimeLeft(int64_t seconds);

// The close button's choice: ClickClose "True" (any case) exits, anything else hides.
enum class ECloseAction { kExit, kHide };
ECloseAction ClosePolicy(const std::string& clickClose);

// The running-game question before exit ("" when nothing runs: close at once).
std::string RunningGamesQuestion(const std::vector<std::string>& games, const std::vector<std::string>& tools);

// The navigation-bar item an address selects (0..6), or -1 for no change. `values` are the
// service values url_homepage, url_pcGame, url_newGame, url_netGame, url_webGame, url_sGame,
// url_specialGame, url_commonunity, in that order.
int NavigationItemFor(const std::string& address, const std::vector<std::string>& values);

} // namespace ld
