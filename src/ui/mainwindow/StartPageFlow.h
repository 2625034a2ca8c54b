// The portal's start-page flow: which page the main browser opens first, the start page that turns
// a sign-in into the portal's cookies (and says when the portal cannot be reached), the calls that
// wait for it to load, the automatic sign-in of the start with its wait, and a sign-in dialog that
// waits for the first page to end.
//
// Thread: the UI thread only. Its timers are GLib sources of the default main context; it removes
// them when it is destroyed or stopped.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "ui/mainwindow/StartPage.h"

namespace ld {

class CWebBrowser;
class IClientCore;

// What the flow asks of the window around it.
class IStartPageFlowHost {
public:
    virtual ~IStartPageFlowHost() = default;
    // The sign-in dialog is due; it opens from the window's queue.
    virtual void ShowLoginSoon() = 0;
    // The main browser's first page has loaded or failed.
    virtual void FirstPageEnded() = 0;
};

class CStartPageFlow : public IStartPageHost {
public:
    enum class EState { kNone, kLoading, kLoaded };

    // The longest a sign-in the portal asks for during its first load waits for that load to end.
    static constexpr unsigned kLoginWaitLimitMs = 3000;
    // The longest the start page waits for the user service's answer to the stored sign-in before
    // it opens the portal anyway. A service that answers later still signs the user in.
    static constexpr unsigned kStoredSignInWaitMs = 5000;

    // `dataDir` is the client data folder (with a trailing "/"); everything is not owned and
    // outlives the flow.
    CStartPageFlow(CWebBrowser& browser, IClientCore& core, std::string dataDir, IStartPageFlowHost& host);
    ~CStartPageFlow() override;
    CStartPageFlow(const CStartPageFlow&) = delete;
    CStartPageFlow& operator=(const CStartPageFlow&) = delete;

    // The first page: the start page for a stored sign-in, the portal itself otherwise.
    void OpenFirstPage();
    // The main browser's events.
    void OnDocumentComplete(const std::string& url);
    void OnNavigateError(const std::string& url);
    // The window first shows: the stored sign-in is due, or the start page goes on to the portal.
    void OnFirstVisible();
    // Sends the stored sign-in's check once it is due; the window calls it once the engine runs
    // (its answer comes through the engine's messages).
    void StartStoredSignIn();
    // The stored sign-in's answer has come: the wait for it ends. Whether it came late (the portal
    // was opened without it).
    bool EndStoredSignInWait();
    // The portal asks for a sign-in: the dialog waits for the first page to end, at most
    // kLoginWaitLimitMs.
    void ShowLoginWhenLoaded();
    // At exit: nothing more is sent or waited for.
    void Stop();

    // IStartPageHost
    void ReloadStartPage() override;
    void StartPageRedirect() override;
    void StartPageLogin(const std::string& answer, const std::string& type, const std::string& redirect) override;
    std::string PendingRedirect() const override { return m_pendingRedirect; }

    EState State() const { return m_state; }
    bool FirstPageHasEnded() const { return m_firstPageEnded; }
    bool StoredSignInDue() const { return m_storedSignInDue; }

private:
    // Calls a function of the start page (name, then its arguments): at once when the start page
    // is shown, after it has loaded when it is loading, not at all when another page is shown.
    void CallStartPage(std::vector<std::string> call);
    void OnFirstPageEnded();
    std::string PortalOrigin() const;
    static gboolean OnLoginWaitDue(gpointer self);
    static gboolean OnStoredSignInWaitDue(gpointer self);

    CWebBrowser& m_browser;
    IClientCore& m_core;
    const std::string m_dataDir;
    IStartPageFlowHost& m_host;

    EState m_state = EState::kNone;
    // The portal was opened directly at start (nobody signs in then); the start page takes over
    // only if it cannot be loaded.
    bool m_portalDirect = false;
    bool m_stopped = false;
    bool m_firstPageEnded = false;
    unsigned m_loginWaitSource = 0;        // a sign-in asked for during the first load waits on this
    bool m_storedSignInDue = false;        // the window showed; the check waits for the engine
    unsigned m_storedSignInWaitSource = 0; // the start page's wait for the check's answer
    bool m_storedSignInLate = false;       // that wait ended without an answer
    std::string m_startPageUrl;
    std::string m_pendingRedirect;
    std::vector<std::string> m_startPageCall; // waiting for the start page to load
};

} // namespace ld
