/*
 * Implements CWindow on GTK. Creation wraps a zero-size canvas widget, registers a handle with the
 * message queue and connects the event handlers. Geometry, visibility and state calls mirror the
 * stored rectangle into GTK and send WM_MOVE, WM_SIZE, WM_SHOWWINDOW or WM_ENABLE. Painting runs
 * through OnDraw, which works out the area not hidden by covering children, sets m_screenCr,
 * m_paintRect and sometimes m_paintRegion, then sends WM_PAINT. BeginPaint and EndPaint only work
 * while OnDraw has those set: BeginPaint opens a back-buffer frame and erases if asked, and
 * EndPaint presents it. RunModal runs a nested main loop that EndModal quits, and WM_CLOSE or
 * Destroy quit it with IDCANCEL.
 */
#include "platform/ui/Window.h"

#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/ui/Timers.h"
#include "platform/ui/UiWindowEvents.h"

namespace ld {

// The client area widget: a GtkFixed with its own GdkWindow that asks for no size of its own,
// so a window can be made smaller than the extent of its children (they are clipped, as child
// windows are), and a child gets exactly the size set with gtk_widget_set_size_request.
struct LdCanvas {
    GtkFixed parent;
};
struct LdCanvasClass {
    GtkFixedClass parentClass;
};
// Defines ld_canvas_get_type around LdCanvas and requires the ld_canvas_class_init and
// ld_canvas_init functions that follow.
G_DEFINE_TYPE(LdCanvas, ld_canvas, GTK_TYPE_FIXED)

static void ld_canvas_get_preferred_size(GtkWidget*, gint* minimum, gint* natural) {
    *minimum = 0;
    *natural = 0;
}

// Both axes share one callback, since it reports 0 for both the minimum and the natural size.
static void ld_canvas_class_init(LdCanvasClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = ld_canvas_get_preferred_size;
    widget->get_preferred_height = ld_canvas_get_preferred_size;
}

// An own GdkWindow lets BringToTop and SendToBack raise or lower a child among its siblings, and
// lets the canvas take events; focusability lets it receive keys.
static void ld_canvas_init(LdCanvas* self) {
    gtk_widget_set_has_window(GTK_WIDGET(self), TRUE);
    gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

// Tri-state: -1 untried, 0 failed, 1 ready. gtk_init_check runs only once, but every successful
// call attaches the queue again.
bool UiInit() {
    static int initialised = -1;
    if (initialised < 0) initialised = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    if (initialised == 1) CMessageQueue::Instance().Attach(nullptr);
    return initialised == 1;
}

// Picks the monitor under the window's GdkWindow, then the primary monitor, then monitor 0. An
// empty rectangle means there is no display or no monitor.
CRect GetWorkArea(const CWindow* window) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = nullptr;
    if (window && window->Widget() && gtk_widget_get_window(window->Widget())) {
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window->Widget()));
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return MakeRect(area.x, area.y, area.width, area.height);
}

CWindow::~CWindow() {
    Destroy();
}

CWindow* CWindow::FromHandle(HWND hwnd) {
    return static_cast<CWindow*>(CMessageQueue::Instance().Find(hwnd));
}

// Follows m_parent only; an owner is not a parent, so a dialog is its own top level.
CWindow* CWindow::TopLevel() {
    CWindow* w = this;
    while (w->m_parent)
        w = w->m_parent;
    return w;
}

// ref_sink gives this object its own reference, so the widget outlives gtk_widget_destroy until
// Destroy drops that reference.
bool CWindow::CreateCanvas() {
    m_canvas = GTK_WIDGET(g_object_new(ld_canvas_get_type(), nullptr));
    g_object_ref_sink(m_canvas);
    gtk_widget_add_events(m_canvas, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                        GDK_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                        GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK |
                                        GDK_STRUCTURE_MASK);
    m_hwnd = CMessageQueue::Instance().Register(this);
    CWindowEvents::Connect(*this);
    return true;
}

// Fails when already created or when called off the UI thread. The window is undecorated because
// DefaultHitTest supplies its frame behaviour.
bool CWindow::CreateTopLevel(std::string_view title, const CRect& screenRect, CWindow* owner) {
    if (m_hwnd || !CMessageQueue::Instance().IsUiThread()) return false;
    m_owner = owner;
    m_title = title;
    m_gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(m_gtkWindow);
    GtkWindow* window = GTK_WINDOW(m_gtkWindow);
    gtk_window_set_decorated(window, FALSE);
    gtk_widget_set_app_paintable(m_gtkWindow, TRUE);
    gtk_window_set_title(window, m_title.c_str());
    // Uses the owner's top level, so a child window can also serve as owner.
    if (owner && owner->TopLevel()->m_gtkWindow) {
        gtk_window_set_transient_for(window, GTK_WINDOW(owner->TopLevel()->m_gtkWindow));
    }
    CreateCanvas();
    gtk_container_add(GTK_CONTAINER(m_gtkWindow), m_canvas);
    gtk_widget_show(m_canvas);
    m_x = screenRect.left;
    m_y = screenRect.top;
    // gtk_window_resize needs positive sizes, so a top level is at least 1x1; children may be 0.
    m_width = std::max(screenRect.Width(), 1);
    m_height = std::max(screenRect.Height(), 1);
    gtk_window_move(window, m_x, m_y);
    gtk_window_resize(window, m_width, m_height);
    // Realizing without showing gives the window its GdkWindow before WM_CREATE handlers run.
    gtk_widget_realize(m_gtkWindow);
    WindowProc(WM_CREATE, 0, 0);
    return true;
}

bool CWindow::CreateChild(CWindow& parent, const CRect& rect, bool visible) {
    if (m_hwnd || !parent.m_canvas || !CMessageQueue::Instance().IsUiThread()) return false;
    m_parent = &parent;
    CreateCanvas();
    m_x = rect.left;
    m_y = rect.top;
    m_width = std::max(rect.Width(), 0);
    m_height = std::max(rect.Height(), 0);
    gtk_widget_set_size_request(m_canvas, m_width, m_height);
    gtk_fixed_put(GTK_FIXED(parent.m_canvas), m_canvas, m_x, m_y);
    parent.m_children.push_back(this);
    // Realized here only when the parent already is, so WM_CREATE handlers see a GdkWindow in that
    // case.
    if (gtk_widget_get_realized(parent.m_canvas)) gtk_widget_realize(m_canvas);
    WindowProc(WM_CREATE, 0, 0);
    if (visible) Show(true);
    return true;
}

// The m_hwnd guard makes repeat calls no-ops, which lets the destructor call this. WM_DESTROY is
// sent while the window is still registered and its widgets live.
void CWindow::Destroy() {
    if (!m_hwnd) return;
    if (m_modalLoop) EndModal(IDCANCEL);
    if (HasCapture()) ReleaseCapture();
    WindowProc(WM_DESTROY, 0, 0);
    // Iterates over a copy because each child's Destroy erases itself from m_children.
    std::vector<CWindow*> children = m_children;
    for (CWindow* child : children)
        child->Destroy();
    DestroyHoverTimer();
    KillAllTimers(m_hwnd);
    CMessageQueue::Instance().Unregister(m_hwnd);
    m_hwnd = 0;
    if (m_parent) {
        auto& siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Signals are disconnected before GTK tears the widgets down, so no handler reaches this
    // object during the teardown.
    CWindowEvents::Disconnect(*this);
    GtkWidget* root = m_gtkWindow ? m_gtkWindow : m_canvas;
    gtk_widget_destroy(root);
    if (m_gtkWindow) g_object_unref(m_gtkWindow);
    g_object_unref(m_canvas);
    m_gtkWindow = nullptr;
    m_canvas = nullptr;
    m_parent = nullptr;
    m_visible = false;
}

LRESULT CWindow::OnAppMessage(const CAppMessage& message) {
    return WindowProc(message.message, message.wParam, message.lParam);
}

LRESULT CWindow::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWindow::DefWindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // A modal window only ends its loop, and RunModal then hides it; any other window is
    // destroyed.
    case WM_CLOSE:
        if (m_modalLoop)
            EndModal(IDCANCEL);
        else
            Destroy();
        return 0;
    case WM_PAINT: {
        CPaintDC dc(*this); // erases when asked, then presents what the buffer holds
        return 0;
    }
    case WM_NCHITTEST:
        return DefaultHitTest({GetXLParam(lParam), GetYLParam(lParam)});
    default:
        return CWindowEvents::DefaultInput(*this, message, wParam, lParam);
    }
}

CRect CWindow::GetWindowRect() const {
    CPoint origin = ClientToScreen({0, 0});
    return MakeRect(origin.x, origin.y, m_width, m_height);
}

// Each level adds its offset: a top level at (100,50) holding a child at (10,20) maps the child
// point (5,5) to (15,25), then to (115,75).
CPoint CWindow::ClientToScreen(CPoint p) const {
    if (!m_parent) return {p.x + m_x, p.y + m_y};
    return m_parent->ClientToScreen({p.x + m_x, p.y + m_y});
}

CPoint CWindow::ScreenToClient(CPoint p) const {
    CPoint origin = ClientToScreen({0, 0});
    return {p.x - origin.x, p.y - origin.y};
}

int CWindow::SizeType() const {
    if (m_minimized) return SIZE_MINIMIZED;
    return m_maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

// WM_SIZE is sent only on a change, and after the fields are updated, so handlers read the new
// size.
void CWindow::SetClientSize(int width, int height, int sizeType) {
    if (width == m_width && height == m_height) return;
    m_width = width;
    m_height = height;
    WindowProc(WM_SIZE, sizeType, MakeLParam(width, height));
}

// Top levels clamp to 1 and children to 0, so a child given width -5 gets 0. WM_MOVE goes before
// WM_SIZE, and WM_MOVE only when the origin changed.
void CWindow::MoveWindow(const CRect& rect) {
    if (!m_hwnd) return;
    const bool moved = rect.left != m_x || rect.top != m_y;
    m_x = rect.left;
    m_y = rect.top;
    const int width = std::max(rect.Width(), m_gtkWindow ? 1 : 0);
    const int height = std::max(rect.Height(), m_gtkWindow ? 1 : 0);
    if (m_gtkWindow) {
        gtk_window_move(GTK_WINDOW(m_gtkWindow), m_x, m_y);
        gtk_window_resize(GTK_WINDOW(m_gtkWindow), width, height);
    } else {
        gtk_fixed_move(GTK_FIXED(m_parent->m_canvas), m_canvas, m_x, m_y);
        gtk_widget_set_size_request(m_canvas, width, height);
    }
    if (moved) WindowProc(WM_MOVE, 0, MakeLParam(m_x, m_y));
    SetClientSize(width, height, SizeType());
}

void CWindow::SetPosition(int x, int y) {
    MoveWindow(MakeRect(x, y, m_width, m_height));
}
void CWindow::SetSize(int width, int height) {
    MoveWindow(MakeRect(m_x, m_y, width, height));
}

// Showing marks the first paint for erasing and reapplies the stored top-level position before
// mapping. Hiding counts the pointer as outside.
void CWindow::Show(bool show) {
    if (!m_hwnd || show == m_visible) return;
    m_visible = show;
    GtkWidget* widget = m_gtkWindow ? m_gtkWindow : m_canvas;
    if (show) {
        m_erasePending = true;
        if (m_gtkWindow) gtk_window_move(GTK_WINDOW(m_gtkWindow), m_x, m_y);
        gtk_widget_show(widget);
    } else {
        gtk_widget_hide(widget);
        m_pointerInside = false;
    }
    WindowProc(WM_SHOWWINDOW, show ? 1 : 0, 0);
}

void CWindow::Enable(bool enable) {
    if (!m_hwnd || enable == m_enabled) return;
    m_enabled = enable;
    // A disabled window cannot keep the mouse capture.
    if (!enable && HasCapture()) ReleaseCapture();
    WindowProc(WM_ENABLE, enable ? 1 : 0, 0);
}

// Walks parents, not owners; RunModal disables an owner explicitly instead.
bool CWindow::IsInputEnabled() const {
    for (const CWindow* w = this; w; w = w->m_parent) {
        if (!w->m_enabled) return false;
    }
    return true;
}

void CWindow::BringToTop() {
    if (m_canvas && gtk_widget_get_window(m_canvas)) gdk_window_raise(gtk_widget_get_window(m_canvas));
    if (m_gtkWindow) gtk_window_present(GTK_WINDOW(m_gtkWindow));
}

// Top levels are left alone, since only a child's GdkWindow is lowered here.
void CWindow::SendToBack() {
    if (m_canvas && gtk_widget_get_window(m_canvas) && !m_gtkWindow) gdk_window_lower(gtk_widget_get_window(m_canvas));
}

void CWindow::SetTitle(std::string_view title) {
    m_title = title;
    if (m_gtkWindow) gtk_window_set_title(GTK_WINDOW(m_gtkWindow), m_title.c_str());
}

void CWindow::SetIcon(cairo_surface_t* image) {
    if (!m_gtkWindow || !image) return;
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    // The pixbuf copies the whole surface; gtk_window_set_icon takes its own reference, so the
    // local one is released.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(image, 0, 0, w, h);
    if (!pixbuf) return;
    gtk_window_set_icon(GTK_WINDOW(m_gtkWindow), pixbuf);
    g_object_unref(pixbuf);
}

void CWindow::SetTopmost(bool topmost) {
    if (m_gtkWindow) gtk_window_set_keep_above(GTK_WINDOW(m_gtkWindow), topmost);
}

namespace {

// Without a window manager that understands maximising (a bare X server, some kiosks), the
// window maximises itself to the work area.
bool WindowManagerMaximises(GtkWidget* window) {
    // Non-X11 screens are assumed to maximise; on X11 the EWMH maximise hint decides.
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (!GDK_IS_X11_SCREEN(screen)) return true;
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
}

} // namespace

void CWindow::Minimize() {
    if (m_gtkWindow) gtk_window_iconify(GTK_WINDOW(m_gtkWindow));
}

// When the window manager maximises, this only asks it to. The emulation saves the placement and
// sets m_maximized before MoveWindow, so that WM_SIZE already carries SIZE_MAXIMIZED. The explicit
// WM_SIZE that follows is sent even when the size did not change.
void CWindow::Maximize() {
    if (!m_gtkWindow || m_maximized) return;
    if (WindowManagerMaximises(m_gtkWindow)) {
        gtk_window_maximize(GTK_WINDOW(m_gtkWindow));
        return;
    }
    m_restoreRect = GetPlacement();
    m_maximized = true;
    MoveWindow(GetWorkArea(this));
    WindowProc(WM_SIZE, SIZE_MAXIMIZED, MakeLParam(m_width, m_height));
}

// Deiconifies first, then goes on only when maximized. The emulation clears the flag before
// MoveWindow, so its WM_SIZE carries SIZE_RESTORED.
void CWindow::Restore() {
    if (!m_gtkWindow) return;
    if (m_minimized) gtk_window_deiconify(GTK_WINDOW(m_gtkWindow));
    if (!m_maximized) return;
    if (WindowManagerMaximises(m_gtkWindow)) {
        gtk_window_unmaximize(GTK_WINDOW(m_gtkWindow));
        return;
    }
    m_maximized = false;
    MoveWindow(m_restoreRect);
    WindowProc(WM_SIZE, SIZE_RESTORED, MakeLParam(m_width, m_height));
}

void CWindow::SetMinTrackSize(int width, int height) {
    if (!m_gtkWindow) return;
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_gtkWindow), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// Corners are tested before edges, and borders before the caption, so the top border rows win over
// HTCAPTION. With border 4 and width 200, the point (198,2) is right and top, giving HTTOPRIGHT. A
// maximized window has no resize border.
int CWindow::DefaultHitTest(CPoint screen) const {
    const CPoint p = ScreenToClient(screen);
    const int b = m_maximized ? 0 : m_resizeBorder;
    if (b > 0) {
        const bool left = p.x < b, right = p.x >= m_width - b, top = p.y < b, bottom = p.y >= m_height - b;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
    }
    if (p.y >= 0 && p.y < m_captionHeight) return HTCAPTION;
    return HTCLIENT;
}

// The erase request is kept even before the canvas is realized. A null rect invalidates
// everything, an empty rect nothing, and TRUE also invalidates child GdkWindows.
void CWindow::InvalidateRect(const CRect* rect, bool erase) {
    if (!m_canvas) return;
    if (erase) m_erasePending = true;
    GdkWindow* window = gtk_widget_get_window(m_canvas);
    if (!window) return;
    if (!rect) {
        gdk_window_invalidate_rect(window, nullptr, TRUE);
        return;
    }
    GdkRectangle r{rect->left, rect->top, rect->Width(), rect->Height()};
    if (r.width > 0 && r.height > 0) gdk_window_invalidate_rect(window, &r, TRUE);
}

void CWindow::UpdateWindow() {
    if (!m_canvas || !gtk_widget_get_window(m_canvas)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gtk_widget_get_window(m_canvas), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

namespace {

// The clip becomes the union of the region's rectangles; a region with none clips everything away.
void ClipToRegion(cairo_t* cr, const cairo_region_t* region) {
    for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
}

} // namespace

// Child rectangles are already in this window's client coordinates. For a 400x300 area with a
// covering child at (0,30,400,250), the rest is the two bands y 0..30 and 280..300.
cairo_region_t* CWindow::UncoveredRegion(const CRect& area) const {
    cairo_rectangle_int_t whole{area.left, area.top, area.Width(), area.Height()};
    cairo_region_t* left = cairo_region_create_rectangle(&whole);
    for (const CWindow* child : m_children) {
        if (!child->m_coversParent || !child->m_canvas || !gtk_widget_is_drawable(child->m_canvas)) continue;
        cairo_rectangle_int_t covered{child->m_x, child->m_y, child->m_width, child->m_height};
        cairo_region_subtract_rectangle(left, &covered);
    }
    if (cairo_region_is_empty(left)) {
        cairo_region_destroy(left);
        return nullptr;
    }
    return left;
}

// Nothing is painted when the clip misses the client area, when children cover all of it, or when
// the back buffer cannot be sized to the window.
void CWindow::OnDraw(cairo_t* cr) {
    GdkRectangle clip;
    if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return;
    const CRect area = MakeRect(clip.x, clip.y, clip.width, clip.height).Intersect(GetClientRect());
    cairo_region_t* region = area.IsEmpty() ? nullptr : UncoveredRegion(area);
    if (!region) return;
    if (!m_backBuffer.Ensure(m_width, m_height)) {
        cairo_region_destroy(region);
        return;
    }
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(region, &extents);
    m_paintRect = MakeRect(extents.x, extents.y, extents.width, extents.height);
    // A covering child leaves a frame-shaped rest (the window's header, sides and footer): the
    // paint and its copy to the screen are clipped to that rest, not to its bounding rectangle.
    if (cairo_region_num_rectangles(region) > 1) m_paintRegion = region;
    cairo_save(cr);
    if (m_paintRegion) ClipToRegion(cr, m_paintRegion);
    m_screenCr = cr;
    // Reset so that exactly one BeginPaint succeeds during this WM_PAINT.
    m_painting = false;
    WindowProc(WM_PAINT, 0, 0);
    // Presents the frame when a handler opened painting but never ended it.
    if (m_painting) EndPaint();
    m_screenCr = nullptr;
    // m_paintRegion points into region, so it is cleared before region is destroyed.
    m_paintRegion = nullptr;
    cairo_restore(cr);
    cairo_region_destroy(region);
}

// Returns null outside OnDraw and on a second call. The same region clip is applied to the buffer,
// so painting stays in the rest.
CDC* CWindow::BeginPaint(CRect* paintRect) {
    if (!m_screenCr || m_painting) return nullptr;
    m_painting = true;
    CDC& dc = m_backBuffer.BeginFrame(m_paintRect);
    if (m_paintRegion) ClipToRegion(dc.Cr(), m_paintRegion);
    if (paintRect) *paintRect = m_paintRect;
    // The erase happens once per request, inside the paint clip, before the caller draws.
    if (m_erasePending) {
        m_erasePending = false;
        EraseBackground(dc);
    }
    return &dc;
}

void CWindow::EndPaint() {
    if (!m_painting) return;
    m_painting = false;
    m_backBuffer.EndFrame();
    // Copies only m_paintRect to the screen context, which OnDraw has already clipped to the
    // region.
    m_backBuffer.PresentTo(m_screenCr, m_paintRect);
}

void CWindow::SetBackgroundColour(COLORREF colour) {
    m_hasBackground = true;
    m_background = colour;
}

bool CWindow::RequestParentBackground(CDC& dc) {
    if (!m_parent) return false;
    // A screen rectangle, which PaintBackgroundFor maps into the parent's client coordinates.
    const CRect rect = GetWindowRect();
    m_parent->PaintBackgroundFor(dc, rect);
    return true;
}

bool CWindow::EraseBackground(CDC& dc) {
    if (!m_hasBackground) return false;
    dc.FillRect(GetClientRect(), m_background);
    return true;
}

void CWindow::PaintBackgroundFor(CDC& dc, const CRect& screenRect) {
    // The buffer has a surface only after a first successful paint; until then a set colour is the
    // only background.
    if (m_backBuffer.Surface()) {
        PaintBackgroundFromBuffer(dc, screenRect);
    } else if (m_hasBackground) {
        dc.FillRect({0, 0, screenRect.Width(), screenRect.Height()}, m_background);
    }
}

const CFont* CWindow::GetFont() {
    return nullptr;
}

void CWindow::PaintBackgroundFromBuffer(CDC& dc, const CRect& screenRect) const {
    // A top level at (100,50) and a child rect at screen (110,70) give origin (10,20), the source
    // of the copy.
    const CPoint origin = ScreenToClient({screenRect.left, screenRect.top});
    m_backBuffer.CopyTo(dc, origin.x, origin.y, screenRect.Width(), screenRect.Height(), 0, 0);
}

// Refuses when not created or already modal. The result is preset to IDCANCEL so that closing
// returns it.
int CWindow::RunModal() {
    if (!m_hwnd || m_modalLoop) return IDCANCEL;
    CWindow* owner = m_owner ? m_owner->TopLevel() : nullptr;
    // The owner is re-enabled afterwards only if it was enabled before, so nested modals do not
    // enable a window an outer modal disabled.
    const bool ownerWasEnabled = owner && owner->IsEnabled();
    if (owner) owner->Enable(false);
    m_modalResult = IDCANCEL;
    m_modalLoop = g_main_loop_new(CMessageQueue::Instance().Context(), FALSE);
    Show(true);
    if (m_gtkWindow) gtk_window_present(GTK_WINDOW(m_gtkWindow));
    // Blocks in a nested loop on the queue's context until EndModal quits it.
    g_main_loop_run(m_modalLoop);
    g_main_loop_unref(m_modalLoop);
    m_modalLoop = nullptr;
    if (owner && ownerWasEnabled) {
        owner->Enable(true);
        if (owner->m_gtkWindow && owner->IsVisible()) gtk_window_present(GTK_WINDOW(owner->m_gtkWindow));
    }
    // Destroy during the loop clears m_hwnd, and then there is nothing to hide.
    if (m_hwnd) Hide();
    return m_modalResult;
}

// The code is stored even without a loop; with one, RunModal returns once the loop exits.
void CWindow::EndModal(int code) {
    m_modalResult = code;
    if (m_modalLoop) g_main_loop_quit(m_modalLoop);
}

} // namespace ld
