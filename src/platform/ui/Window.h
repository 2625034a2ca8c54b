#pragma once

// Windows on GTK3 (X11). A CWindow is either a top-level window (an undecorated GtkWindow that
// draws its own frame and does its own hit testing) or a child window (a widget with its own
// GdkWindow placed in its parent's client area). Each has a handle in the message registry, a
// virtual WindowProc that subclasses override (calling DefWindowProc for what they leave alone),
// a persistent back buffer it paints into, and mouse and keyboard input translated into the
// classic messages with client coordinates and key flags.
//
// Threads: every operation of this file runs on the UI thread (the thread that called UiInit).
// Other threads talk to windows only by handle, through PostMessage/SendMessage.
//
// Painting: InvalidateRect marks an area; when GTK draws it the window receives WM_PAINT, whose
// handler opens a CPaintDC (BeginPaint), paints into the back buffer and closes it (EndPaint),
// which copies the painted area to the screen in one operation. BeginPaint calls EraseBackground
// with the back buffer's DC when the invalidation asked for erasing. A child that looks
// transparent asks its parent for the background under it (RequestParentBackground), which the
// parent paints in PaintBackgroundFor. These are typed calls, not messages: they are
// synchronous on the UI thread and carry a DC and a rectangle that only live during the call.
//
// Input: WM_MOUSEMOVE, WM_[LRM]BUTTON{DOWN,UP,DBLCLK} (wParam MK_*, lParam client point),
// WM_MOUSEWHEEL (wParam MakeWParam(MK_*, delta), lParam screen point, sent to the window under
// the pointer), WM_MOUSELEAVE/WM_MOUSEHOVER after TrackMouseEvent, WM_KEYDOWN/WM_KEYUP with VK_*
// codes and WM_CHAR with code points to the focused window. While a window holds the capture,
// every mouse message goes to it, also from outside it and outside the application. A disabled
// window (or one inside a disabled window) gets no input. Top-level windows first ask
// WM_NCHITTEST (lParam screen point); HTCAPTION and the border codes start a move or resize
// drag in DefWindowProc(WM_NCLBUTTONDOWN).

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/MessageQueue.h"
#include "platform/ui/Surface.h"
#include "platform/ui/UiMessages.h"
#include "platform/ui/UiTypes.h"

namespace ld {

enum class ECursor { kArrow, kHand, kIBeam, kWait, kMove, kSizeWE, kSizeNS, kSizeNWSE, kSizeNESW, kCount };

// Initialises GTK and attaches the message queue to the default main context, making the calling
// thread the UI thread. False when there is no display. Safe to call more than once.
bool UiInit();
// The work area of the monitor that holds `window` (or of the primary monitor), in screen pixels.
CRect GetWorkArea(const class CWindow* window = nullptr);
// The window that holds the mouse capture, or 0.
HWND GetCapture();
void ReleaseCapture();

class CWindow : public IMessageReceiver {
public:
    CWindow() = default;
    // Destroys the window if the owner has not; WM_DESTROY then reaches only this base class,
    // so subclasses that handle it call Destroy() in their own destructor.
    ~CWindow() override;
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // A top-level window at `screenRect`, hidden until Show. With an owner it stays above the
    // owner and RunModal disables the owner.
    bool CreateTopLevel(std::string_view title, const CRect& screenRect, CWindow* owner = nullptr);
    // A child window at `rect` in the parent's client coordinates.
    bool CreateChild(CWindow& parent, const CRect& rect, bool visible = true);
    // Sends WM_DESTROY, destroys the child windows, kills the timers and frees the handle.
    void Destroy();

    HWND Handle() const { return m_hwnd; }
    bool IsCreated() const { return m_hwnd != 0; }
    bool IsTopLevel() const { return m_gtkWindow != nullptr; }
    CWindow* Parent() const { return m_parent; }
    CWindow* Owner() const { return m_owner; }
    CWindow* TopLevel();
    // The live window of a handle (UI thread), or null.
    static CWindow* FromHandle(HWND hwnd);

    // Message handling. WindowProc gets every message; DefWindowProc does the default.
    virtual LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(uint32_t message, WPARAM wParam, LPARAM lParam);
    // Posted messages arrive here first; the default hands them to WindowProc. Override to read
    // the text of a CAppMessage.
    virtual LRESULT OnAppMessage(const CAppMessage& message);
    LRESULT ReceiveMessage(const CAppMessage& message) override { return OnAppMessage(message); }
    LRESULT Send(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0) { return WindowProc(message, wParam, lParam); }
    bool Post(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return PostMessage(m_hwnd, message, wParam, lParam);
    }

    // Geometry. MoveWindow takes screen coordinates for top-levels, parent client coordinates for
    // children; it sends WM_MOVE and WM_SIZE when they change.
    void MoveWindow(const CRect& rect);
    void SetPosition(int x, int y);
    void SetSize(int width, int height);
    CRect GetClientRect() const { return {0, 0, m_width, m_height}; }
    // The window's rectangle in screen coordinates.
    CRect GetWindowRect() const;
    // The rectangle in the parent's client coordinates (screen for top-levels).
    CRect GetPlacement() const { return MakeRect(m_x, m_y, m_width, m_height); }
    CPoint ClientToScreen(CPoint p) const;
    CPoint ScreenToClient(CPoint p) const;

    // Visibility, state and order.
    void Show(bool show = true);
    void Hide() { Show(false); }
    bool IsVisible() const { return m_visible; }
    void Enable(bool enable);
    bool IsEnabled() const { return m_enabled; }
    // Enabled here and in every ancestor, so the window may take input.
    bool IsInputEnabled() const;
    void BringToTop();
    void SendToBack();

    // Top-level only.
    void SetTitle(std::string_view title);
    const std::string& Title() const { return m_title; }
    void SetIcon(cairo_surface_t* image);
    void SetTopmost(bool topmost);
    void Minimize();
    void Maximize();
    void Restore();
    bool IsMaximized() const { return m_maximized; }
    bool IsMinimized() const { return m_minimized; }
    void SetMinTrackSize(int width, int height);
    // Pixels along the edges where DefWindowProc(WM_NCHITTEST) reports the resize codes, and
    // rows at the top it reports as HTCAPTION. Both 0 by default.
    void SetResizeBorder(int pixels) { m_resizeBorder = pixels; }
    void SetCaptionHeight(int pixels) { m_captionHeight = pixels; }

    // Painting.
    // Marks this child as one whose paint covers every pixel of its rectangle and never reads the
    // parent's background (it does not use RequestParentBackground): the parent then neither
    // paints nor presents the part of a paint that a visible such child covers. A browser under
    // its sheet under the page control under the main window was otherwise painted four times.
    void SetCoversParent(bool covers) { m_coversParent = covers; }
    void InvalidateRect(const CRect* rect = nullptr, bool erase = true);
    void Invalidate(bool erase = true) { InvalidateRect(nullptr, erase); }
    // Paints the invalid area now instead of on the next frame.
    void UpdateWindow();
    // Only inside WM_PAINT: the back buffer's DC clipped to the area to paint; null otherwise.
    CDC* BeginPaint(CRect* paintRect = nullptr);
    void EndPaint();
    CBackBuffer& BackBuffer() { return m_backBuffer; }
    // A colour the default EraseBackground fills the client area with; none by default.
    void SetBackgroundColour(COLORREF colour);
    // Has the parent paint its background under this window into `dc` at (0,0), through the
    // parent's PaintBackgroundFor. False for a window without a parent.
    bool RequestParentBackground(CDC& dc);
    // For PaintBackgroundFor overrides: copies the part of the back buffer under `screenRect`
    // into `dc` at (0,0).
    void PaintBackgroundFromBuffer(CDC& dc, const CRect& screenRect) const;
    // Erases the background into `dc` (the back buffer, clipped to the area to paint) before a
    // paint that asked for erasing. True when erased. The default fills the client area with
    // the background colour when one is set, and leaves the buffer as it is otherwise.
    virtual bool EraseBackground(CDC& dc);
    // Paints this window's background under `screenRect` (a child's rectangle in screen
    // coordinates) into `dc` at (0,0). The default copies the back buffer, or fills with the
    // background colour while there is no buffer yet.
    virtual void PaintBackgroundFor(CDC& dc, const CRect& screenRect);
    // The font the child controls of this window draw their text with; null means the default
    // UI font.
    virtual const CFont* GetFont();

    // Input.
    void SetCapture();
    bool HasCapture() const;
    // Arms WM_MOUSELEAVE (TME_LEAVE) and/or WM_MOUSEHOVER (TME_HOVER, after `hoverMs` of rest);
    // each fires once and must be armed again. TME_CANCEL disarms.
    bool TrackMouseEvent(uint32_t flags, uint32_t hoverMs = 400);
    bool IsTrackingLeave() const { return (m_trackFlags & TME_LEAVE) != 0; }
    // The cursor shown over this window's client area.
    void SetCursor(ECursor cursor);
    ECursor Cursor() const { return m_cursor; }
    void SetFocus();
    bool HasFocus() const;

    // Modal loop: shows the window, disables its owner and runs a nested main loop until
    // EndModal; returns EndModal's code (IDCANCEL when the window was closed or destroyed).
    int RunModal();
    void EndModal(int code);
    bool IsModal() const { return m_modalLoop != nullptr; }

    // The widget of the client area (for embedding other GTK widgets, e.g. a web view).
    GtkWidget* Widget() const { return m_canvas; }

private:
    friend class CWindowEvents;
    friend void ReleaseCapture();

    bool CreateCanvas();
    void ApplyCursor(ECursor cursor);
    void SetClientSize(int width, int height, int sizeType);
    int SizeType() const;
    void OnDraw(cairo_t* cr);
    // What is left of `area` (client coordinates) once the visible children that cover their
    // parent are taken out, for the caller to destroy; null when they cover all of it.
    cairo_region_t* UncoveredRegion(const CRect& area) const;
    int DefaultHitTest(CPoint screen) const;
    void DestroyHoverTimer();

    HWND m_hwnd = 0;
    GtkWidget* m_gtkWindow = nullptr; // top-level only
    GtkWidget* m_canvas = nullptr;    // client area; children are placed in it
    CWindow* m_parent = nullptr;
    CWindow* m_owner = nullptr;
    std::vector<CWindow*> m_children;
    std::string m_title;

    int m_x = 0; // screen (top-level) or parent client (child) position
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_visible = false;
    bool m_enabled = true;
    bool m_maximized = false;
    bool m_minimized = false;
    CRect m_restoreRect; // the rectangle before an emulated maximise
    int m_resizeBorder = 0;
    int m_captionHeight = 0;

    CBackBuffer m_backBuffer;
    cairo_t* m_screenCr = nullptr; // set while GTK draws the window
    CRect m_paintRect;
    cairo_region_t* m_paintRegion = nullptr; // set while painting a rest of several rectangles
    bool m_painting = false;
    bool m_erasePending = true;
    bool m_hasBackground = false;
    COLORREF m_background = 0;
    bool m_coversParent = false;

    ECursor m_cursor = ECursor::kArrow;
    bool m_ncCursor = false; // a frame cursor is shown instead of m_cursor
    bool m_pointerInside = false;
    uint32_t m_trackFlags = 0;
    guint m_hoverSource = 0;
    uint32_t m_hoverMs = 400;
    CPoint m_hoverAnchor;
    CPoint m_lastPoint;
    uint32_t m_lastKeyFlags = 0;

    GMainLoop* m_modalLoop = nullptr;
    int m_modalResult = 0;
};

// Opens painting in a WM_PAINT handler and presents the frame when it goes out of scope.
class CPaintDC {
public:
    explicit CPaintDC(CWindow& window) : m_window(window), m_dc(window.BeginPaint(&m_rect)) {}
    ~CPaintDC() {
        if (m_dc) m_window.EndPaint();
    }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    bool IsValid() const { return m_dc != nullptr; }
    CDC& Dc() { return *m_dc; }
    CDC* operator->() { return m_dc; }
    const CRect& PaintRect() const { return m_rect; }

private:
    CWindow& m_window;
    CRect m_rect;
    CDC* m_dc;
};

} // namespace ld
