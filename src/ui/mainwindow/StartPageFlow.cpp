#include "ui/mainwindow/StartPageFlow.h"

#include <utility>

#include "session/ClientCore.h"
#include "ui/mainwindow/BridgeLogic.h"
#include "ui/mainwindow/WebBrowser.h"

namespace ld {

CStartPageFlow::CStartPageFlow(CWebBrowser& browser, IClientCore& core, std::string dataDir, IStartPageFlowHost& host)
    : m_browser(browser), m_core(core), m_dataDir(std::move(dataDir)), m_host(host) {}

CStartPageFlow::~CStartPageFlow() {
    Stop();
}

void CStartPageFlow::Stop() {
    m_stopped = true;
    m_storedSignInDue = false;
    if (m_loginWaitSource != 0) g_source_remove(std::exchange(m_loginWaitSource, 0));
    if (m_storedSignInWaitSource != 0) g_source_remove(std::exchange(m_storedSignInWaitSource, 0));
}

std::string CStartPageFlow::PortalOrigin() const {
    return OriginOfUrl(m_core.ServiceUrl("url_homepage"));
}

// A sign-in at start goes through the start page, which turns the user service's answer into the
// portal's cookies. Without one the portal is opened directly: going through the start page's
// probe and redirect first costs a third of a second before the portal even starts to load. The
// start page is written either way, for later sign-ins and for the message that the portal cannot
// be reached.
void CStartPageFlow::OpenFirstPage() {
    if (m_core.Account().View().storedSignIn) {
        ReloadStartPage();
        return;
    }
    const std::string portal = PortalOrigin();
    m_startPageUrl = WriteStartPage(m_dataDir + "Data/", portal);
    m_portalDirect = true;
    m_browser.Navigate(portal + "/?from=ldsoft");
}

void CStartPageFlow::OnDocumentComplete(const std::string& url) {
    OnFirstPageEnded();
    const bool startPage = IsStartPageAddress(url);
    // From the portal's first load on, a failed page is the page's own business.
    if (!startPage && OriginOfUrl(url) == PortalOrigin()) m_portalDirect = false;
    if (!startPage) return;
    if (m_state != EState::kLoading) {
        StartPageRedirect();
        return;
    }
    // The page asked for is there: what was waiting for it (the redirect of the first visible
    // tick, a sign-in's answer) runs now.
    m_state = EState::kLoaded;
    if (m_startPageCall.empty()) return;
    std::vector<std::string> call = std::exchange(m_startPageCall, {});
    m_browser.CallScript(call.front(), {call.begin() + 1, call.end()});
}

void CStartPageFlow::OnNavigateError(const std::string& url) {
    OnFirstPageEnded();
    if (!m_portalDirect || OriginOfUrl(url) != PortalOrigin()) return;
    // The portal cannot be reached: the start page says so (its probe of the portal fails).
    m_portalDirect = false;
    ReloadStartPage();
    StartPageRedirect();
}

void CStartPageFlow::ReloadStartPage() {
    m_startPageUrl = WriteStartPage(m_dataDir + "Data/", PortalOrigin());
    const std::string current = m_browser.CurrentUrl();
    if (!IsStartPageAddress(current)) m_pendingRedirect = current;
    m_state = EState::kLoading;
    m_portalDirect = false;
    if (!m_startPageUrl.empty()) m_browser.Navigate(m_startPageUrl);
}

void CStartPageFlow::CallStartPage(std::vector<std::string> call) {
    if (m_state == EState::kLoading) {
        // Still loading: the call waits for the page (a later one replaces it).
        m_startPageCall = std::move(call);
        return;
    }
    // A page other than the start page has no such functions; the call then does nothing.
    if (IsStartPageAddress(m_browser.CurrentUrl())) m_browser.CallScript(call.front(), {call.begin() + 1, call.end()});
}

void CStartPageFlow::StartPageRedirect() {
    CallStartPage({"cRecirect"});
}

void CStartPageFlow::StartPageLogin(const std::string& answer, const std::string& type, const std::string& redirect) {
    CallStartPage({"cNowLogin", answer, type, redirect});
}

void CStartPageFlow::OnFirstVisible() {
    if (m_core.Account().View().storedSignIn) {
        // The answer reaches the window through the engine's messages, which exist once the
        // engine has started: a check sent sooner would answer into nothing.
        m_storedSignInDue = true;
    } else if (!m_portalDirect) {
        StartPageRedirect();
    }
}

// The automatic sign-in of the start, sent once. The start page shows "等待.." until the answer
// comes; should none come in time (a silent service, a network failure, which posts nothing), the
// portal is opened without it.
void CStartPageFlow::StartStoredSignIn() {
    if (!m_storedSignInDue || m_stopped) return;
    m_storedSignInDue = false;
    m_core.Account().CheckStoredSignIn();
    m_storedSignInWaitSource = g_timeout_add_full(G_PRIORITY_DEFAULT, kStoredSignInWaitMs,
                                                  &CStartPageFlow::OnStoredSignInWaitDue, this, nullptr);
}

gboolean CStartPageFlow::OnStoredSignInWaitDue(gpointer self) {
    auto* flow = static_cast<CStartPageFlow*>(self);
    flow->m_storedSignInWaitSource = 0;
    flow->m_storedSignInLate = true;
    flow->StartPageRedirect();
    return G_SOURCE_REMOVE;
}

bool CStartPageFlow::EndStoredSignInWait() {
    if (m_storedSignInWaitSource != 0) g_source_remove(std::exchange(m_storedSignInWaitSource, 0));
    return std::exchange(m_storedSignInLate, false);
}

// The portal asks for the sign-in while its first page is still loading: the dialog then waits
// for that load to end, so that it opens over the page rather than over a half-drawn one and does
// not take the time the page's load needs. A load that never ends lets it open after a while.
void CStartPageFlow::ShowLoginWhenLoaded() {
    if (m_firstPageEnded) {
        m_host.ShowLoginSoon();
        return;
    }
    if (m_loginWaitSource != 0 || m_stopped) return;
    m_loginWaitSource =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kLoginWaitLimitMs, &CStartPageFlow::OnLoginWaitDue, this, nullptr);
}

gboolean CStartPageFlow::OnLoginWaitDue(gpointer self) {
    auto* flow = static_cast<CStartPageFlow*>(self);
    flow->m_loginWaitSource = 0;
    flow->m_host.ShowLoginSoon();
    return G_SOURCE_REMOVE;
}

void CStartPageFlow::OnFirstPageEnded() {
    if (m_firstPageEnded) return;
    m_firstPageEnded = true;
    m_host.FirstPageEnded();
    if (m_loginWaitSource == 0) return;
    g_source_remove(std::exchange(m_loginWaitSource, 0));
    m_host.ShowLoginSoon();
}

} // namespace ld
