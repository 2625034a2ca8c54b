// What one row of the download list shows for a task, worked out without a display: the status
// text and the action button's image row by status, the text lines under the name, the speed
// line, which statuses move the progress bar, and the list's geometry. CDownInfo paints from
// these, and tests check them as tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tasks/TaskListSnapshot.h"

namespace ld {

// The action button's image rows in skin 188.
inline constexpr int kActionPause = 0;
inline constexpr int kActionResume = 1;
inline constexpr int kActionInstall = 2;
// A status that leaves the action button showing what it showed before.
inline constexpr int kActionUnchanged = -1;

// The row's commands.
inline constexpr uint32_t kDownCmdDelete = 2028;
inline constexpr uint32_t kDownCmdAction = 2029;

// Geometry of the list and its rows.
inline constexpr int kDownRowHeight = 119;
inline constexpr int kDownRowMargin = 3;
inline constexpr int kDownScrollWidth = 16;
inline constexpr int kDownRowRightWithBar = 23;
inline constexpr int kDownLogoX = 19;
inline constexpr int kDownLogoY = 13;
inline constexpr int kDownLogoWidth = 120;
inline constexpr int kDownLogoHeight = 90;
inline constexpr int kDownTextX = 170;
inline constexpr int kDownFirstLineY = 46;
inline constexpr int kDownLineHeight = 16;

struct DownRowStatus {
    std::string text;
    int actionRow = kActionUnchanged;
    bool buttonsEnabled = true;
    bool showSpeed = false; // the "当前速度" line
};

// The status text, the action button's row and whether the buttons take clicks, for a task in
// `status`; for status 0 `errorKind` is the initialisation step, for status 4 the error kind
// (with the installer's result for archive errors).
DownRowStatus DownStatusRow(int status, int errorKind, int installerResult);

// The lines drawn under the name, top to bottom: the size, then what the status has to say about
// received bytes and times.
std::vector<std::string> DownRowLines(const TaskInfo& info);

// "当前速度：1.50 K/S" for a speed in bytes per second.
std::string DownSpeedText(int64_t bytesPerSecond);

// Whether a refresh in `status` sets the progress bar from the task's total and done values;
// the downloaded and waiting-to-install statuses keep the bar where the last download left it.
bool DownProgressFollows(int status);

// The height the rows need, and the x of a row's right edge in a list `clientWidth` wide.
int DownContentHeight(int rows);
int DownRowRight(int clientWidth, int clientHeight, int rows);

} // namespace ld
