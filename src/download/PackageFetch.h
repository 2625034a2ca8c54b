#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "download/DStore.h"

namespace ld {

class IMonoClock;

struct CFetchOptions {
    std::string url;
    std::string path;            // the final path P; side files are P.ld, P.ld.cfg, P.ld.md5
    std::string digestHex;       // 32 hex digits, or empty for an unverified package
    int64_t limitKbps = 0;       // 0: no limit
    int retries = 10;            // rounds of failed connections (without progress) before giving up
    IMonoClock* clock = nullptr; // the pauses between rounds; null: the system clock
};

// What the progress display is told once per tick.
struct CFetchProgress {
    int64_t received = 0;
    int64_t size = 0;
    int64_t bytesPerSecond = 0;
    bool verifying = false;
    EFoundPackage found = EFoundPackage::kNone; // what was at the path before the download began
};

enum class EFetchResult { Complete, Failed, Interrupted };

// Downloads one package URL to a path, the whole way: the size from a header-only request, then
// the package download's steps (CPackageDownload: three range connections into the data store,
// the 16 MiB chunks verified against the checksum list when a digest is given, damaged chunks
// fetched again, the package renamed into place), with the policy of a foreground download:
// failed connections retried a few times after a short pause, a bounded number of repairs and a
// bounded verification. Everything it learns is kept in the side files, so a run after any
// interruption (Ctrl-C, kill -9, power cut) resumes where the last one stopped.
//
// Threads: runs on the calling thread; `interrupted` may be set from a signal handler to pause
// cleanly.
class CPackageFetch {
public:
    CPackageFetch(CFetchOptions options, const std::atomic<bool>& interrupted);

    // `progress` is called about twice a second with the state of the download.
    EFetchResult Run(const std::function<void(const CFetchProgress&)>& progress);

    // Why a failed run failed, in a sentence for the user.
    const std::string& Error() const { return m_error; }

private:
    bool FetchSize(int64_t& size);
    EFetchResult Fail(std::string message);
    bool Pause(int ms);

    CFetchOptions m_options;
    const std::atomic<bool>& m_interrupted;
    std::string m_error;
};

} // namespace ld
