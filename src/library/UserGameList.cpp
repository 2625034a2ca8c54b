/*
 * Builds and sends the user game list request and runs the library's short jobs on one worker
 * group created on first use; both Run overloads run the job inline when the group starts no
 * thread, differing in the stop flag it sees.
 */
#include "library/UserGameList.h"

#include <atomic>

#include "app/Config.h"
#include "app/InetFetch.h"
#include "app/Log.h"
#include "app/PlatformServices.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

// Destroyed at exit after every job ended: the group's destructor joins them.
CWorkerGroup& Jobs() {
    static CWorkerGroup jobs("library jobs");
    return jobs;
}

} // namespace

std::string UserGameListUrl(const std::string& serviceUrl, const std::string& authcode, int gid) {
    // Only the auth code is percent-encoded; the gid goes in as decimal digits.
    return serviceUrl + "?authcode=" + PercentEncode(authcode) + "&gid=" + std::to_string(gid);
}

void StartUserGameListRequest(std::string url) {
    CLibraryJobs::Run([url = std::move(url)](const std::atomic<bool>& stop) {
        CInetFetch fetch;
        std::string body;
        if (!fetch.Fetch(url, body, &stop)) {
            DebugLogF("user game list request failed: %s", url.c_str());
            return;
        }
        std::optional<Json::Value> reply = ParseJsonObject(body);
        // A body that is not a JSON object, or an errcode that is missing, not an integer or not
        // 1, counts as refused.
        bool ok = reply && (*reply)["errcode"].isInt() && (*reply)["errcode"].asInt() == 1;
        DebugLogF("user game list request %s: %s", ok ? "accepted" : "refused", url.c_str());
    });
}

void CLibraryJobs::Run(std::function<void()> job) {
    auto run = [job = std::move(job)](const std::atomic<bool>&) { job(); };
    if (!Jobs().Start(run)) {
        // A flag that is never set, so the inline job runs to its end on the caller's thread.
        std::atomic<bool> notStopped{false};
        run(notStopped);
    }
}

void CLibraryJobs::Run(const CWorkerGroup::Job& job) {
    // No thread: the request is dropped as if it had been cancelled.
    if (!Jobs().Start(job)) {
        std::atomic<bool> stopped{true};
        job(stopped);
    }
}

bool CLibraryJobs::WaitIdle(int timeoutMs) {
    return Jobs().WaitIdle(timeoutMs);
}

bool CLibraryJobs::Stop(int timeoutMs) {
    bool ended = Jobs().Stop(timeoutMs);
    // Restart lets later jobs run; the result is Stop's alone.
    Jobs().Restart();
    return ended;
}

} // namespace ld
