// The z-widgets: a tree of windowless widgets that live inside one host window. Every widget has
// a rectangle relative to its parent (the root's is the host's client area), paints itself in
// its own coordinates through a DC that the tree has translated and clipped for it, and gets the
// host's mouse messages routed down the tree with the point made relative to it.
//
// The host window is reached through IWidgetHost, so the tree's logic runs without a display in
// tests; CWindowWidgetHost adapts any CWindow, and CZWidgetWindow is a ready host window that
// owns a root widget.
//
// Thread: the UI thread only, like the host window.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Surface.h"
#include "platform/ui/UiMessages.h"
#include "platform/ui/UiTypes.h"
#include "platform/ui/Window.h"

namespace ld {

// What a widget tree needs from the window it lives in.
class IWidgetHost {
public:
    virtual ~IWidgetHost() = default;
    // Marks a rectangle of the client area (null: all of it) for repainting, without erasing.
    virtual void InvalidateHostRect(const CRect* rect) = 0;
    // Makes the host window hold or release the mouse capture.
    virtual void SetHostCapture(bool capture) = 0;
    virtual CPoint HostScreenToClient(CPoint screen) const = 0;
    virtual void SetHostCursor(ECursor cursor) = 0;
};

// The usual host: a real window.
class CWindowWidgetHost : public IWidgetHost {
public:
    explicit CWindowWidgetHost(CWindow& window) : m_window(window) {}
    void InvalidateHostRect(const CRect* rect) override { m_window.InvalidateRect(rect, false); }
    void SetHostCapture(bool capture) override;
    CPoint HostScreenToClient(CPoint screen) const override { return m_window.ScreenToClient(screen); }
    void SetHostCursor(ECursor cursor) override { m_window.SetCursor(cursor); }

private:
    CWindow& m_window;
};

class zWidget {
public:
    zWidget() = default;
    // Destroys the children.
    virtual ~zWidget();
    zWidget(const zWidget&) = delete;
    zWidget& operator=(const zWidget&) = delete;

    // Moves the widget inside its parent, keeping its size, then lays it out again.
    virtual void MoveTo(int x, int y);
    // Paints the widget into `dc`, whose origin is the widget's top-left corner and whose clip is
    // the widget's area. The default paints the visible children.
    virtual void Paint(CDC& dc);
    // A message from the host: mouse messages carry the point relative to this widget (except
    // WM_MOUSEWHEEL, whose point stays in screen coordinates as the host got it). The default
    // routes to the children.
    virtual void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
    virtual void OnLayout() {}

    // Appends `child` (owned from now on), gives it this widget's host and makes this its parent.
    zWidget* AddChild(std::unique_ptr<zWidget> child);
    template <typename T> T* Add(std::unique_ptr<T> child) { return static_cast<T*>(AddChild(std::move(child))); }
    // Takes a child out of the tree and hands it back to the caller; null when it is not a child.
    std::unique_ptr<zWidget> DetachChild(zWidget* child);
    const std::vector<std::unique_ptr<zWidget>>& Children() const { return m_children; }
    zWidget* Parent() const { return m_parent; }
    zWidget* Root();

    // The host of this widget and, recursively, of every descendant.
    void SetHostWindow(IWidgetHost* host);
    IWidgetHost* HostWindow() const { return m_host; }

    // When the value changes, stores it and repaints the whole host window.
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    bool IsHovered() const { return m_hovered; }

    // The rectangle relative to the parent. SetRect does not lay out; MoveTo does.
    const CRect& Rect() const { return m_rect; }
    void SetRect(const CRect& rect) { m_rect = rect; }
    int Width() const { return m_rect.Width(); }
    int Height() const { return m_rect.Height(); }
    uint32_t Id() const { return m_id; }
    void SetId(uint32_t id) { m_id = id; }

    // Repaints a rectangle given in the parent's coordinates (offset by every ancestor's origin).
    void Invalidate(const CRect& rectInParent);
    // Repaints the widget's own area.
    void Invalidate() { Invalidate(m_rect); }
    // Repaints the whole host window.
    void InvalidateHost();

    // Where this widget's top-left corner lies in the host's client area.
    CPoint HostOrigin() const;
    // The capture widget of the tree (kept by the root): while set, every mouse message of the
    // tree goes to it.
    void SetCaptureWidget(zWidget* widget);
    zWidget* CaptureWidget();

protected:
    // The default routing, for subclasses that handle some messages and route the rest.
    void RouteToChildren(uint32_t message, WPARAM wParam, LPARAM lParam);
    void PaintChildren(CDC& dc);

    CRect m_rect;
    IWidgetHost* m_host = nullptr;
    bool m_visible = true;
    bool m_hovered = false;
    uint32_t m_id = 0;

private:
    std::vector<std::unique_ptr<zWidget>> m_children;
    zWidget* m_parent = nullptr;
    zWidget* m_capture = nullptr; // root only
};

// True for the messages the tree routes by their point.
constexpr bool IsWidgetMouseMessage(uint32_t message) {
    return message >= WM_MOUSEMOVE && message <= WM_MOUSELAST;
}

// A window that hosts a widget tree: the root fills its client area and is laid out on resize,
// gets every mouse message and WM_KEYDOWN (the window arms the leave tracking itself, so the tree
// also sees WM_MOUSELEAVE when the pointer goes), and paints the window.
class CZWidgetWindow : public CWindow {
public:
    CZWidgetWindow();
    ~CZWidgetWindow() override;

    // Replaces the root (owned); it gets this window as host and is sized to the client area.
    zWidget* SetRoot(std::unique_ptr<zWidget> root);
    zWidget* Root() const { return m_root.get(); }
    IWidgetHost& Host() { return m_host; }
    // The colour behind the root (the root paints over it).
    void SetFillColour(COLORREF colour) { m_fill = colour; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    CWindowWidgetHost m_host;
    std::unique_ptr<zWidget> m_root;
    COLORREF m_fill = RGB(0, 0, 0);
};

} // namespace ld
