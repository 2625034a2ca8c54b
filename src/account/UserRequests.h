#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/MessageTarget.h"

namespace ld {

// The message that carries a user-service result to the window that asked for it.
inline constexpr uint32_t kUserRequestMessage = 1132;

// The requests to the user service; the numbers travel in the result message.
enum class EUserRequest : int32_t {
    kSignIn = 1001, // name and password
    kCheck = 1002,  // the stored auth code (automatic sign-in)
    kShare = 1003,  // an installed game to the microblog
    kAvatar = 1004, // the avatar image
    kSignOut = 1005,
    kAdoptToken = 1006 // a token reported by a page
};

// The result of one request as the receiving window sees it. It travels in message 1132 as
// wParam = kind, lParam = HTTP status and text = the answer's bytes (for the avatar: the image's
// bytes when they are an image, otherwise empty), so nothing is left to free by hand.
struct CUserReply {
    EUserRequest kind = EUserRequest::kSignIn;
    long status = 0;
    std::string answer;

    CAppMessage ToMessage() const;
    // False when the message is not a user-service result.
    static bool FromMessage(const CAppMessage& message, CUserReply* reply);
};

// Where a request's result goes: usually PostTo(EAppWindow::kMain); the login dialog and the
// command line hand in a poster of their own. Called on the request's worker thread.
using CReplyPoster = std::function<void(CAppMessage)>;
CReplyPoster PostTo(EAppWindow window);

// The last request error: a process-wide code with an explanatory text. 3000 means none.
enum : int32_t {
    kRequestErrorNone = 3000,
    kRequestErrorUrl = 3001,     // "CrackUrl Error:%s\n"
    kRequestErrorAvatar = 3002,  // reading the avatar failed
    kRequestErrorConnect = 3003, // "Host=%s,port=%d\n"
    kRequestErrorLibrary = 3004, // the HTTP library could not be opened
    kRequestErrorCreate = 3005,  // "request urlpath=%s\n"
    kRequestErrorSend = 3006,    // "post msg=%s\n"
};
struct CRequestError {
    int32_t code = kRequestErrorNone;
    std::string text;
};
CRequestError LastRequestError();
// Back to 3000 with no text (the login dialog does this after showing a failure).
void ResetLastRequestError();

// "http://host[:port]" of the user service, from the service value url_commonunity (which is the
// host with no path and no trailing "/").
std::string UserServiceOrigin();
// Points the requests at another origin (empty: back to the service table). The service table is
// read once per process, so tests that start a service of their own per case use this.
void SetUserServiceOriginForTest(const std::string& origin);

// The requests. Each runs on a short-lived worker thread of its own and posts exactly one result
// through `post` once an answer (of any status) has arrived; a failure before an answer exists
// posts nothing and sets the last request error instead. None of them touches the account state.
void SendSignIn(const std::string& name, const std::string& password, CReplyPoster post);
// Kinds 1002 (the stored code) and 1006 (a page's token) send the same request.
void SendCheck(EUserRequest kind, const std::string& token, CReplyPoster post);
void SendShare(const std::string& authCode, int gid, CReplyPoster post);
void SendAvatarRequest(int32_t uid, CReplyPoster post);
// The service learns whose sign-in ends from the cookie its sign-in answer set: requests keep the
// service's cookies in the client data folder's "Cfg/Cookies.txt", as the system HTTP library of
// the original platform kept them for every program.
void SendSignOut(CReplyPoster post);

// Waits until no request thread is running, at most `timeoutMs`; true when none is. For the
// command line and tests, which must not end while a request still runs.
bool WaitForUserRequests(int timeoutMs);

// Ends every request in flight (its reply is never posted) and joins its thread, waiting at most
// `timeoutMs`; requests sent afterwards run again. True when every request ended in time. The
// client calls it when it stops.
bool StopUserRequests(int timeoutMs);

} // namespace ld
