/*
 * Opens and runs a popup window. Open centres the hidden window, creates its related browser and
 * hooks three WebKit signals to it. From then on WebKit drives the popup: ready-to-show applies
 * the page's geometry and shows it, title changes retitle it, and a close request hides it and
 * asks the opener to destroy it later. A close request from the page and the user's WM_CLOSE are
 * handled the same way.
 */
#include "ui/mainwindow/BridgePopup.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "ui/mainwindow/BridgeLogic.h"

namespace ld {
namespace {

constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 640;

} // namespace

CWebPopup::CWebPopup(CWebBrowser& opener, IWebBrowserEvent* openerEvents, IScriptBridge* bridge)
    : m_opener(opener), m_openerEvents(openerEvents), m_bridge(bridge) {}

CWebPopup::~CWebPopup() {
    // Disconnecting the signals first means no static handler can run on a half-destroyed self.
    // The browser then goes before the window that holds it.
    if (m_browser && m_browser->View()) g_signal_handlers_disconnect_by_data(m_browser->View(), this);
    m_browser.reset();
    Destroy();
}

WebKitWebView* CWebPopup::Open(WebKitWebView* openerView) {
    const CRect work = GetWorkArea(m_opener.TopLevel());
    // The default size is clipped to the work area and centred in it: a 1280x720 area at the
    // origin gives 900x640 at (190, 40).
    const int width = std::min(kDefaultWidth, work.Width());
    const int height = std::min(kDefaultHeight, work.Height());
    const CRect rect =
        MakeRect(work.left + (work.Width() - width) / 2, work.top + (work.Height() - height) / 2, width, height);
    if (!CreateTopLevel("", rect)) return nullptr;
    if (GtkWidget* top = gtk_widget_get_toplevel(Widget()); GTK_IS_WINDOW(top))
        gtk_window_set_decorated(GTK_WINDOW(top), TRUE);
    m_browser = std::make_unique<CWebBrowser>();
    if (!m_browser->CreateView(*this, GetClientRect(), this, m_bridge, CWebBrowser::kDefaultId, openerView)) {
        m_browser.reset();
        return nullptr;
    }
    WebKitWebView* view = m_browser->View();
    g_signal_connect(view, "ready-to-show", G_CALLBACK(&CWebPopup::OnReadyToShow), this);
    g_signal_connect(view, "close", G_CALLBACK(&CWebPopup::OnClose), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(&CWebPopup::OnTitle), this);
    return view;
}

LRESULT CWebPopup::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        if (m_browser) m_browser->MoveWindow(GetClientRect());
        break;
    case WM_CLOSE:
        // Returning here keeps the message from CWindow::WindowProc, so closing goes through the
        // opener's queue instead.
        RequestClose();
        return 0;
    default:
        break;
    }
    return CWindow::WindowProc(message, wParam, lParam);
}

void CWebPopup::BeforeNavigate(CWebBrowser& /*browser*/, const std::string& url, bool& cancel) {
    // Only client links are forwarded, and they are reported as the opener's. For every other URL,
    // cancel is left as it came.
    if (IsClientLink(url) && m_openerEvents) m_openerEvents->BeforeNavigate(m_opener, url, cancel);
}

void CWebPopup::RequestClose() {
    // The popup may be inside one of its own view's signals; the opener destroys it from its
    // queue instead.
    Hide();
    m_opener.Post(kMsgBrowserClosePopup, 0, static_cast<LPARAM>(Handle()));
}

void CWebPopup::OnReadyToShow(WebKitWebView* view, CWebPopup* self) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    // The page's geometry applies only when it has a size. An x or y of 0 or less keeps the
    // window's current corner.
    if (geometry.width > 0 && geometry.height > 0) {
        CRect rect = self->GetWindowRect();
        rect = MakeRect(geometry.x > 0 ? geometry.x : rect.left, geometry.y > 0 ? geometry.y : rect.top, geometry.width,
                        geometry.height);
        self->MoveWindow(rect);
    }
    self->Show();
}

void CWebPopup::OnClose(WebKitWebView* /*view*/, CWebPopup* self) {
    self->RequestClose();
}

void CWebPopup::OnTitle(WebKitWebView* view, GParamSpec* /*spec*/, CWebPopup* self) {
    const char* title = webkit_web_view_get_title(view);
    self->SetTitle(title ? title : "");
}

} // namespace ld
