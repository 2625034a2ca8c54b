// The per-game info cache: the hourly freshness rule, refreshes against a loopback server, and
// reading the cached replies.
#include "library/InfoCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/FileUtil.h"
#include "platform/MessageTarget.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"

namespace ld {
namespace {

// Seconds since the epoch of a UTC date and time.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    // Zeroing the struct leaves tm_isdst and the unused fields at zero, and timegm reads the
    // fields as UTC, so the result does not depend on the machine's zone. For example, Utc(2024,
    // 3, 9, 10, 30, 0) stores year 124 and month index 2.
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Sets both access and modification time to the same second, so the cache sees the file as written
// then. A failed ASSERT here ends only this helper, not the calling test.
void SetWritten(const std::string& path, time_t when) {
    utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

class InfoCacheTest : public ::testing::Test {
protected:
    InfoCacheTest() {
        for (int kind = 0; kind < CInfoCache::kKindCount; ++kind) {
            if (*CInfoCache::ServiceKey(kind) == '\0') continue;
            // Each service's pattern, with the placeholder the real table uses for it.
            const std::string placeholder = kind == CInfoCache::kPlayingUsers ? "%d" : "%u";
            m_patterns[CInfoCache::ServiceKey(kind)] =
                m_server.Url(std::string("/") + CInfoCache::FileName(kind) + "?rows=3&gid=" + placeholder);
            m_server.AddFile(std::string("/") + CInfoCache::FileName(kind) + "?rows=3&gid=42",
                             std::string("reply of ") + CInfoCache::FileName(kind));
        }
    }

    // Points the cache at the temp folder, the pattern map, the test's own clock and a notice
    // recorder. Looking up a key not in m_patterns through operator[] inserts it and yields an
    // empty pattern.
    CInfoCache::Options Options() {
        CInfoCache::Options options;
        options.baseDir = m_dir.Path();
        options.serviceValue = [this](const std::string& key) { return m_patterns[key]; };
        options.clock = [this] { return m_now; };
        // Records each notified gid under m_lock and wakes m_changed, so the vector can be read
        // while a refresh is still running.
        options.notify = [this](uint32_t gid) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_notices.push_back(gid);
            m_changed.notify_all();
        };
        return options;
    }

    // Keeps the server's arrival order, so tests can check the order of fetches and not just which
    // files were fetched.
    std::vector<std::string> RequestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : m_server.Requests())
            paths.push_back(request.path);
        return paths;
    }

    ldtest::CTempDir m_dir;
    ldtest::CFaultServer m_server;
    std::map<std::string, std::string> m_patterns;
    // The clock callback returns this value, so time moves only when a test assigns it.
    time_t m_now = Utc(2024, 3, 9, 10, 30, 0);
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_notices; // guarded by m_lock
};

TEST_F(InfoCacheTest, FileStaysFreshUntilTheUtcHourChanges) {
    struct Case {
        const char* name;
        time_t written;
        time_t now;
        bool stale;
    };
    // Staleness follows the UTC hour of the file's write time, not the time since the write.
    // Written at 10:59:00 is stale at 11:00:00 after only 60 seconds. Written at 10:00:00 is still
    // fresh at 10:59:59, 3599 seconds later. The same hour on a later day, month or year is stale,
    // and so is a clock set behind the file.
    const Case cases[] = {
        {"10:59 is stale at 11:00", Utc(2024, 3, 9, 10, 59, 0), Utc(2024, 3, 9, 11, 0, 0), true},
        {"10:00 is fresh until 10:59", Utc(2024, 3, 9, 10, 0, 0), Utc(2024, 3, 9, 10, 59, 59), false},
        {"same second", Utc(2024, 3, 9, 10, 0, 0), Utc(2024, 3, 9, 10, 0, 0), false},
        {"same hour, next day", Utc(2024, 3, 9, 10, 0, 0), Utc(2024, 3, 10, 10, 0, 0), true},
        {"same hour, next month", Utc(2024, 3, 9, 10, 0, 0), Utc(2024, 4, 9, 10, 0, 0), true},
        {"same hour, next year", Utc(2024, 3, 9, 10, 0, 0), Utc(2025, 3, 9, 10, 0, 0), true},
        {"clock behind the file", Utc(2024, 3, 9, 11, 0, 0), Utc(2024, 3, 9, 10, 59, 0), true},
    };
    const std::string path = m_dir / "ranking";
    ldtest::WriteFile(path, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case restamps the one file and builds a new cache, so nothing carries over between
        // cases.
        SetWritten(path, c.written);
        m_now = c.now;
        EXPECT_EQ(CInfoCache(Options()).FileNeedUpdate(path), c.stale);
    }
    EXPECT_TRUE(CInfoCache(Options()).FileNeedUpdate(m_dir / "missing"));
}

TEST_F(InfoCacheTest, RefreshFetchesStaleFilesInOrderAndNotifiesOnce) {
    CInfoCache cache(Options());
    EXPECT_EQ(cache.Refresh(42), 6);
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{"/ranking?rows=3&gid=42", "/raiders?rows=3&gid=42",
                                                          "/tools?rows=3&gid=42", "/modifier?rows=3&gid=42",
                                                          "/patch?rows=3&gid=42", "/playingusers?rows=3&gid=42"}));
    for (const char* name : {"ranking", "raiders", "tools", "modifier", "patch", "playingusers"}) {
        EXPECT_EQ(ldtest::ReadFile(m_dir / ("42/" + std::string(name))), std::string("reply of ") + name);
        // 10:05 falls in the same UTC hour as m_now (10:30), so every file counts as fresh on the
        // next refresh.
        SetWritten(m_dir / ("42/" + std::string(name)), Utc(2024, 3, 9, 10, 5, 0));
    }
    // A refresh gives one notice for the game, not one per file.
    EXPECT_EQ(m_notices, std::vector<uint32_t>{42});

    // Within the same hour nothing is due: no request and no notice.
    m_server.ClearLog();
    EXPECT_EQ(cache.Refresh(42), 0);
    EXPECT_TRUE(RequestedPaths().empty());
    EXPECT_EQ(m_notices.size(), 1u);

    // One stale file is fetched alone; a failed fetch keeps the old reply.
    SetWritten(m_dir / "42/patch", Utc(2024, 3, 9, 9, 59, 0));
    m_server.SetFault("/patch?rows=3&gid=42", {.status = 503});
    // 09:59 is in the hour before m_now, so only the patch file is due. The server answers 503,
    // yet the refresh still counts the file and still notifies, keeps the earlier reply and leaves
    // no .bad file behind.
    EXPECT_EQ(cache.Refresh(42), 1);
    EXPECT_EQ(RequestedPaths(), std::vector<std::string>{"/patch?rows=3&gid=42"});
    EXPECT_EQ(ldtest::ReadFile(m_dir / "42/patch"), "reply of patch");
    EXPECT_EQ(m_notices.size(), 2u);
    EXPECT_FALSE(FileExists(m_dir / "42/patch.bad"));
}

TEST_F(InfoCacheTest, ReadInfoReturnsTheKindsFileByteForByte) {
    CInfoCache cache(Options());
    ASSERT_EQ(cache.Refresh(42), 6);
    const std::string binary("\xB9\xA5\xC2\xD4\0tail", 9); // GBK text with a zero byte stays as it is
    ldtest::WriteFile(m_dir / "42/ginfo", binary);
    std::string large;
    // The lines take 10×7 + 90×8 + 200×9 = 2590 bytes, which needs six 512-byte reads, the last of
    // them 30 bytes.
    for (int i = 0; i < 300; ++i)
        large += "line " + std::to_string(i) + "\n"; // several 512-byte reads
    ldtest::WriteFile(m_dir / "42/archive", large);

    EXPECT_EQ(cache.ReadInfo(CInfoCache::kModifier, 42), "reply of modifier");
    EXPECT_EQ(cache.ReadInfo(CInfoCache::kPatch, 42), "reply of patch");
    EXPECT_EQ(cache.ReadInfo(CInfoCache::kRanking, 42), "reply of ranking");
    EXPECT_EQ(cache.ReadInfo(CInfoCache::kGameInfo, 42), binary);
    EXPECT_EQ(cache.ReadInfo(CInfoCache::kArchive, 42), large);
    // Kinds outside the table give an empty string rather than an error.
    for (int kind : {-1, 8, 100})
        EXPECT_EQ(cache.ReadInfo(kind, 42), "");
    EXPECT_EQ(cache.ReadInfo(CInfoCache::kModifier, 43), ""); // no folder for that game
}

// Only the first %u or %d is replaced by the gid. Other percent sequences, and any later
// placeholder, are copied as they stand. A pattern with no placeholder comes back unchanged.
TEST_F(InfoCacheTest, UrlPatternsAreFilledWithoutPrintf) {
    struct Case {
        const char* pattern;
        const char* url;
    };
    const Case cases[] = {
        {"http://h/a?gid=%u", "http://h/a?gid=7"}, {"http://h/a?rows=8&gid=%d", "http://h/a?rows=8&gid=7"},
        {"http://h/a?gid=", "http://h/a?gid="},    {"http://h/%s/%n?gid=%u", "http://h/%s/%n?gid=7"},
        {"http://h/%d/%u", "http://h/7/%u"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CInfoCache::FormatUrl(c.pattern, 7), c.url) << c.pattern;
}

// Receives the main window's messages in the test.
class CMessages : public IMessageTarget {
public:
    void Post(CAppMessage message) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.push_back(std::move(message));
        m_changed.notify_all();
    }
    // Waits at most 30 seconds for at least count messages. It returns false on timeout, so the
    // test fails instead of hanging.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(30), [&] { return m_messages.size() >= count; });
    }
    // Returns a copy taken under the lock, so the caller can read it while Post keeps appending.
    std::vector<CAppMessage> Messages() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CAppMessage> m_messages;
};

TEST_F(InfoCacheTest, StartRefreshPostsGameChangedToTheMainWindow) {
    CMessages window;
    SetMessageTarget(EAppWindow::kMain, &window);
    CInfoCache::Options options = Options();
    options.notify = nullptr;             // the real notice: message 1144 to the main window
    CInfoCache(options).StartRefresh(42); // the thread outlives the object that started it
    // The refresh runs on its own thread, so the message is awaited before anything is checked.
    ASSERT_TRUE(window.WaitFor(1));
    // Unregisters the local window before the checks, so no later post reaches it once it goes out
    // of scope.
    SetMessageTarget(EAppWindow::kMain, nullptr);
    const std::vector<CAppMessage> messages = window.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, 1144u);
    // The message carries the gid in wParam and zero in lParam.
    EXPECT_EQ(messages[0].wParam, 42);
    EXPECT_EQ(messages[0].lParam, 0);
    EXPECT_EQ(ldtest::ReadFile(m_dir / "42/tools"), "reply of tools");
}

} // namespace
} // namespace ld
