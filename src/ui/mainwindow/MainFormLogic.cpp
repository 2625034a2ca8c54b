/*
 * Window-free helpers for the main window: its first size, frame hit-testing, the page rectangle,
 * status-line text and its rotation, the close policy, the exit question and the navigation item.
 * Each result depends only on its arguments, except CStatusRotation, which keeps its index and
 * tick count between Tick calls.
 */
#include "ui/mainwindow/MainFormLogic.h"

#include <cstdio>
#include <strings.h>

#include "platform/ui/UiMessages.h"

namespace ld {

CSize InitialMainSize(const CRect& workArea) {
    const int width = workArea.right - workArea.left;
    const int height = workArea.bottom - workArea.top;
    // If either dimension is too small, the small size is used: a 1366 x 640 work area gives 1024
    // x 600.
    if (width < kMainWidth || height < kMainHeight) return {kMainSmallWidth, kMainSmallHeight};
    return {kMainWidth, kMainHeight};
}

namespace {

bool Inside(CPoint p, int left, int top, int right, int bottom) {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
}

} // namespace

int MainHitTest(CPoint p, int width, int height) {
    constexpr int kBorder = 7;
    constexpr int kGrip = 20;
    const bool left = p.x < kBorder;
    const bool right = p.x >= width - kBorder;
    const bool top = p.y < kBorder;
    const bool bottom = p.y >= height - kBorder;
    // The grip is tested first so that it wins over the edges: in a 1040 x 669 window, (1035, 400)
    // is HTRIGHT but (1025, 660) is HTBOTTOMRIGHT.
    if (p.x >= width - kGrip && p.y >= height - kGrip) return HTBOTTOMRIGHT;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    // Drag strips count only away from the borders. Inside excludes the right and bottom edges, so
    // at width 1040 the top strip covers x 250 to 859.
    if (Inside(p, 250, 0, width - 180, 45) || Inside(p, 540, 45, width - 140, 100) ||
        Inside(p, 200, height - 62, width, height))
        return HTCAPTION;
    return HTCLIENT;
}

CRect MainPageRect(int width, int height) {
    return {1, kHeaderBand, width - 1, height - kFooterBand};
}

std::string FormatSpeed(int64_t bytesPerSecond) {
    char text[32];
    // Negative speeds show as 0K. Below 1 MiB the value is truncated to whole KiB, so 1536 gives
    // 1K and 1572864 gives 1.5M.
    if (bytesPerSecond < 0) bytesPerSecond = 0;
    if (bytesPerSecond >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(bytesPerSecond) / (1024 * 1024));
    else
        std::snprintf(text, sizeof text, "%lldK", static_cast<long long>(bytesPerSecond / 1024));
    return text;
}

std::string FormatTimeLeft(int64_t seconds) {
    // Hours do not wrap: 90061 seconds gives 25:01:01.
    if (seconds < 0) return "--:--:--";
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string StatusLineText(const StatusDownload& download) {
    return download.name + " 当前速度: " + FormatSpeed(download.bytesPerSecond) +
           "/S 剩余时间: " + FormatTimeLeft(download.secondsLeft);
}

std::string CStatusRotation::Tick(const std::vector<StatusDownload>& running) {
    if (running.empty()) {
        m_index = 0;
        m_ticks = 0;
        return {};
    }
    // The list can shrink between ticks, so a stale index restarts at the first download.
    if (m_index >= running.size()) m_index = 0;
    std::string text = StatusLineText(running[m_index]);
    if (++m_ticks >= kTicksPerDownload) {
        m_ticks = 0;
        ++m_index;
    }
    return text;
}

ECloseAction ClosePolicy(const std::string& clickClose) {
    return strcasecmp(clickClose.c_str(), "True") == 0 ? ECloseAction::kExit : ECloseAction::kHide;
}

std::string RunningGamesQuestion(const std::vector<std::string>& games, const std::vector<std::string>& tools) {
    if (games.empty() && tools.empty()) return {};
    std::string text = "您当前以下游戏在运行:\r\n";
    for (const std::string& name : games)
        text += name + "\r\n";
    for (const std::string& name : tools)
        text += name + "\r\n";
    text += "\r\n退出将无法获得乐途坊积分\r\n是否退出乐途坊?";
    return text;
}

namespace {

bool ContainsNoCase(const std::string& text, const std::string& part) {
    // An empty part never matches, so an empty service value selects nothing.
    if (part.empty() || part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (strncasecmp(text.c_str() + i, part.c_str(), part.size()) == 0) return true;
    }
    return false;
}

} // namespace

int NavigationItemFor(const std::string& address, const std::vector<std::string>& values) {
    if (values.size() < 8) return -1;
    // The home page must equal the whole address, and it is tested before the substring rules.
    if (!values[0].empty() && strcasecmp(address.c_str(), values[0].c_str()) == 0) return 6;
    // url_pcGame, url_newGame, url_netGame, url_webGame, url_sGame, url_specialGame,
    // url_commonunity select these items, tested in this order.
    constexpr int kItems[] = {0, 5, 1, 2, 3, 4, 6};
    // The first match wins: values[1] gives 0, values[2] gives 5, and values[7] gives 6, the same
    // item as the home page.
    for (size_t i = 0; i < 7; ++i) {
        if (ContainsNoCase(address, values[i + 1])) return kItems[i];
    }
    return -1;
}

} // namespace ld
