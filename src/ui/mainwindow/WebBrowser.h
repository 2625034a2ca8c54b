// CWebBrowser: every embedded browser of the client (the portal, detail pages, web games) is one
// child window over a WebKitGTK web view. It makes pages look like part of the client (no
// context menu, script errors or error pages unless Debug is on, F5 and the right button
// swallowed, the dark background until the first paint), reports navigation to its owner, runs
// script in the page, and offers page script the client's `window.external` object.
//
// The bridge answers only documents the client trusts: those whose origin is one of the
// platform hosts of the service table, and the client's own start page. Trust is judged by the
// engine from the frame that calls, never from anything the page passes; a document of any
// other origin, at the top or in a frame, finds `window.external` doing nothing. "ldsoft://"
// links never reach the network, in any frame, through `window.location` or a new window: they
// are offered to the owner's BeforeNavigate and cancelled.
//
// Thread: the UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

typedef struct _WebKitWebView WebKitWebView;

namespace ld {

class CWebBrowser;

// The navigation events of a browser, given to its owner.
class IWebBrowserEvent {
public:
    virtual ~IWebBrowserEvent() = default;
    // Before the browser goes to `url` in any frame (and before an "ldsoft://" link is dropped);
    // set `cancel` to stay.
    virtual void BeforeNavigate(CWebBrowser& /*browser*/, const std::string& /*url*/, bool& /*cancel*/) {}
    // Command 1 is "forward", 2 is "back".
    virtual void CommandStateChange(CWebBrowser& /*browser*/, int /*command*/, bool /*enabled*/) {}
    // The top document finished loading.
    virtual void DocumentComplete(CWebBrowser& /*browser*/, const std::string& /*url*/) {}
    // The first time the view painted a page (once per browser).
    virtual void FirstPaint(CWebBrowser& /*browser*/) {}
    // The top document at `url` could not be loaded (no connection, no such host). Not for a
    // load that was cancelled or replaced by another, nor for a link the client took over.
    virtual void NavigateError(CWebBrowser& /*browser*/, const std::string& /*url*/) {}
};

// What `window.external` does in a trusted document. GetVer is answered by the browser itself
// (1610). Called on the UI thread while the page's call is handled.
class IScriptBridge {
public:
    virtual ~IScriptBridge() = default;
    virtual void ShowLoginDialog() = 0;
    virtual void UpdateLevelProcess() = 0;
    virtual void RunGame(int gameId) = 0;
    virtual void RunTool(int toolId, int gameId) = 0;
    virtual void ViewRaiders(int guideId, int gameId, const std::string& title, const std::string& address) = 0;
    virtual void GetUserToken(const std::string& token) = 0;
    virtual void SkipUserCommunity(int userId) = 0;
};

// Who the bridge answers and where the browsers keep their data; set once before the first
// browser is created.
struct WebBrowserSettings {
    // Cookies, web storage and caches persist below this folder (the client data folder's
    // "Web/"), so a portal sign-in survives a restart.
    std::string dataDir;
    // The debug switch: context menu, script errors and the web inspector.
    bool debug = false;
    // Origins ("http://host[:port]") whose documents get a working bridge.
    std::vector<std::string> trustedOrigins;
    // The client's own start page ("file:///.../Data/proxy.htm"), trusted as well.
    std::string startPageUrl;
    // Further pages the client writes itself (the game detail page), trusted like the start page:
    // each by its exact address, never the folder it is in.
    std::vector<std::string> clientPageUrls;
};
void SetWebBrowserSettings(const WebBrowserSettings& settings);
const WebBrowserSettings& GetWebBrowserSettings();

class CWebBrowser : public CWindow {
public:
    static constexpr int kDefaultId = 3001;
    static constexpr COLORREF kBackground = RGB(21, 28, 35);

    CWebBrowser();
    ~CWebBrowser() override;

    // A child window at `rect` of `parent` holding the web view. `events` and `bridge` (either
    // may be null) must outlive the browser.
    bool Create(CWindow& parent, const CRect& rect, IWebBrowserEvent* events, IScriptBridge* bridge,
                int id = kDefaultId);

    void Navigate(const std::string& url);
    std::string CurrentUrl() const;
    void GoBack();
    void GoForward();
    void Reload();
    bool CanGoBack() const;
    bool CanGoForward() const;
    bool IsLoading() const;

    // Calls the page's global function `name` with string arguments. False when no document is
    // ready (nothing happens then). The call runs asynchronously in the page.
    bool CallScript(const std::string& name, const std::vector<std::string>& args);
    // Runs `code` in the top document. False when no document is ready.
    bool RunScript(const std::string& code);

    int Id() const { return m_id; }
    WebKitWebView* View() const;

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class CWebPopup;
    struct Impl;

    // Create, with the view related to `relatedView` (a window a page opened) when it is set:
    // such a view shares the opener's web process, as WebKit requires for window.open.
    bool CreateView(CWindow& parent, const CRect& rect, IWebBrowserEvent* events, IScriptBridge* bridge, int id,
                    WebKitWebView* relatedView);

    std::unique_ptr<Impl> m_impl;
    int m_id = kDefaultId;
};

} // namespace ld
