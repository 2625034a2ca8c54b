/*
 * Turns GTK signals on a window's canvas and top-level widget into the classic messages delivered
 * through CWindow::WindowProc, and holds the process-wide mouse capture. Connect attaches the
 * handlers with the CWindow as user data, and Disconnect removes them by that same data. Mouse
 * events pass through Resolve, so a capturing window gets them in its own client coordinates. Left
 * presses and moves on top-levels are first hit-tested with WM_NCHITTEST; non-client results go
 * out as WM_NC* messages, which DefaultInput turns into GTK move and resize drags or frame
 * cursors. Hover and leave tracking keep flags on the window plus a GLib timeout that reports
 * WM_MOUSEHOVER.
 */
#include "platform/ui/UiWindowEvents.h"

#include <array>
#include <cstdlib>

#include "platform/ui/Window.h"

namespace ld {
namespace {

// The capture and the last press are process-wide like the pointer itself; UI thread only.
HWND s_capture = 0;
// Set only when the seat grab succeeded, so ReleaseCapture ungrabs only a grab that is actually
// held.
bool s_grabbed = false;

// The press that a non-client message came from, for starting a move or resize drag.
struct CPressInfo {
    HWND hwnd = 0;
    guint button = 0;
    // GDK event timestamp in milliseconds; the double-click test compares these, and the drag
    // calls need the one from the press.
    guint32 time = 0;
    // Root-window coordinates, as both the distance test and the GTK drag calls take them.
    int xRoot = 0;
    int yRoot = 0;
};
// The last press that did not complete a double click; it is reset after a double so that a third
// press starts over.
CPressInfo s_lastPress;
// Written by OnButton just before WM_NCLBUTTONDOWN goes out, and read by DefaultInput to start a
// drag from that exact press.
CPressInfo s_ncPress;

// Null when there is no capture, or when the handle no longer names a live window.
CWindow* CaptureWindow() {
    return s_capture ? CWindow::FromHandle(s_capture) : nullptr;
}

// The user data that Connect passed with every signal.
CWindow* Self(gpointer data) {
    return static_cast<CWindow*>(data);
}

// Maps only these five GDK modifier bits; Alt and other modifiers leave no MK_ flag.
uint32_t KeyFlags(guint state) {
    uint32_t flags = 0;
    if (state & GDK_BUTTON1_MASK) flags |= MK_LBUTTON;
    if (state & GDK_BUTTON2_MASK) flags |= MK_MBUTTON;
    if (state & GDK_BUTTON3_MASK) flags |= MK_RBUTTON;
    if (state & GDK_SHIFT_MASK) flags |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) flags |= MK_CONTROL;
    return flags;
}

// Where a mouse event goes: the capturing window when there is one (the point converted to its
// client coordinates), else the window the event arrived at.
struct CTarget {
    CWindow* window;
    CPoint client;
};

CTarget Resolve(CWindow& self, double x, double y) {
    // GTK's fractional coordinates are truncated toward zero.
    const CPoint local{static_cast<int>(x), static_cast<int>(y)};
    CWindow* capture = CaptureWindow();
    if (!capture || capture == &self) return {&self, local};
    // Converts through screen coordinates. For example, (10,20) in a window whose client origin is
    // at screen (100,100) becomes (110,120) on screen; for a capture window with its client origin
    // at (300,50), that becomes (-190,70). MakeLParam's signed halves keep such negative values.
    return {capture, capture->ScreenToClient(self.ClientToScreen(local))};
}

// A press counts as a double click when the same button goes down again in the same window
// within the desktop's double-click time and distance; a third press starts over.
bool IsDoubleClick(HWND hwnd, const GdkEventButton* event) {
    // Read afresh on every press, so changes to the desktop settings apply at once.
    gint doubleTime = 400, distance = 5;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleTime, "gtk-double-click-distance",
                 &distance, nullptr);
    const CPressInfo press{hwnd, event->button, event->time, static_cast<int>(event->x_root),
                           static_cast<int>(event->y_root)};
    // Example: last press at time 1000 at (50,50), new press at 1300 at (53,48), with 400 ms and 5
    // px. Since 300 ≤ 400 and the offsets 3 and 2 are ≤ 5, this is a double. The record is then
    // cleared to handle 0, which matches no window, so the next press is single.
    const bool isDouble = s_lastPress.hwnd == hwnd && s_lastPress.button == event->button &&
                          event->time - s_lastPress.time <= static_cast<guint32>(doubleTime) &&
                          std::abs(press.xRoot - s_lastPress.xRoot) <= distance &&
                          std::abs(press.yRoot - s_lastPress.yRoot) <= distance;
    s_lastPress = isDouble ? CPressInfo{} : press;
    return isDouble;
}

uint32_t VirtualKey(guint keyval) {
    // Lower-case letters report their upper-case code, so 'b' gives 'B'.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return keyval;
    // GDK keyvals for A–Z and 0–9 equal their ASCII codes, so they pass through unchanged.
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return keyval;
    // F1–F12 are consecutive in both schemes: F5 gives VK_F1 + 4.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return VK_F1 + (keyval - GDK_KEY_F1);
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return VK_RETURN;
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return VK_TAB;
    case GDK_KEY_space:
        return VK_SPACE;
    case GDK_KEY_BackSpace:
        return VK_BACK;
    case GDK_KEY_Delete:
        return VK_DELETE;
    case GDK_KEY_Left:
        return VK_LEFT;
    case GDK_KEY_Up:
        return VK_UP;
    case GDK_KEY_Right:
        return VK_RIGHT;
    case GDK_KEY_Down:
        return VK_DOWN;
    case GDK_KEY_Home:
        return VK_HOME;
    case GDK_KEY_End:
        return VK_END;
    case GDK_KEY_Page_Up:
        return VK_PRIOR;
    case GDK_KEY_Page_Down:
        return VK_NEXT;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
        return VK_MENU;
    // 0 means no virtual key; OnKey then sends no WM_KEYDOWN or WM_KEYUP but may still send
    // WM_CHAR.
    default:
        return 0;
    }
}

GdkCursor* CursorOf(ECursor kind) {
    // One lazily created cursor per ECursor, kept for the process; kind must be below kCount.
    static std::array<GdkCursor*, static_cast<size_t>(ECursor::kCount)> cursors{};
    // CSS cursor names for gdk_cursor_new_from_name, in the same order as ECursor's enumerators.
    static constexpr std::array<const char*, static_cast<size_t>(ECursor::kCount)> kNames = {
        "default", "pointer", "text", "wait", "move", "ew-resize", "ns-resize", "nwse-resize", "nesw-resize"};
    const auto index = static_cast<size_t>(kind);
    // A failed lookup stays null and is retried on the next call.
    if (!cursors[index]) cursors[index] = gdk_cursor_new_from_name(gdk_display_get_default(), kNames[index]);
    return cursors[index];
}

// kCount serves as "not a frame edge". It picks the cursor in WM_NCMOUSEMOVE and decides whether a
// press starts a resize drag.
ECursor FrameCursor(int hit) {
    switch (hit) {
    case HTLEFT:
    case HTRIGHT:
        return ECursor::kSizeWE;
    case HTTOP:
    case HTBOTTOM:
        return ECursor::kSizeNS;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
        return ECursor::kSizeNWSE;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
        return ECursor::kSizeNESW;
    default:
        return ECursor::kCount;
    }
}

GdkWindowEdge EdgeOf(int hit) {
    switch (hit) {
    case HTLEFT:
        return GDK_WINDOW_EDGE_WEST;
    case HTRIGHT:
        return GDK_WINDOW_EDGE_EAST;
    case HTTOP:
        return GDK_WINDOW_EDGE_NORTH;
    case HTBOTTOM:
        return GDK_WINDOW_EDGE_SOUTH;
    case HTTOPLEFT:
        return GDK_WINDOW_EDGE_NORTH_WEST;
    case HTTOPRIGHT:
        return GDK_WINDOW_EDGE_NORTH_EAST;
    case HTBOTTOMLEFT:
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    // DefaultInput calls this only for hits that FrameCursor accepts, so HTBOTTOMRIGHT is the only
    // code that lands here.
    default:
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
}

} // namespace

// Press and release share one handler that checks the event type. The canvas's focus signals
// become WM_SETFOCUS and WM_KILLFOCUS, while the top-level's become WM_ACTIVATE.
void CWindowEvents::Connect(CWindow& window) {
    GtkWidget* canvas = window.m_canvas;
    gpointer self = &window;
    g_signal_connect(canvas, "draw", G_CALLBACK(&CWindowEvents::OnDraw), self);
    g_signal_connect(canvas, "button-press-event", G_CALLBACK(&CWindowEvents::OnButton), self);
    g_signal_connect(canvas, "button-release-event", G_CALLBACK(&CWindowEvents::OnButton), self);
    g_signal_connect(canvas, "motion-notify-event", G_CALLBACK(&CWindowEvents::OnMotion), self);
    g_signal_connect(canvas, "enter-notify-event", G_CALLBACK(&CWindowEvents::OnCrossing), self);
    g_signal_connect(canvas, "leave-notify-event", G_CALLBACK(&CWindowEvents::OnCrossing), self);
    g_signal_connect(canvas, "scroll-event", G_CALLBACK(&CWindowEvents::OnScroll), self);
    g_signal_connect(canvas, "key-press-event", G_CALLBACK(&CWindowEvents::OnKey), self);
    g_signal_connect(canvas, "key-release-event", G_CALLBACK(&CWindowEvents::OnKey), self);
    g_signal_connect(canvas, "focus-in-event", G_CALLBACK(&CWindowEvents::OnFocus), self);
    g_signal_connect(canvas, "focus-out-event", G_CALLBACK(&CWindowEvents::OnFocus), self);
    g_signal_connect(canvas, "size-allocate", G_CALLBACK(&CWindowEvents::OnSizeAllocate), self);
    g_signal_connect(canvas, "realize", G_CALLBACK(&CWindowEvents::OnRealize), self);
    if (GtkWidget* top = window.m_gtkWindow) {
        g_signal_connect(top, "configure-event", G_CALLBACK(&CWindowEvents::OnConfigure), self);
        g_signal_connect(top, "window-state-event", G_CALLBACK(&CWindowEvents::OnWindowState), self);
        g_signal_connect(top, "delete-event", G_CALLBACK(&CWindowEvents::OnDelete), self);
        g_signal_connect(top, "focus-in-event", G_CALLBACK(&CWindowEvents::OnActivate), self);
        g_signal_connect(top, "focus-out-event", G_CALLBACK(&CWindowEvents::OnActivate), self);
        // Makes the canvas the top-level's focus widget, so key events reach OnKey.
        gtk_window_set_focus(GTK_WINDOW(top), canvas);
    }
}

void CWindowEvents::Disconnect(CWindow& window) {
    // Removes every handler whose data is this window, which covers both widgets Connect used.
    if (window.m_canvas) g_signal_handlers_disconnect_by_data(window.m_canvas, &window);
    if (window.m_gtkWindow) g_signal_handlers_disconnect_by_data(window.m_gtkWindow, &window);
}

gboolean CWindowEvents::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    Self(self)->OnDraw(cr);
    return FALSE; // the container's own handler then draws the child windows on top
}

gboolean CWindowEvents::OnButton(GtkWidget*, GdkEventButton* event, gpointer self) {
    // GDK's extra double and triple press events are swallowed; IsDoubleClick does its own
    // counting from plain presses.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    // Only buttons 1 to 3 have entries in the lookup tables below.
    if (event->button < 1 || event->button > 3) return TRUE;
    CTarget target = Resolve(*Self(self), event->x, event->y);
    CWindow& w = *target.window;
    // Input to a disabled window is swallowed, not passed on to GTK.
    if (!w.IsInputEnabled()) return TRUE;
    const bool press = event->type == GDK_BUTTON_PRESS;
    static constexpr uint32_t kButtonFlag[] = {0, MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
    uint32_t flags = KeyFlags(event->state);
    // GDK's state holds the buttons as they were before this event, so the changing button is
    // added on a press and removed on a release.
    flags = press ? (flags | kButtonFlag[event->button]) : (flags & ~kButtonFlag[event->button]);
    const HWND hwnd = w.m_hwnd;
    const bool isDouble = press && IsDoubleClick(hwnd, event);
    // Hit-testing applies only to left presses on top-levels while no capture is held; everything
    // else goes straight out as client messages.
    if (press && event->button == 1 && w.IsTopLevel() && !s_capture) {
        const CPoint screen = w.ClientToScreen(target.client);
        const int hit = static_cast<int>(w.WindowProc(WM_NCHITTEST, 0, MakeLParam(screen.x, screen.y)));
        if (hit != HTCLIENT) {
            // Saved before the message goes out, so DefaultInput can start a drag from this press.
            s_ncPress = {hwnd, event->button, event->time, static_cast<int>(event->x_root),
                         static_cast<int>(event->y_root)};
            w.WindowProc(isDouble ? WM_NCLBUTTONDBLCLK : WM_NCLBUTTONDOWN, hit, MakeLParam(screen.x, screen.y));
            return TRUE;
        }
    }
    static constexpr uint32_t kDown[] = {0, WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    static constexpr uint32_t kUp[] = {0, WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
    static constexpr uint32_t kDouble[] = {0, WM_LBUTTONDBLCLK, WM_MBUTTONDBLCLK, WM_RBUTTONDBLCLK};
    // For example, a second right press within the double-click time and distance sends
    // WM_RBUTTONDBLCLK, and a release always sends the matching up message.
    const uint32_t message = !press ? kUp[event->button] : isDouble ? kDouble[event->button] : kDown[event->button];
    // Remembered so that TrackMouseEvent's anchor and the hover report can use the latest point
    // and flags.
    w.m_lastPoint = target.client;
    w.m_lastKeyFlags = flags;
    w.WindowProc(message, flags, MakeLParam(target.client.x, target.client.y));
    return TRUE;
}

gboolean CWindowEvents::OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    CWindow& under = *Self(self);
    CTarget target = Resolve(under, event->x, event->y);
    CWindow& w = *target.window;
    // Without a capture, target.client is in this window's own coordinates, so the rectangle test
    // is meaningful.
    if (!s_capture) under.m_pointerInside = under.GetClientRect().Contains(target.client);
    if (!w.IsInputEnabled()) return TRUE;
    const uint32_t flags = KeyFlags(event->state);
    // Hit-testing is skipped while the left button is down, so a drag that began in the client
    // area keeps getting WM_MOUSEMOVE.
    if (w.IsTopLevel() && !s_capture && !(event->state & GDK_BUTTON1_MASK)) {
        const CPoint screen = w.ClientToScreen(target.client);
        const int hit = static_cast<int>(w.WindowProc(WM_NCHITTEST, 0, MakeLParam(screen.x, screen.y)));
        if (hit != HTCLIENT) {
            w.WindowProc(WM_NCMOUSEMOVE, hit, MakeLParam(screen.x, screen.y));
            return TRUE;
        }
    }
    // Once the pointer is back in the client area, this replaces a frame cursor set by
    // DefaultInput.
    if (w.m_ncCursor) w.SetCursor(w.m_cursor);
    // For example, with the anchor at (10,10), a move to (15,10) exceeds 4 pixels and restarts the
    // hover wait, while a move to (14,12) does not.
    if ((w.m_trackFlags & TME_HOVER) &&
        (std::abs(target.client.x - w.m_hoverAnchor.x) > 4 || std::abs(target.client.y - w.m_hoverAnchor.y) > 4)) {
        w.TrackMouseEvent(TME_HOVER, w.m_hoverMs); // the pointer moved on: the rest starts again
    }
    w.m_lastPoint = target.client;
    w.m_lastKeyFlags = flags;
    w.WindowProc(WM_MOUSEMOVE, flags, MakeLParam(target.client.x, target.client.y));
    return TRUE;
}

gboolean CWindowEvents::OnCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer self) {
    // GDK holds back a motion event queued behind crossing events until the next frame or the
    // next input; ask for that frame so the first move into a window is not left waiting.
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget)) {
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
    }
    CWindow& w = *Self(self);
    // Crossings caused by grabs starting or ending are not movements of the pointer.
    if (event->mode != GDK_CROSSING_NORMAL) return FALSE;
    if (event->type == GDK_ENTER_NOTIFY) {
        w.m_pointerInside = true;
        return FALSE;
    }
    // Leaving into a child window counts as leaving: the client area under the child is not
    // this window's any more.
    w.m_pointerInside = false;
    if (w.HasCapture()) return FALSE; // reported when the capture ends, if still outside
    // The leave is reported once; the flags are cleared, so tracking has to be armed again.
    if (w.m_trackFlags & TME_LEAVE) {
        w.m_trackFlags = 0;
        w.DestroyHoverTimer();
        w.WindowProc(WM_MOUSELEAVE, 0, 0);
    }
    return FALSE;
}

gboolean CWindowEvents::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    int delta = 0;
    // One notch is ±120. A smooth delta_y of 0.5 gives -60. Horizontal scrolling yields 0 and is
    // dropped.
    if (event->direction == GDK_SCROLL_UP)
        delta = 120;
    else if (event->direction == GDK_SCROLL_DOWN)
        delta = -120;
    else if (event->direction == GDK_SCROLL_SMOOTH)
        delta = static_cast<int>(-event->delta_y * 120);
    if (delta == 0) return TRUE;
    CWindow& under = *Self(self);
    CTarget target = Resolve(under, event->x, event->y);
    if (!target.window->IsInputEnabled()) return TRUE;
    // Unlike button messages, the wheel message carries its point in screen coordinates.
    const CPoint screen = target.window->ClientToScreen(target.client);
    target.window->WindowProc(WM_MOUSEWHEEL, MakeWParam(static_cast<int>(KeyFlags(event->state)), delta),
                              MakeLParam(screen.x, screen.y));
    return TRUE;
}

gboolean CWindowEvents::OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    CWindow& w = *Self(self);
    if (!w.IsInputEnabled()) return TRUE;
    const uint32_t vk = VirtualKey(event->keyval);
    if (event->type == GDK_KEY_RELEASE) {
        if (vk) w.WindowProc(WM_KEYUP, vk, 1);
        return TRUE;
    }
    // Saved because the WM_KEYDOWN handler may destroy the window; WM_CHAR is sent only if the
    // handle still maps to this window.
    const HWND hwnd = w.m_hwnd;
    if (vk) w.WindowProc(WM_KEYDOWN, vk, 1);
    const gunichar ch = gdk_keyval_to_unicode(event->keyval);
    // Keys with no Unicode value give 0 here, and no character is sent while Ctrl or Alt is held.
    if (ch && !(event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) && CWindow::FromHandle(hwnd) == &w) {
        w.WindowProc(WM_CHAR, ch, 1);
    }
    return TRUE; // Tab included: focus moves as the windows decide, not by GTK's chain
}

gboolean CWindowEvents::OnFocus(GtkWidget*, GdkEventFocus* event, gpointer self) {
    // Returning FALSE lets GTK's own focus handling run as well.
    Self(self)->WindowProc(event->in ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
    return FALSE;
}

gboolean CWindowEvents::OnActivate(GtkWidget*, GdkEventFocus* event, gpointer self) {
    Self(self)->WindowProc(WM_ACTIVATE, event->in ? WA_ACTIVE : WA_INACTIVE, 0);
    return FALSE;
}

void CWindowEvents::OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    CWindow& w = *Self(self);
    // Only top-levels take their client size from the GTK allocation here.
    if (w.IsTopLevel()) w.SetClientSize(allocation->width, allocation->height, w.SizeType());
}

gboolean CWindowEvents::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    CWindow& w = *Self(self);
    // Configure events also come with resizes, so WM_MOVE is sent only when the position really
    // changed.
    if (event->x != w.m_x || event->y != w.m_y) {
        w.m_x = event->x;
        w.m_y = event->y;
        w.WindowProc(WM_MOVE, 0, MakeLParam(w.m_x, w.m_y));
    }
    return FALSE;
}

gboolean CWindowEvents::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    CWindow& w = *Self(self);
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    const bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Only a change of the maximized or minimized state sends WM_SIZE, and it reports the size
    // last stored.
    if (maximized == w.m_maximized && minimized == w.m_minimized) return FALSE;
    w.m_maximized = maximized;
    w.m_minimized = minimized;
    w.WindowProc(WM_SIZE, w.SizeType(), MakeLParam(w.m_width, w.m_height));
    return FALSE;
}

gboolean CWindowEvents::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    Self(self)->WindowProc(WM_CLOSE, 0, 0);
    return TRUE; // the window decides in WM_CLOSE whether it goes away
}

void CWindowEvents::OnRealize(GtkWidget*, gpointer self) {
    CWindow& w = *Self(self);
    // A cursor set before realization found no GdkWindow to apply to, so it is applied now.
    w.ApplyCursor(w.m_cursor);
}

gboolean CWindowEvents::OnHoverTimeout(gpointer data) {
    // The data is a heap copy of the handle owned by the source, and the lookup finds nothing once
    // the window is destroyed.
    CWindow* w = CWindow::FromHandle(*static_cast<HWND*>(data));
    if (!w) return G_SOURCE_REMOVE;
    // The source goes away after G_SOURCE_REMOVE, so the id is cleared to keep DestroyHoverTimer
    // from removing it again.
    w->m_hoverSource = 0;
    if (w->m_trackFlags & TME_HOVER) {
        w->m_trackFlags &= ~TME_HOVER;
        w->WindowProc(WM_MOUSEHOVER, w->m_lastKeyFlags, MakeLParam(w->m_lastPoint.x, w->m_lastPoint.y));
    }
    return G_SOURCE_REMOVE;
}

LRESULT CWindowEvents::DefaultInput(CWindow& w, uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCLBUTTONDOWN: {
        // A drag starts only for a top-level whose saved press came from OnButton for this very
        // window.
        if (!w.m_gtkWindow || s_ncPress.hwnd != w.m_hwnd) return 0;
        const int hit = static_cast<int>(wParam);
        if (hit == HTCAPTION) {
            gtk_window_begin_move_drag(GTK_WINDOW(w.m_gtkWindow), s_ncPress.button, s_ncPress.xRoot, s_ncPress.yRoot,
                                       s_ncPress.time);
        } else if (FrameCursor(hit) != ECursor::kCount) {
            gtk_window_begin_resize_drag(GTK_WINDOW(w.m_gtkWindow), EdgeOf(hit), s_ncPress.button, s_ncPress.xRoot,
                                         s_ncPress.yRoot, s_ncPress.time);
        }
        return 0;
    }
    case WM_NCLBUTTONDBLCLK:
        // Only windows with a positive resize border toggle between maximized and restored on a
        // caption double click.
        if (wParam == HTCAPTION && w.m_resizeBorder > 0) {
            if (w.IsMaximized())
                w.Restore();
            else
                w.Maximize();
        }
        return 0;
    case WM_NCMOUSEMOVE: {
        const ECursor frame = FrameCursor(static_cast<int>(wParam));
        if (frame != ECursor::kCount) {
            w.ApplyCursor(frame);
            w.m_ncCursor = true;
        } else if (w.m_ncCursor) {
            w.SetCursor(w.m_cursor);
        }
        return 0;
    }
    default:
        (void)lParam;
        return 0;
    }
}

// CWindow's input operations.

void CWindow::ApplyCursor(ECursor cursor) {
    GdkWindow* window = m_canvas ? gtk_widget_get_window(m_canvas) : nullptr;
    if (window) gdk_window_set_cursor(window, CursorOf(cursor));
}

void CWindow::SetCursor(ECursor cursor) {
    m_cursor = cursor;
    // Cleared so that OnMotion stops resetting the cursor.
    m_ncCursor = false;
    ApplyCursor(cursor);
}

void CWindow::SetFocus() {
    if (m_canvas) gtk_widget_grab_focus(m_canvas);
}

bool CWindow::HasFocus() const {
    return m_canvas && gtk_widget_is_focus(m_canvas);
}

bool CWindow::HasCapture() const {
    // Handle 0 never counts as holding the capture.
    return m_hwnd != 0 && s_capture == m_hwnd;
}

HWND GetCapture() {
    return s_capture;
}

void CWindow::SetCapture() {
    if (!m_hwnd || s_capture == m_hwnd) return;
    // Releasing first means the previous holder gets WM_CAPTURECHANGED before the capture moves.
    if (s_capture) ReleaseCapture();
    s_capture = m_hwnd;
    // A pointer grab brings the events from outside the application to us; owner events keep
    // the application's own windows reporting as usual, and Resolve() sends everything here.
    GdkWindow* window = m_canvas ? gtk_widget_get_window(m_canvas) : nullptr;
    // The grab is tried only on a viewable window; otherwise the capture is recorded without a
    // grab and covers only events reaching the application's windows.
    if (window && gdk_window_is_viewable(window)) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        s_grabbed = gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_ALL_POINTING, TRUE, nullptr, nullptr, nullptr,
                                  nullptr) == GDK_GRAB_SUCCESS;
    }
}

void ReleaseCapture() {
    if (!s_capture) return;
    const HWND old = s_capture;
    // Cleared before WM_CAPTURECHANGED, so the handler sees GetCapture() return 0 and may take the
    // capture again.
    s_capture = 0;
    if (s_grabbed) {
        s_grabbed = false;
        if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
    }
    CWindow* w = CWindow::FromHandle(old);
    if (!w) return;
    w->WindowProc(WM_CAPTURECHANGED, 0, 0);
    // A leave that happened while the window held the capture is reported now.
    if (w->IsCreated() && w->IsTrackingLeave() && !w->m_pointerInside) {
        w->m_trackFlags = 0;
        w->DestroyHoverTimer();
        w->WindowProc(WM_MOUSELEAVE, 0, 0);
    }
}

bool CWindow::TrackMouseEvent(uint32_t flags, uint32_t hoverMs) {
    if (!m_hwnd) return false;
    const uint32_t kinds = flags & (TME_HOVER | TME_LEAVE);
    // Cancelling clears only the kinds named; for example, cancelling TME_LEAVE keeps a pending
    // hover.
    if (flags & TME_CANCEL) {
        m_trackFlags &= ~kinds;
        if (kinds & TME_HOVER) DestroyHoverTimer();
        return true;
    }
    m_trackFlags |= kinds;
    // During a capture the leave is not posted here but left for ReleaseCapture.
    if ((kinds & TME_LEAVE) && !m_pointerInside && !HasCapture()) {
        // Armed while the pointer is already elsewhere: the leave is due at once.
        m_trackFlags &= ~TME_LEAVE;
        // Posted rather than sent, so the message arrives after the caller returns.
        Post(WM_MOUSELEAVE);
    }
    if (kinds & TME_HOVER) {
        DestroyHoverTimer();
        // A hover time of 0 is raised to 1 ms.
        m_hoverMs = std::max<uint32_t>(hoverMs, 1);
        m_hoverAnchor = m_lastPoint;
        // The source carries a heap copy of the handle, freed by the destroy notify, so a timeout
        // after destruction finds no window.
        m_hoverSource = g_timeout_add_full(G_PRIORITY_DEFAULT, m_hoverMs, &CWindowEvents::OnHoverTimeout,
                                           new HWND(m_hwnd), [](gpointer p) { delete static_cast<HWND*>(p); });
    }
    return true;
}

void CWindow::DestroyHoverTimer() {
    // The id comes from g_timeout_add_full on the default context, which is where g_source_remove
    // looks it up.
    if (m_hoverSource) g_source_remove(m_hoverSource);
    m_hoverSource = 0;
}

} // namespace ld
