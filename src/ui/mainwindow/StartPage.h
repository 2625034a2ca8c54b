// The start page "proxy.htm" that the main browser loads first: a small page of the client's
// own, written with its images into the client data folder's "Data/" at every start, which
// checks that the portal answers, follows sign-ins into the portal's cookies and then goes to the
// portal.
#pragma once

#include <string>

namespace ld {

// The page's text (UTF-8 XHTML). `portalOrigin` is "http://host[:port]" of the portal host.
std::string StartPageHtml(const std::string& portalOrigin);

// Writes "proxy.htm", "loading.gif", "alert.gif" and "waiting.gif" into `dataFolder` (with a
// trailing "/"), replacing what is there. Returns the page's "file://" address, or "" when the
// page could not be written.
std::string WriteStartPage(const std::string& dataFolder, const std::string& portalOrigin);

// Whether an address is the start page (it contains "proxy.htm" after its first character).
bool IsStartPageAddress(const std::string& address);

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

} // namespace ld
