// The numbered messages and commands of the main window. Messages are sent or posted to the
// main window by worker threads, other windows and other processes; commands come from its
// drawn buttons, menus and the keyboard as WM_COMMAND.
#pragma once

#include <cstdint>

namespace ld {

// Messages (the engine's own numbers; the engine posts several of them itself).
inline constexpr uint32_t kMsgFrameBackground = 1125; // a drawn child asks for the frame under it
inline constexpr uint32_t kMsgExit = 1129;            // the exit operation
inline constexpr uint32_t kMsgTaskFinished = 1131;    // wParam id, lParam task type
inline constexpr uint32_t kMsgUserReply = 1132;       // a user-service result
inline constexpr uint32_t kMsgSetupWarning = 1133;    // a setup step failed; text says which
inline constexpr uint32_t kMsgSelectComponents = 1134;
inline constexpr uint32_t kMsgPowerOff = 1140;     // the power-off countdown
inline constexpr uint32_t kMsgTrayCallback = 1142; // the notification icon's events
inline constexpr uint32_t kMsgGameChanged = 1144;  // wParam game id
inline constexpr uint32_t kMsgShowLogin = 1147;
inline constexpr uint32_t kMsgShareQuestion = 1148; // wParam game id
inline constexpr uint32_t kMsgLibraryChanged = 1149;
inline constexpr uint32_t kMsgTips = 1150;
inline constexpr uint32_t kMsgNewVersion = 1224;
inline constexpr uint32_t kMsgShowWindow = 1225;
// Runs a closure posted from another thread on the UI thread (the window prompt's questions).
inline constexpr uint32_t kMsgRunOnUi = 1300;
// The open-game and open-web-game operations for a link, run after the browser's decision.
inline constexpr uint32_t kMsgOpenGame = 1301;
inline constexpr uint32_t kMsgOpenWebGame = 1302;

// Commands.
inline constexpr int kCmdCancel = 2;
inline constexpr int kCmdHelp = 2002;
inline constexpr int kCmdMinimize = 2003;
inline constexpr int kCmdMaximize = 2004;
inline constexpr int kCmdClose = 2005;
inline constexpr int kCmdBack = 2006;
inline constexpr int kCmdForward = 2007;
inline constexpr int kCmdRefresh = 2008;
inline constexpr int kCmdSettings = 2011;
inline constexpr int kCmdTabPortal = 2012;
inline constexpr int kCmdTabGames = 2013;
inline constexpr int kCmdTabDownloads = 2014;
inline constexpr int kCmdAddGame = 2025;
inline constexpr int kCmdReportBug = 2042;
inline constexpr int kCmdUser = 2044;
inline constexpr int kCmdSearch = 3002;

// The bridge's version number, GetVer().
inline constexpr int kBridgeVersion = 1610;

} // namespace ld
