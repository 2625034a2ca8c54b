/*
 * Exercises CDStore through the files it keeps beside a package path. The package grows at path +
 * ".ld", sized to its full length from the start. Path + ".ld.cfg" holds a 24-byte header (size,
 * piece count, first missing piece, bytes done) and then one bit per 1024-byte piece. Create
 * either resumes from a record that fits the package or starts an empty one, and Write and
 * WriteRun take whole pieces and answer whether the piece after them is still missing. Close(true)
 * flushes the record; once every piece is durable the package is renamed to the path and the side
 * files go. Most tests read those files back after the store is closed or destroyed.
 */
#include "download/DStore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "download/StoreFixture.h"
#include "platform/FileUtil.h"
#include "support/FileSizeLimit.h"

namespace ld {
namespace {

using ldtest::FeedAll;
using ldtest::HeaderOf;
using ldtest::MakeContent;
using ldtest::ReadFile;
using ldtest::RecordBit;

// Each test gets its own temporary directory from m_dir; P is the finished package's path and Cfg
// its progress record.
class DStoreTest : public ::testing::Test {
protected:
    std::string P() const { return m_dir / "game.rar"; }
    std::string Cfg() const { return P() + ".ld.cfg"; }

    ldtest::CTempDir m_dir;
};

// A fresh record is exactly 24 + ceil(pieces / 8) bytes: the size and piece count, nothing else.
TEST_F(DStoreTest, FreshRecordLayout) {
    struct Case {
        int64_t size;
        int32_t pieces;
        size_t recordBytes;
    };
    // Traced: 1025 bytes already need 2 pieces, so a piece is 1024 bytes; 8193 bytes are 9 pieces,
    // two bitmap bytes, 26 in all; 1048576 bytes are 1024 pieces, 128 bitmap bytes, 152 in all.
    const Case cases[] = {{1, 1, 25},    {1023, 1, 25}, {1024, 1, 25},   {1025, 2, 25},
                          {8192, 8, 25}, {8193, 9, 26}, {10000, 10, 26}, {1048576, 1024, 152}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        {
            CDStore store;
            ASSERT_TRUE(store.Create(P(), c.size, Md5Digest{}, ""));
            std::string record = ReadFile(Cfg());
            ASSERT_EQ(record.size(), c.recordBytes);
            ProgressHeader header = HeaderOf(record);
            EXPECT_EQ(header.size, c.size);
            EXPECT_EQ(header.pieceCount, c.pieces);
            EXPECT_EQ(header.firstMissing, 0);
            EXPECT_EQ(header.bytesDone, 0);
            // Nothing is present yet, so every bitmap byte after the header is zero.
            EXPECT_EQ(record.substr(24), std::string(c.recordBytes - 24, '\0'));
            // The package side file has its full length before any byte has arrived.
            EXPECT_EQ(ReadFile(P() + ".ld").size(), static_cast<size_t>(c.size)); // pre-sized
            EXPECT_FALSE(FileExists(P() + ".ld.md5"));
            EXPECT_EQ(store.GetReceived(), 0);
        }
        // A second store on the same path is made only to delete all files, so the next case, of
        // another size, starts in an empty directory.
        CDStore cleaner;
        ASSERT_TRUE(cleaner.Create(P(), c.size, Md5Digest{}, ""));
        cleaner.DeleteFiles();
    }
}

TEST_F(DStoreTest, CreateRefusesBadSizes) {
    CDStore store;
    EXPECT_FALSE(store.Create(P(), 0, Md5Digest{}, ""));
    EXPECT_FALSE(store.Create(P(), -5, Md5Digest{}, ""));
    // 2^31 * 1024 + 1 bytes would need 2^31 + 1 pieces, more than the int32 piece count of the
    // header holds.
    EXPECT_FALSE(store.Create(P(), (int64_t{1} << 31) * 1024 + 1, Md5Digest{}, "")); // beyond a 32-bit piece count
    // None of the refused calls may leave a record behind.
    EXPECT_FALSE(FileExists(Cfg()));
}

// Which pieces Write takes and what it answers, on a 10000-byte file (pieces 0..9, the last 784).
TEST_F(DStoreTest, WriteResultRules) {
    CDStore store;
    ASSERT_TRUE(store.Create(P(), 10000, Md5Digest{}, ""));
    const std::string data = MakeContent(10000, 1);
    struct Step {
        int64_t offset;
        int length;
        bool result;
        uint32_t reReceived; // running total
        const char* why;
    };
    // Each refused write adds one to the re-receive count and a taken write never does: the short
    // piece, the repeat, the unaligned, the out-of-range and the over-long writes raise it to 1,
    // 2, 3, 4 and 5. The three taken writes that answer false leave it as it is. A taken write
    // answers true only when the next piece is missing.
    const Step steps[] = {
        {0, 500, false, 1, "a short piece that does not reach the end"},
        {9216, 784, false, 1, "the last piece is taken, but there is nothing after it"},
        {4096, 1024, true, 1, "taken, piece 5 is missing"},
        {4096, 1024, false, 2, "the same piece twice"},
        {3072, 1024, false, 2, "taken, but piece 4 is already there"},
        {1000, 1024, false, 3, "not on a piece boundary"},
        {10240, 1024, false, 4, "beyond the end"},
        {8192, 1024, false, 4, "taken; the next piece (the last) is present"},
        {0, 1024, true, 4, "taken, piece 1 is missing"},
        {5120, 2000, false, 5, "longer than a piece"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        // Clamped so the source pointer stays inside data for the step at offset 10240, which lies
        // past the buffer's end.
        EXPECT_EQ(store.Write(s.offset, data.data() + std::min<int64_t>(s.offset, 9999), s.length), s.result);
        EXPECT_EQ(store.GetReReceiveCount(), s.reReceived);
    }
    // The pieces taken are 0, 3, 4, 8 and the 784-byte last piece 9.
    EXPECT_EQ(store.GetReceived(), 784 + 4 * 1024);
    std::vector<uint8_t> copy = store.GetBitmapCopy();
    ASSERT_EQ(copy.size(), 26u);
    ProgressHeader header;
    std::memcpy(&header, copy.data(), 24);
    // Piece 0 is present and piece 1 never arrived, so the first missing piece is 1.
    EXPECT_EQ(header.firstMissing, 1);
    EXPECT_EQ(header.bytesDone, 784 + 4 * 1024);
    // Piece p is bit p % 8 of byte 24 + p / 8, lowest bit first.
    EXPECT_EQ(copy[24], 0b0001'1001); // pieces 0, 3, 4
    EXPECT_EQ(copy[25], 0b0000'0011); // pieces 8, 9
}

// Runs: the pieces up to the first present one are taken under one call, and the answer speaks
// of the whole run. A 2 MiB + 1000-byte file: windows of 1024 pieces, the last piece 1000 bytes.
TEST_F(DStoreTest, WriteRunTakesPiecesUpToThePresentOne) {
    // 2 MiB + 1000 bytes is 2049 pieces, with window edges at pieces 1024 and 2048. The four-piece
    // run at piece 1022 and the run at 2046 that reaches piece 2048 each cross an edge and take
    // nothing.
    const int64_t size = 2 * 1048576 + 1000;
    CDStore store;
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    const std::string data = MakeContent(size, 11);
    struct Step {
        int64_t offset;
        int length;
        bool result;
        int taken;
        const char* why;
    };
    const Step steps[] = {
        {10 * 1024, 4 * 1024, true, 4 * 1024, "four pieces, piece 14 still missing"},
        {0, 12 * 1024, false, 10 * 1024, "stops at piece 10, which is present"},
        {1048576 - 2048, 4096, false, 0, "crosses a window: nothing is taken"},
        {14 * 1024, 3 * 1024 + 10, false, 3 * 1024, "a short piece inside the file is not taken"},
        {2 * 1048576 - 2048, 2048 + 1000, false, 0, "crosses into the last window: nothing is taken"},
        {2 * 1048576 - 2048, 2048, true, 2048, "the last whole pieces, the short one still missing"},
        {2 * 1048576, 1000, false, 1000, "the file's short last piece, with nothing after it"},
        {30 * 1024, 2048, true, 2048, "taken, piece 32 is missing"},
        {29 * 1024, 2048, false, 1024, "runs into the pieces just taken"},
        {1000, 2048, false, 0, "not on a piece boundary"},
    };
    int64_t received = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        // Starts at -1 so a call that never sets taken fails the comparison.
        int taken = -1;
        EXPECT_EQ(store.WriteRun(s.offset, data.data() + s.offset, s.length, &taken), s.result);
        EXPECT_EQ(taken, s.taken);
        // Summed from each step's taken count, so GetReceived has to move by exactly what WriteRun
        // reported.
        received += taken;
        EXPECT_EQ(store.GetReceived(), received);
    }
    std::vector<uint8_t> copy = store.GetBitmapCopy();
    ProgressHeader header;
    std::memcpy(&header, copy.data(), 24);
    // Pieces 10..13, then 0..9, then 14..16 were taken, so piece 17 is the first missing one.
    EXPECT_EQ(header.firstMissing, 17);
    // Flushed and closed before the package file is read back.
    ASSERT_TRUE(store.Close(true));
    const std::string package = ReadFile(P() + ".ld");
    // Compared as booleans: a failure would otherwise print megabytes.
    EXPECT_TRUE(package.substr(0, 17 * 1024) == data.substr(0, 17 * 1024));
    EXPECT_TRUE(package.substr(17 * 1024, 1024) == std::string(1024, '\0')); // the short piece 17 was refused
    EXPECT_TRUE(package.substr(29 * 1024, 3 * 1024) == data.substr(29 * 1024, 3 * 1024));
    EXPECT_TRUE(package.substr(2 * 1048576 - 2048) == data.substr(2 * 1048576 - 2048));
}

// After Close with flush the record lists exactly the pieces Write took, byte for byte, and the
// package holds their bytes.
TEST_F(DStoreTest, RecordBytesAfterFlush) {
    const std::string data = MakeContent(10000, 2);
    {
        CDStore store;
        ASSERT_TRUE(store.Create(P(), 10000, Md5Digest{}, ""));
        for (int piece : {0, 1, 3, 9}) {
            int64_t offset = piece * 1024;
            store.Write(offset, data.data() + offset, PieceLength(piece, 10000));
        }
        EXPECT_TRUE(store.Close(true));
    }
    std::string expected(26, '\0');
    // Pieces 0, 1 and 3 give 0b1011 in byte 24 and piece 9 gives bit 1 of byte 25; the first
    // missing piece is 2, and bytes done are 3 × 1024 + 784 because piece 9 is the 784-byte last
    // one.
    ProgressHeader header{10000, 10, 2, 3 * 1024 + 784};
    std::memcpy(expected.data(), &header, 24);
    expected[24] = static_cast<char>(0b0000'1011);
    expected[25] = static_cast<char>(0b0000'0010);
    EXPECT_EQ(ReadFile(Cfg()), expected);
    const std::string package = ReadFile(P() + ".ld");
    ASSERT_EQ(package.size(), 10000u);
    EXPECT_EQ(package.substr(0, 2048), data.substr(0, 2048));
    EXPECT_EQ(package.substr(3072, 1024), data.substr(3072, 1024));
    EXPECT_EQ(package.substr(9216), data.substr(9216));
    // Piece 2 was never written, so the pre-sized package still holds zeros there.
    EXPECT_EQ(package.substr(2048, 1024), std::string(1024, '\0'));
}

// A new store on the same path resumes from the record: the received state is the written one.
TEST_F(DStoreTest, ResumesFromTheRecord) {
    // 3 MiB + 100 bytes is 3073 pieces, and the fed range covers pieces 0..1028.
    const int64_t size = 3 * 1048576 + 100;
    const std::string data = MakeContent(size, 3);
    {
        CDStore store;
        ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
        ldtest::FeedRange(store, data, 0, 1048576 + 5 * 1024);
    } // destruction flushes
    CDStore store;
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    EXPECT_EQ(store.GetReceived(), 1048576 + 5 * 1024);
    // Piece 0 is in the resumed record, so it is refused.
    EXPECT_FALSE(store.Write(0, data.data(), 1024)); // already there
    EXPECT_TRUE(store.Write(1048576 + 5 * 1024, data.data() + 1048576 + 5 * 1024, 1024));
    std::vector<uint8_t> copy = store.GetBitmapCopy();
    // After piece 1029 is taken, the first missing piece is 1030, written as 1024 + 6.
    EXPECT_EQ(HeaderOf(std::string(copy.begin(), copy.end())).firstMissing, 1024 + 6);
}

// A record that does not fit the package is never trusted: it is recreated empty.
TEST_F(DStoreTest, UntrustedRecordsStartOver) {
    // 20000 bytes are 20 pieces and a 3-byte bitmap, so every recreated record below is 27 bytes
    // long.
    const int64_t size = 20000;
    const std::string data = MakeContent(size, 4);
    struct Case {
        const char* name;
        std::function<void(const std::string& cfg, const std::string& package)> spoil;
    };
    const Case cases[] = {
        {"record one byte short",
         [](const std::string& cfg, const std::string&) {
             std::string r = ReadFile(cfg);
             ldtest::WriteFile(cfg, r.substr(0, r.size() - 1));
         }},
        {"record one byte long",
         [](const std::string& cfg, const std::string&) { ldtest::WriteFile(cfg, ReadFile(cfg) + '\xff'); }},
        {"record of another size",
         [](const std::string& cfg, const std::string&) {
             std::string r = ReadFile(cfg);
             // 19999 bytes still make 20 pieces, so the record length fits and only the size field
             // tells it apart.
             int64_t other = 19999; // same record length, other size
             std::memcpy(r.data(), &other, 8);
             ldtest::WriteFile(cfg, r);
         }},
        {"package file missing", [](const std::string&, const std::string& package) { ::unlink(package.c_str()); }},
        {"package file cut short",
         [](const std::string&, const std::string& package) { ASSERT_EQ(::truncate(package.c_str(), 100), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CDStore store;
            ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
            FeedAll(store, data);
            ASSERT_TRUE(store.Close(true));
            ASSERT_EQ(HeaderOf(ReadFile(Cfg())).bytesDone, size);
        }
        // The files are spoiled between the store that finished the download and the one that
        // opens them again.
        c.spoil(Cfg(), P() + ".ld");
        {
            CDStore store;
            ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
            // Whatever was spoiled, nothing of the earlier complete download is counted.
            EXPECT_EQ(store.GetReceived(), 0);
            EXPECT_TRUE(store.Write(0, data.data(), 1024));
        }
        std::string record = ReadFile(Cfg());
        ASSERT_EQ(record.size(), 24u + 3);
        EXPECT_EQ(HeaderOf(record).size, size);
        EXPECT_EQ(HeaderOf(record).bytesDone, 1024);
        // Only piece 0, bit 0 of the first bitmap byte; the length is given because the literal
        // holds zero bytes.
        EXPECT_EQ(record.substr(24), std::string("\x01\0\0", 3));
        // Even when the package was missing or cut short, the new one has the full length again.
        EXPECT_EQ(ReadFile(P() + ".ld").size(), static_cast<size_t>(size));
        CDStore cleaner;
        ASSERT_TRUE(cleaner.Create(P(), size, Md5Digest{}, ""));
        cleaner.DeleteFiles();
    }
}

// The header's totals are recomputed from the bitmap, so a header written at another moment
// than the bitmap cannot claim more than the bitmap shows.
TEST_F(DStoreTest, HeaderTotalsComeFromTheBitmap) {
    const std::string data = MakeContent(10000, 5);
    {
        CDStore store;
        ASSERT_TRUE(store.Create(P(), 10000, Md5Digest{}, ""));
        store.Write(0, data.data(), 1024);
    }
    std::string record = ReadFile(Cfg());
    // The header claims first missing piece 9 and 9999 bytes done while the bitmap shows only
    // piece 0; 0xF0 in byte 25 sets the bits of pieces 12..15, past the 10 pieces.
    ProgressHeader lie{10000, 10, 9, 9999};
    std::memcpy(record.data(), &lie, 24);
    record[25] = static_cast<char>(0xF0); // bits beyond the piece count
    ldtest::WriteFile(Cfg(), record);
    CDStore store;
    ASSERT_TRUE(store.Create(P(), 10000, Md5Digest{}, ""));
    // Only piece 0's 1024 bytes count: the header's totals and the stray bits are both ignored.
    EXPECT_EQ(store.GetReceived(), 1024);
    // True: piece 1 is taken and piece 2 still counts as missing.
    EXPECT_TRUE(store.Write(1024, data.data() + 1024, 1024));
}

TEST_F(DStoreTest, CompletionRenamesThePackage) {
    const int64_t size = 2 * 1048576 + 333;
    const std::string data = MakeContent(size, 6);
    CDStore store;
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    EXPECT_FALSE(store.GetCompleted());
    FeedAll(store, data);
    EXPECT_EQ(store.GetReceived(), size);
    // Complete once the writer has made every piece durable.
    ASSERT_TRUE(ldtest::WaitFor([&] { return store.GetCompleted(); }));
    EXPECT_EQ(ReadFile(P()), data);
    EXPECT_FALSE(FileExists(P() + ".ld"));
    EXPECT_FALSE(FileExists(Cfg()));
    EXPECT_EQ(store.GetReceived(), size);
    // A finished package has no bitmap, and both Write and WriteFileBlock refuse.
    EXPECT_TRUE(store.GetBitmapCopy().empty());
    EXPECT_FALSE(store.Write(0, data.data(), 1024));
    EXPECT_FALSE(store.WriteFileBlock(0, 1024));
}

TEST_F(DStoreTest, FinishedPackageIsCompleteAtCreate) {
    // A file at the final path with exactly the expected size counts as the finished package: the
    // store is complete at once and makes no side files.
    ldtest::WriteFile(P(), std::string(5000, 'x'));
    CDStore store;
    ASSERT_TRUE(store.Create(P(), 5000, Md5Digest{}, ""));
    EXPECT_TRUE(store.GetCompleted());
    EXPECT_EQ(store.GetReceived(), 5000);
    EXPECT_FALSE(FileExists(P() + ".ld"));
    EXPECT_FALSE(FileExists(Cfg()));
    // Of another size it is not the finished package.
    CDStore other;
    // At 6000 bytes the same file does not fit, so a download record is started.
    ASSERT_TRUE(other.Create(P(), 6000, Md5Digest{}, ""));
    EXPECT_FALSE(other.GetCompleted());
    EXPECT_TRUE(FileExists(Cfg()));
}

// A kill right after the rename leaves the side files beside the finished package. The next
// store on the path checks the package (with a digest, chunk by chunk) and removes them.
TEST_F(DStoreTest, SideFilesOfAFinishedPackageGoAtTheNextCreate) {
    // kChunkSize + 5000 bytes are two chunks; list holds their 16-byte MD5 digests back to back,
    // and the package digest is the MD5 of that list.
    const int64_t size = kChunkSize + 5000;
    const std::string data = MakeContent(size, 9);
    std::string list;
    for (int64_t i = 0; i < 2; ++i) {
        Md5Digest d = ComputeMD5(data.data() + i * kChunkSize, ChunkLength(i, size));
        list.append(reinterpret_cast<const char*>(d.data()), 16);
    }
    // Runs once without a digest and once with the digest of the chunk list, as the label says.
    for (const Md5Digest& digest : {Md5Digest{}, ComputeMD5(list.data(), list.size())}) {
        SCOPED_TRACE(IsZeroDigest(digest) ? "without a digest" : "with a digest");
        std::string cfg, md5;
        {
            CDStore store;
            ASSERT_TRUE(store.Create(P(), size, digest, ""));
            FeedAll(store, data);
            ASSERT_TRUE(ldtest::WaitFor([&] {
                // What a kill between the rename and the removal leaves behind.
                cfg = ReadFile(Cfg());
                if (FileExists(P() + ".ld.md5")) md5 = ReadFile(P() + ".ld.md5");
                return store.GetCompleted();
            }));
        }
        ASSERT_FALSE(cfg.empty());
        ldtest::WriteFile(Cfg(), cfg);
        // Without a digest the .md5 side file gets arbitrary bytes; with one it gets the copy
        // taken while the download ran.
        ldtest::WriteFile(P() + ".ld.md5", IsZeroDigest(digest) ? std::string(40, '\x33') : md5);
        CDStore store;
        ASSERT_TRUE(store.Create(P(), size, digest, ""));
        // With a digest the package is first checked chunk by chunk (kChecking); without one it is
        // complete at once.
        EXPECT_EQ(store.FoundAtPath(), IsZeroDigest(digest) ? EFoundPackage::kComplete : EFoundPackage::kChecking);
        ASSERT_TRUE(ldtest::WaitFor([&] { return store.GetCompleted(); }));
        EXPECT_EQ(ReadFile(P()), data);
        for (const char* side : {".ld", ".ld.cfg", ".ld.md5"})
            EXPECT_FALSE(FileExists(P() + side)) << side;
        ::unlink(P().c_str());
    }
}

TEST_F(DStoreTest, DeleteFilesRemovesEverything) {
    ldtest::WriteFile(P(), "old");
    const std::string data = MakeContent(40000, 7);
    CDStore store;
    // An old file already sits at the final path and a checksum list URL is given, so every one of
    // the four paths may exist.
    ASSERT_TRUE(store.Create(P(), 40000, TextToDigest("0123456789abcdef0123456789abcdef"), "http://x/y.md5"));
    FeedAll(store, data);
    store.DeleteFiles();
    for (const char* suffix : {"", ".ld", ".ld.cfg", ".ld.md5"})
        EXPECT_FALSE(FileExists(P() + suffix)) << suffix;
    // A straggling segment thread cannot bring the files back.
    EXPECT_FALSE(store.Write(0, data.data(), 1024));
    // Open fails too after DeleteFiles, and it does not bring the record back.
    EXPECT_FALSE(store.Open());
    EXPECT_FALSE(FileExists(Cfg()));
}

TEST_F(DStoreTest, InvalidateChunkClearsItsPieces) {
    const int64_t size = 2 * kChunkSize + 5000; // three chunks, the last 5000 bytes
    const std::string data = MakeContent(size, 8);
    {
        CDStore store;
        ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
        FeedAll(store, data);
        ASSERT_TRUE(store.Close(true));
        ASSERT_TRUE(store.Open());
        store.InvalidateChunk(1);
        store.InvalidateChunk(2);
        store.InvalidateChunk(3);  // no such chunk
        store.InvalidateChunk(-1); // no such chunk
    }
    std::string record = ReadFile(Cfg());
    ProgressHeader header = HeaderOf(record);
    // Chunk 0 stays, so the first missing piece is the first piece of chunk 1, and bytes done are
    // one chunk.
    EXPECT_EQ(header.firstMissing, kPiecesPerChunk);
    EXPECT_EQ(header.bytesDone, kChunkSize);
    // The last piece of chunk 0 is kept: the clearing starts exactly at chunk 1.
    EXPECT_TRUE(RecordBit(record, kPiecesPerChunk - 1));
    for (int64_t piece = kPiecesPerChunk; piece < header.pieceCount; ++piece)
        ASSERT_FALSE(RecordBit(record, piece)) << piece;
    // The next store starts with the received state equal to the written one.
    CDStore store;
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    EXPECT_EQ(store.GetReceived(), kChunkSize);
    // True because piece kPiecesPerChunk + 1 is missing as well.
    EXPECT_TRUE(store.Write(kChunkSize, data.data() + kChunkSize, 1024));
}

using ldtest::CFileSizeLimit;

TEST_F(DStoreTest, FullDiskFailsCreate) {
    // With a 1 MiB file size limit the 4 MiB package cannot be sized in advance, so Create fails
    // and leaves neither received bytes nor a bitmap.
    CFileSizeLimit limit(1048576);
    CDStore store;
    EXPECT_FALSE(store.Create(P(), 4 * 1048576, Md5Digest{}, ""));
    EXPECT_EQ(store.GetReceived(), 0);
    EXPECT_TRUE(store.GetBitmapCopy().empty());
}

// A write the disk refuses is seen by the caller and never recorded as written.
TEST_F(DStoreTest, RefusedWriteIsReportedAndNotClaimed) {
    const int64_t size = 2 * 1048576;
    const std::string data = MakeContent(size, 9);
    CDStore store;
    ASSERT_TRUE(store.Create(P(), size, Md5Digest{}, ""));
    ASSERT_TRUE(store.Open());
    {
        CFileSizeLimit limit(512 * 1024);
        // Something cut the package file: writes into the first window now have to grow it
        // beyond what the disk (the limit) allows.
        ASSERT_EQ(::truncate((P() + ".ld").c_str(), 0), 0);
        ldtest::FeedRange(store, data, 0, 1048576);
        ASSERT_TRUE(ldtest::WaitFor([&] { return store.GetWriteError() != 0; }));
        // EFBIG is the error a write beyond the process's file size limit reports.
        EXPECT_EQ(store.GetWriteError(), EFBIG);
        EXPECT_FALSE(store.Write(1048576, data.data() + 1048576, 1024)); // takes nothing meanwhile
        // Close reports the write error instead of success.
        EXPECT_FALSE(store.Close(true));
    }
    std::string record = ReadFile(Cfg());
    // The record claims none of the pieces the disk refused.
    EXPECT_EQ(HeaderOf(record).bytesDone, 0);
    EXPECT_EQ(record.substr(24), std::string(record.size() - 24, '\0'));
}

TEST(DStoreUrlTest, ChecksumListUrl) {
    // The last three characters are replaced by md5: game.rar gives game.md5, and in
    // game.zip?x=abc it is abc that changes. "ab" is shorter than three and gives an empty string.
    EXPECT_EQ(MakeChecksumListUrl("http://h/p/game.rar"), "http://h/p/game.md5");
    EXPECT_EQ(MakeChecksumListUrl("http://h/p/a.rar"), "http://h/p/a.md5");
    EXPECT_EQ(MakeChecksumListUrl("http://h/p/game.zip?x=abc"), "http://h/p/game.zip?x=md5");
    EXPECT_EQ(MakeChecksumListUrl("ab"), "");
}

} // namespace
} // namespace ld
