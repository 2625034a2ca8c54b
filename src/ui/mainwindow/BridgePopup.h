// CWebPopup: a window that a page opened (window.open, a link with a target). It is a top-level
// window of ours holding a browser whose view is related to the opener's, so it shares the
// opener's web process, cookies and storage. The window has the desktop's frame, since the page
// inside it draws none, and goes away when the user closes it or the page calls window.close().
//
// Its browser answers the bridge like any other (trust is judged per document), and client
// links clicked inside it reach the opener's owner as links of the opener; other navigations in
// it are its own business and are not reported.
//
// Owned by the opener's browser, which destroys it with itself. Thread: the UI thread only.
#pragma once

#include <memory>
#include <string>

#include "ui/mainwindow/WebBrowser.h"

namespace ld {

// Private messages of the browser windows, far above the client's numbered messages.
inline constexpr uint32_t kMsgBrowserFirstPaint = WM_USER + 0x2F01;
// lParam: the handle of the popup to destroy.
inline constexpr uint32_t kMsgBrowserClosePopup = WM_USER + 0x2F02;

class CWebPopup : public CWindow, private IWebBrowserEvent {
public:
    CWebPopup(CWebBrowser& opener, IWebBrowserEvent* openerEvents, IScriptBridge* bridge);
    ~CWebPopup() override;

    // Creates the hidden window and its browser related to `openerView`; the new view for WebKit
    // to load the page into, or null. The window shows itself when WebKit says the page is ready.
    WebKitWebView* Open(WebKitWebView* openerView);
    CWebBrowser& Browser() { return *m_browser; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    void BeforeNavigate(CWebBrowser& browser, const std::string& url, bool& cancel) override;
    void RequestClose();

    static void OnReadyToShow(WebKitWebView* view, CWebPopup* self);
    static void OnClose(WebKitWebView* view, CWebPopup* self);
    static void OnTitle(WebKitWebView* view, GParamSpec* spec, CWebPopup* self);

    CWebBrowser& m_opener;
    IWebBrowserEvent* m_openerEvents;
    IScriptBridge* m_bridge;
    std::unique_ptr<CWebBrowser> m_browser;
};

} // namespace ld
