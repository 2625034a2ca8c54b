#include "ui/mainwindow/TrayIcon.h"

#include <gtk/gtkx.h>

#include <cstdlib>
#include <string>

#include "ui/mainwindow/Balloon.h"
#include "ui/mainwindow/TrayPopup.h"
#include "ui/skin/SkinResources.h"

// Xlib last: its macros (None, Status, Bool) would break the C++ headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace ld {

namespace {

constexpr int kIconSkinId = 133;
constexpr int kIconSize = 22;          // asked of the tray; the host may give another size
constexpr guint kHoverPollMs = 100;    // how often a shown popup checks where the pointer went
constexpr int kHoverSlop = 4;          // pixels the pointer may move before the popup goes
constexpr guint kManagerPollMs = 1000; // how often a missing or replaced tray host is looked for
constexpr int kAskAgainPolls = 5;      // polls without an answer before a host is asked again
constexpr long kSystemTrayRequestDock = 0;
constexpr std::size_t kMaxBalloonText = 256;
constexpr std::size_t kMaxBalloonTitle = 64;

// The first `limit` characters (code points) of a UTF-8 text.
std::string CutCharacters(const std::string& text, std::size_t limit) {
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text.substr(0, limit);
    if (g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())) <= static_cast<glong>(limit)) return text;
    const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(limit));
    return std::string(text.c_str(), end);
}

Display* XDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

CPoint PointerPosition() {
    int x = 0;
    int y = 0;
    GdkDisplay* display = gdk_display_get_default();
    if (display) gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    return {x, y};
}

} // namespace

// The icon is our own XEmbed plug: a GtkPlug docked into the tray host's socket through the
// system-tray protocol. Its own window gives us every pointer event over the icon, which the
// status popup's hover needs and the deprecated GtkStatusIcon does not report.
struct CTrayIcon::Impl {
    CWindow* owner = nullptr;
    ITrayIconEvent* events = nullptr;
    uint32_t mask = 0;
    std::unique_ptr<CSkinImage> image;
    GtkWidget* plug = nullptr;
    unsigned long askedManager = 0; // the tray host the plug last asked to dock into
    int pollsSinceAsk = 0;
    bool wasEmbedded = false;
    guint managerTimer = 0;
    guint hoverTimer = 0;
    CPoint hoverAnchor; // where the pointer last moved over the icon (screen)
    bool clickArmed = false;
    bool menuOpen = false;
    bool balloonShown = false;
    std::string balloonText;
    std::string balloonTitle;
    CTrayPopup popup;
    std::unique_ptr<CBalloon> balloon;

    ~Impl() { Remove(); }

    void Remove() {
        if (managerTimer) g_source_remove(managerTimer);
        managerTimer = 0;
        StopHover();
        DestroyPlug();
        popup.Destroy();
        balloon.reset();
        balloonShown = false;
    }

    void DestroyPlug() {
        if (!plug) return;
        g_signal_handlers_disconnect_by_data(plug, this);
        gtk_widget_destroy(plug);
        g_object_unref(plug);
        plug = nullptr;
    }

    static gboolean OnManagerPoll(gpointer data) {
        static_cast<Impl*>(data)->Dock();
        return G_SOURCE_CONTINUE;
    }

    // Asks the current tray host to take the icon, once per host: a host that appears later, or
    // one that replaces a host that went away, gets a fresh plug.
    void Dock() {
        if (plug && gtk_plug_get_embedded(GTK_PLUG(plug))) {
            wasEmbedded = true;
            return;
        }
        // The host let the icon go (it quit): whoever owns the tray now is asked again, even a new
        // host whose window happens to reuse the old one's id.
        if (wasEmbedded) askedManager = 0;
        wasEmbedded = false;
        Display* dpy = XDisplay();
        if (!dpy) return;
        const int screen = gdk_x11_screen_get_screen_number(gdk_screen_get_default());
        const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        const Window manager = XGetSelectionOwner(dpy, XInternAtom(dpy, selection.c_str(), False));
        // A host that did not take the icon after a while may have missed the request while it
        // was starting up: it is asked again.
        if (manager != None && manager == askedManager && ++pollsSinceAsk >= kAskAgainPolls) askedManager = 0;
        if (manager == None || manager == askedManager) {
            askedManager = manager;
            return;
        }
        pollsSinceAsk = 0;
        DestroyPlug();
        CreatePlug();
        askedManager = manager;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = manager;
        event.xclient.message_type = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = kSystemTrayRequestDock;
        event.xclient.data.l[2] = static_cast<long>(gtk_plug_get_id(GTK_PLUG(plug)));
        GdkDisplay* display = gdk_display_get_default();
        // The host may have gone between the look-up and the request.
        gdk_x11_display_error_trap_push(display);
        XSendEvent(dpy, manager, False, NoEventMask, &event);
        XSync(dpy, False);
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    void CreatePlug() {
        plug = gtk_plug_new(0);
        g_object_ref_sink(plug);
        gtk_widget_set_app_paintable(plug, TRUE);
        gtk_widget_set_size_request(plug, kIconSize, kIconSize);
        gtk_widget_add_events(plug, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
        g_signal_connect(plug, "draw", G_CALLBACK(OnDraw), this);
        g_signal_connect(plug, "button-press-event", G_CALLBACK(OnButtonPress), this);
        g_signal_connect(plug, "button-release-event", G_CALLBACK(OnButtonRelease), this);
        g_signal_connect(plug, "motion-notify-event", G_CALLBACK(OnMotion), this);
        // A host that quits hands the plug back to the root window with a delete request; the
        // plug stays ours, to be docked again when a host returns.
        g_signal_connect(plug, "delete-event", G_CALLBACK(gtk_true), nullptr);
        gtk_widget_show(plug);
    }

    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const int width = gtk_widget_get_allocated_width(widget);
        const int height = gtk_widget_get_allocated_height(widget);
        // The plug is an opaque window of the default visual: the theme's background goes under
        // the icon's transparent parts, so nothing of an earlier frame shows through.
        gtk_render_background(gtk_widget_get_style_context(widget), cr, 0, 0, width, height);
        if (self->image) self->image->DrawStretched(cr, {0, 0, width, height});
        return TRUE;
    }

    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (event->button != 1) return TRUE;
        if (event->type == GDK_BUTTON_PRESS) {
            self->clickArmed = true;
        } else if (event->type == GDK_2BUTTON_PRESS) {
            // The second press of a double click arms nothing: its release is not a click.
            self->clickArmed = false;
            if ((self->mask & kTrayDoubleClick) && self->events) self->events->OnTrayDoubleClick();
        }
        return TRUE;
    }

    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (event->button == 1) {
            const bool armed = self->clickArmed;
            self->clickArmed = false;
            if (armed && (self->mask & kTrayClick) && self->events) self->events->OnTrayClick();
        } else if (event->button == 3) {
            // The menu takes the pointer: the popup goes and stays away while it is open.
            self->StopHover();
            self->popup.HidePopup();
            self->menuOpen = true;
            if ((self->mask & kTrayRightClick) && self->events) self->events->OnTrayRightClick();
            self->menuOpen = false;
        }
        return TRUE;
    }

    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->hoverTimer) self->hoverTimer = g_timeout_add(kHoverPollMs, &Impl::OnHoverPoll, self);
        if (!self->popup.IsVisible() && !self->menuOpen) self->popup.ShowNear(self->IconRect());
        self->hoverAnchor = {static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
        return TRUE;
    }

    static gboolean OnHoverPoll(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const CPoint now = PointerPosition();
        if (std::abs(now.x - self->hoverAnchor.x) <= kHoverSlop && std::abs(now.y - self->hoverAnchor.y) <= kHoverSlop)
            return G_SOURCE_CONTINUE;
        self->popup.HidePopup();
        self->hoverTimer = 0;
        return G_SOURCE_REMOVE;
    }

    void StopHover() {
        if (hoverTimer) g_source_remove(hoverTimer);
        hoverTimer = 0;
    }

    CRect IconRect() const {
        if (!plug || !gtk_widget_get_window(plug)) return {};
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(plug), &x, &y);
        return MakeRect(x, y, gtk_widget_get_allocated_width(plug), gtk_widget_get_allocated_height(plug));
    }
};

CTrayIcon::CTrayIcon() : m_impl(std::make_unique<Impl>()) {}

CTrayIcon::~CTrayIcon() {
    Remove();
}

bool CTrayIcon::Create(CWindow& owner, ITrayIconEvent* events, uint32_t mask, TrayStatusProvider status) {
    Remove();
    // GTK and the X connection belong to the UI thread.
    if (!UiInit() || !CMessageQueue::Instance().IsUiThread() || !XDisplay()) return false;
    Impl& impl = *m_impl;
    impl.owner = &owner;
    impl.events = events;
    impl.mask = mask;
    impl.image = LoadSkinImage(kIconSkinId);
    if (!impl.popup.Create(&owner, std::move(status))) return false;
    impl.Dock();
    impl.managerTimer = g_timeout_add(kManagerPollMs, &Impl::OnManagerPoll, &impl);
    return true;
}

void CTrayIcon::Remove() {
    m_impl->Remove();
    m_impl->askedManager = 0;
    m_impl->wasEmbedded = false;
    m_impl->pollsSinceAsk = 0;
}

bool CTrayIcon::IsEmbedded() const {
    return m_impl->plug && gtk_plug_get_embedded(GTK_PLUG(m_impl->plug));
}

void CTrayIcon::SetBalloonText(const std::string& text) {
    m_impl->balloonText = CutCharacters(text, kMaxBalloonText);
}

void CTrayIcon::SetBalloonTitle(const std::string& title) {
    m_impl->balloonTitle = CutCharacters(title, kMaxBalloonTitle);
}

void CTrayIcon::ShowBalloon() {
    Impl& impl = *m_impl;
    if (!impl.balloon) {
        impl.balloon = std::make_unique<CBalloon>(
            [&impl] {
                if ((impl.mask & kTrayBalloonClick) && impl.events) impl.events->OnTrayBalloonClick();
            },
            [&impl] { impl.balloonShown = false; });
    }
    impl.balloonShown = true;
    impl.balloon->Show(impl.balloonTitle, impl.balloonText);
}

CWindow* CTrayIcon::StatusPopup() {
    return m_impl->popup.IsCreated() ? &m_impl->popup : nullptr;
}

CRect CTrayIcon::IconRect() const {
    return m_impl->IconRect();
}

CWindow* CTrayIcon::BalloonWindow() {
    return m_impl->balloon ? m_impl->balloon->FallbackWindow() : nullptr;
}

bool CTrayIcon::IsBalloonShown() const {
    return m_impl->balloonShown;
}

} // namespace ld
