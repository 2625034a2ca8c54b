// The browser over a WebKitGTK view. How the bridge keeps documents of other origins out (two
// script worlds, a handler only our isolated world can reach, the caller's location judged here)
// is described in BridgeScripts.h; the shared web context and its folders in BridgeContext.h.
#include "ui/mainwindow/WebBrowser.h"

#include <json/json.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "ui/mainwindow/BridgeContext.h"
#include "ui/mainwindow/BridgeLogic.h"
#include "ui/mainwindow/BridgePopup.h"
#include "ui/mainwindow/BridgeScripts.h"

namespace ld {

struct CWebBrowser::Impl {
    explicit Impl(CWebBrowser& owner) : self(owner) {}

    void Teardown();
    void Resize();
    void OfferClientLink(const std::string& url);
    void HandleBridgeMessage(const std::string& message);
    void Dispatch(const BridgeCall& call);
    GtkWidget* OpenPopup(WebKitWebView* openerView);
    void ClosePopup(HWND handle);

    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   Impl* impl);
    static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, Impl* impl);
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, Impl* impl);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                                 Impl* impl);
    static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, Impl* impl);
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, Impl* impl);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, Impl* impl);
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, Impl* impl);
    static void OnHistoryChanged(WebKitBackForwardList* list, WebKitBackForwardListItem* added, gpointer removed,
                                 Impl* impl);
    static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, Impl* impl);

    CWebBrowser& self;
    IWebBrowserEvent* events = nullptr;
    IScriptBridge* bridge = nullptr;
    bool debug = false;
    WebKitWebView* view = nullptr; // one reference of ours, dropped in Teardown
    WebKitUserContentManager* content = nullptr;
    GCancellable* cancellable = nullptr; // cancels script runs still pending at teardown
    bool committed = false;              // a document has been committed: scripts may run
    bool painted = false;                // FirstPaint has been reported
    bool loadFailed = false;             // the current load failed: no DocumentComplete for it
    bool canGoBack = false;
    bool canGoForward = false;
    std::vector<std::unique_ptr<CWebPopup>> popups;
};

void CWebBrowser::Impl::Teardown() {
    // Popups hold views related to ours and pointers to our owner's sink: they go first.
    popups.clear();
    if (cancellable) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        cancellable = nullptr;
    }
    if (content) {
        g_signal_handlers_disconnect_by_data(content, this);
        g_object_unref(content);
        content = nullptr;
    }
    if (view) {
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view), this);
        g_signal_handlers_disconnect_by_data(view, this);
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(view);
        view = nullptr;
    }
}

void CWebBrowser::Impl::Resize() {
    if (!view) return;
    const CRect client = self.GetClientRect();
    gtk_widget_set_size_request(GTK_WIDGET(view), std::max(client.Width(), 1), std::max(client.Height(), 1));
}

void CWebBrowser::Impl::OfferClientLink(const std::string& url) {
    // The owner sees the link and handles it; whatever it answers, the link is never loaded.
    bool cancel = true;
    if (events) events->BeforeNavigate(self, url, cancel);
}

void CWebBrowser::Impl::HandleBridgeMessage(const std::string& message) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(message.data(), message.data() + message.size(), &root, &errors)) return;
    } catch (const std::exception&) {
        return;
    }
    if (!root.isObject() || !root["href"].isString() || !root["call"].isString()) return;
    // href was read by our own isolated-world script from the calling document's location.
    const std::string href = root["href"].asString();
    const WebBrowserSettings& settings = GetWebBrowserSettings();
    bool trusted = IsTrustedDocument(href, settings.trustedOrigins, settings.startPageUrl);
    for (const std::string& page : settings.clientPageUrls)
        trusted = trusted || IsTrustedDocument(href, {}, page);
    if (!trusted) {
        if (debug) std::fprintf(stderr, "web bridge: call from untrusted document %s ignored\n", href.c_str());
        return;
    }
    if (const auto call = ParseBridgeCall(root["call"].asString())) Dispatch(*call);
}

void CWebBrowser::Impl::Dispatch(const BridgeCall& call) {
    if (!bridge) return;
    const auto& a = call.args;
    if (call.method == "ShowLoginDialog") {
        bridge->ShowLoginDialog();
    } else if (call.method == "UpdateLevelProcess") {
        bridge->UpdateLevelProcess();
    } else if (call.method == "RunGame") {
        bridge->RunGame(BridgeIntArg(a[0]));
    } else if (call.method == "RunTool") {
        bridge->RunTool(BridgeIntArg(a[0]), BridgeIntArg(a[1]));
    } else if (call.method == "ViewRaiders") {
        bridge->ViewRaiders(BridgeIntArg(a[0]), BridgeIntArg(a[1]), a[2], a[3]);
    } else if (call.method == "GetUserToken") {
        bridge->GetUserToken(a[0]);
    } else if (call.method == "SkipUserCommunity") {
        bridge->SkipUserCommunity(BridgeIntArg(a[0]));
    }
}

GtkWidget* CWebBrowser::Impl::OpenPopup(WebKitWebView* openerView) {
    auto popup = std::make_unique<CWebPopup>(self, events, bridge);
    WebKitWebView* created = popup->Open(openerView);
    if (!created) return nullptr;
    popups.push_back(std::move(popup));
    return GTK_WIDGET(created);
}

void CWebBrowser::Impl::ClosePopup(HWND handle) {
    popups.erase(std::remove_if(popups.begin(), popups.end(),
                                [&](const std::unique_ptr<CWebPopup>& p) { return p->Handle() == handle; }),
                 popups.end());
}

gboolean CWebBrowser::Impl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, Impl* impl) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE; // WebKit's own choice
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    // Every frame's navigations come here, top or not, so a client link in an iframe is caught
    // as well as one in the top document.
    if (IsClientLink(url)) {
        impl->OfferClientLink(url);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE; // goes on to "create"
    bool cancel = false;
    if (impl->events) impl->events->BeforeNavigate(impl->self, url, cancel);
    if (cancel)
        webkit_policy_decision_ignore(decision);
    else
        webkit_policy_decision_use(decision);
    return TRUE;
}

GtkWidget* CWebBrowser::Impl::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, Impl* impl) {
    // window.open reaches here without a new-window policy decision, so client links are caught
    // here too; returning no view opens nothing.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    if (IsClientLink(url)) {
        impl->OfferClientLink(url);
        return nullptr;
    }
    return impl->OpenPopup(view);
}

void CWebBrowser::Impl::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, Impl* impl) {
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        impl->loadFailed = false;
        break;
    case WEBKIT_LOAD_COMMITTED:
        impl->committed = true;
        break;
    case WEBKIT_LOAD_FINISHED:
        if (!impl->loadFailed && impl->events) {
            const char* uri = webkit_web_view_get_uri(view);
            impl->events->DocumentComplete(impl->self, uri ? uri : "");
        }
        break;
    default:
        break;
    }
}

gboolean CWebBrowser::Impl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, Impl* impl) {
    impl->loadFailed = true;
    if (impl->debug) std::fprintf(stderr, "web: %s failed: %s\n", uri ? uri : "", error ? error->message : "");
    // A load replaced by another one, or stopped because the client took the link over, did not
    // fail: nobody is told.
    const bool replaced =
        error != nullptr && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                             error->domain == WEBKIT_POLICY_ERROR);
    if (!replaced && impl->events != nullptr) impl->events->NavigateError(impl->self, uri ? uri : "");
    return TRUE; // handled: WebKit shows no error page and the page that was there stays
}

gboolean CWebBrowser::Impl::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                          Impl* impl) {
    return impl->debug ? FALSE : TRUE;
}

gboolean CWebBrowser::Impl::OnButtonPress(GtkWidget*, GdkEventButton* event, Impl* impl) {
    // Press and double-click of the right button never reach the page; the web inspector's menu
    // needs them in Debug.
    return event->button == GDK_BUTTON_SECONDARY && !impl->debug ? TRUE : FALSE;
}

gboolean CWebBrowser::Impl::OnKeyPress(GtkWidget*, GdkEventKey* event, Impl*) {
    return event->keyval == GDK_KEY_F5 ? TRUE : FALSE;
}

gboolean CWebBrowser::Impl::OnDraw(GtkWidget*, cairo_t*, Impl* impl) {
    // The first frame drawn after a document was committed is the first paint of a page; before
    // that the view shows only its background. Reported from the queue, not from inside GTK's
    // drawing.
    if (impl->committed && !impl->painted) {
        impl->painted = true;
        impl->self.Post(kMsgBrowserFirstPaint);
    }
    return FALSE;
}

void CWebBrowser::Impl::OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, Impl* impl) {
    const bool back = webkit_web_view_can_go_back(impl->view);
    const bool forward = webkit_web_view_can_go_forward(impl->view);
    const bool backChanged = back != impl->canGoBack;
    const bool forwardChanged = forward != impl->canGoForward;
    impl->canGoBack = back;
    impl->canGoForward = forward;
    if (!impl->events) return;
    if (forwardChanged) impl->events->CommandStateChange(impl->self, 1, forward);
    if (backChanged) impl->events->CommandStateChange(impl->self, 2, back);
}

void CWebBrowser::Impl::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, Impl* impl) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    impl->HandleBridgeMessage(message);
}

CWebBrowser::CWebBrowser() : m_impl(std::make_unique<Impl>(*this)) {}

CWebBrowser::~CWebBrowser() {
    m_impl->Teardown();
    Destroy();
}

bool CWebBrowser::Create(CWindow& parent, const CRect& rect, IWebBrowserEvent* events, IScriptBridge* bridge, int id) {
    return CreateView(parent, rect, events, bridge, id, nullptr);
}

bool CWebBrowser::CreateView(CWindow& parent, const CRect& rect, IWebBrowserEvent* events, IScriptBridge* bridge,
                             int id, WebKitWebView* relatedView) {
    if (IsCreated() || !CreateChild(parent, rect, true)) return false;
    // The view draws nothing until its web process has a frame, and the window under it would
    // show black: it is painted in the same dark colour.
    SetBackgroundColour(kBackground);
    Invalidate(true);
    m_id = id;
    Impl& impl = *m_impl;
    impl.events = events;
    impl.bridge = bridge;
    impl.debug = GetWebBrowserSettings().debug;
    impl.cancellable = g_cancellable_new();

    impl.content = webkit_user_content_manager_new();
    WebKitUserScript* page = webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(kRelayBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl.content, page);
    webkit_user_content_manager_add_script(impl.content, relay);
    webkit_user_script_unref(page);
    webkit_user_script_unref(relay);
    const std::string signal = std::string("script-message-received::") + kBridgeHandler;
    g_signal_connect(impl.content, signal.c_str(), G_CALLBACK(&Impl::OnScriptMessage), &impl);
    // Registered in our isolated world only: the page's own world has no such handler.
    webkit_user_content_manager_register_script_message_handler_in_world(impl.content, kBridgeHandler, kBridgeWorld);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, impl.debug);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, impl.debug);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_default_charset(settings, "utf-8");

    GObject* object =
        relatedView
            ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedView,
                                                 "user-content-manager", impl.content, "settings", settings, nullptr))
            : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", SharedWebContext(),
                                                 "user-content-manager", impl.content, "settings", settings, nullptr));
    g_object_unref(settings);
    impl.view = WEBKIT_WEB_VIEW(g_object_ref_sink(object));

    // The dark background shows until the page paints, so a page never flashes white.
    const GdkRGBA background = {GetRValue(kBackground) / 255.0, GetGValue(kBackground) / 255.0,
                                GetBValue(kBackground) / 255.0, 1.0};
    webkit_web_view_set_background_color(impl.view, &background);

    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(&Impl::OnDecidePolicy), &impl);
    g_signal_connect(impl.view, "create", G_CALLBACK(&Impl::OnCreate), &impl);
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(&Impl::OnLoadChanged), &impl);
    g_signal_connect(impl.view, "load-failed", G_CALLBACK(&Impl::OnLoadFailed), &impl);
    g_signal_connect(impl.view, "context-menu", G_CALLBACK(&Impl::OnContextMenu), &impl);
    g_signal_connect(impl.view, "button-press-event", G_CALLBACK(&Impl::OnButtonPress), &impl);
    g_signal_connect(impl.view, "key-press-event", G_CALLBACK(&Impl::OnKeyPress), &impl);
    g_signal_connect_after(impl.view, "draw", G_CALLBACK(&Impl::OnDraw), &impl);
    g_signal_connect(webkit_web_view_get_back_forward_list(impl.view), "changed", G_CALLBACK(&Impl::OnHistoryChanged),
                     &impl);

    gtk_fixed_put(GTK_FIXED(Widget()), GTK_WIDGET(impl.view), 0, 0);
    impl.Resize();
    gtk_widget_show(GTK_WIDGET(impl.view));
    return true;
}

void CWebBrowser::Navigate(const std::string& url) {
    if (m_impl->view) webkit_web_view_load_uri(m_impl->view, url.c_str());
}

std::string CWebBrowser::CurrentUrl() const {
    const char* uri = m_impl->view ? webkit_web_view_get_uri(m_impl->view) : nullptr;
    return uri ? uri : "";
}

void CWebBrowser::GoBack() {
    if (m_impl->view) webkit_web_view_go_back(m_impl->view);
}

void CWebBrowser::GoForward() {
    if (m_impl->view) webkit_web_view_go_forward(m_impl->view);
}

void CWebBrowser::Reload() {
    if (m_impl->view) webkit_web_view_reload(m_impl->view);
}

bool CWebBrowser::CanGoBack() const {
    return m_impl->view && webkit_web_view_can_go_back(m_impl->view);
}

bool CWebBrowser::CanGoForward() const {
    return m_impl->view && webkit_web_view_can_go_forward(m_impl->view);
}

bool CWebBrowser::IsLoading() const {
    return m_impl->view && webkit_web_view_is_loading(m_impl->view);
}

bool CWebBrowser::CallScript(const std::string& name, const std::vector<std::string>& args) {
    const std::string script = BuildScriptCall(name, args);
    return !script.empty() && RunScript(script);
}

bool CWebBrowser::RunScript(const std::string& code) {
    if (!m_impl->view || !m_impl->committed) return false;
    // The result is not needed; the callback only collects it so WebKit can free it. It gets no
    // pointer of ours, so a run that finishes after the browser is gone touches nothing.
    const auto done = [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
            g_object_unref(value);
        if (error) g_error_free(error);
    };
    webkit_web_view_evaluate_javascript(m_impl->view, code.c_str(), static_cast<gssize>(code.size()), nullptr, nullptr,
                                        m_impl->cancellable, done, nullptr);
    return true;
}

WebKitWebView* CWebBrowser::View() const {
    return m_impl->view;
}

LRESULT CWebBrowser::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        m_impl->Resize();
        break;
    case WM_DESTROY:
        m_impl->Teardown();
        break;
    case kMsgBrowserFirstPaint: {
        // The page draws its own background from now on; pages that set none get white, as in
        // any browser.
        if (m_impl->view) {
            const GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
            webkit_web_view_set_background_color(m_impl->view, &white);
        }
        if (m_impl->events) m_impl->events->FirstPaint(*this);
        return 0;
    }
    case kMsgBrowserClosePopup:
        m_impl->ClosePopup(static_cast<HWND>(lParam));
        return 0;
    default:
        break;
    }
    return CWindow::WindowProc(message, wParam, lParam);
}

} // namespace ld
