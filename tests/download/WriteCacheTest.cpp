#include "download/WriteCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/Thread.h"
#include "download/DStore.h"
#include "download/StoreFixture.h"
#include "support/Sanitizer.h"
#include "support/TestSeed.h"

namespace ld {
namespace {

using ldtest::HeaderOf;
using ldtest::MakeContent;
using ldtest::ReadFile;
using ldtest::RecordBit;

class WriteCacheTest : public ::testing::Test {
protected:
    std::string P() const { return m_dir / "pkg.bin"; }
    std::string Cfg() const { return P() + ".ld.cfg"; }
    int64_t RecordedBytes() const { return HeaderOf(ReadFile(Cfg())).bytesDone; }
    // The header's written total, read with one small read (fast enough to poll).
    int64_t ReadRecordedBytes() const {
        ProgressHeader header{};
        int fd = ::open(Cfg().c_str(), O_RDONLY);
        if (fd < 0) return -1;
        ssize_t n = ::pread(fd, &header, sizeof header, 0);
        ::close(fd);
        return n == sizeof header ? header.bytesDone : -1;
    }

    ldtest::CTempDir m_dir;
};

// A full node is written out by the writer on its own, without a close, and so is a window
// resumed in its middle once its pieces reach the window's end; a partly filled node waits, and
// is written once its oldest piece has waited 2000.
TEST_F(WriteCacheTest, FullNodesAreWrittenPartialNodesLater) {
    ldtest::CFakeClock clock;
    const int64_t size = 3 * 1048576;
    const int64_t resumed = 2 * 1048576 + 700 * 1024; // window 2 from its piece 700 to its end
    const int64_t full = 1048576 + (size - resumed);
    const std::string data = MakeContent(size, 21);
    CDStore store(&clock);
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    ldtest::FeedRange(store, data, 0, 1048576);                   // node 0 full
    ldtest::FeedRange(store, data, 1048576, 1048576 + 10 * 1024); // node 1 partial
    ldtest::FeedRange(store, data, resumed, size);                // node 2 full from its lowest piece
    ASSERT_TRUE(ldtest::WaitFor([&] { return RecordedBytes() == full; })) << RecordedBytes();
    // Two rounds in which the writer found nothing due: it has judged the partial node since.
    const uint64_t rounds = store.CacheIdleRounds();
    ASSERT_TRUE(ldtest::WaitFor([&] { return store.CacheIdleRounds() >= rounds + 2; }));
    EXPECT_EQ(RecordedBytes(), full); // the partial node stays in the cache
    EXPECT_EQ(store.GetReceived(), full + 10 * 1024);
    clock.AdvanceMs(CWriteCache::kDurableMs);
    ASSERT_TRUE(ldtest::WaitFor([&] { return RecordedBytes() == full + 10 * 1024; }, 5000));
    std::string record = ReadFile(Cfg());
    EXPECT_TRUE(RecordBit(record, 1024 + 9));
    EXPECT_FALSE(RecordBit(record, 1024 + 10));
    EXPECT_FALSE(RecordBit(record, 2048 + 699));
    EXPECT_TRUE(RecordBit(record, 2048 + 700));
    const std::string package = ReadFile(P() + ".ld");
    EXPECT_EQ(package.substr(0, 1048576 + 10 * 1024), data.substr(0, 1048576 + 10 * 1024));
    EXPECT_EQ(package.substr(resumed), data.substr(resumed));
}

// Pieces in any order, holes, a short last window: a flushing close writes exactly what was
// taken, and the record matches the file.
TEST_F(WriteCacheTest, OutOfOrderPiecesAndShortLastWindow) {
    const int64_t size = 2 * 1048576 + 512 * 1024 + 300; // last window: 513 pieces, the last 300 bytes
    const std::string data = MakeContent(size, 22);
    const int64_t pieces = PieceCountOf(size);
    std::vector<int64_t> order;
    for (int64_t i = 0; i < pieces; ++i)
        if (i % 7 != 3) order.push_back(i); // every seventh piece stays missing
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    {
        CDStore store;
        ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
        for (int64_t i : order)
            store.Write(i * 1024, data.data() + i * 1024, PieceLength(i, size));
        EXPECT_TRUE(store.Close(true));
    }
    const std::string record = ReadFile(Cfg());
    const std::string package = ReadFile(P() + ".ld");
    ASSERT_EQ(package.size(), static_cast<size_t>(size));
    int64_t expectedBytes = 0;
    for (int64_t i = 0; i < pieces; ++i) {
        const bool taken = i % 7 != 3;
        ASSERT_EQ(RecordBit(record, i), taken) << i;
        const std::string got = package.substr(i * 1024, PieceLength(i, size));
        if (taken) {
            expectedBytes += PieceLength(i, size);
            ASSERT_EQ(got, data.substr(i * 1024, PieceLength(i, size))) << i;
        } else {
            ASSERT_EQ(got, std::string(got.size(), '\0')) << i;
        }
    }
    EXPECT_EQ(HeaderOf(record).bytesDone, expectedBytes);
    EXPECT_EQ(HeaderOf(record).firstMissing, 3);
}

// Three segment threads write their parts at once while the writer runs; everything arrives.
TEST_F(WriteCacheTest, ConcurrentSegmentThreads) {
    const int64_t size = 12 * 1048576 + 777;
    const std::string data = MakeContent(size, 23);
    CDStore store;
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    const int64_t third = 4 * 1048576;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] { ldtest::FeedRange(store, data, t * third, t == 2 ? size : (t + 1) * third); });
    for (auto& thread : threads)
        thread.join();
    // A second pass over everything is refused piece by piece.
    ldtest::FeedAll(store, data);
    EXPECT_EQ(store.GetReReceiveCount(), static_cast<uint32_t>(PieceCountOf(size)));
    ASSERT_TRUE(ldtest::WaitFor([&] { return store.GetCompleted(); }));
    EXPECT_EQ(ReadFile(P()), data);
}

// A thread that can be asked to stop, as a segment thread is.
class CIdleThread : public CThread {
protected:
    void Run() override {}
};

// Feeds [from, to) as a segment thread does: waiting for room before each new window.
void FeedWithRoom(CDStore& store, const CThread& thread, const std::string& data, int64_t from, int64_t to) {
    for (int64_t offset = from; offset < to; offset += 1024) {
        if (offset % kWindowSize == 0 && !store.WaitForCacheRoom(thread)) return;
        store.Write(offset, data.data() + offset, static_cast<int>(std::min<int64_t>(1024, to - offset)));
    }
}

// A cache full of partly filled windows holds a segment thread back until the writer has written
// idle ones; a stop request ends the wait at once with a refusal.
TEST_F(WriteCacheTest, FullCacheHoldsThreadsUntilNodesAreWritten) {
    ldtest::CFakeClock clock;
    const int nodes = CWriteCache::kRoomNodes;
    const int64_t size = (nodes + 4) * int64_t{kWindowSize};
    const std::string data = MakeContent(size, 24);
    CDStore store(&clock);
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    for (int i = 0; i < nodes; ++i)
        ASSERT_TRUE(store.Write(i * int64_t{kWindowSize}, data.data() + i * kWindowSize, 1024));
    EXPECT_EQ(store.CacheNodes(), nodes);

    CIdleThread stopped;
    stopped.RequestStop();
    EXPECT_FALSE(store.WaitForCacheRoom(stopped));

    CIdleThread segment;
    std::atomic<bool> passed{false};
    std::thread waiter([&] { passed = store.WaitForCacheRoom(segment); });
    // The thread waits, and the writer has looked at the full cache twice since without freeing
    // a node: nothing is idle yet on the store's clock.
    const bool waiting = ldtest::WaitFor([&] { return store.RoomWaiters() == 1; });
    const uint64_t rounds = store.CacheIdleRounds();
    EXPECT_TRUE(waiting) << "the thread went on although the cache was full";
    EXPECT_TRUE(ldtest::WaitFor([&] { return store.CacheIdleRounds() >= rounds + 2; }));
    EXPECT_FALSE(passed.load()) << "the thread went on although the cache was full";
    EXPECT_EQ(store.CacheNodes(), nodes);
    clock.AdvanceMs(1000); // the partial nodes are now idle: the writer takes them under pressure
    waiter.join();
    EXPECT_TRUE(passed.load());
    ASSERT_TRUE(ldtest::WaitFor([&] { return RecordedBytes() == nodes * 1024; }));
    EXPECT_LT(store.CacheNodes(), nodes);
}

// Three threads pour 48 MiB in as fast as memory allows: the cache never holds much more than
// its room, and everything still arrives.
TEST_F(WriteCacheTest, NodesInUseStayBoundedUnderLoad) {
    const int64_t size = 48 * int64_t{kWindowSize} + 333;
    const std::string data = MakeContent(size, 25);
    CDStore store;
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    std::atomic<bool> done{false};
    int most = 0;
    std::thread watcher([&] {
        while (!done)
            most = std::max(most, store.CacheNodes());
    });
    // Every owner exists before the first feeder starts: a feeder reads only its own.
    std::vector<std::unique_ptr<CIdleThread>> owners;
    for (int t = 0; t < 3; ++t)
        owners.push_back(std::make_unique<CIdleThread>());
    std::vector<std::thread> threads;
    const int64_t third = 16 * int64_t{kWindowSize};
    for (int t = 0; t < 3; ++t) {
        CIdleThread& owner = *owners[t];
        threads.emplace_back([&, t] { FeedWithRoom(store, owner, data, t * third, t == 2 ? size : (t + 1) * third); });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(ldtest::WaitFor([&] { return store.GetCompleted(); }));
    done = true;
    watcher.join();
    EXPECT_LE(most, CWriteCache::kRoomNodes + 2 * 3);
    EXPECT_EQ(ReadFile(P()), data);
}

// Pieces fed as a slow download delivers them: every segment gets one piece each step of
// kSlowStepMs on the fake clock (three segments at 1 KiB per 20 ms make 150 KB/s).
constexpr int64_t kSlowStepMs = 20;
constexpr int kSlowSteps = 500; // ten seconds
// How much of a download a kill may lose: what arrived in the last few seconds.
constexpr int64_t kMayLoseMs = 5000;
constexpr int kClaimedSteps = static_cast<int>((kSlowSteps * kSlowStepMs - kMayLoseMs) / kSlowStepMs);

void FeedSlowly(CDStore& store, ldtest::CFakeClock& clock, const std::string& data,
                const std::vector<int64_t>& starts) {
    for (int step = 0; step < kSlowSteps; ++step) {
        for (int64_t start : starts) {
            const int64_t offset = (start + step) * kPieceSize;
            store.Write(offset, data.data() + offset, kPieceSize);
        }
        clock.AdvanceMs(kSlowStepMs);
    }
}

// Every piece a segment fed more than kMayLoseMs before the end is claimed, and the package file
// holds its bytes.
bool ClaimsOlderPieces(const std::string& record, const std::string& package, const std::string& data,
                       const std::vector<int64_t>& starts) {
    if (package.size() != data.size()) return false;
    for (int64_t start : starts) {
        for (int64_t piece = start; piece < start + kClaimedSteps; ++piece) {
            if (!RecordBit(record, piece)) return false;
            if (std::memcmp(package.data() + piece * kPieceSize, data.data() + piece * kPieceSize, kPieceSize) != 0)
                return false;
        }
    }
    return true;
}

// A slow download (150 KB/s, far below the bytes that make the writer sync at once, no window
// ever full) is still recorded as it goes: a kill loses only the last few seconds. Resumed
// segments start in the middle of their windows, where a node never counts as full from the
// window start. Read back from the files, in this process or after a kill -9 of the writer's.
TEST_F(WriteCacheTest, SlowDownloadIsRecordedWithinSeconds) {
    struct Case {
        const char* name;
        std::vector<int64_t> starts; // first piece of each segment
        bool killed;
    } cases[] = {
        {"one segment from the start", {0}, false},
        {"resumed in the middle of windows", {700, 700 + 2048, 700 + 4096}, false},
        {"resumed, then killed", {700, 700 + 2048, 700 + 4096}, true},
    };
    const int64_t size = 8 * int64_t{kWindowSize} + 100;
    const std::string data = MakeContent(size, 26);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((P() + ".ld").c_str());
        ::unlink(Cfg().c_str());
        auto claimed = [&] { return ClaimsOlderPieces(ReadFile(Cfg()), ReadFile(P() + ".ld"), data, c.starts); };
        if (!c.killed) {
            ldtest::CFakeClock clock;
            CDStore store(&clock);
            ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
            FeedSlowly(store, clock, data, c.starts);
            EXPECT_TRUE(ldtest::WaitFor(claimed, 30000)) << "bytes " << RecordedBytes();
            store.DeleteFiles();
            continue;
        }
        int fed[2];
        ASSERT_EQ(::pipe(fed), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ldtest::CFakeClock clock;
            CDStore store(&clock);
            if (!store.Create(P(), size, Md5Digest{}, "")) _exit(3);
            FeedSlowly(store, clock, data, c.starts);
            if (::write(fed[1], "f", 1) != 1) _exit(4);
            for (;;)
                ::pause();
        }
        ::close(fed[1]);
        char done = 0;
        ASSERT_EQ(::read(fed[0], &done, 1), 1) << "the child ended before it fed everything";
        ::close(fed[0]);
        const bool recorded = ldtest::WaitFor(claimed, 30000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(recorded);
        EXPECT_TRUE(claimed()) << "bytes " << RecordedBytes();
    }
}

// The child keeps feeding a store, at about the pace of a fast network, until it is killed at a
// random moment; whatever the record then claims must be in the package file. Each round
// resumes from what the previous one left. Under a sanitizer a round costs many times more, and
// fewer rounds (still half of them killed right after the record moved) keep the test bounded.
TEST_F(WriteCacheTest, KilledWriterNeverClaimsMissingBytes) {
    const int rounds = ldtest::kUnderSanitizer ? 4 : 12;
    const int64_t size = 64 * 1048576 + 1000;
    const int64_t pieces = PieceCountOf(size);
    const std::string expected = MakeContent(size, 100);
    const uint32_t seed = ldtest::TestSeed();
    std::mt19937 rng(seed);
    int64_t lastClaimed = 0;
    for (int round = 0; round < rounds; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CDStore store;
            if (!store.Create(P(), size, Md5Digest{}, "")) _exit(3);
            // Three writers starting at random places, as segment threads after a re-plan.
            std::vector<std::thread> threads;
            for (int t = 0; t < 3; ++t)
                threads.emplace_back([&, t] {
                    std::mt19937 local(seed + round * 7 + t);
                    for (;;) {
                        int64_t start = static_cast<int64_t>(local() % pieces);
                        for (int64_t i = start; i < std::min(pieces, start + 3000); ++i) {
                            store.Write(i * 1024, expected.data() + i * 1024, PieceLength(i, size));
                            if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
                        }
                    }
                });
            for (auto& thread : threads)
                thread.join();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 300));
        if (round % 2 == 1) {
            // Kill right after the record has moved on: the moment a writer that recorded
            // before writing would be caught with bytes missing.
            const int64_t before = HeaderOf(ReadFile(Cfg())).bytesDone;
            ldtest::WaitFor([&] { return ReadRecordedBytes() != before; }, 2000, 20);
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);
        const std::string record = ReadFile(Cfg());
        if (record.empty()) continue; // killed before the record existed
        const std::string package = ReadFile(P() + ".ld");
        if (package.size() != static_cast<size_t>(size)) {
            // Killed while the store was being made (the record is written before the package
            // is sized): such a record may claim nothing at all.
            for (int64_t i = 0; i < pieces; ++i)
                ASSERT_FALSE(RecordBit(record, i)) << "piece " << i << " claimed in a package of " << package.size();
            continue;
        }
        int64_t claimed = 0;
        for (int64_t i = 0; i < pieces; ++i) {
            if (!RecordBit(record, i)) continue;
            claimed += PieceLength(i, size);
            ASSERT_EQ(std::memcmp(package.data() + i * 1024, expected.data() + i * 1024, PieceLength(i, size)), 0)
                << "round " << round << " piece " << i;
        }
        EXPECT_GE(claimed, lastClaimed) << "a killed round lost durable progress";
        lastClaimed = claimed;
    }
    EXPECT_GT(lastClaimed, 0);
    EXPECT_LT(lastClaimed, size) << "the rounds should end before the package is complete";
}

} // namespace
} // namespace ld
