// The tips' rules without a window or a thread: the answers of the tips service, the time values
// and the schedule, and the popup's frame delays and GIF reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/TipsRecord.h"
#include "ui/mainwindow/TipsLogic.h"
#include "ui/mainwindow/TipsTestGif.h"

namespace ld {
namespace {

// Each expected value is seconds since 2012-1-1 0:0:0. For example, 2013-3-1 is the 366 days of
// 2012 plus 31+28 days of 2013, then times 86400. The last case adds five whole years and
// subtracts one second.
TEST(TipsLogic, TimeValuesCountFromTheStartOf2012WithGregorianLeapYears) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"2012-1-1 0:0:0", 0},
        {"2013-1-1 0:0:0", 31622400}, // 2012 has 366 days
        {"2012-3-1 0:0:0", (31 + 29) * 86400},
        {"2013-3-1 0:0:0", 31622400 + (31 + 28) * 86400},
        {"2012-1-2 1:2:3", 86400 + 3600 + 120 + 3},
        {"2016-12-31 23:59:59", (366 + 365 + 365 + 365 + 366) * int64_t{86400} - 1},
    };
    for (const auto& c : cases) {
        // The sentinel -1 ensures the case expecting 0 proves that the parse wrote the output.
        int64_t value = -1;
        ASSERT_TRUE(ParseTipTime(c.text, &value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Centuries are leap years only every 400 years.
    EXPECT_EQ(TipTimeValue(2101, 1, 1, 0, 0, 0) - TipTimeValue(2100, 1, 1, 0, 0, 0), 365 * 86400);
    EXPECT_EQ(TipTimeValue(2401, 1, 1, 0, 0, 0) - TipTimeValue(2400, 1, 1, 0, 0, 0), 366 * 86400);
    // A valid text needs a '-' separated date and a ':' separated time with all three parts. A
    // missing time, missing seconds, a word or another separator fails.
    for (const char* bad : {"", "2013-1-1", "2013-1-1 12:00", "tomorrow", "2013/1/1 0:0:0"}) {
        // A failed parse must leave the output as it was, which the sentinel 42 shows.
        int64_t value = 42;
        EXPECT_FALSE(ParseTipTime(bad, &value)) << bad;
        EXPECT_EQ(value, 42) << bad;
    }
}

// Kind 2 (animated) comes only when the URL ends in lower-case ".gif" and has no earlier ".gif" in
// it. Upper case, a query after it, a second ".gif" or no dot give kind 1. A bare ".gif" still
// counts.
TEST(TipsLogic, OnlyALowerCaseGifAtTheVeryEndIsAnimated) {
    const struct {
        const char* url;
        int kind;
    } cases[] = {{"http://h/a.gif", 2},
                 {"http://h/a.GIF", 1},
                 {"http://h/a.gif?v=2", 1},
                 {"http://h/a.gif.gif", 1},
                 {"http://h/a.png", 1},
                 {"", 1},
                 {".gif", 2},
                 {"http://h/gif", 1},
                 {"http://h/x.gifs.gif", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TipImageKind(c.url), c.kind) << c.url;
}

// An id may be a JSON string or number. A non-numeric string, an empty one or a missing key reads
// as 0. Only a JSON object is accepted; arrays, HTML and empty bodies fail.
TEST(TipsLogic, IdsAnswerReadsBothIdsAndCountsWhatIsMissingAsZero) {
    const struct {
        const char* body;
        bool ok;
        int start;
        int timed;
    } cases[] = {
        {R"({"tipsid":"3","ttipsid":"17"})", true, 3, 17},
        {R"({"tipsid":4,"ttipsid":9})", true, 4, 9},
        {R"({"ttipsid":"5"})", true, 0, 5},
        {R"({"tipsid":"abc","ttipsid":""})", true, 0, 0},
        {R"({})", true, 0, 0},
        {"<html>busy</html>", false, 0, 0},
        {R"(["3","17"])", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh CTipIds per case ensures the failing cases check the untouched default of zero.
        CTipIds ids;
        EXPECT_EQ(ParseTipIds(c.body, &ids), c.ok) << c.body;
        EXPECT_EQ(ids.start, c.start) << c.body;
        EXPECT_EQ(ids.timed, c.timed) << c.body;
    }
}

// The same body is read twice. As a start tip it keeps tshowtime as the delay and drops ttime. As
// a timed tip it keeps ttime with a delay of 0. The id comes from the argument, and kind 2 comes
// from the lower-case .gif URL.
TEST(TipsLogic, TipAnswerFillsTheRecordOfItsKind) {
    const std::string body = R"({"timageurl":"http://w/ad/7.gif","ttext":"活动","ttextlink":"http://p/t",)"
                             R"("timagelink":"http://p/i","tshowtime":"30","ttime":"2013-1-1 0:0:0"})";
    CTipRecord start;
    ASSERT_TRUE(ParseTip(body, 7, ETipKind::kStart, &start));
    EXPECT_EQ(start, (CTipRecord{"活动", "http://w/ad/7.gif", "http://p/t", "http://p/i", "", 30, 7, 2}));
    CTipRecord timed;
    ASSERT_TRUE(ParseTip(body, 8, ETipKind::kTimed, &timed));
    EXPECT_EQ(timed, (CTipRecord{"活动", "http://w/ad/7.gif", "http://p/t", "http://p/i", "2013-1-1 0:0:0", 0, 8, 2}));

    // A failed parse leaves the record untouched, so its old id 2 survives.
    CTipRecord untouched{"x", "y", "", "", "", 1, 2, 1};
    EXPECT_FALSE(ParseTip("not json", 9, ETipKind::kStart, &untouched));
    EXPECT_EQ(untouched.id, 2);
}

TEST(TipsLogic, RecordTravelsToTheMainWindowInItsMessage) {
    const CTipRecord record{"文字", "http://w/a.png", "http://p/t", "http://p/i", "2014-5-6 7:8:9", 12, 99, 1};
    // The record rides as text in message 1150 with lParam 1. Reading it back must give an equal
    // record.
    const CAppMessage message = TipShowMessage(record);
    EXPECT_EQ(message.message, 1150u);
    EXPECT_EQ(message.lParam, 1);
    CTipRecord read;
    ASSERT_TRUE(TipFromMessage(message, &read));
    EXPECT_EQ(read, record);

    // lParam 0 marks a close notice, whose second field carries a popup handle. It is refused even
    // with valid record text, as is text that is not a JSON object.
    CAppMessage closed{1150, 5, 0, message.text};
    EXPECT_FALSE(TipFromMessage(closed, &read)) << "lParam 0 is the close notice";
    CAppMessage broken = message;
    broken.text = "[1,2]";
    EXPECT_FALSE(TipFromMessage(broken, &read));
}

// Entries are keyed by their time, so a Put at an equal time replaces the entry. TakeDue removes
// and returns the earliest entry whose time has come.
TEST(TipsLogic, ScheduleShowsTheEarliestDueEntryOnceAndKeepsTheOthers) {
    const int64_t t = TipTimeValue(2026, 12, 13, 20, 0, 0);
    CTipSchedule schedule;
    schedule.Put(t, CTipRecord{.id = 1});
    schedule.Put(t + 600, CTipRecord{.id = 2});
    schedule.Put(t + 600, CTipRecord{.id = 3}); // the same time: the later tip replaces the entry
    EXPECT_EQ(schedule.Size(), 2u);

    const struct {
        int64_t now;
        int id; // 0: nothing due
    } steps[] = {
        {t - 1, 0},   // not yet
        {t + 700, 1}, // both due: the earlier one first
        {t + 700, 3}, // then the other, the replacement
        {t + 700, 0}, // each once
    };
    for (const auto& s : steps) {
        const std::optional<CTipRecord> due = schedule.TakeDue(s.now);
        EXPECT_EQ(due ? due->id : 0, s.id) << s.now - t;
    }

    // The window closes kDueWindow after the time; an entry past it stays, never shown.
    schedule.Put(t, CTipRecord{.id = 4});
    // The window is inclusive: one second past it nothing is returned and the entry stays. Exactly
    // at kDueWindow it is still taken.
    EXPECT_FALSE(schedule.TakeDue(t + CTipSchedule::kDueWindow + 1));
    EXPECT_EQ(schedule.Size(), 1u);
    EXPECT_EQ(schedule.TakeDue(t + CTipSchedule::kDueWindow)->id, 4);
}

// Hundredths from 1 to 500 become milliseconds times ten, e.g. 499 gives 4990. 0, negatives and
// anything above 500 fall back to 80.
TEST(TipsLogic, FrameDelaysFollowTheFileWithEightyMillisecondsForOddOnes) {
    const struct {
        int hundredths;
        int ms;
    } cases[] = {{0, 80}, {1, 10}, {5, 50}, {10, 100}, {499, 4990}, {500, 5000}, {501, 80}, {600, 80}, {-3, 80}};
    for (const auto& c : cases)
        EXPECT_EQ(TipFrameDelayMs(c.hundredths), c.ms) << c.hundredths;
}

// The raw hundredths of each frame come back in file order, not milliseconds. A non-GIF header
// gives no frames.
TEST(TipsLogic, GifFrameDelaysAreReadPerFrame) {
    EXPECT_EQ(GifFrameDelays(test::TipsTestGif({0, 500, 600})), (std::vector<int>{0, 500, 600}));
    EXPECT_EQ(GifFrameDelays(test::TipsTestGif({7})), (std::vector<int>{7}));
    EXPECT_TRUE(GifFrameDelays("\x89PNG\r\n\x1a\n0000000000").empty());
    // A file cut short gives the frames it holds, never a read past its end.
    const std::string gif = test::TipsTestGif({3, 4});
    // Every prefix of a two-frame file, from empty to one byte short, must yield at most two
    // delays.
    for (size_t size = 0; size < gif.size(); ++size)
        EXPECT_LE(GifFrameDelays(std::string_view(gif).substr(0, size)).size(), 2u);
}

TEST(TipsLogic, PopupSitsInTheWorkAreasCornerWithTheCloseBoxTopRight) {
    const CRect work{0, 24, 1280, 1000};
    // The popup's bottom-right meets the work area's: 1280-300=980 and 1000-150=850. The close box
    // is 22 pixels square at the right edge of a 300-wide client, 278 to 300.
    EXPECT_EQ(TipPopupRect(work, 300, 150), (CRect{980, 850, 1280, 1000}));
    EXPECT_EQ(TipCloseBoxRect(300), (CRect{278, 0, 300, 22}));
}

} // namespace
} // namespace ld
