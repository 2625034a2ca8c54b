#include "app/PlatformServices.h"

#include <curl/curl.h>
#include <json/reader.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "app/Config.h"
#include "app/Log.h"

namespace ld {
namespace {

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// What ends a transfer early: the caller's cancel flag, and a receive timeout once no byte has
// arrived for `limit` (when above 0). The library's own low-speed check averages over several
// seconds, which lets a stalled server hold on longer.
struct CTransferWatch {
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::seconds limit{0};
    curl_off_t received = -1;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

int AbortWhenStalledOrCancelled(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
                                curl_off_t /*ulnow*/) {
    auto* watch = static_cast<CTransferWatch*>(user);
    if (watch->cancel && watch->cancel->load()) return 1;
    if (watch->limit.count() <= 0) return 0;
    auto now = std::chrono::steady_clock::now();
    if (dlnow != watch->received) {
        watch->received = dlnow;
        watch->since = now;
        return 0;
    }
    return now - watch->since >= watch->limit ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// How often a transfer that can be cancelled looks at its flag. The library calls the progress
// function only about once a second while nothing arrives, which alone would let a silent server
// hold a stop for a second per request.
constexpr int kCancelPollMs = 50;

// Runs the transfer; with a cancel flag, in a loop that wakes every kCancelPollMs to look at it.
CURLcode Perform(CURL* h, const std::atomic<bool>* cancel) {
    if (!cancel) return curl_easy_perform(h);
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return curl_easy_perform(h);
    CURLcode rc = CURLE_OK;
    int running = 1;
    while (running > 0) {
        if (cancel->load()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMs, nullptr) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
    }
    if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) rc = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), h);
    return rc;
}
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

void InitHttpLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsAcceptedStatus(long status, EStatusRange range) {
    long last = range == EStatusRange::ShortFetch ? 300 : 299;
    return status >= 200 && status <= last;
}

std::optional<std::string> FetchService(const CServiceRequest& request) {
    InitHttpLibrary();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::nullopt;

    std::string body;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    CTransferWatch watch{.cancel = request.cancel, .limit = std::chrono::seconds(request.stallTimeoutSeconds)};
    if (request.stallTimeoutSeconds > 0 || request.cancel) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenStalledOrCancelled);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // Replies are never taken from a cache: every request reaches the service.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (request.post || !request.postBody.empty()) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.postBody.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody.size()));
        std::string type =
            "Content-Type: " +
            (request.contentType.empty() ? std::string("application/x-www-form-urlencoded") : request.contentType);
        headers.reset(curl_slist_append(headers.release(), type.c_str()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = Perform(h, request.cancel);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || !IsAcceptedStatus(status, request.accept)) {
        if (IsDebugOn())
            LogLine("service request failed: " + request.url + " (" + curl_easy_strerror(rc) + ", status " +
                    std::to_string(status) + ")");
        return std::nullopt;
    }
    return body;
}

std::optional<Json::Value> ParseJsonObject(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
            return std::nullopt;
    } catch (const std::exception&) {
        // JsonCpp throws when a hostile reply nests deeper than its stack limit.
        return std::nullopt;
    }
    return root;
}

std::optional<Json::Value> FetchServiceJson(const std::string& url) {
    CServiceRequest request;
    request.url = url;
    std::optional<std::string> body = FetchService(request);
    if (!body) return std::nullopt;
    std::optional<Json::Value> json = ParseJsonObject(*body);
    if (!json && IsDebugOn()) LogLine("service reply is not a JSON object: " + url);
    return json;
}

} // namespace ld
