#include "account/UserRequests.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/Config.h"
#include "app/Log.h"
#include "app/PlatformServices.h"
#include "app/ServiceTable.h"
#include "app/WorkerGroup.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr long kReceiveTimeoutSeconds = 10; // no byte for this long ends a request
constexpr long kConnectTimeoutSeconds = 10;

std::mutex g_errorLock;
CRequestError g_lastError; // guarded by g_errorLock

std::mutex g_originLock;
std::string g_originOverride; // guarded by g_originLock

// The requests in flight. Destroyed at exit after every request ended.
CWorkerGroup& Requests() {
    static CWorkerGroup requests("user requests");
    return requests;
}

// Ends a transfer once the client stops.
int AbortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Sign-in and sign-out answers set the service's cookies, and requests on other threads may run
// at the same time; the jar file is written by one request at a time.
std::mutex g_cookieJarLock;

void SetLastRequestError(int32_t code, const std::string& text) {
    std::lock_guard guard(g_errorLock);
    g_lastError = {code, text};
    if (IsDebugOn()) LogLine("user service request failed (" + std::to_string(code) + "): " + text);
}

// The error texts may reach the diagnostic log; a password never does.
std::string WithoutPassword(const std::string& body) {
    size_t at = body.find("password=");
    if (at == std::string::npos) return body;
    size_t end = body.find('&', at);
    return body.substr(0, at) + "password=***" + (end == std::string::npos ? "" : body.substr(end));
}

struct CUrlParts {
    std::string host;
    int port = 80;
    std::string path; // with the query
};

// Splits a plain HTTP URL; false for anything else.
bool CrackUrl(const std::string& url, CUrlParts* parts) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    size_t hostEnd = url.find_first_of("/?", scheme.size());
    std::string hostPort =
        url.substr(scheme.size(), hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme.size());
    parts->path = hostEnd == std::string::npos ? "/" : url.substr(hostEnd);
    size_t colon = hostPort.rfind(':');
    parts->host = hostPort.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = hostPort.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        parts->port = std::stoi(port);
        if (parts->port <= 0 || parts->port > 65535) return false;
    }
    if (parts->host.empty()) return false;
    return url.find_first_of(" \r\n\t") == std::string::npos;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* curl) const {
        std::lock_guard guard(g_cookieJarLock); // cleanup writes the cookie jar
        curl_easy_cleanup(curl);
    }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct CRequestJob {
    EUserRequest kind;
    std::string url;
    std::string body; // POST when not empty
    CReplyPoster post;
};

// True when the bytes start like one of the image formats the client shows.
bool LooksLikeImage(const std::string& bytes) {
    static const std::string kSignatures[] = {std::string("\x89PNG\r\n\x1a\n", 8), "\xFF\xD8\xFF", "GIF87a", "GIF89a"};
    for (const std::string& signature : kSignatures)
        if (bytes.compare(0, signature.size(), signature) == 0) return true;
    return false;
}

// Runs one request to its answer. Either posts the result or sets the last request error.
void Perform(const CRequestJob& job, const std::atomic<bool>& stop) {
    CUrlParts parts;
    if (!CrackUrl(job.url, &parts)) {
        SetLastRequestError(kRequestErrorUrl, "CrackUrl Error:" + job.url + "\n");
        return;
    }
    InitHttpLibrary();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        SetLastRequestError(kRequestErrorLibrary, "cannot open the HTTP library\n");
        return;
    }
    CURL* h = curl.get();
    std::string answer;
    const std::string jar = ClientDataDir() + "Cfg/Cookies.txt";
    curl_easy_setopt(h, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "LDClient");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kReceiveTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, jar.c_str());
    curl_easy_setopt(h, CURLOPT_COOKIEJAR, jar.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenStopped);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
    // Reload, do not cache: every request reaches the service.
    curl_slist* list = curl_slist_append(nullptr, "Accept: */*");
    list = curl_slist_append(list, "Cache-Control: no-cache");
    list = curl_slist_append(list, "Pragma: no-cache");
    if (!job.body.empty()) {
        list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, job.body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    if (!headers) {
        SetLastRequestError(kRequestErrorCreate, "request urlpath=" + parts.path + "\n");
        return;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(h);
    // A request the stopping client cut off has no answer for anybody.
    if (stop.load()) return;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) {
        if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
            rc == CURLE_OPERATION_TIMEDOUT) {
            SetLastRequestError(kRequestErrorConnect,
                                "Host=" + parts.host + ",port=" + std::to_string(parts.port) + "\n");
        } else if (job.kind == EUserRequest::kAvatar) {
            SetLastRequestError(kRequestErrorAvatar,
                                std::string("avatar ") + job.url + ": " + curl_easy_strerror(rc) + "\n");
        } else {
            SetLastRequestError(kRequestErrorSend,
                                "post msg=" + WithoutPassword(job.body.empty() ? parts.path : job.body) + "\n");
        }
        return;
    }
    // An answer exists once its status line has arrived; a body cut short afterwards is handed on
    // as it is, and a reader that cannot parse it changes nothing.
    CUserReply reply;
    reply.kind = job.kind;
    reply.status = status;
    reply.answer = std::move(answer);
    if (job.kind == EUserRequest::kAvatar && (rc != CURLE_OK || !LooksLikeImage(reply.answer))) reply.answer.clear();
    // The handle writes the service's cookies to the jar when it is closed; closing it before the
    // reply is posted means the next request, started on that reply, already sends them (a
    // sign-out sent before the sign-in's cookie reached the jar would end nobody's sign-in).
    curl.reset();
    job.post(reply.ToMessage());
}

void Start(CRequestJob job) {
    auto run = [job = std::move(job)](const std::atomic<bool>& stop) { Perform(job, stop); };
    if (!Requests().Start(run)) SetLastRequestError(kRequestErrorLibrary, "the client is stopping\n");
}

} // namespace

CAppMessage CUserReply::ToMessage() const {
    CAppMessage message;
    message.message = kUserRequestMessage;
    message.wParam = static_cast<int32_t>(kind);
    message.lParam = status;
    message.text = answer;
    return message;
}

bool CUserReply::FromMessage(const CAppMessage& message, CUserReply* reply) {
    if (message.message != kUserRequestMessage || message.wParam < static_cast<int32_t>(EUserRequest::kSignIn) ||
        message.wParam > static_cast<int32_t>(EUserRequest::kAdoptToken))
        return false;
    reply->kind = static_cast<EUserRequest>(message.wParam);
    reply->status = static_cast<long>(message.lParam);
    reply->answer = message.text;
    return true;
}

CReplyPoster PostTo(EAppWindow window) {
    return [window](CAppMessage message) { PostAppMessage(window, std::move(message)); };
}

CRequestError LastRequestError() {
    std::lock_guard guard(g_errorLock);
    return g_lastError;
}

void ResetLastRequestError() {
    std::lock_guard guard(g_errorLock);
    g_lastError = {};
}

std::string UserServiceOrigin() {
    {
        std::lock_guard guard(g_originLock);
        if (!g_originOverride.empty()) return g_originOverride;
    }
    std::string origin = CServiceTable::Instance().Get("url_commonunity");
    while (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    return origin;
}

void SendSignIn(const std::string& name, const std::string& password, CReplyPoster post) {
    Start({EUserRequest::kSignIn, UserServiceOrigin() + "/uapi/login",
           "username=" + PercentEncode(name) + "&password=" + PercentEncode(password) + "&syn=script&appid=soft",
           std::move(post)});
}

void SendCheck(EUserRequest kind, const std::string& token, CReplyPoster post) {
    Start({kind, UserServiceOrigin() + "/api/auth/checkauth",
           "sync=1&appid=soft&chkconnect=1&authcode=" + PercentEncode(token), std::move(post)});
}

void SendShare(const std::string& authCode, int gid, CReplyPoster post) {
    Start({EUserRequest::kShare, UserServiceOrigin() + "/api/ldclient/gamesharetomblog",
           "authcode=" + PercentEncode(authCode) + "&gid=" + std::to_string(gid) + "&type=mbloga&withpic=1",
           std::move(post)});
}

void SendAvatarRequest(int32_t uid, CReplyPoster post) {
    Start({EUserRequest::kAvatar, UserServiceOrigin() + "/avatar.php?uid=" + std::to_string(uid) + "&size=small", "",
           std::move(post)});
}

void SendSignOut(CReplyPoster post) {
    Start({EUserRequest::kSignOut, UserServiceOrigin() + "/uapi/logout?syn=script&appid=soft", "", std::move(post)});
}

void SetUserServiceOriginForTest(const std::string& origin) {
    std::lock_guard guard(g_originLock);
    g_originOverride = origin;
}

bool WaitForUserRequests(int timeoutMs) {
    return Requests().WaitIdle(timeoutMs);
}

bool StopUserRequests(int timeoutMs) {
    bool ended = Requests().Stop(timeoutMs);
    Requests().Restart();
    return ended;
}

} // namespace ld
