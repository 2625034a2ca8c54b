/*
 * Shows a balloon as a desktop notification over the session bus, and falls back to the skinned
 * corner popup. Show keeps the text. It then notifies on an existing connection, falls back when
 * no bus address is set or the bus failed before, or starts one asynchronous connect and marks the
 * balloon pending. Connected subscribes to the server's signals and sends the pending
 * notification. Notified keeps the server's id or falls back on failure, and Signal maps
 * ActionInvoked and NotificationClosed for that id to the click and close callbacks. Every async
 * call holds a reference to a shared link, so replies after destruction find no owner.
 */
#include "ui/mainwindow/Balloon.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <cstdlib>

#include "platform/ui/Timers.h"
#include "ui/mainwindow/CornerPopups.h"
#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "乐途坊";
constexpr int kCallTimeoutMs = 5000;
constexpr int kIconSkinId = 133; // the application icon, as on the tray icon
constexpr int kMargin = 10;
constexpr int kTitleHeight = 22;

// The application icon as the "image-data" hint of a notification (width, height, row stride,
// has alpha, bits per sample, channels, RGBA bytes): servers show it without a file of ours.
GVariant* NewIconHint() {
    // Null when the skin image or its pixbuf can't be had; Notify then sends no image hint and
    // tries again on the next balloon.
    std::unique_ptr<CSkinImage> image = LoadSkinImage(kIconSkinId);
    if (!image) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(image->Surface(), 0, 0, image->Width(), image->Height());
    if (!pixbuf) return nullptr;
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const gsize size = gdk_pixbuf_get_byte_length(pixbuf);
    // The pixel bytes are copied into the variant here, which is why the pixbuf can be released
    // below.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf), size, 1);
    GVariant* hint =
        g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(pixbuf), height, stride, gdk_pixbuf_get_has_alpha(pixbuf),
                      gdk_pixbuf_get_bits_per_sample(pixbuf), channels, bytes);
    g_object_unref(pixbuf);
    // Sinks the floating reference, so the hint survives each Notify that adds it to a builder;
    // the destructor drops it.
    return g_variant_ref_sink(hint);
}

} // namespace

// The balloon a pending callback belongs to; null once the balloon is destroyed. Each pending
// call and the signal subscription hold a reference, and the balloon holds one.
struct CBalloon::CLink {
    CBalloon* owner = nullptr;
    // Starts at one for the balloon's own reference, which its destructor releases.
    int refs = 1;

    CLink* Ref() {
        ++refs;
        return this;
    }
    static void Unref(gpointer data) {
        auto* link = static_cast<CLink*>(data);
        // Whoever drops the last reference frees the link, whether that is the balloon or a late
        // callback.
        if (--link->refs == 0) delete link;
    }
};

struct CBalloonCallbacks {
    static void OnConnected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
        auto* link = static_cast<CBalloon::CLink*>(data);
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
        // A balloon destroyed while connecting takes no connection, so a connection that still
        // came is closed and released here.
        if (link->owner) {
            link->owner->Connected(connection);
        } else if (connection) {
            g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (error) g_error_free(error);
        CBalloon::CLink::Unref(link);
    }

    static void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
        auto* link = static_cast<CBalloon::CLink*>(data);
        GError* error = nullptr;
        // Null on any failure; the error is only freed, and the outcome is passed on as reply !=
        // nullptr.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        uint32_t id = 0;
        if (reply) {
            // The reply type was fixed as (u) in the call, so a reply always holds the id.
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
        }
        if (link->owner) link->owner->Notified(reply != nullptr, id);
        if (error) g_error_free(error);
        CBalloon::CLink::Unref(link);
    }

    static void OnSignal(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
                         const gchar* /*interface*/, const gchar* member, GVariant* parameters, gpointer data) {
        auto* link = static_cast<CBalloon::CLink*>(data);
        // A signal dispatched after the balloon cleared the link is dropped.
        if (!link->owner) return;
        uint32_t id = 0;
        // The parameter type is checked before g_variant_get, so a server sending another shape is
        // ignored rather than misread.
        if (g_strcmp0(member, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            link->owner->Signal(member, id, action);
        } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            uint32_t reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            link->owner->Signal(member, id, nullptr);
        }
    }
};

CBalloon::CBalloon(std::function<void()> clicked, std::function<void()> closed)
    : m_clicked(std::move(clicked)), m_closed(std::move(closed)), m_link(new CLink), m_cancel(g_cancellable_new()) {
    m_link->owner = this;
}

CBalloon::~CBalloon() {
    // Cleared first, so any reply still on its way, including one completed by the cancel below,
    // finds no owner.
    m_link->owner = nullptr;
    // Cancels a connect or Notify in flight; their callbacks still run and release their link
    // references.
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    if (m_connection) {
        // Unsubscribing makes the bus release the subscription's link reference through
        // CLink::Unref.
        if (m_subscription) g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
        g_dbus_connection_close(m_connection, nullptr, nullptr, nullptr);
        g_object_unref(m_connection);
    }
    // The link lives on while pending callbacks still hold references.
    CLink::Unref(m_link);
    if (m_iconHint) g_variant_unref(m_iconHint);
    m_window.Destroy();
}

void CBalloon::Show(const std::string& title, const std::string& text) {
    m_title = title;
    m_text = text;
    if (m_connection) {
        Notify();
        return;
    }
    // Without an address there is no bus to ask; we never let GIO start one of its own for us.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // m_noBus stays set after a failed connect, so every later balloon goes straight to the popup.
    if (m_noBus || !address || !*address) {
        ShowFallback();
        return;
    }
    // Only the latest text is kept: balloons shown while connecting collapse into one
    // notification.
    m_pending = true;
    // The connect already in flight will send the pending balloon, so no second connect is
    // started.
    if (m_connecting) return;
    m_connecting = true;
    // The callback gets its own link reference, released at the end of OnConnected.
    g_dbus_connection_new_for_address(address,
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, m_cancel, &CBalloonCallbacks::OnConnected, m_link->Ref());
}

void CBalloon::Close() {
    m_window.Close();
}

void CBalloon::Connected(GDBusConnection* connection) {
    m_connecting = false;
    // With no connection, a pending balloon shows as the popup instead.
    if (!connection) {
        m_noBus = true;
        if (m_pending) ShowFallback();
        m_pending = false;
        return;
    }
    // The reference from the connect's finish call is now the balloon's, released in its
    // destructor.
    m_connection = connection;
    // Matches the notification service's name, interface and path for any member; Signal then
    // filters by our id.
    m_subscription = g_dbus_connection_signal_subscribe(m_connection, kBusName, kInterface, nullptr, kObjectPath,
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &CBalloonCallbacks::OnSignal,
                                                        m_link->Ref(), &CLink::Unref);
    if (m_pending) Notify();
    m_pending = false;
}

void CBalloon::Notify() {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is the action a server invokes when the notification itself is clicked.
    g_variant_builder_add(&actions, "s", "default");
    // Actions come in key and label pairs; the default action's label is left empty.
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!m_iconHint) m_iconHint = NewIconHint();
    if (m_iconHint) g_variant_builder_add(&hints, "{sv}", "image-data", m_iconHint);
    // m_notificationId goes out as replaces_id: 0 asks for a new notification, while a kept id
    // replaces the last one in place. The expiry is kTimeoutMs, 15000 ms.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", kAppName, m_notificationId, "", m_title.c_str(),
                                         m_text.c_str(), &actions, &hints, static_cast<int32_t>(kTimeoutMs));
    // NO_AUTO_START: when no server runs, the bus answers at once and our own popup shows
    // instead of waiting for a server the bus would try to start.
    g_dbus_connection_call(m_connection, kBusName, kObjectPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, m_cancel, &CBalloonCallbacks::OnNotified,
                           m_link->Ref());
}

void CBalloon::Notified(bool ok, uint32_t id) {
    // A successful call keeps the server's id, so the next Notify replaces this notification and
    // Signal recognises its events.
    if (ok) {
        m_notificationId = id;
        return;
    }
    // No server running (which NO_AUTO_START makes fail at once), a refusal, or no answer within
    // kCallTimeoutMs all show the popup.
    ShowFallback();
}

void CBalloon::Signal(const char* member, uint32_t id, const char* action) {
    // Id 0 never belongs to a shown notification, and other applications' notifications carry
    // other ids.
    if (id == 0 || id != m_notificationId) return;
    if (g_strcmp0(member, "ActionInvoked") == 0) {
        if (g_strcmp0(action, "default") == 0 && m_clicked) m_clicked();
    } else if (m_closed) {
        m_closed();
    }
}

void CBalloon::ShowFallback() {
    // The popup uses the same 15000 ms time-out and callbacks as the notification.
    m_window.Popup(m_title, m_text, kTimeoutMs, m_clicked, m_closed);
}

CBalloonWnd::~CBalloonWnd() {
    Destroy();
}

void CBalloonWnd::Popup(const std::string& title, const std::string& text, uint32_t timeoutMs,
                        std::function<void()> clicked, std::function<void()> closed) {
    m_title = title;
    m_text = text;
    m_clicked = std::move(clicked);
    m_closed = std::move(closed);
    const CRect work = GetWorkArea();
    if (!IsCreated()) {
        // Created once at the bottom-right: with a work area ending at (1920, 1040), the rect
        // starts at (1920 - 280 - 10, 1040 - 96 - 10) = (1630, 934).
        const CRect rect = MakeRect(work.right - kWidth - kMargin, work.bottom - kHeight - kMargin, kWidth, kHeight);
        if (!CreateTopLevel("Balloon", rect)) return;
        GtkWidget* toplevel = gtk_widget_get_toplevel(Widget());
        if (GTK_IS_WINDOW(toplevel)) {
            // It takes no focus, so it never pulls keystrokes from the window in front, and it
            // stays off the taskbar.
            gtk_window_set_accept_focus(GTK_WINDOW(toplevel), FALSE);
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(toplevel), TRUE);
        }
        KeepAboveOthers(*this);
        SetCursor(ECursor::kHand);
    }
    // In the corner, or over a tips popup that is already up there.
    CCornerStack::Shared().Place(*this, {kWidth, kHeight}, kMargin);
    // A balloon that replaces the one up is raised again: another window may have covered it.
    const bool wasVisible = IsVisible();
    Show(true);
    if (wasVisible) RaiseAboveOthers(*this);
    Invalidate(false);
    // A new balloon restarts the time-out of the one it replaces.
    SetTimer(Handle(), kCloseTimer, timeoutMs);
}

void CBalloonWnd::Close() {
    // Closing a hidden or never-created popup does nothing, so closed runs only once per popup.
    if (!IsCreated() || !IsVisible()) return;
    KillTimer(Handle(), kCloseTimer);
    Hide();
    // Frees its corner slot so the next popup can take it.
    CCornerStack::Shared().Remove(*this);
    if (m_closed) m_closed();
}

LRESULT CBalloonWnd::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(*this);
        if (!dc.IsValid()) return 0;
        const CRect all = GetClientRect();
        dc->FillRect(all, kBackground);
        dc->FrameRect(all, kBorder);
        // Made once on the first paint and shared by every balloon window.
        static const CFont titleFont("宋体", 12, 700);
        static const CFont textFont;
        // The title fills y 4 to 26; the wrapped text starts at 28 and stops 6 pixels above the
        // bottom border.
        dc->DrawText(m_title, {kMargin, 4, all.right - kMargin, 4 + kTitleHeight}, titleFont, kTitleColour,
                     DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        dc->DrawText(m_text, {kMargin, 6 + kTitleHeight, all.right - kMargin, all.bottom - 6}, textFont, kTextColour,
                     DT_LEFT | DT_WORDBREAK);
        return 0;
    }
    case WM_DESTROY:
        // A destroyed window must leave the corner stack, so later popups are not placed over a
        // slot that is gone.
        CCornerStack::Shared().Remove(*this);
        break;
    case WM_TIMER:
        if (wParam == kCloseTimer) {
            Close();
            return 0;
        }
        break;
    case WM_LBUTTONUP: {
        // Copied first: the handler may show the next balloon, which replaces the callbacks.
        std::function<void()> clicked = m_clicked;
        // Close runs the closed callback first; the copied click callback runs after it.
        Close();
        if (clicked) clicked();
        return 0;
    }
    default:
        break;
    }
    return CWindow::WindowProc(message, wParam, lParam);
}

} // namespace ld
