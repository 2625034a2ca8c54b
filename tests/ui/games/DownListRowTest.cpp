// The download rows' logic without a display: the status table (texts, the action button's image
// row, enabled buttons, the speed line), the text lines under the name by status, the speed text,
// which statuses move the progress bar, and where a row's right edge lies.
#include "ui/games/DownListRow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ld {
namespace {

// One row of the status table: the status, kind and result passed to DownStatusRow, then the
// expected text, action image row, button state and speed line.
struct StatusCase {
    int status;
    int kind;
    int result;
    const char* text;
    int actionRow;
    bool enabled;
    bool speed;
};

// The kind picks the text only for statuses 0 and 4, and the result only for kind 7 of status 4.
// Kinds without their own text (0, 3, 42, 6) fall back to a general text. Statuses 6 and 8 leave
// the action image unchanged and disable the buttons, and in this table only status 2 shows the
// speed.
TEST(DownStatusRowTest, EveryStatusOfTheTableGivesItsTextAndButtons) {
    const StatusCase cases[] = {
        {0, 1, 0, "获取信息中...", kActionPause, true, false},
        {0, 2, 0, "获取大小中...", kActionPause, true, false},
        {0, 4, 0, "创建文件中...", kActionPause, true, false},
        {0, 0, 0, "初始化", kActionPause, true, false},
        {0, 3, 0, "初始化", kActionPause, true, false},
        {1, 0, 0, "等待下载", kActionPause, true, false},
        {2, 0, 0, "正在下载", kActionPause, true, true},
        {3, 0, 0, "下载暂停", kActionResume, true, false},
        {4, 1, 0, "获取下载地址失败", kActionResume, true, false},
        {4, 2, 0, "获取文件大小失败", kActionResume, true, false},
        {4, 3, 0, "创建目录失败", kActionResume, true, false},
        {4, 4, 0, "创建文件失败", kActionResume, true, false},
        {4, 5, 0, "下载出错", kActionResume, true, false},
        {4, 6, 0, "下载出错", kActionResume, true, false},
        {4, 7, 12, "安装包损坏", kActionResume, true, false},
        {4, 7, 13, "安装包损坏", kActionResume, true, false},
        {4, 7, 19, "无法写入游戏数据", kActionResume, true, false},
        {4, 7, 5, "解压出错", kActionResume, true, false},
        {4, 8, 0, "磁盘空间不足", kActionResume, true, false},
        {4, 9, 0, "分区不支持4G以上文件", kActionResume, true, false},
        {4, 11, 0, "安装失败", kActionResume, true, false},
        {4, 42, 0, "下载出错", kActionResume, true, false},
        {5, 0, 0, "下载完成", kActionInstall, true, false},
        {6, 0, 0, "正在安装", kActionUnchanged, false, false},
        {8, 0, 0, "等待安装", kActionUnchanged, false, false},
        {10, 0, 0, "校验中", kActionPause, true, false},
    };
    for (const StatusCase& c : cases) {
        // Names all three inputs, since the same status recurs across many rows.
        SCOPED_TRACE("status " + std::to_string(c.status) + " kind " + std::to_string(c.kind) + " result " +
                     std::to_string(c.result));
        const DownRowStatus row = DownStatusRow(c.status, c.kind, c.result);
        EXPECT_EQ(row.text, c.text);
        EXPECT_EQ(row.actionRow, c.actionRow);
        EXPECT_EQ(row.buttonsEnabled, c.enabled);
        EXPECT_EQ(row.showSpeed, c.speed);
    }
}

// Sets only the status, sizes and times; every other TaskInfo field keeps its default.
TaskInfo Info(int status, int64_t total, int64_t done, uint32_t elapsedMs, int64_t remainingMs) {
    TaskInfo info;
    info.status = status;
    info.total = total;
    info.done = done;
    info.elapsedMs = elapsedMs;
    info.remainingMs = remainingMs;
    return info;
}

// The values stay fixed so only the status varies. Statuses 0, 1, 2 and 10 give all four lines,
// and paused 3 drops the remaining time. Statuses 4, 5, 6 and 8 keep only the size and the elapsed
// time.
TEST(DownRowLinesTest, TheLinesFollowTheStatusInTheirOrder) {
    // 3 G total, 1.5 M done, 1 h 1 min 1 s used, 59 min 59 s left.
    const int64_t total = 3LL * 1073741824, done = 1572864;
    // 3 × 1073741824 bytes is 3.00 G and 1572864 / 1048576 is 1.50 M. 3661000 ms is 1:01:01, while
    // 3599999 ms is one millisecond short of the hour form, so it reads 59:59.
    const uint32_t elapsed = 3661000;
    const int64_t remaining = 3599999;
    const std::vector<std::string> all = {"文件大小：3.00 G", "已经下载：1.50 M", "已用时间：1:01:01",
                                          "剩余时间：59:59"};
    const std::vector<std::string> paused = {"文件大小：3.00 G", "已经下载：1.50 M", "已用时间：1:01:01"};
    const std::vector<std::string> sizeAndTime = {"文件大小：3.00 G", "已用时间：1:01:01"};
    const struct {
        int status;
        // A reference to the vectors above, which outlive the array.
        const std::vector<std::string>& lines;
    } cases[] = {
        {0, all},         {1, all},         {2, all},         {10, all},        {3, paused},
        {4, sizeAndTime}, {5, sizeAndTime}, {6, sizeAndTime}, {8, sizeAndTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        EXPECT_EQ(DownRowLines(Info(c.status, total, done, elapsed, remaining)), c.lines);
    }
}

// Sizes under 1024 show < 1K and zero times show 00:00. The speed text appends /S to the byte
// text, with no space after < 1K.
TEST(DownRowLinesTest, SmallValuesUseTheShortForms) {
    EXPECT_EQ(DownRowLines(Info(2, 1023, 0, 0, 0)),
              (std::vector<std::string>{"文件大小：< 1K", "已经下载：< 1K", "已用时间：00:00", "剩余时间：00:00"}));
    EXPECT_EQ(DownSpeedText(1536), "当前速度：1.50 K/S");
    EXPECT_EQ(DownSpeedText(0), "当前速度：< 1K/S");
    EXPECT_EQ(DownSpeedText(1073741824), "当前速度：1.00 G/S");
}

TEST(DownRowLayoutTest, ProgressAndRightEdgeFollowTheRules) {
    for (int status : {0, 1, 2, 3, 4, 6, 10})
        EXPECT_TRUE(DownProgressFollows(status)) << status;
    // Downloaded and waiting to install keep the bar where the download left it.
    EXPECT_FALSE(DownProgressFollows(5));
    EXPECT_FALSE(DownProgressFollows(8));

    // Zero rows still take 3 pixels, and each row adds 119: 5 × 119 + 3 = 598.
    EXPECT_EQ(DownContentHeight(0), 3);
    EXPECT_EQ(DownContentHeight(5), 598);
    // 5 rows need 598 pixels: a list 598 high shows them all, one pixel less needs the bar.
    EXPECT_EQ(DownRowRight(800, 598, 5), 797);
    EXPECT_EQ(DownRowRight(800, 597, 5), 777);
    EXPECT_EQ(DownRowRight(800, 597, 0), 797);
}

} // namespace
} // namespace ld
