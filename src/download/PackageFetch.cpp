#include "download/PackageFetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "download/DStore.h"
#include "download/DownManager.h"
#include "download/DownUnits.h"
#include "download/HttpRequest.h"
#include "download/LockSpeed.h"
#include "download/MD5Store.h"
#include "download/PackageDownload.h"
#include "download/SyncHTTP.h"
#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "platform/MonoClock.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr int kTickMs = 500;
// After every connection has failed, the next round starts after this pause (a task is
// retried after 30 seconds; a command line user is better served by a shorter wait).
constexpr int kRetryPauseMs = 5000;
// A verification that sends chunks back for download more often than this is not converging:
// the package on the server does not match the digest it was published with.
constexpr int kMaxRepairRounds = 3;
// Verification with the whole package on disk but no verdict for this long has given up
// fetching a usable checksum list. Chunks whose digests are missing (a resumed download whose
// P.ld.md5 was lost) are hashed first, so the limit grows with the size at a slow disk's pace.
constexpr int64_t kMaxVerifyIdleMs = 120000;
constexpr int64_t kRehashBytesPerMs = int64_t{50} * 1024;

std::string HttpFailureText(const DownFailure& f, const std::string& url) {
    if (f.code == kHttpErrorUrl) return "\"" + url + "\" is not an http:// address";
    if (!f.reason.empty()) return f.reason + " for " + url;
    if (f.code == kHttpErrorStatus && f.httpStatus >= 200 && f.httpStatus <= 299)
        return "the server sent no Content-Length for " + url;
    if (f.code == kHttpErrorStatus) return "the server answered HTTP " + std::to_string(f.httpStatus) + " for " + url;
    if (f.code == kHttpErrorRecv && (f.systemError == EAGAIN || f.systemError == EWOULDBLOCK))
        return "the server stopped sending (nothing for " + std::to_string(kHttpSocketTimeoutMs / 1000) +
               " seconds) for " + url;
    if (f.code == kHttpErrorResponse && f.systemError == 0) return "the server sent no readable answer for " + url;
    return std::string("connection failed (") + HttpErrorName(f.code) +
           (f.systemError ? std::string(": ") + std::strerror(f.systemError) : std::string()) + ") for " + url;
}

std::string ImpossibleSizeText(const std::string& announced) {
    return "the server announced an impossible size: Content-Length " + announced;
}

} // namespace

CPackageFetch::CPackageFetch(CFetchOptions options, const std::atomic<bool>& interrupted)
    : m_options(std::move(options)), m_interrupted(interrupted) {}

// Waits on the engine's clock in short steps, so that an interruption is seen within one.
bool CPackageFetch::Pause(int ms) {
    IMonoClock& clock = m_options.clock ? *m_options.clock : SystemMonoClock();
    constexpr int64_t kStepUs = 50000;
    const int64_t end = clock.NowUs() + int64_t{ms} * 1000;
    for (int64_t now = clock.NowUs(); now < end; now = clock.NowUs()) {
        if (m_interrupted) return false;
        clock.SleepUs(std::min(kStepUs, end - now));
    }
    return !m_interrupted;
}

EFetchResult CPackageFetch::Fail(std::string message) {
    m_error = std::move(message);
    return EFetchResult::Failed;
}

bool CPackageFetch::FetchSize(int64_t& size) {
    for (int attempt = 0;; ++attempt) {
        // HEAD: a header-only GET would leave the server pushing body bytes nobody reads.
        CSyncHTTP http;
        http.HttpRequest().method = EHttpMethod::Head;
        std::vector<char> none;
        int rc = http.Request(m_options.url, none, false);
        const CHttpResponse& response = http.Response();
        if (!response.badLength.empty()) {
            m_error = ImpossibleSizeText(response.badLength) + " for " + m_options.url;
            return false;
        }
        if (rc == kHttpComplete && response.contentLength > kMaxPackageSize) {
            m_error = ImpossibleSizeText(std::to_string(response.contentLength)) + " (more than " +
                      std::to_string(kMaxPackageSize) + " bytes) for " + m_options.url;
            return false;
        }
        if (rc == kHttpComplete && response.contentLength > 0) {
            size = response.contentLength;
            return true;
        }
        DownFailure failure{rc == kHttpComplete ? kHttpErrorStatus : rc, response.status, response.contentLength,
                            http.LastSystemError()};
        if (IsPermanentFailure(failure) || attempt >= m_options.retries) {
            m_error = HttpFailureText(failure, m_options.url);
            if (attempt > 0) m_error += "; giving up after " + std::to_string(attempt) + " retries";
            return false;
        }
        if (!Pause(kRetryPauseMs)) return false;
    }
}

EFetchResult CPackageFetch::Run(const std::function<void(const CFetchProgress&)>& progress) {
    int64_t size = 0;
    if (!FetchSize(size)) return m_interrupted ? EFetchResult::Interrupted : EFetchResult::Failed;
    // A file already at the path is the data store's to judge: by its chunks when there is a
    // digest, and its side files go once it is whole.
    size_t slash = m_options.path.rfind('/');
    if (slash != std::string::npos && slash > 0) CreateFolder(m_options.path.substr(0, slash));

    CSpeedLimiter limiter;
    limiter.OfferLimit(m_options.limitKbps);
    CLockSpeed meter(10);
    CPackageDownload download(m_options.url, m_options.path, size, &meter, &limiter);
    // The store sets errno when it fails; one left from an earlier call must not be reported.
    errno = 0;
    if (!download.Open(m_options.digestHex)) {
        const int error = errno;
        return Fail("cannot create " + m_options.path + ".ld" +
                    (error ? " (" + std::string(std::strerror(error)) + ")" : std::string()));
    }

    bool verifying = false;
    int repairRounds = 0;
    int failedRounds = 0;
    int64_t progressAtLastFailure = -1;
    auto verifyIdleSince = std::chrono::steady_clock::now();
    auto nextSample = std::chrono::steady_clock::now();

    for (;;) {
        if (m_interrupted) {
            download.Close(true);
            return EFetchResult::Interrupted;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= nextSample) {
            meter.Sample();
            nextSample = now + std::chrono::milliseconds(kTickMs);
            progress({download.Received(), size, meter.Average(), verifying, download.FoundAtPath()});
        }
        if (int error = download.WriteError()) {
            download.Close(true);
            return Fail("cannot write " + m_options.path + ".ld (" + std::strerror(error) + ")");
        }

        const int64_t received = download.Received();
        switch (download.Step()) {
        case EPackageStep::kDownloading:
            verifying = false;
            download.WaitForChange(kTickMs);
            break;
        case EPackageStep::kConnectionsFailed: {
            const DownFailure failure = download.LastFailure();
            if (IsPermanentFailure(failure)) {
                download.Close(true);
                return Fail(HttpFailureText(failure, m_options.url));
            }
            // Rounds that brought no byte count towards the limit; one that did starts it again.
            failedRounds = received > progressAtLastFailure ? 1 : failedRounds + 1;
            progressAtLastFailure = received;
            if (failedRounds > m_options.retries) {
                download.Close(true);
                return Fail(HttpFailureText(failure, m_options.url) +
                            (m_options.retries > 0
                                 ? "; giving up after " + std::to_string(m_options.retries) + " retries"
                                 : std::string("; not retried")));
            }
            Pause(kRetryPauseMs);
            break;
        }
        case EPackageStep::kVerifying:
            if (!verifying) verifyIdleSince = now;
            verifying = true;
            if (now - verifyIdleSince > std::chrono::milliseconds(kMaxVerifyIdleMs + size / kRehashBytesPerMs)) {
                download.Close(true);
                return Fail("the package does not match its digest and no usable checksum list came from " +
                            MakeChecksumListUrl(m_options.url));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            break;
        case EPackageStep::kRepairing:
            verifying = false;
            if (++repairRounds > kMaxRepairRounds) {
                download.Close(true);
                return Fail("the package does not match its digest even after repairing the chunks the "
                            "checksum list named; the server's package or digest is wrong");
            }
            break;
        case EPackageStep::kComplete:
            meter.Clear();
            progress({size, size, 0, false, download.FoundAtPath()});
            return EFetchResult::Complete;
        }
    }
}

} // namespace ld
