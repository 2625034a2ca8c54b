#include "download/PackageDownload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "download/DStore.h"
#include "download/DownUnits.h"
#include "download/LockSpeed.h"
#include "download/StoreFixture.h"
#include "platform/MD5.h"
#include "support/FaultServer.h"

namespace ld {
namespace {

using ldtest::MakeContent;
using ldtest::ReadFile;

std::string ChecksumListOf(const std::string& data) {
    std::string list;
    for (int64_t i = 0; i < ChunkCountOf(static_cast<int64_t>(data.size())); ++i) {
        Md5Digest d = ComputeMD5(data.data() + i * kChunkSize, ChunkLength(i, static_cast<int64_t>(data.size())));
        list.append(reinterpret_cast<const char*>(d.data()), 16);
    }
    return list;
}

std::string DigestHexOf(const std::string& data) {
    const std::string list = ChecksumListOf(data);
    return DigestToText(ComputeMD5(list.data(), list.size()));
}

// A package of a little over one chunk, so that it has two chunks to verify and several windows
// for the three connections.
class PackageDownloadTest : public ::testing::Test {
protected:
    static constexpr int64_t kSize = kChunkSize + 300000;

    void SetUp() override {
        m_good = MakeContent(kSize, 7);
        m_server.AddFile("/pkg.rar", m_good);
        m_server.AddFile("/pkg.md5", ChecksumListOf(m_good));
    }

    std::string P() const { return m_dir / "pkg.rar"; }

    // Steps as an owner would until the download reports `until` (or fails), returning every step
    // seen on the way.
    std::set<EPackageStep> StepUntil(CPackageDownload& download, EPackageStep until,
                                     const std::function<bool()>& enough = nullptr) {
        std::set<EPackageStep> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const EPackageStep step = download.Step();
            seen.insert(step);
            if (step == until || step == EPackageStep::kComplete || (enough && enough())) break;
            if (step == EPackageStep::kConnectionsFailed) break;
            if (step == EPackageStep::kDownloading)
                download.WaitForChange(100);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    }

    void ExpectInPlace() {
        EXPECT_EQ(ReadFile(P()), m_good);
        for (const char* side : {".ld", ".ld.cfg", ".ld.md5"})
            EXPECT_FALSE(std::filesystem::exists(P() + side)) << side;
    }

    ldtest::CTempDir m_dir;
    ldtest::CFaultServer m_server;
    std::string m_good;
};

TEST_F(PackageDownloadTest, DownloadsVerifiesAndRenamesIntoPlace) {
    for (const std::string& digest : {std::string(), DigestHexOf(m_good)}) {
        SCOPED_TRACE(digest.empty() ? "without a digest" : "with a digest");
        std::filesystem::remove(P());
        CLockSpeed meter(10);
        CPackageDownload download(m_server.Url("/pkg.rar"), P(), kSize, &meter, nullptr);
        ASSERT_TRUE(download.Open(digest));
        std::set<EPackageStep> seen = StepUntil(download, EPackageStep::kComplete);
        ASSERT_TRUE(seen.contains(EPackageStep::kComplete));
        EXPECT_FALSE(seen.contains(EPackageStep::kRepairing));
        EXPECT_EQ(download.Received(), kSize);
        download.Close(true);
        ExpectInPlace();
    }
}

// Damaged bytes in the second chunk: the checksum list names it, the chunk is fetched again,
// and the package lands in place whole.
TEST_F(PackageDownloadTest, RepairsTheChunksTheChecksumListNames) {
    m_server.CorruptUntilFetched("/pkg.rar", kChunkSize + 4096, 100, "/pkg.md5");
    CPackageDownload download(m_server.Url("/pkg.rar"), P(), kSize, nullptr, nullptr);
    ASSERT_TRUE(download.Open(DigestHexOf(m_good)));
    std::set<EPackageStep> seen = StepUntil(download, EPackageStep::kComplete);
    EXPECT_TRUE(seen.contains(EPackageStep::kVerifying));
    EXPECT_TRUE(seen.contains(EPackageStep::kRepairing));
    ASSERT_TRUE(seen.contains(EPackageStep::kComplete));
    download.Close(true);
    ExpectInPlace();
}

// Closed half way, a new download of the same path fetches only what is missing.
TEST_F(PackageDownloadTest, ClosedDownloadResumesWhereItStopped) {
    // Slow enough that the first run is stopped with most of the package still missing.
    m_server.SetSendChunk(16384, 2000);
    {
        CPackageDownload download(m_server.Url("/pkg.rar"), P(), kSize, nullptr, nullptr);
        ASSERT_TRUE(download.Open(""));
        StepUntil(download, EPackageStep::kComplete, [&] { return download.Received() > 2 * 1048576; });
        ASSERT_LT(download.Received(), kSize);
        download.Close(true);
    }
    m_server.SetSendChunk(16384, 0);
    m_server.ClearLog();
    CPackageDownload download(m_server.Url("/pkg.rar"), P(), kSize, nullptr, nullptr);
    ASSERT_TRUE(download.Open(""));
    EXPECT_GT(download.Received(), 0);
    ASSERT_TRUE(StepUntil(download, EPackageStep::kComplete).contains(EPackageStep::kComplete));
    download.Close(true);
    ExpectInPlace();
    // No connection of the second run starts over from the beginning (which asks for no range).
    for (const auto& request : m_server.Requests()) {
        if (request.path == "/pkg.rar") {
            EXPECT_FALSE(request.range.empty()) << request.rawRequest;
        }
    }
}

// A file already at the path is not trusted by its size: with a digest its chunks are checked,
// damaged ones fetched again and one of another size replaced; a right file costs no package
// byte. Side files left beside it go.
TEST_F(PackageDownloadTest, FileAtThePathIsCheckedByItsChunks) {
    std::string damaged = m_good;
    damaged[kChunkSize + 777] ^= 0x10;
    struct Case {
        const char* name;
        std::string placed;
        bool sideFiles;
        EFoundPackage found;
        int64_t maxFetched; // package bytes the server may send
    };
    const Case cases[] = {
        {"right bytes", m_good, false, EFoundPackage::kChecking, 0},
        {"right bytes with side files", m_good, true, EFoundPackage::kChecking, 0},
        {"wrong bytes in the second chunk", damaged, false, EFoundPackage::kChecking, kChunkSize / 2},
        {"wrong size", m_good.substr(0, kSize - 1), false, EFoundPackage::kReplacing, 2 * kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ldtest::WriteFile(P(), c.placed);
        if (c.sideFiles) {
            ldtest::WriteFile(P() + ".ld.cfg", std::string(100, '\x01'));
            ldtest::WriteFile(P() + ".ld.md5", std::string(40, '\x02'));
        }
        m_server.ClearLog();
        CPackageDownload download(m_server.Url("/pkg.rar"), P(), kSize, nullptr, nullptr);
        ASSERT_TRUE(download.Open(DigestHexOf(m_good)));
        EXPECT_EQ(download.FoundAtPath(), c.found);
        std::set<EPackageStep> seen = StepUntil(download, EPackageStep::kComplete);
        ASSERT_TRUE(seen.contains(EPackageStep::kComplete));
        download.Close(true);
        ExpectInPlace();
        EXPECT_LE(m_server.BodyBytesSent("/pkg.rar"), c.maxFetched);
        std::filesystem::remove(P());
    }
}

TEST_F(PackageDownloadTest, FailedConnectionsSayWhy) {
    m_server.SetFault("/pkg.rar", {.status = 404});
    CPackageDownload download(m_server.Url("/pkg.rar"), P(), kSize, nullptr, nullptr);
    ASSERT_TRUE(download.Open(""));
    std::set<EPackageStep> seen = StepUntil(download, EPackageStep::kConnectionsFailed);
    ASSERT_TRUE(seen.contains(EPackageStep::kConnectionsFailed));
    EXPECT_EQ(download.LastFailure().httpStatus, 404);
    EXPECT_TRUE(IsPermanentFailure(download.LastFailure()));
    // The partial download stays for the next run.
    download.Close(true);
    EXPECT_TRUE(std::filesystem::exists(P() + ".ld"));
    EXPECT_FALSE(std::filesystem::exists(P()));
}

} // namespace
} // namespace ld
