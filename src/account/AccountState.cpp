/*
 * Keeps the client's sign-in state in one process-wide instance. It loads the remembered flags,
 * token and name from the configuration, hands sign-in, check, token-adoption, sign-out, avatar
 * and share requests to the senders, and folds each reply back into its fields under one lock.
 * Replies come in through ApplyReply, which drops statuses outside 200 to 300 and then dispatches
 * by request kind; the sign-in-like kinds parse the JSON answer and call the change listener.
 * SaveToConfig writes the four settings back, blank unless a user id is set. The free functions
 * give the speed cap and auth code of the shared instance or of a given one.
 */
#include "account/AccountState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/Config.h"
#include "app/PlatformServices.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

// Stored as the share result when the answer's "state" is not true; 0 stands for shared.
constexpr int32_t kShareFailed = 2001;

std::mutex g_instanceLock;
std::unique_ptr<CAccountState> g_instance; // guarded by g_instanceLock

// Only "true", in any ASCII case once blanks, tabs and line ends are trimmed, counts: " TRUE\r\n"
// is true, while "1" or an empty value is false.
bool IsTrueSetting(const std::string& value) {
    const size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    const size_t last = value.find_last_not_of(" \t\r\n");
    return ToLowerAscii(value.substr(first, last - first + 1)) == "true";
}

// The answer's uid: a decimal string ("0" when absent). A number is taken too; anything that is
// not a whole 32-bit number counts as 0, so a garbled answer never signs anyone in.
int32_t UidOf(const Json::Value& answer) {
    const Json::Value& uid = answer["uid"];
    // A JSON number that fits an int is used as it stands.
    if (uid.isInt()) return uid.asInt();
    if (!uid.isString()) return 0;
    const std::string text = uid.asString();
    // Eleven characters hold the widest 32-bit value, "-2147483648", so longer text is refused
    // before parsing.
    if (text.empty() || text.size() > 11) return 0;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // errno catches long long overflow, *end refuses trailing text such as "12a", and the range
    // test refuses values such as "3000000000".
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int32_t>(value);
}

} // namespace

// Built from the configuration on the first call; the lock lets concurrent first calls share one
// instance.
CAccountState& CAccountState::Instance() {
    std::lock_guard guard(g_instanceLock);
    if (!g_instance) g_instance = std::make_unique<CAccountState>(CConfig::Instance());
    return *g_instance;
}

CAccountState::CAccountState(CConfig& config) : m_config(config) {
    LoadFromConfig();
}

// The four settings are read before m_lock is taken, and the user id is not touched, so a loaded
// account stays signed out until a check reply sets it.
void CAccountState::LoadFromConfig() {
    const bool autoLogin = IsTrueSetting(m_config.Get("AutoLogin"));
    const bool remember = IsTrueSetting(m_config.Get("RememberPasswd"));
    const std::string token = m_config.Get("UserToken");
    const std::string name = m_config.Get("UserName");
    std::lock_guard guard(m_lock);
    m_autoLogin = autoLogin;
    m_remember = remember;
    m_authCode = token;
    m_userName = name;
}

// Values are copied under the lock and written after it is released. With no user id, all four
// keys become "false" or empty, and the token is kept only while remember is on. The result is
// that of the last Set.
bool CAccountState::SaveToConfig() {
    std::string autoLogin = "false", remember = "false", token, name;
    {
        std::lock_guard guard(m_lock);
        if (m_userId != 0) {
            remember = m_remember ? "true" : "false";
            token = m_remember ? m_authCode : std::string();
            autoLogin = m_autoLogin ? "true" : "false";
            name = m_userName;
        }
    }
    // One write for the four keys.
    m_config.Set("AutoLogin", autoLogin, false);
    m_config.Set("RememberPasswd", remember, false);
    m_config.Set("UserToken", token, false);
    return m_config.Set("UserName", name, true);
}

void CAccountState::SignIn(const std::string& name, const std::string& password, CReplyPoster post) {
    {
        // The answer does not repeat the name; the welcome text and the next start need it.
        std::lock_guard guard(m_lock);
        m_userName = name;
    }
    SendSignIn(name, password, std::move(post));
}

void CAccountState::CheckStoredAuthCode(CReplyPoster post) {
    SendCheck(EUserRequest::kCheck, AuthCode(), std::move(post));
}

// The token is kept so that ApplySignInAnswer can make it the auth code once the answer names a
// user.
void CAccountState::AdoptPageToken(const std::string& token, CReplyPoster post) {
    {
        std::lock_guard guard(m_lock);
        m_adoptedToken = token;
    }
    SendCheck(EUserRequest::kAdoptToken, token, std::move(post));
}

// The local state is cleared and saved before the request goes out, so a failed sign-out still
// leaves the client signed out with blank settings.
void CAccountState::SignOut(CReplyPoster post) {
    {
        std::lock_guard guard(m_lock);
        ClearSignIn();
        m_userName.clear();
        m_authCode.clear();
    }
    SaveToConfig();
    SendSignOut(std::move(post));
}

// Unlike SignOut, this keeps the name and auth code, and it neither saves nor sends anything.
void CAccountState::ForgetSignIn() {
    std::lock_guard guard(m_lock);
    ClearSignIn();
}

void CAccountState::RequestAvatar(CReplyPoster post) {
    SendAvatarRequest(UserId(), std::move(post));
}

void CAccountState::ShareGame(int gid, CReplyPoster post) {
    SendShare(AuthCode(), gid, std::move(post));
}

// The caller holds m_lock. Name, auth code, speed cap and share result are left as they are.
void CAccountState::ClearSignIn() {
    m_userId = 0;
    m_autoLogin = false;
    m_remember = false;
    m_microblogBound = false;
}

// Auth code and speed cap change only when the answer carries them with the right type. User id
// and microblog binding are always reset from the answer: {"uid":"42"} gives 42, and a missing uid
// gives 0, which signs the user out.
void CAccountState::ApplySignInAnswer(const CUserReply& reply) {
    std::optional<Json::Value> answer = ParseJsonObject(reply.answer);
    if (!answer) return; // not JSON: nothing changes
    std::lock_guard guard(m_lock);
    if ((*answer)["appauth"].isString()) m_authCode = (*answer)["appauth"].asString();
    if ((*answer)["downloadspeed"].isInt()) m_speedCap = (*answer)["downloadspeed"].asInt();
    m_userId = UidOf(*answer);
    const Json::Value& connect = (*answer)["connect"];
    const Json::Value& bound = connect.isObject() ? connect["mbloga"] : Json::Value::nullSingleton();
    m_microblogBound = bound.isBool() && bound.asBool();
    // Without a username the old auth code stays, unless "appauth" replaced it above.
    if (reply.kind == EUserRequest::kAdoptToken && (*answer)["username"].isString()) {
        m_userName = (*answer)["username"].asString();
        m_authCode = m_adoptedToken;
    }
}

EReplyOutcome CAccountState::ApplyReply(const CUserReply& reply) {
    // 200 through 300 inclusive are accepted; any other status, such as 404, leaves all state
    // untouched.
    if (reply.status < 200 || reply.status > 300) return EReplyOutcome::kNetworkError;
    switch (reply.kind) {
    case EUserRequest::kSignIn:
    case EUserRequest::kCheck:
    case EUserRequest::kAdoptToken:
        ApplySignInAnswer(reply);
        // ApplySignInAnswer has released m_lock by now, so the listener may call the locking
        // getters.
        if (m_listener) m_listener();
        return SignedIn() ? EReplyOutcome::kSignedIn : EReplyOutcome::kNotSignedIn;
    case EUserRequest::kShare: {
        std::optional<Json::Value> answer = ParseJsonObject(reply.answer);
        const bool shared = answer && (*answer)["state"].isBool() && (*answer)["state"].asBool();
        std::lock_guard guard(m_lock);
        m_shareResult = shared ? 0 : kShareFailed;
        return shared ? EReplyOutcome::kShareSucceeded : EReplyOutcome::kShareFailed;
    }
    case EUserRequest::kAvatar:
        return EReplyOutcome::kAvatar;
    case EUserRequest::kSignOut: {
        {
            std::lock_guard guard(m_lock);
            ClearSignIn();
        }
        if (m_listener) m_listener();
        return EReplyOutcome::kSignedOut;
    }
    }
    // Reached only for a kind that none of the cases above handles.
    return EReplyOutcome::kNotSignedIn;
}

void CAccountState::SetAutoLoginAndRemember(bool on) {
    std::lock_guard guard(m_lock);
    m_autoLogin = on;
    m_remember = on;
}

void CAccountState::SetChangeListener(std::function<void()> listener) {
    m_listener = std::move(listener);
}

bool CAccountState::SignedIn() const {
    std::lock_guard guard(m_lock);
    return m_userId != 0;
}

int32_t CAccountState::UserId() const {
    std::lock_guard guard(m_lock);
    return m_userId;
}

std::string CAccountState::UserName() const {
    std::lock_guard guard(m_lock);
    return m_userName;
}

std::string CAccountState::AuthCode() const {
    std::lock_guard guard(m_lock);
    return m_authCode;
}

std::string CAccountState::AdoptedToken() const {
    std::lock_guard guard(m_lock);
    return m_adoptedToken;
}

bool CAccountState::AutoLogin() const {
    std::lock_guard guard(m_lock);
    return m_autoLogin;
}

bool CAccountState::Remember() const {
    std::lock_guard guard(m_lock);
    return m_remember;
}

bool CAccountState::MicroblogBound() const {
    std::lock_guard guard(m_lock);
    return m_microblogBound;
}

int32_t CAccountState::ShareResult() const {
    std::lock_guard guard(m_lock);
    return m_shareResult;
}

int32_t CAccountState::SpeedCap() const {
    std::lock_guard guard(m_lock);
    return m_speedCap;
}

int64_t CAccountState::SpeedAllowanceKbps() const {
    std::lock_guard guard(m_lock);
    return m_userId != 0 ? m_speedCap : kSignedOutAllowanceKbps;
}

// Empty while signed out, even if a remembered token is held.
std::string CAccountState::SignedInAuthCode() const {
    std::lock_guard guard(m_lock);
    return m_userId != 0 ? m_authCode : std::string();
}

int64_t AccountSpeedAllowanceKbps() {
    return AccountSpeedAllowanceKbps(CAccountState::Instance());
}

int64_t AccountSpeedAllowanceKbps(const CAccountState& account) {
    return account.SpeedAllowanceKbps();
}

uint32_t AccountSpeedCapBytesPerSecond() {
    return AccountSpeedCapBytesPerSecond(CAccountState::Instance());
}

// A negative allowance falls back to the signed-out value. Kilobits times 1024 is clamped:
// 5,000,000 gives 5,120,000,000, which becomes 4,294,967,295.
uint32_t AccountSpeedCapBytesPerSecond(const CAccountState& account) {
    int64_t kbps = AccountSpeedAllowanceKbps(account);
    if (kbps < 0) kbps = kSignedOutAllowanceKbps;
    return static_cast<uint32_t>(std::min<int64_t>(kbps * 1024, UINT32_MAX));
}

std::string AccountAuthCode() {
    return AccountAuthCode(CAccountState::Instance());
}

std::string AccountAuthCode(const CAccountState& account) {
    return account.SignedInAuthCode();
}

} // namespace ld
