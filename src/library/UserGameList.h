#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/WorkerGroup.h"

namespace ld {

// The request that adds a game to (or removes it from) the signed-in user's game list:
// service URL + "?authcode=" + the encoded auth code + "&gid=" + gid.
std::string UserGameListUrl(const std::string& serviceUrl, const std::string& authcode, int gid);

// Fetches the URL on a thread of its own and reads the JSON reply ({"errcode": 1} on success).
// Nothing is done with the outcome, which goes to the debug log only.
void StartUserGameListRequest(std::string url);

// The short-lived worker threads of the game library (file removals, user-list requests), kept
// in one process-wide worker group. They own everything they use, so they may outlive the object
// that started them; WaitIdle lets a program that is about to exit wait for them, and Stop ends
// and joins them when the client stops.
class CLibraryJobs {
public:
    // A job that runs to its end (a file removal). Run inline when no thread can be started.
    static void Run(std::function<void()> job);
    // A job that ends early once the stop flag is set (a request to a service).
    static void Run(const CWorkerGroup::Job& job);
    // True when no job runs any more; false when `timeoutMs` passed first.
    static bool WaitIdle(int timeoutMs);
    // Asks every job to end and joins them, waiting at most `timeoutMs`; later jobs run again.
    // True when every job ended in time.
    static bool Stop(int timeoutMs);
};

} // namespace ld
