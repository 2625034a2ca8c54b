#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "account/UserRequests.h"

namespace ld {

class CConfig;

// What a front end does after a result has been applied.
enum class EReplyOutcome {
    kNetworkError,   // status outside 200-300: show "网络错误,错误代码: %d" and nothing else
    kSignedIn,       // kinds 1001, 1002, 1006: the answer signed the user in
    kNotSignedIn,    // kinds 1001, 1002, 1006: it did not (uid 0, or not JSON while signed out)
    kShareSucceeded, // kind 1003: "分享到微博成功"
    kShareFailed,    // kind 1003: "分享到微博失败"
    kAvatar,         // kind 1004: show the image (the reply's answer; empty when it did not decode)
    kSignedOut,      // kind 1005: tell the start page with the answer and "logout"
};

// The signed-in user: one per process, created on first use and loaded from the client
// configuration then. The user-interface thread changes it (results are applied where message
// 1132 arrives); the task manager, the statistics and the game library read it from their own
// threads, so every field is guarded by m_lock.
class CAccountState {
public:
    // The process-wide account over CConfig::Instance(). Tests make their own over a
    // configuration of their own.
    static CAccountState& Instance();

    explicit CAccountState(CConfig& config);
    CAccountState(const CAccountState&) = delete;
    CAccountState& operator=(const CAccountState&) = delete;

    // AutoLogin, RememberPasswd, UserToken and UserName from the configuration.
    void LoadFromConfig();
    // Writes the four keys at once (the signed-out form when nobody is signed in); false when the
    // file could not be written.
    bool SaveToConfig();

    // The requests. They only send; the result arrives through `post` as message 1132 and is
    // applied with ApplyReply on the receiving window's thread.
    void SignIn(const std::string& name, const std::string& password, CReplyPoster post);
    // Checks the stored auth code (automatic sign-in).
    void CheckStoredAuthCode(CReplyPoster post);
    // Stores `token` as the adopted token and checks it (kind 1006).
    void AdoptPageToken(const std::string& token, CReplyPoster post);
    // Clears the sign-in, saves the signed-out form and tells the service (kind 1005).
    void SignOut(CReplyPoster post);
    // Ends the sign-in in this process alone, without a request: another process signed out and
    // saved the signed-out form.
    void ForgetSignIn();
    void RequestAvatar(CReplyPoster post);
    void ShareGame(int gid, CReplyPoster post);

    // Applies one result to the state and says what the front end shows. Calls the change
    // listener after kinds 1001, 1002, 1006 and 1005, so the speed limit and the level follow.
    EReplyOutcome ApplyReply(const CUserReply& reply);

    // The login dialog's check box sets both flags; so does the command line.
    void SetAutoLoginAndRemember(bool on);
    // Called (on the applying thread, without the account's lock) whenever the sign-in may have
    // changed: the task manager re-applies the speed limit, the statistics refresh the level.
    void SetChangeListener(std::function<void()> listener);

    bool SignedIn() const;
    int32_t UserId() const;
    std::string UserName() const;
    std::string AuthCode() const;
    std::string AdoptedToken() const;
    bool AutoLogin() const;
    bool Remember() const;
    bool MicroblogBound() const;
    int32_t ShareResult() const;
    // The answer's "downloadspeed" in KB/s (0 means no limit); meaningful while signed in.
    int32_t SpeedCap() const;
    // 150 while signed out, else the speed cap; read under one lock so the pair is consistent.
    int64_t SpeedAllowanceKbps() const;
    // The auth code while signed in, else empty.
    std::string SignedInAuthCode() const;

private:
    void ApplySignInAnswer(const CUserReply& reply);
    void ClearSignIn(); // caller holds m_lock

    CConfig& m_config;
    std::function<void()> m_listener; // set once at start, before requests run

    mutable std::mutex m_lock;
    std::string m_adoptedToken;    // guarded by m_lock
    std::string m_authCode;        // guarded by m_lock
    std::string m_userName;        // guarded by m_lock
    int32_t m_userId = 0;          // guarded by m_lock; 0 when signed out
    bool m_autoLogin = false;      // guarded by m_lock
    bool m_remember = false;       // guarded by m_lock
    bool m_microblogBound = false; // guarded by m_lock
    int32_t m_shareResult = 0;     // guarded by m_lock
    int32_t m_speedCap = 0;        // guarded by m_lock
};

// The allowance users who are not signed in download at.
inline constexpr int32_t kSignedOutAllowanceKbps = 150;

// The account's download allowance in KB/s for the speed limiter: 150 when nobody is signed in,
// otherwise the account's speed cap, where 0 means no limit.
// The functions without an account read the process-wide one.
int64_t AccountSpeedAllowanceKbps();
int64_t AccountSpeedAllowanceKbps(const CAccountState& account);
// The same in bytes per second (0: no limit). A negative cap from a confused answer counts as
// no allowance at all and gives the signed-out 150 KB/s.
uint32_t AccountSpeedCapBytesPerSecond();
uint32_t AccountSpeedCapBytesPerSecond(const CAccountState& account);
// The signed-in user's auth code, empty when nobody is signed in (the game library's hook).
std::string AccountAuthCode();
std::string AccountAuthCode(const CAccountState& account);

} // namespace ld
