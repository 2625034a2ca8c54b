// `ldsoft login`, `ldsoft logout` and `ldsoft whoami`: the account state of the desktop client,
// driven from the command line. The sign-in is kept in the client configuration exactly as the
// client keeps it (AutoLogin, RememberPasswd, UserToken, UserName), so the next run, or the
// desktop client, carries on signed in.
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "account/AccountState.h"
#include "cli/Cli.h"
#include "cli/TerminalPrompt.h"
#include "platform/Paths.h"
#include "session/ClientCore.h"
#include "session/ClientSession.h"
#include "session/TaskControl.h"

namespace ld::cli {
namespace {

// Longer than a request can take (10 s to connect plus 10 s without a byte).
constexpr int kReplyWaitMs = 30000;

// Receives the one result a verb waits for; the poster keeps the waiter alive, so a late result
// after the verb gave up lands nowhere harmful.
class CReplyWaiter : public std::enable_shared_from_this<CReplyWaiter> {
public:
    CReplyPoster Poster() {
        return [self = shared_from_this()](CAppMessage message) {
            std::lock_guard guard(self->m_lock);
            self->m_message = std::move(message);
        };
    }

    // The result once the request has ended, or nothing when it failed before an answer existed
    // (a request posts its result before its thread ends).
    std::optional<CUserReply> Wait() {
        WaitForUserRequests(kReplyWaitMs);
        std::lock_guard guard(m_lock);
        CUserReply reply;
        if (m_message && CUserReply::FromMessage(*m_message, &reply)) return reply;
        return std::nullopt;
    }

private:
    std::mutex m_lock;
    std::optional<CAppMessage> m_message; // guarded by m_lock
};

// Sends a request through `send` and waits for its result.
template <class Send> std::optional<CUserReply> Ask(Send send) {
    auto waiter = std::make_shared<CReplyWaiter>();
    send(waiter->Poster());
    return waiter->Wait();
}

std::string NoAnswerText() {
    CRequestError error = LastRequestError();
    if (error.code == kRequestErrorNone) return "the user service did not answer";
    while (!error.text.empty() && (error.text.back() == '\n' || error.text.back() == '\r'))
        error.text.pop_back();
    return std::to_string(error.code) + " (" + error.text + ")";
}

std::string SpeedText(int32_t kbps) {
    return kbps == 0 ? "no limit" : std::to_string(kbps) + " KB/s";
}

constexpr int kInterruptedExit = 130;

// The password of `ldsoft login`: from the command line (kept working for old scripts, with a
// warning, as every user of the machine can read it in the process list), from one line of
// standard input with --password-stdin, or typed on the terminal without echo. Returns 0 with
// the password, or the exit code of the failure (already told).
int GetPassword(const std::vector<std::string>& words, bool fromStdin, std::string* password) {
    if (words.size() == 2) {
        if (fromStdin) return 2;
        std::cerr << "ldsoft: warning: a password on the command line can be seen by other users of this machine "
                     "(process list, shell history); leave it out to be asked for it, or use --password-stdin\n";
        *password = words[1];
        return 0;
    }
    ESecretResult result = ESecretResult::kNoTerminal;
    if (fromStdin) {
        result = ReadSecretLine(STDIN_FILENO, password);
    } else {
        result = ReadPasswordFromTerminal("Password for " + words[0] + ": ", password);
    }
    switch (result) {
    case ESecretResult::kRead:
        if (password->empty()) {
            return Fail(fromStdin ? "the password read from standard input is empty" : "no password given");
        }
        return 0;
    case ESecretResult::kNoTerminal:
        // Reading standard input instead could wait for ever on a pipe nobody writes to, and
        // would take a script's input it never meant as a password.
        return Fail("no terminal to ask for the password on; give it on standard input with --password-stdin");
    case ESecretResult::kInterrupted:
        return kInterruptedExit;
    case ESecretResult::kClosed:
        return Fail(fromStdin ? "the password read from standard input is empty" : "no password given");
    case ESecretResult::kTooLong:
        return Fail("the password is longer than " + std::to_string(kMaxSecret) + " bytes");
    }
    return 1;
}

int RunLogin(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    bool fromStdin = false;
    for (const std::string& arg : args) {
        if (arg == "--password-stdin")
            fromStdin = true;
        else if (arg.starts_with("--"))
            return 2; // a mistyped option must not be sent as a password
        else
            words.push_back(arg);
    }
    if (words.empty() || words.size() > 2 || words[0].empty()) return 2;
    std::string password;
    if (int rc = GetPassword(words, fromStdin, &password); rc != 0) return rc;
    CClientSession session(ClientDataDir());
    IAccountCore& account = session.Core().Account();
    std::optional<CUserReply> reply =
        Ask([&](CReplyPoster post) { account.SignIn(words[0], password, std::move(post)); });
    explicit_bzero(password.data(), password.size());
    if (!reply) return Fail("登录失败:" + NoAnswerText());
    const EReplyOutcome outcome = account.ApplyReply(*reply);
    if (outcome == EReplyOutcome::kNetworkError) return Fail("网络错误,错误代码: " + std::to_string(reply->status));
    if (outcome != EReplyOutcome::kSignedIn) return Fail("登录失败,账号或密码错误");
    // As the login dialog with its "自动登录" box ticked, which is how it opens.
    if (!account.SetAutoLoginAndRemember(true))
        return Fail("signed in, but the sign-in could not be saved in the configuration");
    const AccountView view = account.View();
    std::cout << "signed in as " << view.userName << " (uid " << view.userId
              << ", download speed: " << SpeedText(view.speedCap) << ")\n";
    if (TellOwnerToReload(ClientDataDir())) std::cout << "the running download tasks follow the new sign-in\n";
    return 0;
}

int RunLogout(const std::vector<std::string>& args) {
    if (!args.empty()) return 2;
    CClientSession session(ClientDataDir());
    IAccountCore& account = session.Core().Account();
    std::optional<CUserReply> reply = Ask([&](CReplyPoster post) { account.SignOut(std::move(post)); });
    // The sign-in is gone from the configuration whatever the service says.
    if (!reply) {
        std::cerr << "ldsoft: the user service was not told: " << NoAnswerText() << '\n';
    } else if (account.ApplyReply(*reply) == EReplyOutcome::kNetworkError) {
        std::cerr << "ldsoft: the user service was not told: 网络错误,错误代码: " << reply->status << '\n';
    }
    std::cout << "signed out\n";
    if (TellOwnerToReload(ClientDataDir()))
        std::cout << "the running download tasks are held to " << kSignedOutAllowanceKbps << " KB/s again\n";
    return 0;
}

int RunWhoami(const std::vector<std::string>& args) {
    if (!args.empty()) return 2;
    CClientSession session(ClientDataDir());
    IAccountCore& account = session.Core().Account();
    if (!account.View().hasStoredCode) {
        std::cout << "not signed in\n";
        return 1;
    }
    // The stored code says who signed in last; only the service says whether it still holds.
    std::optional<CUserReply> reply = Ask([&](CReplyPoster post) { account.CheckStoredSignIn(std::move(post)); });
    if (!reply) return Fail("cannot check the sign-in of " + account.View().userName + ": " + NoAnswerText());
    const EReplyOutcome outcome = account.ApplyReply(*reply);
    if (outcome == EReplyOutcome::kNetworkError)
        return Fail("cannot check the sign-in: 网络错误,错误代码: " + std::to_string(reply->status));
    if (outcome != EReplyOutcome::kSignedIn) {
        std::cout << "not signed in (the stored sign-in of " << account.View().userName << " is no longer valid)\n";
        return 1;
    }
    const AccountView view = account.View();
    std::cout << view.userName << " (uid " << view.userId << ", download speed: " << SpeedText(view.speedCap) << ")\n";
    return 0;
}

} // namespace

std::vector<CVerb> AccountVerbs() {
    return {
        {"login", "login NAME [--password-stdin]",
         "sign in to the user service and keep the sign-in; the password is asked for on the terminal "
         "without echo, or read as one line from standard input with --password-stdin",
         RunLogin},
        {"logout", "logout", "sign out and forget the stored sign-in", RunLogout},
        {"whoami", "whoami", "check the stored sign-in with the user service and show the account", RunWhoami},
    };
}

} // namespace ld::cli
