/*
 * Runs a tree of windowless widgets inside one window. Each widget owns its children and paints
 * them in insertion order, each one translated and clipped to its own rectangle. Messages enter at
 * the root from CZWidgetWindow::WindowProc, and RouteToChildren passes them down, making the point
 * relative to each child. A capture widget, stored on the root, takes every mouse message while it
 * is set. HostOrigin adds up the rectangles below the root, and both invalidation and capture
 * routing use it to reach host coordinates.
 */
#include "ui/skin/ZWidget.h"

#include <algorithm>

namespace ld {

void CWindowWidgetHost::SetHostCapture(bool capture) {
    if (capture) {
        m_window.SetCapture();
    } else if (m_window.HasCapture()) {
        // The capture is released only when this window holds it, so a release here never takes
        // the capture away from another window.
        ReleaseCapture();
    }
}

zWidget::~zWidget() {
    // The children go first, while their parent is still whole; a child that held the capture
    // must not leave a dangling pointer in the root.
    if (zWidget* root = Root(); root != this) {
        for (zWidget* w = root->m_capture; w; w = w->m_parent) {
            if (w == this) {
                root->m_capture = nullptr;
                break;
            }
        }
    }
    // Clearing the vector destroys each child. Each child's destructor still reaches the root
    // through this widget.
    m_children.clear();
}

void zWidget::MoveTo(int x, int y) {
    m_rect = MakeRect(x, y, m_rect.Width(), m_rect.Height());
    OnLayout();
}

void zWidget::Paint(CDC& dc) {
    PaintChildren(dc);
}

void zWidget::PaintChildren(CDC& dc) {
    for (const auto& child : m_children) {
        if (!child->m_visible) continue;
        // Save and Restore around each child keep one child's translation and clip from carrying
        // over to its siblings. A hidden child is skipped together with all of its descendants.
        dc.Save();
        dc.Translate(child->m_rect.left, child->m_rect.top);
        dc.IntersectClip({0, 0, child->m_rect.Width(), child->m_rect.Height()});
        child->Paint(dc);
        dc.Restore();
    }
}

void zWidget::OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    RouteToChildren(message, wParam, lParam);
}

void zWidget::RouteToChildren(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN) {
        // A key goes only to the last child, and only when that child is visible; earlier children
        // never get keys.
        if (!m_children.empty() && m_children.back()->m_visible && m_children.back()->m_parent == this) {
            m_children.back()->OnMessage(WM_KEYDOWN, wParam, lParam);
        }
        return;
    }
    if (message == WM_MOUSELEAVE) {
        // Every child gets the leave, visible or not.
        for (const auto& child : m_children)
            child->OnMessage(WM_MOUSELEAVE, 0, 0);
        return;
    }
    if (!IsWidgetMouseMessage(message)) return;

    const bool wheel = message == WM_MOUSEWHEEL;
    zWidget* capture = CaptureWidget();
    // When this widget holds the capture itself, it routes to its children as usual.
    if (capture && capture != this) {
        // The captured widget gets the point in its own coordinates, wherever it sits in the tree.
        if (wheel) {
            capture->OnMessage(message, wParam, lParam);
        } else {
            const CPoint here = HostOrigin(), there = capture->HostOrigin();
            // With this widget's origin at (10, 20), the captured widget's origin at (30, 50) and
            // a point of (15, 35), the captured widget gets (−5, 5).
            const int x = GetXLParam(lParam) + here.x - there.x, y = GetYLParam(lParam) + here.y - there.y;
            capture->OnMessage(message, wParam, MakeLParam(x, y));
        }
        return;
    }

    CPoint point{GetXLParam(lParam), GetYLParam(lParam)};
    if (wheel) {
        // The wheel carries a screen point down the tree; each level finds it in its own terms.
        if (!m_host) return;
        const CPoint client = m_host->HostScreenToClient(point), origin = HostOrigin();
        point = {client.x - origin.x, client.y - origin.y};
    }
    // A child's handler may add or remove children; walk a stable copy of the list.
    const size_t count = m_children.size();
    // count limits the walk to the children present on entry, and the size check ends it if a
    // handler shrank the list.
    for (size_t i = 0; i < count && i < m_children.size(); ++i) {
        zWidget* child = m_children[i].get();
        if (!child->m_visible) continue;
        // The loop does not stop at the first hit, so every visible child that holds the point
        // gets the message.
        if (child->m_rect.Contains(point)) {
            const LPARAM relative =
                wheel ? lParam : MakeLParam(point.x - child->m_rect.left, point.y - child->m_rect.top);
            child->OnMessage(message, wParam, relative);
        } else if (message == WM_MOUSEMOVE) {
            // Each move outside a child sends it another leave, so a child can receive many leaves
            // in a row.
            child->OnMessage(WM_MOUSELEAVE, 0, 0);
        }
    }
}

zWidget* zWidget::AddChild(std::unique_ptr<zWidget> child) {
    if (!child) return nullptr;
    child->m_parent = this;
    // The host is handed down to the whole subtree of the new child.
    child->SetHostWindow(m_host);
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

std::unique_ptr<zWidget> zWidget::DetachChild(zWidget* child) {
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
    if (it == m_children.end()) return nullptr;
    zWidget* root = Root();
    // The capture is cleared when the child or any widget below it holds it, so the root never
    // points into a detached subtree.
    for (zWidget* w = root->m_capture; w; w = w->m_parent) {
        if (w == child) {
            root->m_capture = nullptr;
            break;
        }
    }
    std::unique_ptr<zWidget> out = std::move(*it);
    m_children.erase(it);
    out->m_parent = nullptr;
    return out;
}

zWidget* zWidget::Root() {
    zWidget* w = this;
    while (w->m_parent)
        w = w->m_parent;
    return w;
}

void zWidget::SetHostWindow(IWidgetHost* host) {
    m_host = host;
    for (const auto& child : m_children)
        child->SetHostWindow(host);
}

void zWidget::SetVisible(bool visible) {
    if (visible == m_visible) return;
    m_visible = visible;
    InvalidateHost();
}

CPoint zWidget::HostOrigin() const {
    // The root's rectangle is the host's client area itself, so only the widgets below it count.
    CPoint origin;
    // A child at (10, 20) inside a parent at (5, 5) under the root lies at (15, 25).
    for (const zWidget* w = this; w && w->m_parent; w = w->m_parent) {
        origin.x += w->m_rect.left;
        origin.y += w->m_rect.top;
    }
    return origin;
}

void zWidget::Invalidate(const CRect& rectInParent) {
    if (!m_host) return;
    // The rectangle is given in the parent's coordinates, so the parent's origin is added; a root
    // uses (0, 0).
    const CPoint origin = m_parent ? m_parent->HostOrigin() : CPoint{};
    const CRect rect = rectInParent.Offset(origin.x, origin.y);
    m_host->InvalidateHostRect(&rect);
}

void zWidget::InvalidateHost() {
    if (m_host) m_host->InvalidateHostRect(nullptr);
}

void zWidget::SetCaptureWidget(zWidget* widget) {
    Root()->m_capture = widget;
}

zWidget* zWidget::CaptureWidget() {
    return Root()->m_capture;
}

CZWidgetWindow::CZWidgetWindow() : m_host(*this) {}

CZWidgetWindow::~CZWidgetWindow() {
    // The window is destroyed while the root still exists, and the tree goes after it.
    Destroy();
    m_root.reset();
}

zWidget* CZWidgetWindow::SetRoot(std::unique_ptr<zWidget> root) {
    // Assigning the new root destroys the old one, and a null root leaves the window without a
    // tree.
    m_root = std::move(root);
    if (!m_root) return nullptr;
    m_root->SetHostWindow(&m_host);
    m_root->SetRect(GetClientRect());
    m_root->OnLayout();
    Invalidate(false);
    return m_root.get();
}

LRESULT CZWidgetWindow::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        CPaintDC dc(*this);
        if (!dc.IsValid()) return 0;
        // Only the area being painted is filled, and the root then paints over it.
        dc->FillRect(dc.PaintRect(), m_fill);
        if (m_root && m_root->IsVisible()) m_root->Paint(dc.Dc());
        return 0;
    }
    if (message == WM_SIZE) {
        if (m_root) {
            m_root->SetRect(GetClientRect());
            m_root->OnLayout();
        }
        // WM_SIZE also goes on to the default handling after the root has been laid out.
        return DefWindowProc(message, wParam, lParam);
    }
    // Leave tracking is armed on the first move, so that the tree later gets WM_MOUSELEAVE.
    if (message == WM_MOUSEMOVE && !IsTrackingLeave()) TrackMouseEvent(TME_LEAVE);
    if ((IsWidgetMouseMessage(message) || message == WM_MOUSELEAVE || message == WM_KEYDOWN) && m_root) {
        m_root->OnMessage(message, wParam, lParam);
        // The focus is taken after the press has been routed, so the later WM_KEYDOWN messages
        // reach this window and its tree.
        if (message == WM_LBUTTONDOWN) SetFocus();
        return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

} // namespace ld
