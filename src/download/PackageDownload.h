#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "download/DStore.h"
#include "download/DownManager.h"
#include "platform/MD5.h"

namespace ld {

class CLockSpeed;
class CSpeedLimiter;

// What one step of a package download found.
enum class EPackageStep {
    kDownloading,       // the connections are fetching missing pieces
    kVerifying,         // every piece is in; the chunk digests wait for the checksum list's verdict
    kRepairing,         // the checksum list named damaged chunks: they are missing again and are
                        // fetched by the next steps
    kComplete,          // whole (and, with a digest, verified) and renamed into place; no side files
    kConnectionsFailed, // every connection failed (LastFailure says how); the next step starts new ones
};

// One package on its way to the disk: the data store with its progress record and chunk
// checksums, and the segment scheduler of three range connections writing into it. Each Step
// moves it on by what the store and the connections say: downloading until every piece is in,
// then verifying the 16 MiB chunks against the checksum list, back to downloading for the chunks
// the list found damaged, and complete once the store has renamed "P.ld" to "P".
//
// It makes no policy: how often a failure is retried, how many repairs are too many and how long
// a verification may take are the owner's. `ldsoft fetch` (CPackageFetch) and the download
// task's tick both drive one.
//
// Threads: the owner's thread makes it and calls every method; the segment threads write into
// the store through the piece handler (the meter and the limiter, when given, are theirs too).
class CPackageDownload {
public:
    static constexpr int kConnections = 3;

    // `meter` and `limiter` (either may be null) count and pace the pieces; they must outlive
    // the download.
    CPackageDownload(std::string url, std::string path, int64_t size, CLockSpeed* meter, CSpeedLimiter* limiter);
    ~CPackageDownload(); // Close(true)
    CPackageDownload(const CPackageDownload&) = delete;
    CPackageDownload& operator=(const CPackageDownload&) = delete;

    // Called once per Open, on the segment thread that wrote the last missing byte, so that the
    // owner can step at once instead of at its next tick. Set before Open; must not block.
    void SetAllInHandler(std::function<void()> handler) { m_allIn = std::move(handler); }

    // Creates or reopens the store of "P.ld" with `digestHex` (32 hex digits, or empty for a
    // package without a digest) and the checksum list next to the URL. False (errno set) when
    // the files cannot be made.
    bool Open(std::string_view digestHex);
    // The same with the digest as its 16 bytes (all zero for none), as the task file keeps it.
    bool Open(const Md5Digest& digest);

    // One step; see EPackageStep. Only after Open.
    EPackageStep Step();

    // While downloading, waits until a connection needs work or `timeoutMs` pass; otherwise
    // returns at once. The owner steps again afterwards.
    void WaitForChange(int timeoutMs);

    // Ends the connections and closes the store, writing what it holds when `flush` is set, so
    // that the next download of the same path resumes here. Idempotent.
    void Close(bool flush);
    // Ends the connections and deletes "P.ld" with its progress record and checksums (the
    // package changed on the server, or its task was deleted with its files). Idempotent.
    void DeleteFiles();

    // What Open found at the final path (a finished file is trusted only through its chunks).
    EFoundPackage FoundAtPath() const { return m_found; }

    int64_t Received();
    int64_t Size() const { return m_size; }
    // The errno of the store's last failed write; 0 when the disk takes the data.
    int WriteError() const;
    // The failure behind the last kConnectionsFailed.
    const DownFailure& LastFailure() const { return m_lastFailure; }

private:
    class CPieceTarget;

    // Takes a store that Create may have opened; false (errno set) when it did not.
    bool Adopt(std::unique_ptr<CDStore> store, bool created);
    EPackageStep StepVerifying();

    const std::string m_url;
    const std::string m_path;
    const int64_t m_size;
    // Declared in this order so that the connections end before the piece handler and the store.
    std::unique_ptr<CDStore> m_store;
    std::unique_ptr<CPieceTarget> m_target;
    std::unique_ptr<CDownManager> m_manager;
    CLockSpeed* m_meter;
    CSpeedLimiter* m_limiter;
    std::function<void()> m_allIn;
    bool m_verifying = false;
    EFoundPackage m_found = EFoundPackage::kNone;
    DownFailure m_lastFailure;
};

} // namespace ld
