/*
 * Tests the client log. AppendLogLine writes one GBK line per call into a daily file named by
 * date, and LogErrorLine appends the caller's errno. CleanOldLogsIn deletes entries of another
 * month, CLogWriter queues lines into a UTF-16LE file with a byte-order mark and numbered lines,
 * and DebugPrint writes formatted text to stderr. The lower-level functions take the folder and
 * the clock as arguments, so each case uses its own temporary folder and a fixed local time.
 */
#include "app/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "support/TempDir.h"

namespace {

// A local time as the clock the log functions are given.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A tm_isdst of -1 lets mktime decide daylight saving itself, so the wall time given is kept.
    t.tm_isdst = -1;
    return mktime(&t);
}

// `now` moved by whole months and years in local time.
time_t Shifted(time_t now, int months, int years) {
    tm t{};
    localtime_r(&now, &t);
    // mktime normalises month overflow into the year, so month 11 plus 1 becomes January of the
    // next year.
    t.tm_mon += months;
    t.tm_year += years;
    t.tm_mday = 15; // Keeps the normalisation away from short months.
    t.tm_isdst = -1;
    return mktime(&t);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Every line must end in CR LF; the check after the loop fails if any bytes follow the last CR
    // LF.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

TEST(LogTest, AppendsTimeBlankMessageAndCrLfInGbk) {
    struct Case {
        const char* message;
        std::string expectedBytes;
    };
    const Case cases[] = {
        {"plain text", "09:08:07 plain text\r\n"},
        {"中文消息", "09:08:07 \xD6\xD0\xCE\xC4\xCF\xFB\xCF\xA2\r\n"},
        {"two\r\nparts", "09:08:07 two\r\nparts\r\n"},
        {"", "09:08:07 \r\n"},
    };
    for (const Case& c : cases) {
        ldtest::CTempDir dir;
        time_t when = LocalTime(2013, 4, 5, 9, 8, 7);
        ld::logdetail::AppendLogLine(dir.Path(), c.message, when);
        // The file name is the local date of `when` as YYYY-MM-DD, so 5 April 2013 gives
        // 2013-04-05.log.
        EXPECT_EQ(ldtest::ReadFile(dir / "2013-04-05.log"), c.expectedBytes) << c.message;
    }
}

TEST(LogTest, LinesOfOneDayAppendAndANewDayStartsANewFile) {
    ldtest::CTempDir dir;
    ld::logdetail::AppendLogLine(dir.Path(), "first", LocalTime(2013, 12, 31, 23, 59, 58));
    ld::logdetail::AppendLogLine(dir.Path(), "second", LocalTime(2013, 12, 31, 23, 59, 59));
    // One second after 23:59:59 on 31 December the date changes, so the third line starts a new
    // file.
    ld::logdetail::AppendLogLine(dir.Path(), "third", LocalTime(2014, 1, 1, 0, 0, 0));
    EXPECT_EQ(ldtest::ReadFile(dir / "2013-12-31.log"), "23:59:58 first\r\n23:59:59 second\r\n");
    EXPECT_EQ(ldtest::ReadFile(dir / "2014-01-01.log"), "00:00:00 third\r\n");
}

TEST(LogTest, ConcurrentWritersProduceOnlyWholeLines) {
    ldtest::CTempDir dir;
    constexpr int kLines = 400;
    // Two threads writing long 300-byte lines make torn writes likely to show: any mix would add a
    // third distinct line to the map.
    const std::string bodies[] = {std::string(300, 'a'), std::string(300, 'b')};
    time_t when = LocalTime(2013, 4, 5, 10, 0, 0);
    auto writer = [&](const std::string& body) {
        for (int i = 0; i < kLines; ++i)
            ld::logdetail::AppendLogLine(dir.Path(), body, when);
    };
    std::thread a(writer, bodies[0]);
    std::thread b(writer, bodies[1]);
    a.join();
    b.join();

    std::map<std::string, int> seen;
    for (const std::string& line : SplitLines(ldtest::ReadFile(dir / "2013-04-05.log")))
        ++seen[line];
    ASSERT_EQ(seen.size(), 2u) << "a line was torn or mixed";
    EXPECT_EQ(seen["10:00:00 " + bodies[0]], kLines);
    EXPECT_EQ(seen["10:00:00 " + bodies[1]], kLines);
}

TEST(LogTest, ErrorLineEndsWithTheErrnoOfTheCaller) {
    // LogErrorLine writes to the real client data folder rather than a temporary one, so the test
    // reads today's file there.
    std::string logPath = ld::ClientDataDir() + "Log/" + ld::logdetail::DailyLogName(time(nullptr));
    errno = EACCES;
    ld::LogErrorLine("cannot open the cache ");
    EXPECT_EQ(errno, EACCES) << "logging must not disturb the caller's errno";

    std::vector<std::string> lines = SplitLines(ldtest::ReadFile(logPath));
    ASSERT_FALSE(lines.empty());
    std::string expected = "cannot open the cache Error(" + std::to_string(EACCES) + "): ";
    // The first 9 bytes are the "HH:MM:SS " stamp. The rest must equal the message plus "Error("
    // with the errno number and "): ", ending right there.
    ASSERT_GE(lines.back().size(), 9u);
    EXPECT_EQ(lines.back().substr(9), expected);
    ld::ShutdownLog();
}

TEST(LogTest, CleanUpDeletesEntriesOfAnotherMonthOnly) {
    struct Case {
        const char* name;
        int months;
        int years;
        bool kept;
    };
    const Case cases[] = {
        {"this month", 0, 0, true},
        {"same month of another year", 0, 1, true},
        {"next month", 1, 0, false},
        {"five months on", 5, 0, false},
    };
    for (const Case& c : cases) {
        ldtest::CTempDir dir;
        // The names cover a dated log, a month-and-day log, a dump and a hidden file, next to an
        // empty folder.
        for (const char* name : {"2013-04-05.log", "Log04_05.log", "1365123456.dmp", ".hidden"})
            ldtest::WriteFile(dir / name, "x");
        std::filesystem::create_directory(dir / "emptyfolder");
        // Only the month of the clock matters. The same month in another year keeps every entry,
        // moving to another month removes them all, and names starting with a dot always stay.
        time_t clock = Shifted(time(nullptr), c.months, c.years);

        ld::logdetail::CleanOldLogsIn(dir.Path(), clock);

        for (const char* name : {"2013-04-05.log", "Log04_05.log", "1365123456.dmp", "emptyfolder"})
            EXPECT_EQ(std::filesystem::exists(dir / name), c.kept) << c.name << ": " << name;
        EXPECT_TRUE(std::filesystem::exists(dir / ".hidden")) << c.name << ": names starting with . stay";
    }
}

TEST(LogTest, CleanUpOfAMissingFolderDoesNothing) {
    ldtest::CTempDir dir;
    ld::logdetail::CleanOldLogsIn(dir / "absent/", time(nullptr));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(LogTest, QueuedWriterWithLogOnWritesOnlyTheByteOrderMark) {
    ldtest::CTempDir dir;
    time_t when = LocalTime(2013, 4, 5, 9, 0, 0);
    {
        // The log switch is on and the clock fixed. With nothing queued, Stop(200) returns true
        // well within the limit and only the mark is written.
        ld::CLogWriter writer(
            dir.Path(), [] { return true; }, [when] { return when; });
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(writer.Stop(200));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    }
    // The queued writer names its file LogMM_DD.log, here Log04_05.log for 5 April.
    EXPECT_EQ(ldtest::ReadFile(dir / "Log04_05.log"), "\xFF\xFE");
}

// A writer held up past the limit (here by its clock, as by a slow disk) is still joined: once
// Stop has returned and the writer is gone, nothing of it is left running.
TEST(LogTest, AWriterPastTheLimitIsJoinedByStop) {
    ldtest::CTempDir dir;
    // The clock lambda holds a copy of token, so once the original is reset, alive expires only
    // when the writer's thread has let go of the lambda.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    std::atomic<bool> entered{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> release{false};
    std::atomic<bool> clockDone{false};
    std::thread releaser([&] {
        while (!stopping.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.store(true);
    });
    {
        time_t when = LocalTime(2013, 4, 6, 9, 0, 0);
        ld::CLogWriter writer(
            dir.Path(), [] { return true; },
            [&, token, when] {
                entered.store(true);
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                clockDone.store(true);
                return when;
            });
        token.reset();
        writer.Queue("a line");
        while (!entered.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopping.store(true);
        // Stop(0) allows no wait, yet the thread is still joined, so the clock must already have
        // returned.
        writer.Stop(0);
        EXPECT_TRUE(clockDone.load()) << "Stop returned while the writer's thread still ran";
    }
    EXPECT_TRUE(alive.expired()) << "the writer's thread still ran after Stop";
    releaser.join();
}

TEST(LogTest, QueuedWriterWithLogOffWritesNoFile) {
    ldtest::CTempDir dir;
    {
        ld::CLogWriter writer(dir.Path(), [] { return false; });
        EXPECT_TRUE(writer.Stop(200));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(LogTest, QueuedLinesAreNumberedUtf16AndTheMarkIsWrittenOnce) {
    ldtest::CTempDir dir;
    time_t when = LocalTime(2013, 4, 5, 9, 0, 0);
    // The file already starts with the mark, and the expected bytes show the writer does not add a
    // second one.
    ldtest::WriteFile(dir / "Log04_05.log", std::string("\xFF\xFE", 2));
    {
        ld::CLogWriter writer(
            dir.Path(), [] { return true; }, [when] { return when; });
        writer.Queue("甲");
        writer.Queue("b");
        EXPECT_TRUE(writer.Stop(200));
    }
    // Each queued line is prefixed with its number from 0 and three spaces and ends in CR LF, all
    // in UTF-16LE.
    std::string expected = std::string("\xFF\xFE") + ld::Utf8ToUtf16le("0   甲\r\n1   b\r\n");
    EXPECT_EQ(expected.substr(10, 2), "\x32\x75"); // U+7532, low byte first.
    EXPECT_EQ(ldtest::ReadFile(dir / "Log04_05.log"), expected);
}

TEST(LogTest, DebugPrintFormatsAndCutsAt255Characters) {
    struct Case {
        std::string argument;
        std::string expected;
    };
    std::string chinese300;
    std::string chinese255;
    for (int i = 0; i < 300; ++i)
        chinese300 += "中";
    for (int i = 0; i < 255; ++i)
        chinese255 += "中";
    const Case cases[] = {
        {"short", "value short 7\r\n"},
        {chinese300, "value " + chinese255.substr(0, 249 * 3) + "\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        ld::DebugPrint("value %s %d\r\n", c.argument.c_str(), 7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST(LogTest, ClosedDebugChannelWritesOnlyWithTheDebugSwitchOn) {
    // With the channel closed, output appears only with the debug switch on. Both settings are
    // restored afterwards so later tests see the usual state.
    ld::SetDebugChannelOpen(false);
    for (bool debug : {false, true}) {
        ld::SetDebugSwitch(debug);
        testing::internal::CaptureStderr();
        ld::DebugPrint("line");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), debug ? "line\n" : "") << debug;
    }
    ld::SetDebugSwitch(false);
    ld::SetDebugChannelOpen(true);
}

} // namespace
