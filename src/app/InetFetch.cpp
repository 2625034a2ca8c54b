#include "app/InetFetch.h"

#include <optional>

#include "app/PlatformServices.h"

namespace ld {
namespace {

// Short documents are small; a whole fetch that takes longer than this is not a short fetch.
constexpr long kWholeFetchSeconds = 60;

} // namespace

bool CInetFetch::Fetch(const std::string& url, std::string& body, const std::atomic<bool>* cancel) {
    body.clear();
    CServiceRequest request;
    request.url = url;
    request.accept = EStatusRange::ShortFetch;
    request.connectTimeoutSeconds = kTimeoutSeconds;
    request.stallTimeoutSeconds = kTimeoutSeconds;
    request.timeoutSeconds = kWholeFetchSeconds;
    request.cancel = cancel;
    std::optional<std::string> reply = FetchService(request);
    if (!reply) return false;
    body = std::move(*reply);
    return true;
}

} // namespace ld
