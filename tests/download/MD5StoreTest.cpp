#include "download/MD5Store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/Thread.h"
#include "download/StoreFixture.h"
#include "platform/FileUtil.h"

namespace ld {
namespace {

using ldtest::MakeContent;
using ldtest::ReadFile;

// A progress record (header and bitmap) in memory with chosen pieces written.
class CRecord {
public:
    explicit CRecord(int64_t size) : m_bytes(static_cast<size_t>(ProgressRecordSizeOf(size)), 0) {
        ProgressHeader header{size, static_cast<int32_t>(PieceCountOf(size)), 0, 0};
        std::memcpy(m_bytes.data(), &header, sizeof header);
    }
    void SetPieces(int64_t first, int64_t end) {
        for (int64_t i = first; i < end; ++i)
            SetBit(m_bytes.data() + kProgressHeaderSize, i);
    }
    const uint8_t* Data() const { return m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
};

uint32_t VerifiedAt(const std::string& file, int chunk) {
    uint32_t v;
    std::memcpy(&v, file.data() + chunk * 20, 4);
    return v;
}

class MD5StoreTest : public ::testing::Test {
protected:
    std::string Package() const { return m_dir / "pkg.rar.ld"; }
    std::string Records() const { return Package() + ".md5"; }

    ldtest::CTempDir m_dir;
};

TEST_F(MD5StoreTest, RecordFileSizes) {
    struct Case {
        int64_t size;
        int chunks;
    };
    for (Case c :
         {Case{1, 1}, Case{kChunkSize, 1}, Case{kChunkSize + 1, 2}, Case{2 * kChunkSize, 2}, Case{40 * 1048576, 3}}) {
        SCOPED_TRACE(c.size);
        ::unlink(Records().c_str());
        CMD5Store store;
        ASSERT_TRUE(store.Init(Package(), c.size));
        EXPECT_EQ(store.ChunkCount(), c.chunks);
        EXPECT_EQ(ReadFile(Records()), std::string(c.chunks * 20, '\0'));
        EXPECT_FALSE(store.IsPackageDigestReady());
    }
}

// Writing the pieces of a 40 MiB package chunk by chunk: each complete chunk is hashed, the
// records hold verified bytes and digests byte for byte, and the package digest is the MD5 of
// the chunk digests.
TEST_F(MD5StoreTest, HashesCompleteChunksIntoTheRecords) {
    const int64_t size = 40 * 1048576;
    const std::string data = MakeContent(size, 31);
    ldtest::WriteFile(Package(), data);
    CRecord written(size);
    CMD5Store store;
    ASSERT_TRUE(store.Init(Package(), size));

    written.SetPieces(0, 100);
    store.OnBlockWritten(0, written.Data());
    EXPECT_EQ(store.GetVerifiedBytes(0), 100u * 1024);
    written.SetPieces(200, 16384); // a hole at 100..199: still not complete
    store.OnBlockWritten(200 * 1024, written.Data());
    EXPECT_EQ(store.GetVerifiedBytes(0), 100u * 1024);
    written.SetPieces(100, 200);
    store.OnBlockWritten(100 * 1024, written.Data());
    EXPECT_EQ(store.GetVerifiedBytes(0), static_cast<uint32_t>(kChunkSize));
    ASSERT_TRUE(ldtest::WaitFor([&] { return store.DigestCount() == 1; }));

    written.SetPieces(16384, 40960);
    store.OnBlockWritten(kChunkSize, written.Data());
    store.OnBlockWritten(2 * kChunkSize, written.Data());
    ASSERT_TRUE(ldtest::WaitFor([&] { return store.EnsureDigests(written.Data()); }));

    std::string digests;
    for (int i = 0; i < 3; ++i) {
        Md5Digest chunk = ComputeMD5(data.data() + i * kChunkSize, ChunkLength(i, size));
        EXPECT_EQ(store.GetChunkDigest(i), chunk);
        digests.append(reinterpret_cast<const char*>(chunk.data()), 16);
    }
    EXPECT_EQ(store.GetPackageDigest(), ComputeMD5(digests.data(), digests.size()));
    EXPECT_EQ(ComputePackageDigest(reinterpret_cast<const uint8_t*>(digests.data()), 3), store.GetPackageDigest());
    ASSERT_TRUE(store.Flush());
    const std::string file = ReadFile(Records());
    ASSERT_EQ(file.size(), 60u);
    EXPECT_EQ(VerifiedAt(file, 0), static_cast<uint32_t>(kChunkSize));
    EXPECT_EQ(VerifiedAt(file, 1), static_cast<uint32_t>(kChunkSize));
    EXPECT_EQ(VerifiedAt(file, 2), 8u * 1048576);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(file.substr(i * 20 + 4, 16), digests.substr(i * 16, 16));

    store.ResetChunk(kChunkSize + 5);
    EXPECT_FALSE(store.IsPackageDigestReady());
    EXPECT_TRUE(IsZeroDigest(store.GetPackageDigest()));
    EXPECT_EQ(store.GetVerifiedBytes(1), 0u);
    EXPECT_EQ(store.DigestCount(), 2);
}

// The chunks are hashed as their bytes are written, in any order of the writes, but a digest
// reaches its record only once the progress record shows the chunk durable; bytes written again
// below a chunk's hashed part (a repair) make it hashed again, also after its digest was stored.
TEST_F(MD5StoreTest, HashesWrittenBytesAndStoresDigestsOnceDurable) {
    const int64_t size = 40 * 1048576;
    std::string data = MakeContent(size, 33);
    ldtest::WriteFile(Package(), data);
    CMD5Store store;
    ASSERT_TRUE(store.Init(Package(), size));
    CThread writer; // never started: only its stop flag is read
    // Chunk 0 in window order, chunk 1 back to front, chunk 2 in two halves, the second first.
    for (int64_t w = 0; w < 16; ++w)
        store.OnDataWritten(w * kWindowSize, kWindowSize);
    for (int64_t w = 31; w >= 16; --w)
        store.OnDataWritten(w * kWindowSize, kWindowSize);
    store.OnDataWritten(36 * kWindowSize, 4 * kWindowSize);
    store.OnDataWritten(32 * kWindowSize, 4 * kWindowSize);
    ASSERT_TRUE(store.WaitForHashing(writer, 0));
    EXPECT_EQ(store.DigestCount(), 0); // nothing is durable yet
    EXPECT_EQ(ReadFile(Records()), std::string(60, '\0'));

    CRecord written(size);
    written.SetPieces(0, 40960);
    for (int chunk = 0; chunk < 3; ++chunk) {
        store.OnBlockWritten(chunk * kChunkSize, written.Data());
        // Already hashed: the digest is stored at once.
        EXPECT_EQ(store.GetChunkDigest(chunk), ComputeMD5(data.data() + chunk * kChunkSize, ChunkLength(chunk, size)));
    }
    EXPECT_TRUE(store.IsPackageDigestReady());

    struct Case {
        const char* name;
        int64_t offset;
        int64_t length;
    };
    for (Case c : {Case{"inside a stored chunk", kChunkSize + 5 * kWindowSize, 2 * kWindowSize},
                   Case{"across two chunks", 2 * kChunkSize - kWindowSize, 2 * kWindowSize}}) {
        SCOPED_TRACE(c.name);
        for (int64_t i = c.offset; i < c.offset + c.length; ++i)
            data[static_cast<size_t>(i)] ^= 0x5a;
        ldtest::WriteFile(Package(), data);
        store.OnDataWritten(c.offset, c.length);
        EXPECT_FALSE(store.IsPackageDigestReady());
        ASSERT_TRUE(store.WaitForHashing(writer, 0));
        EXPECT_TRUE(store.EnsureDigests(written.Data()));
        for (int chunk = 0; chunk < 3; ++chunk)
            EXPECT_EQ(store.GetChunkDigest(chunk),
                      ComputeMD5(data.data() + chunk * kChunkSize, ChunkLength(chunk, size)))
                << chunk;
    }
}

// Digests survive a restart; a cut-off file keeps its whole records only; records whose chunk
// the progress record does not show as written are dropped.
TEST_F(MD5StoreTest, ExistingRecordsTruncatedAndReconciled) {
    const int64_t size = 40 * 1048576;
    std::string file(60, '\0');
    uint32_t full = static_cast<uint32_t>(kChunkSize);
    for (int i = 0; i < 3; ++i) {
        std::memcpy(file.data() + i * 20, &full, 4);
        std::memset(file.data() + i * 20 + 4, 0x11 * (i + 1), 16);
    }
    struct Case {
        const char* name;
        size_t keep;     // bytes of the file left
        int wholeChunks; // digests that survive Init
    };
    for (Case c : {Case{"whole", 60, 3}, Case{"cut inside the second record", 30, 1},
                   Case{"cut at a record edge", 40, 2}, Case{"longer than needed", 60, 3}}) {
        SCOPED_TRACE(c.name);
        std::string content = file.substr(0, c.keep);
        if (std::string(c.name) == "longer than needed") content += std::string(25, '\x7f');
        ldtest::WriteFile(Records(), content);
        CMD5Store store;
        ASSERT_TRUE(store.Init(Package(), size));
        EXPECT_EQ(ReadFile(Records()).size(), 60u);
        EXPECT_EQ(store.DigestCount(), c.wholeChunks);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(IsZeroDigest(store.GetChunkDigest(i)), i >= c.wholeChunks) << i;
        EXPECT_EQ(store.IsPackageDigestReady(), c.wholeChunks == 3);
    }
    // Chunk 1 is not fully written according to the progress record: its digest cannot be trusted.
    ldtest::WriteFile(Records(), file);
    CMD5Store store;
    ASSERT_TRUE(store.Init(Package(), size));
    CRecord written(size);
    written.SetPieces(0, 16384);
    written.SetPieces(16384 + 1, 40960);
    store.Reconcile(written.Data());
    EXPECT_FALSE(IsZeroDigest(store.GetChunkDigest(0)));
    EXPECT_TRUE(IsZeroDigest(store.GetChunkDigest(1)));
    EXPECT_FALSE(IsZeroDigest(store.GetChunkDigest(2)));
    EXPECT_EQ(store.GetVerifiedBytes(1), 0u);
    store.Reconcile(nullptr); // the progress record was recreated: nothing is trusted
    EXPECT_EQ(store.DigestCount(), 0);
}

// A checksum list shorter than chunk count × 16 bytes invalidates nothing; one of full length
// with other digests invalidates every chunk.
TEST_F(MD5StoreTest, ShortChecksumListIsIgnored) {
    const std::string p = m_dir / "pkg.rar";
    const int64_t size = kChunkSize + 4096; // two chunks: the list needs 32 bytes
    const std::string data = MakeContent(size, 32);
    ldtest::CFakeClock clock;
    CDStore store(&clock);
    ASSERT_TRUE(store.Create(p, size, TextToDigest("00112233445566778899aabbccddeeff"), ""));
    ldtest::FeedAll(store, data);
    // The completion test drives the hashing; with a wrong expected digest it never completes.
    ASSERT_TRUE(ldtest::WaitFor([&] {
        EXPECT_FALSE(store.GetCompleted());
        std::string records = ReadFile(p + ".ld.md5");
        return records.size() == 40 && records.substr(4, 16) != std::string(16, '\0') &&
               records.substr(24, 16) != std::string(16, '\0');
    }));
    std::string list(31, '\x55');
    store.OnChecksumList(reinterpret_cast<const uint8_t*>(list.data()), list.size());
    EXPECT_EQ(store.GetReceived(), size);
    list.push_back('\x55');
    store.OnChecksumList(reinterpret_cast<const uint8_t*>(list.data()), list.size());
    EXPECT_EQ(store.GetReceived(), 0);
    EXPECT_EQ(ReadFile(p + ".ld.md5"), std::string(40, '\0'));
}

} // namespace
} // namespace ld
