#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ld {

// The request that adds a game to (or removes it from) the signed-in user's game list:
// service URL + "?authcode=" + the encoded auth code + "&gid=" + gid.
std::string UserGameListUrl(const std::string& serviceUrl, const std::string& authcode, int gid);

// Fetches the URL on a thread of its own and reads the JSON reply ({"errcode": 1} on success).
// Nothing is done with the outcome, which goes to the debug log only.
void StartUserGameListRequest(std::string url);

// The short-lived worker threads of the game library (file removals, user-list requests). They
// own everything they use, so they may outlive the object that started them; WaitIdle lets a
// program that is about to exit (the command line, tests) wait for them.
class CLibraryJobs {
public:
    static void Run(std::function<void()> job);
    // True when no job runs any more; false when `timeoutMs` passed first.
    static bool WaitIdle(int timeoutMs);
};

} // namespace ld
