#include "download/DownManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "download/DStore.h"
#include "download/DownUnits.h"
#include "download/LockSpeed.h"
#include "support/FakeClock.h"
#include "support/FaultServer.h"
#include "support/TempDir.h"

namespace ld {
namespace {

constexpr int64_t kMiB = 1048576;

using ldtest::CFakeClock;

std::string MakeBytes(int64_t size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// A store in memory with the same answers as the data store: a piece is taken once, a short
// piece only at the end of the file, and the answer says whether the next piece is still
// missing. A gate can hold every delivering thread in place.
class CMemoryTarget : public IDownTarget {
public:
    explicit CMemoryTarget(int64_t size, CSpeedLimiter* limiter = nullptr)
        : m_size(size), m_count(PieceCountOf(size)), m_limiter(limiter), m_data(static_cast<size_t>(size), '\0'),
          m_bits(static_cast<size_t>(BitmapBytesOf(m_count)), 0) {}

    bool WritePiece(int length, CDownThread& thread, int64_t offset, const char* data) override {
        {
            // Polled as well as notified: a stop is not announced through this condition.
            std::unique_lock<std::mutex> lock(m_lock);
            while (!m_gateOpen && !thread.StopRequested())
                m_gateChanged.wait_for(lock, std::chrono::milliseconds(10));
        }
        if (thread.StopRequested()) return false;
        if (m_limiter && !m_limiter->Throttle(length, thread)) return false;
        std::lock_guard<std::mutex> lock(m_lock);
        const int64_t piece = offset / kPieceSize;
        if (piece >= m_count || TestBit(m_bits.data(), piece)) return Refuse();
        if (length < kPieceSize && offset + length < m_size) return Refuse();
        std::memcpy(&m_data[static_cast<size_t>(offset)], data, static_cast<size_t>(length));
        SetBit(m_bits.data(), piece);
        m_received += length;
        ++m_taken;
        return piece + 1 < m_count && !TestBit(m_bits.data(), piece + 1);
    }

    std::vector<uint8_t> GetBitmapCopy() override {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<uint8_t> copy(static_cast<size_t>(kProgressHeaderSize) + m_bits.size());
        ProgressHeader header{m_size, static_cast<int32_t>(m_count),
                              static_cast<int32_t>(NextClearBit(m_bits.data(), 0, m_count)), m_received};
        std::memcpy(copy.data(), &header, sizeof header);
        std::memcpy(copy.data() + kProgressHeaderSize, m_bits.data(), m_bits.size());
        return copy;
    }

    bool IsRefusingPieces() override { return m_refusing.load(); }

    // Marks [first, end) as present with the right bytes, as a resumed download has them.
    void Preload(const std::string& bytes, int64_t first, int64_t end) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int64_t p = first; p < end; ++p) {
            const int len = PieceLength(p, m_size);
            std::memcpy(&m_data[static_cast<size_t>(p * kPieceSize)], &bytes[static_cast<size_t>(p * kPieceSize)],
                        static_cast<size_t>(len));
            SetBit(m_bits.data(), p);
            m_received += len;
        }
    }

    void SetGate(bool open) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_gateOpen = open;
        }
        m_gateChanged.notify_all();
    }

    bool Complete() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received == m_size;
    }
    std::string Data() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_data;
    }
    int64_t Taken() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_taken;
    }

    std::atomic<bool> m_refusing{false};

private:
    bool Refuse() {
        ++m_refused;
        return false;
    }

    const int64_t m_size;
    const int64_t m_count;
    CSpeedLimiter* m_limiter;
    std::mutex m_lock;
    std::condition_variable m_gateChanged;
    bool m_gateOpen = true;      // guarded by m_lock
    std::string m_data;          // guarded by m_lock
    std::vector<uint8_t> m_bits; // guarded by m_lock
    int64_t m_received = 0;      // guarded by m_lock
    int64_t m_taken = 0;         // guarded by m_lock
    int64_t m_refused = 0;       // guarded by m_lock
};

// Checks the manager the way the task does (but as soon as a run ends instead of every 500 ms)
// until `done` holds, a check fails, or `seconds` of real time pass.
template <class Done> bool Drive(CDownManager& manager, Done done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        manager.WaitForChange(50);
        if (!manager.Check()) return done();
    }
    return done();
}

std::multiset<std::string> RangeLines(const ldtest::CFaultServer& server) {
    std::multiset<std::string> ranges;
    for (const auto& request : server.Requests())
        ranges.insert(request.range);
    return ranges;
}

// ---- The plan on its own --------------------------------------------------------------------

std::vector<uint8_t> Snapshot(int64_t pieceCount, const std::vector<std::pair<int64_t, int64_t>>& missing) {
    std::vector<uint8_t> snapshot(static_cast<size_t>(kProgressHeaderSize + BitmapBytesOf(pieceCount)), 0);
    ProgressHeader header{pieceCount * kPieceSize, static_cast<int32_t>(pieceCount), 0, 0};
    std::memcpy(snapshot.data(), &header, sizeof header);
    uint8_t* bits = snapshot.data() + kProgressHeaderSize;
    for (int64_t p = 0; p < pieceCount; ++p)
        SetBit(bits, p);
    for (const auto& [first, end] : missing) {
        for (int64_t p = first; p < end; ++p)
            ClearBit(bits, p);
    }
    return snapshot;
}

TEST(DownPlanTest, FirstPlanStartsTheThreadsWhereThePlanSays) {
    const struct {
        const char* name;
        int64_t pieceCount;
        std::vector<std::pair<int64_t, int64_t>> missing;
        std::vector<int64_t> starts; // start piece of each thread, -1 for a thread left idle
    } cases[] = {
        {"fresh 300 MiB in thirds", 307200, {{0, 307200}}, {0, 102400, 204800}},
        {"fresh 6 MiB", 6144, {{0, 6144}}, {0, 2048, 4096}},
        {"thirds round down to whole MiB", 10241, {{0, 10241}}, {0, 3072, 6144}},
        {"fresh 2 MiB is never split", 2048, {{0, 2048}}, {0, -1, -1}},
        {"3 MiB splits once", 3072, {{0, 3072}}, {0, 1024, -1}},
        {"longest gap first", 1000000, {{0, 100}, {5000, 6000}, {900000, 900050}}, {5000, 0, 900000}},
        {"only the first gaps are listed", 100000, {{0, 10}, {20, 30}, {40, 50}, {60, 100000}}, {0, 20, 40}},
        {"nothing missing", 4096, {}, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int threads = static_cast<int>(c.starts.size());
        std::vector<DownRange> gaps = downplan::MakeGapList(Snapshot(c.pieceCount, c.missing), threads, {});
        const bool oneGap = gaps.size() == 1;
        int tokens[3];
        std::vector<int64_t> starts;
        for (int i = 0; i < threads; ++i) {
            uint32_t start = 0;
            const bool given = downplan::PickWork(gaps, &tokens[i], oneGap ? threads + 1 - i : 2, start);
            starts.push_back(given ? static_cast<int64_t>(start) : -1);
        }
        EXPECT_EQ(starts, c.starts);
    }
}

// A request that a later split cut would make the server send bytes another thread fetches
// too. Whatever a thread's segment, and wherever the thread stands in its first request when a
// split comes, the split the planner makes (any divisor up to the limit) falls at or past the
// request's end; and segments too short to be split go in one request.
TEST(DownPlanTest, RequestsEndBeforeAnyLaterSplit) {
    const int64_t lengths[] = {1, 1023, 1024, 2048, 2049, 3072, 5120, 8191, 8192, 10241, 16384, 32768, 102400, 307200};
    for (int maxDivisor : {2, 4, 5}) {
        for (int64_t length : lengths) {
            SCOPED_TRACE(std::to_string(length) + " pieces, divisor up to " + std::to_string(maxDivisor));
            const int64_t request = downplan::RequestPieces(length, maxDivisor);
            ASSERT_GE(request, std::min<int64_t>(length, 1024));
            ASSERT_LE(request, length);
            if (length <= 2048) {
                EXPECT_EQ(request, length);
            }
            int owner = 0;
            int other = 0;
            for (int64_t at = 0; at < request; at += 97) {
                for (int divisor = 2; divisor <= maxDivisor; ++divisor) {
                    std::vector<DownRange> gaps = {{static_cast<uint32_t>(at), static_cast<uint32_t>(length), &owner}};
                    uint32_t split = 0;
                    if (downplan::PickWork(gaps, &other, divisor, split)) {
                        EXPECT_GE(split, request) << "at " << at;
                    }
                }
            }
        }
    }
}

TEST(DownPlanTest, RunningThreadsWidenTheListAndOwnTheirGap) {
    int running = 0;
    int idle = 0;
    const auto snapshot = Snapshot(10000, {{0, 100}, {200, 5300}, {6000, 6010}});
    std::vector<DownRange> gaps = downplan::MakeGapList(snapshot, 1, {{&running, 250}});
    ASSERT_EQ(gaps.size(), 2u); // one for the idle thread plus one for the running one
    EXPECT_EQ(gaps[0].thread, nullptr);
    EXPECT_EQ(gaps[1].thread, &running);

    // The unowned gap goes first, however short.
    uint32_t start = 0;
    ASSERT_TRUE(downplan::PickWork(gaps, &idle, 2, start));
    EXPECT_EQ(start, 0u);

    // With every gap owned, the longest is split at a whole MiB from its start.
    ASSERT_TRUE(downplan::PickWork(gaps, &idle, 2, start));
    EXPECT_EQ(start, 200u + 2048u);
    EXPECT_EQ(gaps[1].end, 2248u);
    EXPECT_EQ(gaps.back().first, 2248u);
    EXPECT_EQ(gaps.back().end, 5300u);
    EXPECT_EQ(gaps.back().thread, &idle);
}

TEST(DownPlanTest, SplitsThatWouldOverlapARunningThreadAreRefused) {
    int running = 0;
    int idle = 0;
    uint32_t start = 0;
    // 2100 pieces over 3 is below one MiB: the split point would be the running thread's own.
    std::vector<DownRange> gaps{{0, 2100, &running}};
    EXPECT_FALSE(downplan::PickWork(gaps, &idle, 3, start));
    gaps = {{0, 2048, &running}};
    EXPECT_FALSE(downplan::PickWork(gaps, &idle, 2, start));
    EXPECT_EQ(gaps.size(), 1u);
    // Two threads in one gap (nothing written yet) each own the part up to the next one, so the
    // idle thread is not started on the second thread's own starting piece.
    int first = 0;
    int second = 0;
    gaps = downplan::MakeGapList(Snapshot(3072, {{0, 3072}}), 1, {{&second, 1025}, {&first, 1}});
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0].first, 0u);
    EXPECT_EQ(gaps[0].end, 1025u);
    EXPECT_EQ(gaps[0].thread, &first);
    EXPECT_EQ(gaps[1].first, 1025u);
    EXPECT_EQ(gaps[1].end, 3072u);
    EXPECT_EQ(gaps[1].thread, &second);
    EXPECT_FALSE(downplan::PickWork(gaps, &idle, 2, start));
    // In a larger file the split lands inside the longest share.
    gaps = downplan::MakeGapList(Snapshot(6144, {{0, 6144}}), 1, {{&second, 2049}, {&first, 1}});
    ASSERT_TRUE(downplan::PickWork(gaps, &idle, 2, start));
    EXPECT_EQ(start, 2049u + 1024u);
    // A thread that has not delivered yet owns nothing before its start: that part is free.
    gaps = downplan::MakeGapList(Snapshot(6144, {{0, 6144}}), 1, {{&second, 4096, 4096}, {&first, 2048, 2048}});
    ASSERT_EQ(gaps.size(), 3u);
    EXPECT_EQ(gaps[0].thread, nullptr);
    EXPECT_EQ(gaps[0].end, 2048u);
    ASSERT_TRUE(downplan::PickWork(gaps, &idle, 2, start));
    EXPECT_EQ(start, 0u);
    // A malformed snapshot plans nothing.
    EXPECT_TRUE(downplan::MakeGapList(std::vector<uint8_t>(10, 0), 3, {}).empty());
}

TEST(DownPlanTest, PermanentFailures) {
    const struct {
        DownFailure failure;
        bool permanent;
    } cases[] = {
        {{kHttpErrorStatus, 404, 0, 0}, true},  {{kHttpErrorStatus, 403, 10, 0}, true},
        {{kHttpErrorStatus, 200, 0, 0}, true},  {{kHttpErrorStatus, 206, 100, 0}, false},
        {{kHttpErrorStatus, 503, 0, 0}, false}, {{kHttpErrorStatus, 429, 0, 0}, false},
        {{kHttpErrorUrl, 0, 0, 0}, true},       {{kHttpErrorConnect, 0, 0, 111}, false},
        {{kHttpErrorRecv, 206, 5, 110}, false}, {{kHttpErrorNone, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.code * 1000 + c.failure.httpStatus);
        EXPECT_EQ(IsPermanentFailure(c.failure), c.permanent);
    }
}

// ---- Downloads over loopback ----------------------------------------------------------------

class DownManagerTest : public ::testing::Test {
protected:
    void Serve(int64_t size) {
        m_bytes = MakeBytes(size);
        m_server.AddFile("/pkg.rar", m_bytes);
    }
    std::string Url() const { return m_server.Url("/pkg.rar"); }

    ldtest::CFaultServer m_server;
    CFakeClock m_clock;
    std::string m_bytes;
};

TEST_F(DownManagerTest, ThreeConnectionsFetchTheWholeFile) {
    const int64_t size = 6 * kMiB + 1000;
    Serve(size);
    CMemoryTarget target(size);
    CDownManager manager(target, Url(), size, 3, &m_clock);
    ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
    EXPECT_TRUE(target.Data() == m_bytes);
    // The first plan: the first third, the second, and the rest; each thread asks only for its
    // own segment (the last one, a piece over 2 MiB, in two requests), so no byte is sent twice.
    // The server may see them in any order: on a busy machine one connection's first request can
    // come after another's second. A plan made while the threads deliver must not hand out what
    // one of them is delivering, however the threads are scheduled.
    const auto requests = m_server.Requests();
    std::multiset<std::string> ranges;
    for (const auto& request : requests)
        ranges.insert(request.range);
    for (const char* planned : {"bytes=0-2097151", "bytes=2097152-4194303", "bytes=4194304-5242879"})
        EXPECT_EQ(ranges.count(planned), 1u) << planned;
    EXPECT_EQ(m_server.BodyBytesSent("/pkg.rar"), size);
    for (const auto& request : requests)
        EXPECT_NE(request.range.back(), '-') << "an open range: " << request.range;
    // The threads that ran into another one's data ended normally, with "Write".
    int stoppedAtPresent = 0;
    for (const auto& thread : manager.Threads())
        stoppedAtPresent += thread->ErrorCode() == kHttpErrorWrite;
    EXPECT_GE(stoppedAtPresent, 1);
    EXPECT_EQ(manager.LastFailure().code, 0);
}

TEST_F(DownManagerTest, ResumeFetchesOnlyTheMissingPieces) {
    const int64_t size = 8 * kMiB;
    Serve(size);
    CMemoryTarget target(size);
    target.Preload(m_bytes, 0, 6144); // the last 2 MiB are missing: one gap, never split
    CDownManager manager(target, Url(), size, 3, &m_clock);
    ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
    EXPECT_TRUE(target.Data() == m_bytes);
    EXPECT_EQ(RangeLines(m_server), (std::multiset<std::string>{"bytes=6291456-8388607"}));
    EXPECT_EQ(m_server.BodyBytesSent("/pkg.rar"), 2 * kMiB);
    EXPECT_EQ(target.Taken(), 2048);
}

TEST_F(DownManagerTest, ConnectionCutShortIsResumedAtOnce) {
    // 2 MiB is one gap that is never split, so one thread does all the work and meets every cut.
    const int64_t size = 2 * kMiB;
    Serve(size);
    ldtest::CFault cut;
    cut.cutAfter = 600 * 1024 + 100;
    cut.times = 2;
    m_server.SetFault("/pkg.rar", cut);
    CMemoryTarget target(size);
    CDownManager manager(target, Url(), size, 3, &m_clock);
    // The clock never moves: an early end is not a failure and needs no 5-second rest. Each
    // new run starts at the first piece the cut run did not complete.
    ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
    EXPECT_TRUE(target.Data() == m_bytes);
    EXPECT_EQ(RangeLines(m_server), (std::multiset<std::string>{"", "bytes=614400-2097151", "bytes=1228800-2097151"}));
    EXPECT_EQ(manager.LastFailure().code, 0);
}

TEST_F(DownManagerTest, FailedThreadRestsFiveSecondsThenTakesItsGapAgain) {
    const int64_t size = 6 * kMiB;
    Serve(size);
    ldtest::CFault busy;
    busy.status = 503;
    busy.times = 1;
    m_server.SetFault("/pkg.rar", busy);
    CMemoryTarget target(size);
    target.SetGate(false); // hold the two healthy threads at their first piece
    CDownManager manager(target, Url(), size, 3, &m_clock);

    CDownThread* failed = nullptr;
    ASSERT_TRUE(Drive(manager, [&] {
        for (const auto& t : manager.Threads()) {
            if (t->ErrorCode() == kHttpErrorStatus && !t->IsRunning()) failed = t.get();
        }
        return failed != nullptr && m_server.Requests().size() == 3u;
    }));
    EXPECT_EQ(manager.LastFailure().httpStatus, 503);
    EXPECT_FALSE(IsPermanentFailure(manager.LastFailure()));
    const int64_t failedStart = failed->RangeStart();

    m_clock.AdvanceMs(5000); // not yet more than 5000 ms
    EXPECT_TRUE(manager.Check());
    EXPECT_FALSE(failed->IsRunning());
    EXPECT_EQ(m_server.Requests().size(), 3u);

    m_clock.AdvanceMs(1);
    EXPECT_TRUE(manager.Check());
    // Restarted from a fresh plan. The gate has kept every piece out of the bitmap, so the file
    // is one gap, but the held threads own only what lies ahead of them: the failed thread gets
    // its own third back, never a held thread's start.
    EXPECT_TRUE(failed->IsRunning());
    EXPECT_EQ(failed->RangeStart(), failedStart);
    ASSERT_TRUE(Drive(manager, [&] { return m_server.Requests().size() == 4u; }));

    target.SetGate(true);
    ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
    EXPECT_TRUE(target.Data() == m_bytes);
}

TEST_F(DownManagerTest, StallPastTheSocketTimeoutIsRetried) {
    const int64_t size = 2 * kMiB; // one thread: it is the one that stalls
    Serve(size);
    ldtest::CFault stall;
    stall.cutAfter = kMiB / 2;
    stall.stallAtCutMs = kHttpSocketTimeoutMs + 3000;
    stall.times = 1;
    m_server.SetFault("/pkg.rar", stall);
    CMemoryTarget target(size);
    CDownManager manager(target, Url(), size, 3, &m_clock);
    // The stalled connection fails with "Recv" after the 10-second receive timeout; a thread that
    // has not failed takes the rest of the file at once, from where the stalled run stopped.
    ASSERT_TRUE(Drive(
        manager, [&] { return manager.LastFailure().code == kHttpErrorRecv; }, 30));
    m_clock.AdvanceMs(5001);
    ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
    EXPECT_EQ(RangeLines(m_server), (std::multiset<std::string>{"", "bytes=524288-2097151"}));
    EXPECT_TRUE(target.Data() == m_bytes);
}

TEST_F(DownManagerTest, EveryThreadFailingEndsTheChecks) {
    const struct {
        const char* name;
        ldtest::CFault fault;
        int status;
        bool permanent;
    } cases[] = {
        {"not found",
         [] {
             ldtest::CFault f;
             f.status = 404;
             return f;
         }(),
         404, true},
        {"no length",
         [] {
             ldtest::CFault f;
             f.omitContentLength = true;
             return f;
         }(),
         200, true},
        {"unavailable",
         [] {
             ldtest::CFault f;
             f.status = 503;
             return f;
         }(),
         503, false},
    };
    Serve(4 * kMiB);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetFault("/pkg.rar", c.fault);
        CMemoryTarget target(4 * kMiB);
        CDownManager manager(target, Url(), 4 * kMiB, 3, &m_clock);
        bool failed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!failed && std::chrono::steady_clock::now() < deadline) {
            manager.WaitForChange(50);
            failed = !manager.Check();
        }
        ASSERT_TRUE(failed);
        const DownFailure failure = manager.LastFailure();
        EXPECT_EQ(failure.code, kHttpErrorStatus);
        // Without a length the answer to a range request is 206, to the whole file 200.
        if (c.status == 200)
            EXPECT_TRUE(failure.httpStatus == 200 || failure.httpStatus == 206) << failure.httpStatus;
        else
            EXPECT_EQ(failure.httpStatus, c.status);
        EXPECT_EQ(IsPermanentFailure(failure), c.permanent);
        EXPECT_EQ(target.Taken(), 0);
    }
}

// An answer that does not fit the file the task knows (the package was replaced by one of
// another size, or the length is wrong) must never be written: its bytes would land at the
// wrong offsets. The run fails as a changed package, which no retry of the same size mends.
TEST_F(DownManagerTest, AnswerOfAnotherLengthIsRefusedBeforeAnyByteIsTaken) {
    const int64_t size = 4 * kMiB;
    const struct {
        const char* name;
        int64_t served;
        int64_t announced; // -1: the true length of what is served
        int64_t present;   // pieces already received, from the start of the file
    } cases[] = {
        {"package grew", size + 100 * 1024, -1, 0},
        {"package shrank", size - 3 * kMiB, -1, 0},
        // Every run starts past the new end: the server answers 416 to each of them.
        {"package shrank below every start", 1000, -1, 2048},
        {"length one byte long", size, size + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.served);
        m_server.ClearFaults();
        if (c.announced >= 0) {
            ldtest::CFault fault;
            fault.lieContentLength = c.announced;
            m_server.SetFault("/pkg.rar", fault);
        }
        CMemoryTarget target(size);
        target.Preload(MakeBytes(size), 0, c.present);
        const int64_t taken = target.Taken();
        CDownManager manager(target, Url(), size, 3, &m_clock);
        bool sizeChanged = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sizeChanged && std::chrono::steady_clock::now() < deadline) {
            manager.WaitForChange(50);
            manager.Check();
            sizeChanged = manager.LastFailure().sizeChanged;
        }
        ASSERT_TRUE(sizeChanged);
        EXPECT_TRUE(IsPermanentFailure(manager.LastFailure()));
        EXPECT_EQ(target.Taken(), taken);
    }
}

// A partial answer is written where its Content-Range says, so one that is not exactly the bytes
// asked for (a cache or proxy answering another range, another file, or nothing it can name)
// must fail the request before a byte of it is taken. Each of the three threads tries the gap
// once (the clock stands still, so none is retried) and the checks then end.
TEST_F(DownManagerTest, PartialAnswerOfOtherBytesIsNeverWritten) {
    const int64_t size = 2 * kMiB;
    const std::string asked = "bytes=1048576-2097151"; // the gap after the first MiB, one request
    const struct {
        const char* name;
        std::string header;
        bool sizeChanged;
    } cases[] = {
        {"starts elsewhere", "206 Partial Content\r\nContent-Range: bytes 0-1048575/2097152\r\nContent-Length: 1048576",
         false},
        {"starts one piece later",
         "206 Partial Content\r\nContent-Range: bytes 1049600-2097151/2097152\r\nContent-Length: 1047552", false},
        {"ends elsewhere",
         "206 Partial Content\r\nContent-Range: bytes 1048576-1572863/2097152\r\nContent-Length: 524288", false},
        {"another total",
         "206 Partial Content\r\nContent-Range: bytes 1048576-2097151/3000000\r\nContent-Length: 1048576", true},
        {"unknown total, range elsewhere",
         "206 Partial Content\r\nContent-Range: bytes 0-1048575/*\r\nContent-Length: 1048576", false},
        {"no Content-Range", "206 Partial Content\r\nContent-Length: 1048576", false},
        {"garbled Content-Range",
         "206 Partial Content\r\nContent-Range: bytes 1048576-2097151\r\nContent-Length: 1048576", false},
        {"overflowing Content-Range",
         "206 Partial Content\r\nContent-Range: bytes 1048576-99999999999999999999/2097152\r\nContent-Length: 1048576",
         false},
        {"whole file for a later offset", "200 OK\r\nContent-Length: 2097152", false},
    };
    Serve(size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ldtest::CFault fault;
        fault.rawHeader = "HTTP/1.1 " + c.header + "\r\nConnection: close\r\n\r\n";
        m_server.SetFault("/pkg.rar", fault);
        m_server.ClearLog();
        CMemoryTarget target(size);
        target.Preload(m_bytes, 0, 1024);
        CDownManager manager(target, Url(), size, 3, &m_clock);
        ASSERT_FALSE(Drive(
            manager, [] { return false; }, 20));
        EXPECT_EQ(target.Taken(), 0); // the first MiB was preloaded, not taken
        EXPECT_EQ(RangeLines(m_server), (std::multiset<std::string>{asked, asked, asked}));
        const DownFailure failure = manager.LastFailure();
        EXPECT_EQ(failure.code, kHttpErrorResponse);
        EXPECT_EQ(failure.systemError, 0);
        EXPECT_EQ(failure.sizeChanged, c.sizeChanged);
        EXPECT_FALSE(failure.reason.empty());
    }
}

// A server that fails every connection once the header is out must not be asked again at once
// and for ever: such runs count as failures, rest like any other, and as many in a row as there
// are threads end the checks so that the owner's retry limit applies.
TEST_F(DownManagerTest, FailuresAfterTheHeaderAreCountedAndEndTheChecks) {
    const int64_t size = 6 * kMiB;
    const struct {
        const char* name;
        ldtest::CFault fault;
        int code;
        const char* reason;
    } cases[] = {
        {"closed right after the header", {.cutAfter = 0}, kHttpErrorRecv, "right after the header"},
        {"closed inside the header",
         {.cutAfter = 0, .rawHeader = "HTTP/1.1 206 Partial Content\r\n"},
         kHttpErrorResponse,
         ""},
    };
    Serve(size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetFault("/pkg.rar", c.fault);
        m_server.ClearLog();
        CMemoryTarget target(size);
        CDownManager manager(target, Url(), size, 3, &m_clock);
        ASSERT_FALSE(Drive(
            manager, [] { return false; }, 20));
        // One connection per thread, none repeated: the clock did not move, so no rest ended.
        EXPECT_EQ(m_server.Requests().size(), 3u);
        const DownFailure failure = manager.LastFailure();
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.systemError, 0);
        EXPECT_NE(failure.reason.find(c.reason), std::string::npos) << failure.reason;
        EXPECT_FALSE(IsPermanentFailure(failure));
        EXPECT_EQ(target.Taken(), 0);
    }
}

// Against a server that sends until the connection ends, every byte the server sends beyond the
// planned segments is lost work. Threads of unequal shares finish at different times, so the
// first to finish splits a running thread's segment; and a repair of one damaged chunk is split
// three ways. Neither may make the server send much more than what was missing.
TEST_F(DownManagerTest, SplitsAndRepairsCostLittleMoreThanWhatIsMissing) {
    const struct {
        const char* name;
        int64_t size;
        std::vector<std::pair<int64_t, int64_t>> present; // pieces
        double allowance;
    } cases[] = {
        {"unequal gaps", 24 * kMiB, {{0, 2048}, {4096, 5120}}, 1.02},
        {"one chunk repaired", 20 * kMiB, {{kPiecesPerChunk, 20480}}, 1.1},
        {"fresh download", 8 * kMiB + 5000, {}, 1.02},
    };
    // Small paced sends: the threads move at the server's pace and the splits land mid-run.
    m_server.SetSendChunk(65536, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.size);
        m_server.ClearLog();
        CMemoryTarget target(c.size);
        int64_t missing = c.size;
        for (const auto& [first, end] : c.present) {
            target.Preload(m_bytes, first, end);
            missing -= (end - first) * kPieceSize;
        }
        CDownManager manager(target, Url(), c.size, 3, &m_clock);
        ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
        EXPECT_TRUE(target.Data() == m_bytes);
        const int64_t sent = m_server.BodyBytesSent("/pkg.rar");
        EXPECT_LE(static_cast<double>(sent), c.allowance * static_cast<double>(missing))
            << sent << " bytes sent for " << missing << " missing";
        for (const auto& request : m_server.Requests())
            EXPECT_NE(request.range.back(), '-') << "an open range: " << request.range;
    }
}

TEST_F(DownManagerTest, LimiterPacesTheSumOfTheThreads) {
    const int64_t size = 2 * kMiB;
    Serve(size);
    CSpeedLimiter limiter(&m_clock);
    limiter.OfferLimit(200);
    CMemoryTarget target(size, &limiter);
    const int64_t start = m_clock.NowUs();
    CDownManager manager(target, Url(), size, 3, &m_clock);
    ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
    EXPECT_TRUE(target.Data() == m_bytes);
    // 2048 pieces at 200 KB/s take 10.24 s of the limiter's time, whatever the threads did.
    const double seconds = static_cast<double>(m_clock.NowUs() - start) / 1e6;
    EXPECT_NEAR(seconds, 2048.0 / 200.0, 0.3);
}

TEST_F(DownManagerTest, DestructionEndsThreadsWaitingInTheLimiter) {
    const int64_t size = 4 * kMiB;
    Serve(size);
    CSpeedLimiter limiter; // real time: 10 KB/s makes every piece wait 100 ms
    limiter.OfferLimit(10);
    CMemoryTarget target(size, &limiter);
    auto manager = std::make_unique<CDownManager>(target, Url(), size, 3);
    ASSERT_TRUE(Drive(*manager, [&] { return target.Taken() >= 2; }));
    const auto start = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const int64_t taken = target.Taken();
    EXPECT_LT(taken, 100);
}

TEST_F(DownManagerTest, NoRunStartsWhileTheStoreRefusesData) {
    const int64_t size = 3 * kMiB;
    Serve(size);
    CMemoryTarget target(size);
    target.m_refusing = true;
    CDownManager manager(target, Url(), size, 3, &m_clock);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(manager.Check());
    EXPECT_EQ(manager.RunningCount(), 0);
    EXPECT_TRUE(m_server.Requests().empty());
    target.m_refusing = false;
    ASSERT_TRUE(Drive(manager, [&] { return target.Complete(); }));
    EXPECT_TRUE(target.Data() == m_bytes);
}

// ---- With the real data store ---------------------------------------------------------------

// Waits for the store's completion test, which needs the writer to have put every node out.
bool WaitCompleted(CDStore& store) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (store.GetCompleted()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(DownManagerTest, StoreReceivesAFreshDownloadAndFinishesThePackage) {
    const int64_t size = 5 * kMiB + 333;
    Serve(size);
    ldtest::CTempDir dir;
    const std::string path = dir / "game.rar";
    CDStore store(&m_clock);
    ASSERT_TRUE(store.Create(path, size, Md5Digest{}, MakeChecksumListUrl(Url())));
    CLockSpeed meter(10, &m_clock);
    CSpeedLimiter limiter(&m_clock);
    CStoreTarget target(store, &meter, &limiter);
    {
        CDownManager manager(target, Url(), size, 3, &m_clock);
        ASSERT_TRUE(Drive(manager, [&] { return store.GetReceived() == size; }));
    }
    // The meter counts what arrived, including the piece each stopping thread had in hand.
    EXPECT_GE(meter.Total(), size);
    EXPECT_LE(meter.Total(), size + int64_t{3} * kPieceSize);
    ASSERT_TRUE(WaitCompleted(store));
    EXPECT_TRUE(ldtest::ReadFile(path) == m_bytes);
    EXPECT_FALSE(std::filesystem::exists(path + ".ld.cfg"));
}

TEST_F(DownManagerTest, StoreResumesFromAPartlyFilledProgressRecord) {
    const int64_t size = 8 * kMiB;
    Serve(size);
    ldtest::CTempDir dir;
    const std::string path = dir / "game.rar";
    // A package whose first 3 MiB and last 3 MiB reached the disk before the client stopped.
    std::string partial = m_bytes;
    std::fill(partial.begin() + 3 * kMiB, partial.begin() + 5 * kMiB, '\0');
    ldtest::WriteFile(path + ".ld", partial);
    std::vector<uint8_t> record = Snapshot(8192, {{3072, 5120}});
    ProgressHeader header{size, 8192, 3072, 6 * kMiB};
    std::memcpy(record.data(), &header, sizeof header);
    ldtest::WriteFile(path + ".ld.cfg", std::string(record.begin(), record.end()));

    CDStore store(&m_clock);
    ASSERT_TRUE(store.Create(path, size, Md5Digest{}, MakeChecksumListUrl(Url())));
    CStoreTarget target(store, nullptr, nullptr);
    {
        CDownManager manager(target, Url(), size, 3, &m_clock);
        ASSERT_TRUE(Drive(manager, [&] { return store.GetReceived() == size; }));
    }
    ASSERT_TRUE(WaitCompleted(store));
    EXPECT_TRUE(ldtest::ReadFile(path) == m_bytes);
    // The 2 MiB gap was asked for, and nothing outside it, so the server sent nothing the store
    // already had. (A run that stops early, say while the disk is behind, is resumed where it
    // stopped: the gap may take more than one request, never more bytes.)
    const std::multiset<std::string> ranges = RangeLines(m_server);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(*ranges.begin(), "bytes=3145728-5242879");
    for (const std::string& range : ranges) {
        long long first = -1, last = -1;
        ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last), 2) << range;
        EXPECT_GE(first, 3 * kMiB) << range;
        EXPECT_LT(last, 5 * kMiB) << range;
    }
    EXPECT_EQ(m_server.BodyBytesSent("/pkg.rar"), 2 * kMiB);
    EXPECT_LE(store.GetReReceiveCount(), 1u);
}

} // namespace
} // namespace ld
