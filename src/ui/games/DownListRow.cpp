#include "ui/games/DownListRow.h"

#include "tasks/Task.h"
#include "ui/games/DownFormat.h"

namespace ld {

DownRowStatus DownStatusRow(int status, int errorKind, int installerResult) {
    DownRowStatus row;
    // The texts are the engine's own, so that the list and `ldsoft tasks` say the same thing.
    row.text = TaskStatusText(status, errorKind, installerResult);
    switch (status) {
    case kStatusInit:
    case kStatusWaiting:
    case kStatusVerifying:
        row.actionRow = kActionPause;
        break;
    case kStatusDownloading:
        row.actionRow = kActionPause;
        row.showSpeed = true;
        break;
    case kStatusPaused:
    case kStatusFailed:
        row.actionRow = kActionResume;
        break;
    case kStatusDownloaded:
        row.actionRow = kActionInstall;
        break;
    default:
        // Installing, waiting to install and the passing states the scheduler clears at once:
        // nothing the user could ask for applies, so the buttons keep their look and take no click.
        row.buttonsEnabled = false;
        break;
    }
    return row;
}

std::vector<std::string> DownRowLines(const TaskInfo& info) {
    std::vector<std::string> lines;
    lines.push_back("文件大小：" + FormatBytes(info.total));
    switch (info.status) {
    case kStatusFailed:
    case kStatusDownloaded:
    case kStatusInstalling:
    case kStatusWaitInstall:
        lines.push_back("已用时间：" + FormatDuration(info.elapsedMs));
        break;
    case kStatusPaused:
        lines.push_back("已经下载：" + FormatBytes(info.done));
        lines.push_back("已用时间：" + FormatDuration(info.elapsedMs));
        break;
    default:
        lines.push_back("已经下载：" + FormatBytes(info.done));
        lines.push_back("已用时间：" + FormatDuration(info.elapsedMs));
        lines.push_back("剩余时间：" + FormatDuration(info.remainingMs));
        break;
    }
    return lines;
}

std::string DownSpeedText(int64_t bytesPerSecond) {
    return "当前速度：" + FormatBytes(bytesPerSecond) + "/S";
}

bool DownProgressFollows(int status) {
    return status != kStatusDownloaded && status != kStatusWaitInstall;
}

int DownContentHeight(int rows) {
    return rows * kDownRowHeight + kDownRowMargin;
}

int DownRowRight(int clientWidth, int clientHeight, int rows) {
    const bool needBar = DownContentHeight(rows) > clientHeight;
    return clientWidth - (needBar ? kDownRowRightWithBar : kDownRowMargin);
}

} // namespace ld
