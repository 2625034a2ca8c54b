// The login dialog CLoginWnd: name and password, "自动登录", the registration and forgotten
// password links, the microblog sign-ins, and the sign-in request with its answer.
//
// Thread: the UI thread only.
#pragma once

#include <string>

namespace ld {

class CAccountState;
class CWindow;

// What the dialog asks of the main window's start page.
class IStartPageHost {
public:
    virtual ~IStartPageHost() = default;
    // Loads the start page again (before a sign-in request).
    virtual void ReloadStartPage() = 0;
    // The start page's cRecirect().
    virtual void StartPageRedirect() = 0;
    // The start page's cNowLogin(answer, type, redirect).
    virtual void StartPageLogin(const std::string& answer, const std::string& type, const std::string& redirect) = 0;
    // The address to go to after a sign-in ("" for the portal's home).
    virtual std::string PendingRedirect() const = 0;
};

// Runs the login dialog modally over `parent`; true when it ended with a sign-in.
bool RunLoginDialog(CWindow* parent, CAccountState& account, IStartPageHost& host);

} // namespace ld
