#include "download/MD5Thread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "download/DStore.h"
#include "download/DownMD5Thread.h"
#include "download/MD5Store.h"
#include "download/StoreFixture.h"
#include "platform/FileUtil.h"
#include "support/FaultServer.h"

namespace ld {
namespace {

using ldtest::MakeContent;
using ldtest::ReadFile;

std::string ChecksumList(const std::string& data) {
    std::string list;
    for (int64_t i = 0; i < ChunkCountOf(static_cast<int64_t>(data.size())); ++i) {
        Md5Digest d = ComputeMD5(data.data() + i * kChunkSize, ChunkLength(i, static_cast<int64_t>(data.size())));
        list.append(reinterpret_cast<const char*>(d.data()), 16);
    }
    return list;
}

Md5Digest PackageDigestOf(const std::string& data) {
    std::string list = ChecksumList(data);
    return ComputeMD5(list.data(), list.size());
}

// A 40 MiB package (chunks of 16, 16 and 8 MiB) served by the fault server with its checksum
// list; the store receives it with one byte of chunk 1 damaged.
class MD5ThreadTest : public ::testing::Test {
protected:
    static constexpr int64_t kSize = 40 * 1048576;

    void SetUp() override {
        m_good = MakeContent(kSize, 41);
        m_server.AddFile("/pkg.md5", ChecksumList(m_good));
    }
    std::string P() const { return m_dir / "pkg.rar"; }

    // Calls the completion test (the task manager does it every 500 ms) until `done` holds.
    bool DriveUntil(CDStore& store, const std::function<bool()>& done, int timeoutMs = 20000) {
        return ldtest::WaitFor(
            [&] {
                store.GetCompleted();
                return done();
            },
            timeoutMs);
    }

    ldtest::CTempDir m_dir;
    ldtest::CFaultServer m_server;
    ldtest::CFakeClock m_clock;
    std::string m_good;
};

// Only the damaged chunk is invalidated, in both bitmaps; fetching it again completes the package.
TEST_F(MD5ThreadTest, OneBadChunkIsFetchedAgain) {
    std::string damaged = m_good;
    damaged[kChunkSize + 12345] ^= 0x40;
    CDStore store(&m_clock);
    ASSERT_TRUE(store.Create(P(), kSize, PackageDigestOf(m_good), m_server.Url("/pkg.md5")));
    ldtest::FeedAll(store, damaged);
    ASSERT_TRUE(DriveUntil(store, [&] { return store.GetReceived() < kSize; }));
    EXPECT_FALSE(store.GetCompleted());
    EXPECT_EQ(store.GetReceived(), kSize - kChunkSize);
    EXPECT_EQ(m_server.Requests().size(), 1u);

    std::vector<uint8_t> copy = store.GetBitmapCopy();
    const uint8_t* bits = copy.data() + kProgressHeaderSize;
    EXPECT_EQ(ldtest::HeaderOf(std::string(copy.begin(), copy.end())).firstMissing, kPiecesPerChunk);
    for (int64_t i = 0; i < PieceCountOf(kSize); ++i)
        ASSERT_EQ(TestBit(bits, i), i < kPiecesPerChunk || i >= 2 * kPiecesPerChunk) << i;
    const std::string record = ReadFile(P() + ".ld.cfg");
    EXPECT_EQ(ldtest::HeaderOf(record).bytesDone, kSize - kChunkSize);
    EXPECT_FALSE(ldtest::RecordBit(record, kPiecesPerChunk));
    EXPECT_FALSE(ldtest::RecordBit(record, 2 * kPiecesPerChunk - 1));
    EXPECT_TRUE(ldtest::RecordBit(record, 2 * kPiecesPerChunk));
    const std::string md5File = ReadFile(P() + ".ld.md5");
    EXPECT_EQ(md5File.substr(20, 20), std::string(20, '\0'));
    EXPECT_NE(md5File.substr(44, 16), std::string(16, '\0'));

    ldtest::FeedRange(store, m_good, kChunkSize, 2 * kChunkSize);
    ASSERT_TRUE(DriveUntil(store, [&] { return store.GetCompleted(); }));
    EXPECT_EQ(ReadFile(P()), m_good);
    EXPECT_FALSE(FileExists(P() + ".ld.md5"));
    EXPECT_EQ(m_server.Requests().size(), 1u); // no second list was needed
}

// When every chunk agrees with the server but the expected package digest differs, the local
// package digest wins and the package is complete.
TEST_F(MD5ThreadTest, ListAgreeingWithLocalChunksCompletes) {
    CDStore store(&m_clock);
    ASSERT_TRUE(store.Create(P(), kSize, TextToDigest("0123456789abcdef0123456789abcdef"), m_server.Url("/pkg.md5")));
    ldtest::FeedAll(store, m_good);
    ASSERT_TRUE(DriveUntil(store, [&] { return store.GetCompleted(); }));
    EXPECT_EQ(store.GetReceived(), kSize);
    EXPECT_EQ(ReadFile(P()), m_good);
}

// A list that cannot be fetched, or is too short, is asked for again only after five seconds;
// meanwhile the package stays unverified and nothing is invalidated.
TEST_F(MD5ThreadTest, FailedListIsRetriedAfterFiveSeconds) {
    struct Case {
        const char* name;
        ldtest::CFault fault;
        std::string body;
    };
    ldtest::CFault notFound;
    notFound.status = 404;
    ldtest::CFault cut;
    cut.cutAfter = 20;
    const std::string list = ChecksumList(m_good);
    for (const Case& c :
         {Case{"404", notFound, list}, Case{"too short", {}, list.substr(0, 47)}, Case{"cut off", cut, list}}) {
        SCOPED_TRACE(c.name);
        m_server.ClearFaults();
        m_server.ClearLog();
        m_server.AddFile("/pkg.md5", c.body);
        m_server.SetFault("/pkg.md5", c.fault);
        const std::string path = m_dir / (std::string("p") + std::to_string(c.body.size()) + c.name[0]);
        CDStore store(&m_clock);
        ASSERT_TRUE(
            store.Create(path, kSize, TextToDigest("0123456789abcdef0123456789abcdef"), m_server.Url("/pkg.md5")));
        ldtest::FeedAll(store, m_good);
        ASSERT_TRUE(
            DriveUntil(store, [&] { return m_server.Requests().size() == 1 && !store.IsChecksumListRunning(); }));
        for (int i = 0; i < 20; ++i)
            EXPECT_FALSE(store.GetCompleted());
        EXPECT_EQ(m_server.Requests().size(), 1u);
        EXPECT_EQ(store.GetReceived(), kSize);
        m_clock.AdvanceMs(5001);
        m_server.ClearFaults();
        m_server.AddFile("/pkg.md5", list);
        ASSERT_TRUE(DriveUntil(store, [&] { return store.GetCompleted(); }));
        EXPECT_EQ(m_server.Requests().size(), 2u);
    }
}

// The list download keeps only chunk count × 16 bytes, whatever the server announces.
TEST_F(MD5ThreadTest, DownloadKeepsTheNeededBytes) {
    const std::string list = ChecksumList(m_good);
    const int64_t junk = 64 * 1048576;
    m_server.AddFile("/long.md5", list + std::string(junk, 'z'));
    CDownMD5Thread download;
    ASSERT_TRUE(download.Start(kSize, m_server.Url("/long.md5")));
    ASSERT_TRUE(ldtest::WaitFor([&] { return !download.IsRunning(); }));
    std::vector<uint8_t> got;
    ASSERT_TRUE(download.TakeList(got));
    EXPECT_EQ(std::string(got.begin(), got.end()), list);
    // The client hung up early: the server could not send the junk (socket buffers hold a few MiB).
    EXPECT_LT(m_server.BodyBytesSent("/long.md5"), junk / 2);
}

} // namespace
} // namespace ld
