#include "library/UserGameList.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/Config.h"
#include "app/InetFetch.h"
#include "app/Log.h"
#include "app/PlatformServices.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

struct CJobCount {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0; // guarded by lock
};

// Never destroyed: detached jobs may still finish while static objects are being torn down.
CJobCount& Jobs() {
    static auto* jobs = new CJobCount;
    return *jobs;
}

} // namespace

std::string UserGameListUrl(const std::string& serviceUrl, const std::string& authcode, int gid) {
    return serviceUrl + "?authcode=" + PercentEncode(authcode) + "&gid=" + std::to_string(gid);
}

void StartUserGameListRequest(std::string url) {
    CLibraryJobs::Run([url = std::move(url)] {
        CInetFetch fetch;
        std::string body;
        if (!fetch.Fetch(url, body)) {
            DebugLogF("user game list request failed: %s", url.c_str());
            return;
        }
        std::optional<Json::Value> reply = ParseJsonObject(body);
        bool ok = reply && (*reply)["errcode"].isInt() && (*reply)["errcode"].asInt() == 1;
        DebugLogF("user game list request %s: %s", ok ? "accepted" : "refused", url.c_str());
    });
}

void CLibraryJobs::Run(std::function<void()> job) {
    CJobCount& jobs = Jobs();
    {
        std::lock_guard lock(jobs.lock);
        ++jobs.running;
    }
    std::thread([job = std::move(job), &jobs] {
        job();
        std::lock_guard lock(jobs.lock);
        if (--jobs.running == 0) jobs.idle.notify_all();
    }).detach();
}

bool CLibraryJobs::WaitIdle(int timeoutMs) {
    CJobCount& jobs = Jobs();
    std::unique_lock lock(jobs.lock);
    return jobs.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return jobs.running == 0; });
}

} // namespace ld
