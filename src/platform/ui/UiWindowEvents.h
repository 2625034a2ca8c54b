#pragma once

// The GTK side of CWindow: signal handlers that turn GDK events into window messages, the mouse
// capture, mouse-leave and hover tracking, cursors and default input handling. UI thread only.

#include <gtk/gtk.h>

#include "platform/ui/UiTypes.h"

namespace ld {

class CWindow;

class CWindowEvents {
public:
    static void Connect(CWindow& window);
    static void Disconnect(CWindow& window);
    // DefWindowProc's share for input and frame messages; 0 for anything else.
    static LRESULT DefaultInput(CWindow& window, uint32_t message, WPARAM wParam, LPARAM lParam);
    // Fires WM_MOUSEHOVER for the window whose handle `data` points to.
    static gboolean OnHoverTimeout(gpointer data);

private:
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean OnCrossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnFocus(GtkWidget*, GdkEventFocus* event, gpointer self);
    static gboolean OnActivate(GtkWidget*, GdkEventFocus* event, gpointer self);
    static void OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
    static void OnRealize(GtkWidget*, gpointer self);
};

} // namespace ld
