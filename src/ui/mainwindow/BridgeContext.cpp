#include "ui/mainwindow/BridgeContext.h"

#include <webkit2/webkit2.h>

#include <string>

#include "ui/mainwindow/WebBrowser.h"

namespace ld {
namespace {

WebBrowserSettings& Settings() {
    static WebBrowserSettings settings;
    return settings;
}

// Client links are handled by the browser's navigation policy and never loaded. A page can still
// name one as a resource (an image, a script); the scheme is registered so that such a load
// fails here instead of being handed to the desktop or the network.
void RefuseClientScheme(WebKitURISchemeRequest* request, gpointer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "ldsoft links are not loaded");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

WebKitWebContext* CreateContext() {
    const WebBrowserSettings& settings = GetWebBrowserSettings();
    WebKitWebsiteDataManager* data = nullptr;
    std::string base = settings.dataDir;
    if (base.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        if (base.back() != '/') base += '/';
        const std::string cache = base + "Cache/";
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    if (!base.empty()) {
        // Cookies go to an SQLite file: the network process writes each change as it happens,
        // so a cookie set just before the client is killed is still there on the next start.
        const std::string cookies = base + "cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    g_object_unref(data); // the context holds it
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(context, "ldsoft", &RefuseClientScheme, nullptr, nullptr);
    return context;
}

} // namespace

void SetWebBrowserSettings(const WebBrowserSettings& settings) {
    Settings() = settings;
}

const WebBrowserSettings& GetWebBrowserSettings() {
    return Settings();
}

WebKitWebContext* SharedWebContext() {
    static WebKitWebContext* const context = CreateContext();
    return context;
}

} // namespace ld
