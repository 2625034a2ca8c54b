/*
 * Implements the dialog run shared by the skinned windows and the painting and caption dragging of
 * CSkinWnd and CBaseForm. CSkinDialog creates its top-level window and runs OnInitDialog. DoModal
 * keeps the dialog on a process-wide modal stack while RunModal runs, which is how ActiveModal and
 * EndAllModal find it. EndDialog records its result before it leaves the loop, so DoModal returns
 * that result rather than the loop's own code. CSkinWnd paints the whole window in PaintFrame from
 * the shared images, and CBaseForm copies a bitmap that was scaled once to the form size.
 */
#include "ui/skin/SkinWnd.h"

#include <algorithm>

#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

// Read only by CentringArea, and only when the dialog's own parent has no shown top-level window;
// it starts null, so dialogs centre on the work area until a window is registered.
CWindow* g_dialogMainWindow = nullptr; // UI thread only

// The caption font of CSkinWnd: "宋体", 12 px, normal weight; made once.
const CFont& CaptionFont() {
    // A function-local static, built on the first caption draw and reused by every later one.
    static const CFont font("宋体", 12, 400);
    return font;
}

// Accepts null, and a window that exists but is hidden does not count, so CentringArea falls
// through to the next candidate.
bool IsShown(CWindow* window) {
    return window && window->IsCreated() && window->IsVisible();
}

} // namespace

void SetDialogMainWindow(CWindow* window) {
    g_dialogMainWindow = window;
}
CWindow* DialogMainWindow() {
    return g_dialogMainWindow;
}

// CSkinDialog

CSkinDialog::~CSkinDialog() {
    Destroy();
}

// A second call on an existing window returns true without running OnInitDialog again. Otherwise
// the ended flag and result are reset first, so a dialog object shown again after an earlier run
// starts unended with IDCANCEL. A failing OnInitDialog destroys the half-built window, so a later
// call starts over.
bool CSkinDialog::Create() {
    if (IsCreated()) return true;
    m_ended = false;
    m_result = IDCANCEL;
    if (!CreateTopLevel(Title(), InitialRect(), m_parentWindow)) return false;
    if (!OnInitDialog()) {
        Destroy();
        return false;
    }
    return true;
}

namespace {

// The dialogs running modally, innermost last (UI thread only).
std::vector<CSkinDialog*>& ModalStack() {
    // A function-local static, created on first use and kept until exit.
    static std::vector<CSkinDialog*> stack;
    return stack;
}

} // namespace

CSkinDialog* CSkinDialog::ActiveModal() {
    return ModalStack().empty() ? nullptr : ModalStack().back();
}

void CSkinDialog::EndAllModal(int result) {
    // Innermost first; each leaves the stack only when its own loop has returned.
    const std::vector<CSkinDialog*> open = ModalStack();
    // The loop walks a snapshot, so it stays valid even if ending a dialog changes the live stack.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        (*it)->EndDialog(result);
}

int CSkinDialog::DoModal() {
    // If creation fails, the result is IDCANCEL and no modal loop runs.
    if (!IsCreated() && !Create()) return IDCANCEL;
    // A dialog may end itself while it opens; it then never shows.
    if (!m_ended) {
        // The dialog is on the stack only while its own loop runs, so ActiveModal never reports a
        // dialog that has not yet shown or has already returned.
        ModalStack().push_back(this);
        const int code = RunModal();
        // std::erase removes this dialog wherever it sits, not only at the back, in case an inner
        // dialog is still listed after it.
        std::erase(ModalStack(), this);
        // When EndDialog ran during the loop, its result stands; the loop's return code is used
        // only when the loop ended some other way.
        if (!m_ended) {
            m_ended = true;
            m_result = code;
        }
    }
    // The window is destroyed after every call, even one that never showed; Result() still returns
    // the code afterwards.
    Destroy();
    return m_result;
}

// The flag and result are set before EndModal, so DoModal sees the dialog as ended and keeps this
// result. A modeless dialog is only hidden, not destroyed. Because Create resets the flag before
// OnInitDialog, an EndDialog call made inside OnInitDialog makes DoModal skip the loop entirely.
void CSkinDialog::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    if (IsModal())
        EndModal(result);
    else if (IsCreated())
        Hide();
}

CRect CSkinDialog::CentringArea() {
    // This uses the parent's top-level window, not the parent itself, so a dialog opened from a
    // child control centres over the whole frame.
    CWindow* over = m_parentWindow ? m_parentWindow->TopLevel() : nullptr;
    if (!IsShown(over)) over = IsShown(g_dialogMainWindow) ? g_dialogMainWindow->TopLevel() : nullptr;
    if (over) return over->GetWindowRect();
    return GetWorkArea(this);
}

// The window is centred by its client size. Example: over {100,100,900,700} with a 400x300 client
// gives x = 100 + (800 - 400) / 2 = 300 and y = 100 + (600 - 300) / 2 = 250.
void CSkinDialog::CenterWindow() {
    const CRect over = CentringArea();
    const CRect work = GetWorkArea(this);
    const int width = GetClientRect().Width();
    const int height = GetClientRect().Height();
    int x = over.left + (over.Width() - width) / 2;
    int y = over.top + (over.Height() - height) / 2;
    if (!work.IsEmpty()) {
        // The max keeps the upper clamp bound at or above the lower one, so a dialog wider or
        // taller than the work area is pinned to its left or top edge.
        x = std::clamp(x, work.left, std::max(work.left, work.right - width));
        y = std::clamp(y, work.top, std::max(work.top, work.bottom - height));
    }
    SetPosition(x, y);
}

// Only IDOK and IDCANCEL are handled. Any other id returns false, and WindowProc then passes the
// message on to DefWindowProc.
bool CSkinDialog::OnCommand(int id, int code) {
    (void)code;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

LRESULT CSkinDialog::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // The low word carries the control id and the high word the notification code.
        if (OnCommand(LoWord(wParam), HiWord(wParam))) return 0;
        break;
    case WM_KEYDOWN:
        // Enter and Escape go through OnCommand as clicks, so a subclass that overrides OnCommand
        // sees them like its buttons. The comma expression returns 0. Any other key falls through
        // to default handling.
        if (wParam == VK_RETURN) return OnCommand(IDOK, BN_CLICKED), 0;
        if (wParam == VK_ESCAPE) return OnCommand(IDCANCEL, BN_CLICKED), 0;
        break;
    case WM_CLOSE:
        // Closing routes through OnCancel, so an override of OnCancel also decides what the close
        // box does; the window is not destroyed here.
        OnCancel();
        return 0;
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

// CSkinWnd

CSkinWnd::CSkinWnd(std::string_view caption, int width, int height, CWindow* parent)
    : CSkinDialog(parent), m_initialWidth(width), m_initialHeight(height), m_caption(caption) {
    SetTitle(caption);
}

void CSkinWnd::SetCaption(std::string_view caption) {
    m_caption = caption;
    SetTitle(caption);
    Invalidate(false);
}

CRect CSkinWnd::CloseButtonRect(int clientWidth) {
    // Example: a client 400 wide gives right = 392 and the rect {378, 8, 392, 28}, which is 14x20,
    // the size of one frame of the close image.
    const int right = clientWidth - 8;
    return {right - 14, 8, right, 8 + 20};
}

int CSkinWnd::HitTestClient(CPoint client) {
    // The close button (rows 8 to 27) lies inside this band, which is why WindowProc checks the
    // button before a non-client press can start a drag.
    return client.y < kCaptionHeight ? HTCAPTION : HTCLIENT;
}

void CSkinWnd::SetCloseHovered(bool hovered) {
    // Returning early when the state is unchanged keeps repeated mouse moves from repainting; only
    // the button's rectangle is invalidated.
    if (m_closeHovered == hovered) return;
    m_closeHovered = hovered;
    const CRect rect = CloseButtonRect(GetClientRect().Width());
    InvalidateRect(&rect, false);
    // Leaving the window straight from the button must also clear the hover look.
    if (hovered) TrackMouseEvent(TME_LEAVE);
}

bool CSkinWnd::OnInitDialog() {
    // The window goes to the origin at its initial size and is not centred here. SetMinTrackSize
    // stops the user from shrinking it below that size.
    MoveWindow(MakeRect(0, 0, m_initialWidth, m_initialHeight));
    SetTitle(m_caption);
    SetMinTrackSize(m_initialWidth, m_initialHeight);
    // Decoded once for the process; painting only draws them.
    CSkinShared::Image(kBackgroundId);
    CSkinShared::Image(kLogoId);
    CSkinShared::Image(kCloseId);
    return true;
}

// Relies on m_paintWidth and m_paintHeight, which PaintFrame sets. Example with a 300-wide image:
// a 400x500 window draws image rows 0 to 159 across x 0 to 299 and fills x 300 to 399. Because 500
// > 320, rows 160 to 339 are filled and rows 340 to 499 come from the image's last 160 rows. A
// 400x250 window fills rows 160 to 249 instead, so the two image bands never overlap.
void CSkinWnd::DrawBackground(CDC& dc) {
    const int width = m_paintWidth;
    const int height = m_paintHeight;
    const CSkinImage* image = CSkinShared::Image(kBackgroundId);
    if (!image) {
        dc.FillRect({0, 0, width, height}, kFillColour);
        return;
    }
    // The image is drawn 1:1 from its left edge; a window wider than the image gets the fill beyond it.
    const int imageWidth = std::min(width, image->Width());
    const int top = std::min(height, kImageRows);
    image->DrawPart(dc.Cr(), {0, 0, imageWidth, top}, {0, 0, imageWidth, top});
    if (width > imageWidth) dc.FillRect({imageWidth, 0, width, top}, kFillColour);
    if (height <= kImageRows) return;
    if (height > 2 * kImageRows) {
        const int bottom = height - kImageRows;
        dc.FillRect({0, kImageRows, width, bottom}, kFillColour);
        image->DrawPart(dc.Cr(), {0, bottom, imageWidth, kImageRows},
                        {0, image->Height() - kImageRows, imageWidth, kImageRows});
        if (width > imageWidth) dc.FillRect({imageWidth, bottom, width, height}, kFillColour);
    } else {
        dc.FillRect({0, kImageRows, width, height}, kFillColour);
    }
}

void CSkinWnd::PaintFrame(CDC& dc, int width, int height) {
    // The size is stored before anything is drawn, so DrawBackground and subclasses reading
    // PaintWidth and PaintHeight see the size being painted now.
    m_paintWidth = width;
    m_paintHeight = height;
    const CSkinImage* background = CSkinShared::Image(kBackgroundId);
    const CSkinImage* logo = CSkinShared::Image(kLogoId);
    const CSkinImage* close = CSkinShared::Image(kCloseId);
    if (!background || !logo || !close) {
        // Without its images the window shows a plain fill rather than stale pixels.
        dc.FillRect({0, 0, width, height}, kFillColour);
        return;
    }
    DrawBackground(dc);
    logo->Draw(dc.Cr(), 5, 5);
    // An overriding DrawCaption replaces the text. In the default text box, the max keeps the
    // right edge at or after x 30 in windows narrower than 60.
    if (!DrawCaption(dc) && !m_caption.empty()) {
        dc.DrawText(m_caption, {30, 12, std::max(30, width - 30), 12 + 20}, CaptionFont(), kCaptionColour,
                    DT_LEFT | DT_SINGLELINE);
    }
    const CRect client{0, 0, width, height};
    dc.FrameRect(client, kOuterBorderColour);
    dc.FrameRect(client.Inflate(-1, -1), kInnerBorderColour);
    const CRect button = CloseButtonRect(width);
    // The close image holds two 14x20 frames side by side; a source x of 14 selects the hover
    // frame. It is drawn last, so it sits over the borders.
    close->DrawPart(dc.Cr(), {button.left, button.top, button.Width(), button.Height()},
                    {m_closeHovered ? 14 : 0, 0, 14, 20});
}

void CSkinWnd::OnNcMouseMove(CPoint screen) {
    // Non-client messages carry screen coordinates, so the point is converted before it is tested
    // against the client-relative button rect.
    SetCloseHovered(CloseButtonRect(GetClientRect().Width()).Contains(ScreenToClient(screen)));
}

LRESULT CSkinWnd::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        // Only a nonzero new width invalidates, without erasing. The message is consumed either
        // way and does not reach the base handler.
        if (GetXLParam(lParam) != 0) Invalidate(false);
        return 0;
    case WM_PAINT: {
        CPaintDC dc(*this);
        // The full client size is painted whatever the update region is.
        if (dc.IsValid()) PaintFrame(dc.Dc(), GetClientRect().Width(), GetClientRect().Height());
        return 0;
    }
    case WM_NCHITTEST:
        // Only HTCAPTION or HTCLIENT is ever returned, so the system sees no border, size or close
        // regions on this window.
        return HitTestClient(ScreenToClient({GetXLParam(lParam), GetYLParam(lParam)}));
    case WM_NCMOUSEMOVE:
        OnNcMouseMove({GetXLParam(lParam), GetYLParam(lParam)});
        return DefWindowProc(message, wParam, lParam);
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
        const CPoint client = ScreenToClient({GetXLParam(lParam), GetYLParam(lParam)});
        // A press or double-click on the drawn close button cancels the dialog instead of starting
        // a caption drag or the caption's double-click action.
        if (CloseButtonRect(GetClientRect().Width()).Contains(client)) {
            OnCancel();
            return 0;
        }
        return DefWindowProc(message, wParam, lParam);
    }
    case WM_MOUSEMOVE:
        // A client-area move means the pointer is below the caption band, so the close button can
        // no longer be hovered.
        SetCursor(ECursor::kArrow);
        SetCloseHovered(false);
        return 0;
    case WM_MOUSELEAVE:
        SetCloseHovered(false);
        return 0;
    // The click is swallowed, so CSkinDialog and the default procedure never see it.
    case WM_LBUTTONDOWN:
        return 0;
    default:
        return CSkinDialog::WindowProc(message, wParam, lParam);
    }
}

bool CSkinWnd::EraseBackground(CDC& dc) {
    // The frame paint covers the whole window, so erasing first would only cost time.
    (void)dc;
    return true;
}

void CSkinWnd::PaintBackgroundFor(CDC& dc, const CRect& screenRect) {
    PaintBackgroundFromBuffer(dc, screenRect);
}

// CBaseForm

CBaseForm::CBaseForm(int left, int top, int right, int bottom, CWindow* parent)
    : CSkinDialog(parent), m_formRect{left, top, right, bottom} {
    // The bitmap is made only here, at the form's size. If it is null, painting falls back to the
    // fill colour.
    m_background = LoadSkinBitmap(kBackgroundId, m_formRect.Width(), m_formRect.Height());
}

bool CBaseForm::OnInitDialog() {
    // The label starts empty, with white left-aligned text, at kCaptionRect {12,7,100,27}.
    m_caption.Create(this, kCaptionRect, "", CLabelControl::kAlignLeft, RGB(255, 255, 255));
    const CRect over = CentringArea();
    const int width = m_formRect.Width();
    const int height = m_formRect.Height();
    // Unlike CenterWindow, this is not clamped to the work area. Example: over {0,0,1024,768} and
    // a 400x300 form at the origin gives an offset of (312, 234).
    MoveWindow(m_formRect.Offset(over.left + (over.Width() - width) / 2, over.top + (over.Height() - height) / 2));
    // The button's command id is IDCANCEL, so its click reaches OnCommand and from there OnCancel.
    m_closeButton.CreateImageButton(kCloseId, *this, width - 22, 8, 2, IDCANCEL, 1);
    return true;
}

void CBaseForm::PaintForm(CDC& dc, const CRect& paintRect) {
    if (m_background) {
        // Source and destination use the same coordinates, so client pixel (x, y) comes from
        // bitmap pixel (x, y), and only the update rectangle is copied.
        SkinBlit(dc.Cr(), paintRect.left, paintRect.top, paintRect.Width(), paintRect.Height(), *m_background,
                 paintRect.left, paintRect.top, paintRect.Width(), paintRect.Height());
    } else {
        dc.FillRect(paintRect, CSkinWnd::kFillColour);
    }
    PaintOverlay(dc);
}

void CBaseForm::PaintOverlay(CDC& dc) {
    if (m_caption.IsVisible()) m_caption.Paint(dc);
}

LRESULT CBaseForm::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(*this);
        if (dc.IsValid()) PaintForm(dc.Dc(), dc.PaintRect());
        return 0;
    }
    case WM_NCHITTEST: {
        const CPoint client = ScreenToClient({GetXLParam(lParam), GetYLParam(lParam)});
        // There is no close-button test here: the close control is a real button and takes its own
        // clicks.
        return client.y < kCaptionHeight ? HTCAPTION : HTCLIENT;
    }
    default:
        return CSkinDialog::WindowProc(message, wParam, lParam);
    }
}

bool CBaseForm::EraseBackground(CDC& dc) {
    // The form paint covers the whole window, so erasing first would only cost time.
    (void)dc;
    return true;
}

void CBaseForm::PaintBackgroundFor(CDC& dc, const CRect& screenRect) {
    // The requester's screen rect is mapped into form coordinates and copied to the origin of
    // `dc`. Example: a button at form (50,40) sized 80x24 receives bitmap pixels (50,40) to
    // (129,63) at its (0,0).
    const CPoint origin = ScreenToClient({screenRect.left, screenRect.top});
    const int width = screenRect.Width();
    const int height = screenRect.Height();
    if (m_background) {
        SkinBlit(dc.Cr(), 0, 0, width, height, *m_background, origin.x, origin.y, width, height);
    } else {
        dc.FillRect({0, 0, width, height}, CSkinWnd::kFillColour);
    }
}

} // namespace ld
