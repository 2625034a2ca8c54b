/*
 * Implements a container window that hosts windowless CGraphicControl children and owns them. Each
 * mouse message first updates which child is hovered. A press is then bound to the child under the
 * pointer, or to the container's own handlers, with mouse capture until every button is released
 * or the capture is lost. Painting draws the background and borders, then each visible child
 * clipped to its rectangle in list order. OnSize records the client size that InnerRect and
 * DrawBackground read, and invalidates the border strips on a resize.
 */
#include "ui/skin/WinControl.h"

#include <algorithm>
#include <utility>

#include "ui/skin/GraphicControl.h"

namespace ld {

namespace {

// Double-clicks count as presses too; middle-button presses are not listed, so they never take the
// capture.
bool IsPressMessage(uint32_t message) {
    return message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN ||
           message == WM_RBUTTONDBLCLK;
}

bool IsReleaseMessage(uint32_t message) {
    return message == WM_LBUTTONUP || message == WM_RBUTTONUP;
}

} // namespace

// The sort and unique steps drop repeated pointers, so a child added twice is deleted once.
// ForgetContainer runs before each delete so the dying child does not call back into this
// half-destroyed container.
CWinControl::~CWinControl() {
    // Children unregister themselves from their destructor; hand them the list first so they
    // find nothing to take out of it.
    std::vector<CGraphicControl*> children = std::move(m_children);
    // A moved-from vector is valid but not guaranteed empty; the clear makes it so before any
    // child's destructor can look at it.
    m_children.clear();
    m_hoveredChild = nullptr;
    m_pressedChild = nullptr;
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    for (CGraphicControl* child : children) {
        child->ForgetContainer();
        delete child;
    }
    Destroy();
}

bool CWinControl::Create(CWindow& parent, const CRect& rect, std::string_view caption, bool visible, int id) {
    if (!CreateChild(parent, rect, visible)) return false;
    m_id = id;
    SetTitle(caption);
    // Creating a child window sends no WM_SIZE; the first size is given here so that subclasses
    // lay themselves out from it.
    OnSize(SIZE_RESTORED, std::max(rect.Width(), 0), std::max(rect.Height(), 0));
    return true;
}

void CWinControl::SetBorder(COLORREF colour) {
    // The width is always 1; calling this again only changes the colour.
    m_outerWidth = 1;
    m_outerColour = colour;
    Invalidate();
}

void CWinControl::SetInnerBorder() {
    m_innerWidth = 1;
    m_innerColour = kInnerBorderColour;
    Invalidate();
}

void CWinControl::SetBackground(COLORREF colour) {
    m_hasBrush = true;
    m_brushColour = colour;
    Invalidate();
}

int CWinControl::AddChild(CGraphicControl* control) {
    // No duplicate check is made. The returned index is the position at the time of adding and
    // shifts when earlier children are removed.
    m_children.push_back(control);
    return static_cast<int>(m_children.size()) - 1;
}

// Removes every copy of the pointer but neither deletes it nor calls ForgetContainer; RemoveChild
// and a child's own teardown do that part.
void CWinControl::DetachChild(CGraphicControl* control) {
    m_children.erase(std::remove(m_children.begin(), m_children.end(), control), m_children.end());
    if (m_hoveredChild == control) m_hoveredChild = nullptr;
    if (m_pressedChild == control) {
        // The press stays in force, so the release that ends it clicks nothing.
        m_pressedChild = nullptr;
        // kLost matches neither kChild nor kContainer in RouteMouse, so buttons pressed during a
        // lost press go nowhere. The next release with no other button held still resets it to
        // kNone.
        m_press = EPress::kLost;
    }
}

void CWinControl::RemoveChild(CGraphicControl* control) {
    // A null pointer or one this container does not hold is ignored, so it is never deleted.
    if (!control || std::find(m_children.begin(), m_children.end(), control) == m_children.end()) return;
    DetachChild(control);
    control->ForgetContainer();
    delete control;
    Invalidate();
}

CGraphicControl* CWinControl::ChildFromPoint(int x, int y) const {
    // The walk runs from the last child added, which is also painted last, so the topmost visible
    // child wins where children overlap.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if ((*it)->IsVisible() && (*it)->Rect().Contains(x, y)) return *it;
    }
    return nullptr;
}

CRect CWinControl::InnerRect() const {
    // Example: a 100x40 client with both borders gives e = 2 and the rect {2,2,98,38}; with no
    // borders it is the whole client.
    const int e = m_outerWidth + m_innerWidth;
    return CRect{0, 0, m_clientWidth, m_clientHeight}.Inflate(-e, -e);
}

// Covers the strip from one border width inside the smaller size out to the new edge, in each
// direction whose size changed. Example: width 100 to 120 with a border of 2 gives the strip from
// x 98 to 120 at full height, where the old right border was drawn. A zero border returns an empty
// rect.
CRect CWinControl::ResizeInvalidRect(int oldWidth, int oldHeight, int newWidth, int newHeight, int borderWidth) {
    if (borderWidth <= 0) return {};
    CRect area;
    if (oldWidth != newWidth) area = area.Union({std::min(oldWidth, newWidth) - borderWidth, 0, newWidth, newHeight});
    if (oldHeight != newHeight) {
        area = area.Union({0, std::min(oldHeight, newHeight) - borderWidth, newWidth, newHeight});
    }
    return area.Intersect({0, 0, newWidth, newHeight});
}

// Input.

LRESULT CWinControl::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Every mouse-move and button message goes through RouteMouse, and none of them reaches the
    // switch below.
    if (message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) return RouteMouse(message, wParam, lParam);
    switch (message) {
    case WM_MOUSELEAVE: {
        // The hovered child is cleared before it is told. Resetting m_tracking lets the next move
        // re-arm leave tracking and raise the enter event again.
        CGraphicControl* hovered = std::exchange(m_hoveredChild, nullptr);
        if (hovered) hovered->OnMessage(WM_MOUSELEAVE, wParam, lParam);
        m_tracking = false;
        OnMouseLeave(static_cast<uint32_t>(wParam), GetXLParam(lParam), GetYLParam(lParam));
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Losing the capture drops the press without a release, so the pressed child never
        // receives an up message.
        m_press = EPress::kNone;
        m_pressedChild = nullptr;
        return DefWindowProc(message, wParam, lParam);
    case WM_SIZE:
        OnSize(static_cast<int>(wParam), GetXLParam(lParam), GetYLParam(lParam));
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_COMMAND:
        // Buttons on nested containers notify the dialog that owns them.
        if (Parent()) return SendMessage(Parent()->Handle(), message, wParam, lParam);
        return 0;
    default:
        return DefWindowProc(message, wParam, lParam);
    }
}

LRESULT CWinControl::RouteMouse(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Hover is updated on every mouse message, even during a press, so the hovered child can
    // differ from the pressed one.
    UpdateHover(wParam, lParam);
    const auto keys = static_cast<uint32_t>(wParam);
    if (message == WM_MOUSEMOVE) {
        // A move is never delivered to a child or the container's handlers; it only updates hover
        // and, once per stay, arms the leave event and raises enter.
        if (!m_tracking) {
            m_tracking = true;
            TrackMouseEvent(TME_LEAVE);
            OnMouseEnter(keys, GetXLParam(lParam), GetYLParam(lParam));
        }
        return 0;
    }
    // A press in progress keeps its target; otherwise the control under the pointer gets it.
    EPress target = m_press;
    CGraphicControl* child = m_pressedChild;
    // With no press in force, a release goes to whatever is under the pointer without starting a
    // press; EndPressIfReleased then does nothing, because m_press is still kNone.
    if (target == EPress::kNone) {
        child = m_hoveredChild;
        target = child ? EPress::kChild : EPress::kContainer;
        if (IsPressMessage(message)) BeginPress(child);
    }
    // The press ends after the release was delivered: giving up the capture may report a leave,
    // which must not reach the controls before the release does.
    LRESULT result = 0;
    if (target == EPress::kChild) {
        child->OnMessage(message, wParam, lParam);
    } else if (target == EPress::kContainer && !DispatchOwnButton(message, wParam, lParam)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    EndPressIfReleased(message, wParam);
    return result;
}

void CWinControl::UpdateHover(WPARAM wParam, LPARAM lParam) {
    CGraphicControl* under = ChildFromPoint(GetXLParam(lParam), GetYLParam(lParam));
    if (under == m_hoveredChild) return;
    CGraphicControl* old = std::exchange(m_hoveredChild, under);
    if (old) old->OnMessage(WM_MOUSELEAVE, wParam, lParam);
    // The old child's sink may have removed the new one from the list meanwhile.
    if (under && m_hoveredChild == under) under->OnMessage(WM_MOUSEHOVER, wParam, lParam);
}

void CWinControl::BeginPress(CGraphicControl* target) {
    m_press = target ? EPress::kChild : EPress::kContainer;
    m_pressedChild = target;
    SetCapture();
}

void CWinControl::EndPressIfReleased(uint32_t message, WPARAM wParam) {
    if (m_press == EPress::kNone || !IsReleaseMessage(message)) return;
    // Example: with the left button held, a right press and release leaves MK_LBUTTON set, so
    // capture and target last until the left button comes up.
    if ((wParam & (MK_LBUTTON | MK_RBUTTON)) != 0) return; // another button is still held
    m_press = EPress::kNone;
    m_pressedChild = nullptr;
    // The capture is released only if this window still holds it.
    if (HasCapture()) ReleaseCapture();
}

bool CWinControl::DispatchOwnButton(uint32_t message, WPARAM wParam, LPARAM lParam) {
    const auto keys = static_cast<uint32_t>(wParam);
    const int x = GetXLParam(lParam);
    const int y = GetYLParam(lParam);
    switch (message) {
    case WM_LBUTTONDOWN:
        OnLButtonDown(keys, x, y);
        return true;
    case WM_LBUTTONUP:
        OnLButtonUp(keys, x, y);
        return true;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(keys, x, y);
        return true;
    case WM_RBUTTONDOWN:
        OnRButtonDown(keys, x, y);
        return true;
    case WM_RBUTTONUP:
        OnRButtonUp(keys, x, y);
        return true;
    case WM_RBUTTONDBLCLK:
        OnRButtonDblClk(keys, x, y);
        return true;
    default:
        return false; // middle buttons get the default handling
    }
}

void CWinControl::OnMouseEnter(uint32_t keys, int x, int y) {
    RaiseMouseEnter(keys, x, y);
}
void CWinControl::OnMouseLeave(uint32_t keys, int x, int y) {
    RaiseMouseLeave(keys, x, y);
}
void CWinControl::OnLButtonDown(uint32_t keys, int x, int y) {
    RaiseLButtonDown(keys, x, y);
}

void CWinControl::OnLButtonUp(uint32_t keys, int x, int y) {
    // A click is raised only when the release lands inside the borders. A press dragged outside
    // still raises the up event but no click.
    const bool inside = InnerRect().Contains(x, y);
    RaiseLButtonUp(keys, x, y);
    if (inside) OnClicked();
}

void CWinControl::OnLButtonDblClk(uint32_t, int, int) {
    RaiseDblClick();
}
void CWinControl::OnRButtonDown(uint32_t keys, int x, int y) {
    RaiseRButtonDown(keys, x, y);
}
void CWinControl::OnRButtonUp(uint32_t keys, int x, int y) {
    RaiseRButtonUp(keys, x, y);
}
void CWinControl::OnRButtonDblClk(uint32_t keys, int x, int y) {
    RaiseRButtonDblClk(keys, x, y);
}
void CWinControl::OnMouseWheel(uint32_t keys, int x, int y) {
    RaiseMouseWheel(keys, x, y);
}
void CWinControl::OnClicked() {
    RaiseClick();
}

// Size.

void CWinControl::OnSize(int type, int cx, int cy) {
    // OnResize runs before the new size is stored, because it compares the old client size with
    // the new one.
    OnResize(type, cx, cy);
    m_clientWidth = cx;
    m_clientHeight = cy;
    m_sized = true;
}

void CWinControl::OnResize(int type, int cx, int cy) {
    // A minimized window or the very first size invalidates nothing.
    if (type == SIZE_MINIMIZED || !m_sized) return;
    const CRect strips = ResizeInvalidRect(m_clientWidth, m_clientHeight, cx, cy, m_outerWidth + m_innerWidth);
    if (!strips.IsEmpty()) InvalidateRect(&strips, false);
}

const CFont* CWinControl::GetFont() {
    // Fonts come from the parent window; a container with no parent has none.
    CWindow* parent = Parent();
    return parent ? parent->GetFont() : nullptr;
}

// Painting.

bool CWinControl::EraseBackground(CDC& dc) {
    // A container paints its own background in PaintTo, so the erase only tells the sink. The
    // event's two parameters are 0: no sink reads them.
    (void)dc;
    RaiseEraseBackground(0, 0);
    return true;
}

void CWinControl::OnPaint() {
    CPaintDC paint(*this);
    if (paint.IsValid()) PaintTo(paint.Dc());
}

void CWinControl::PaintTo(CDC& dc) {
    DrawBackground(dc);
    PaintChildren(dc);
}

void CWinControl::DrawBackground(CDC& dc) {
    // A sink that returns true from RaiseDrawBackground replaces all the drawing below.
    if (RaiseDrawBackground(dc)) return;
    const CRect client{0, 0, m_clientWidth, m_clientHeight};
    if (m_outerWidth == 0 && m_innerWidth == 0 && !m_hasBrush) {
        // With both border widths 0 the inner rect equals the whole client, so this fills
        // everything with the default colour.
        dc.FillRect(InnerRect(), kDcBrushColour);
        return;
    }
    dc.FillRect(client, m_hasBrush ? m_brushColour : kDcBrushColour);
    if (m_outerWidth > 0) dc.FrameRect(client, m_outerColour, m_outerWidth);
    // The inner border sits just inside the outer one, so together they need m_outerWidth +
    // m_innerWidth pixels, the inset InnerRect uses.
    const CRect inner = client.Inflate(-m_outerWidth, -m_outerWidth);
    if (m_innerWidth > 0) dc.FrameRect(inner, m_innerColour, m_innerWidth);
}

void CWinControl::PaintChildren(CDC& dc) {
    // Children are drawn in list order, so later ones are drawn over earlier ones. Save and
    // Restore keep each child's clip from narrowing the next one's.
    for (CGraphicControl* child : m_children) {
        if (!child->IsVisible()) continue;
        dc.Save();
        dc.IntersectClip(child->Rect());
        child->Paint(dc);
        dc.Restore();
    }
}

} // namespace ld
