#include "ui/games/GameTile.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "account/UserRequests.h"
#include "platform/ui/MessageQueue.h"
#include "ui/skin/SkinMenu.h"

namespace ld {

namespace {

constexpr COLORREF kTileBackground = RGB(21, 28, 35);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr int kButtonTop = 24;
// A press on the picture becomes a drag once the pointer is this far away on either axis.
constexpr int kDragThreshold = 10;

enum EButton { kGuide = 0, kTools = 1, kOperations = 2, kShare = 3 };

struct SButtonSpec {
    const char* label;
    int x;
    uint32_t mask;
};
constexpr std::array<SButtonSpec, 4> kButtons{{
    {"攻略", 26, kEventClick | kEventMouseEnter},
    {"工具", 71, kEventMouseEnter},
    {"操作", 116, kEventMouseEnter},
    {"分享", 161, kEventClick | kEventMouseEnter},
}};

// Where the pointer is on the screen, or false when it cannot be told.
bool PointerOnScreen(CPoint* point) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    gdk_device_get_position(pointer, nullptr, &point->x, &point->y);
    return true;
}

} // namespace

// The picture following the pointer during a drag, in a small top-level window of its own so
// that it can leave the tile and the grid. It shows a copy of the picture taken at the start.
class CTileDragImage : public CWindow {
public:
    CTileDragImage() = default;
    ~CTileDragImage() override {
        Destroy();
        if (m_snapshot) cairo_surface_destroy(m_snapshot);
    }
    CTileDragImage(const CTileDragImage&) = delete;
    CTileDragImage& operator=(const CTileDragImage&) = delete;

    // `hotSpot` is the point of the picture that stays under the pointer.
    bool Start(CGameImg& picture, CPoint hotSpot, CPoint screen) {
        m_hotSpot = hotSpot;
        m_snapshot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight);
        {
            CDC dc;
            dc.Attach(cairo_create(m_snapshot), true);
            dc.Translate(-picture.Rect().left, -picture.Rect().top);
            picture.Paint(dc);
        }
        if (!CreateTopLevel("", Place(screen))) return false;
        Show();
        return true;
    }
    void MoveTo(CPoint screen) { MoveWindow(Place(screen)); }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_PAINT) return CWindow::WindowProc(message, wParam, lParam);
        CPaintDC dc(*this);
        if (dc.IsValid()) dc->CopySurface(m_snapshot, 0, 0, kPictureWidth, kPictureHeight, 0, 0);
        return 0;
    }

private:
    CRect Place(CPoint screen) const {
        return MakeRect(screen.x - m_hotSpot.x, screen.y - m_hotSpot.y, kPictureWidth, kPictureHeight);
    }

    cairo_surface_t* m_snapshot = nullptr;
    CPoint m_hotSpot;
};

// CGameInfo

CGameInfo::CGameInfo(ITileHost& host, IGamesCore& core, STileWindowOps ops)
    : m_host(host), m_core(core), m_ops(std::move(ops)) {}

CGameInfo::~CGameInfo() {
    // A reinstallation the tile started ends with it; the core does not wait for the installer.
    if (m_reinstalling) m_core.CancelReinstall(m_gid);
    m_dragImage.reset();
    m_menu.reset();
    m_closedMenus.clear();
    if (m_dragging) m_host.SetDraggedTile(nullptr);
    Destroy();
}

CWindow* CGameInfo::DragImage() const {
    return m_dragImage.get();
}

const CFont* CGameInfo::GetFont() {
    return &TileFont();
}

bool CGameInfo::Create(CWindow& parent, const CRect& rect, uint32_t gid, const std::string& name,
                       const std::string& picturePath) {
    m_gid = gid;
    m_name = name;
    if (!CWinControl::Create(parent, MakeRect(rect.left, rect.top, kTileWidth, kTileHeight), name, true)) return false;
    for (size_t i = 0; i < kButtons.size(); ++i) {
        auto* button = new CGameInfoBtn;
        button->Create(this, kButtons[i].x, kButtonTop, kButtons[i].label);
        button->SetEventSink(this);
        button->SetEventMask(kButtons[i].mask);
        if (i == kGuide) button->SetHoverCursor(ECursor::kHand);
        button->Hide();
        m_buttons[i] = button;
    }
    m_picture = new CGameImg;
    m_picture->Create(this, 26, 44);
    m_picture->SetEventSink(this);
    m_picture->SetEventMask(kEventClick | kEventDblClick | kEventRButtonUp);
    m_picture->SetPicture(picturePath);
    m_progress = new CDownProgress;
    m_progress->Create(this, CRect{20, 182, 225, 210});
    m_progress->Hide();
    return true;
}

void CGameInfo::SetPicture(const std::string& path) {
    if (m_picture) m_picture->SetPicture(path);
}

void CGameInfo::DrawBackground(CDC& dc) {
    dc.FillRect(GetClientRect(), kTileBackground);
    if (m_pointerOver || m_contextOpen) {
        if (const CSkinDib* light = TileSkin(kSkinTileHighlight)) SkinBlit(dc.Cr(), 0, 0, *light);
    }
    if (!m_name.empty()) {
        dc.DrawText(m_name, CRect{26, 184, 202, 200}, TileFont(), kWhite,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

void CGameInfo::OnMouseEnter(uint32_t keys, int x, int y) {
    CWinControl::OnMouseEnter(keys, x, y);
    m_pointerOver = true;
    for (int i = 0; i < 4; ++i) {
        if (i == kOperations || m_gid < kFirstUserGid) m_buttons[i]->Show();
    }
    // The pointer may have come in straight onto a button that was hidden a moment ago: hit-test
    // again now that it shows, or its drop-down would wait for the next move.
    CWinControl::WindowProc(WM_MOUSEMOVE, keys, MakeLParam(x, y));
    Invalidate();
}

void CGameInfo::OnMouseLeave(uint32_t keys, int x, int y) {
    CWinControl::OnMouseLeave(keys, x, y);
    m_pointerOver = false;
    // The context menu's own window takes the pointer; the tile stays lit until the menu closes.
    if (m_contextOpen) return;
    HideButtons();
    CloseMenu();
    Invalidate();
}

void CGameInfo::HideButtons() {
    for (CGameInfoBtn* button : m_buttons) {
        if (button) button->Hide();
    }
}

void CGameInfo::CloseMenu() {
    if (!m_menu) return;
    if (m_menu->Button()) m_menu->Button()->SetHighlighted(false);
    if (m_menuDepth > 0) {
        // One of the drop-down's controls is still inside its click handler.
        for (CGraphicControl* item : m_menu->Items())
            item->Hide();
        if (m_menu->ScrollUp()) m_menu->ScrollUp()->Hide();
        if (m_menu->ScrollDown()) m_menu->ScrollDown()->Hide();
        if (m_menu->Background()) m_menu->Background()->Hide();
        m_closedMenus.push_back(std::move(m_menu));
    } else {
        m_menu.reset();
    }
}

void CGameInfo::OnButtonEnter(CGameInfoBtn* button) {
    if (m_menu && m_menu->Button() == button) return;
    CloseMenu();
    if (button == m_buttons[kTools]) {
        button->SetHighlighted(true);
        m_menu = std::make_unique<CGameMenu>(*this, button, true);
        for (const STileEntry& entry : ToolsEntries(m_core, m_gid))
            m_menu->AddEntry(entry.id, entry.text);
        m_menu->Show(kToolsMenuX);
    } else if (button == m_buttons[kOperations]) {
        button->SetHighlighted(true);
        m_menu = std::make_unique<CGameMenu>(*this, button, false);
        for (const STileEntry& entry : OperationsEntries(m_core, m_gid))
            m_menu->AddEntry(entry.id, entry.text);
        m_menu->Show(kOperationsMenuX);
    }
}

void CGameInfo::RunMenuCommand(int id) {
    ++m_menuDepth;
    switch (RunDropCommand(m_core, m_ops, m_gid, id)) {
    case ETileFollowUp::kReinstall:
        Reinstall();
        break;
    case ETileFollowUp::kDelete:
        Post(kTileDeleteMessage);
        break;
    case ETileFollowUp::kShare:
        StartShare();
        break;
    case ETileFollowUp::kNone:
        break;
    }
    --m_menuDepth;
}

void CGameInfo::OnMouseEnter(CControlEvent* control, uint32_t keys, int x, int y) {
    (void)keys, (void)x, (void)y;
    for (CGameInfoBtn* button : m_buttons) {
        if (control == button) OnButtonEnter(button);
    }
}

void CGameInfo::OnClick(CControlEvent* control) {
    if (control == m_picture) return;
    CloseMenu();
    if (control == m_buttons[kGuide]) {
        m_core.ShellOpen(GameSearchUrl(m_core, m_gid));
    } else if (control == m_buttons[kShare]) {
        StartShare();
    }
}

void CGameInfo::OnDblClick(CControlEvent* control) {
    if (control == m_picture) m_core.RunGame(m_gid);
}

void CGameInfo::OnRButtonUp(CControlEvent* control, uint32_t keys, int x, int y) {
    (void)keys;
    if (control == m_picture) ShowContextMenu(x, y);
}

void CGameInfo::ShowContextMenu(int x, int y) {
    CloseMenu();
    const CPoint screen = ClientToScreen({x, y});
    CSkinMenu menu;
    menu.Create();
    for (const STileEntry& entry : ContextEntries(m_core, m_gid))
        menu.AppendMenu(MF_OWNERDRAW, static_cast<uint32_t>(entry.id), entry.text);
    m_contextOpen = true;
    BringToTop();
    const auto id = static_cast<int>(menu.TrackPopupMenu(TPM_RETURNCMD, screen.x, screen.y, this));
    m_contextOpen = false;
    CPoint pointer;
    if (!PointerOnScreen(&pointer) || !GetWindowRect().Contains(pointer)) {
        m_pointerOver = false;
        HideButtons();
        CloseMenu();
    }
    Invalidate();
    switch (RunContextCommand(m_core, m_ops, m_gid, id)) {
    case ETileFollowUp::kShare:
        StartShare();
        break;
    case ETileFollowUp::kDelete:
        Post(kTileDeleteMessage);
        break;
    case ETileFollowUp::kReinstall:
    case ETileFollowUp::kNone:
        break;
    }
}

// What the core posts for this tile goes to its window's queue: it is handled on the UI loop,
// and dropped once the tile's window is gone.
CReplyPoster CGameInfo::PostToWindow() {
    return [hwnd = Handle()](CAppMessage message) { CWindowMessageTarget(hwnd).Post(std::move(message)); };
}

void CGameInfo::StartShare() {
    m_core.CheckSignIn(PostToWindow());
}

void CGameInfo::Reinstall() {
    CloseMenu();
    if (m_reinstalling) return;
    if (!m_core.StartReinstall(m_gid, PostToWindow())) return;
    m_reinstalling = true;
    // The bar starts where the last reinstallation left it.
    m_progress->Show();
}

LRESULT CGameInfo::OnAppMessage(const CAppMessage& message) {
    CUserReply reply;
    if (message.message == kUserRequestMessage && CUserReply::FromMessage(message, &reply)) {
        HandleShareReply(m_core, m_ops, m_gid, reply);
        return 1;
    }
    return CWinControl::OnAppMessage(message);
}

bool CGameInfo::FilterDrag(uint32_t message, WPARAM wParam, LPARAM lParam) {
    const int x = GetXLParam(lParam);
    const int y = GetYLParam(lParam);
    switch (message) {
    case WM_LBUTTONDOWN:
        if (m_picture && m_picture->IsVisible() && m_picture->Rect().Contains(x, y)) {
            m_pressArmed = true;
            m_pressPoint = {x, y};
        }
        return false;
    case WM_MOUSEMOVE:
        if (!m_pressArmed || (wParam & MK_LBUTTON) == 0) return false;
        if (!m_dragging &&
            (std::abs(x - m_pressPoint.x) > kDragThreshold || std::abs(y - m_pressPoint.y) > kDragThreshold)) {
            m_dragging = true;
            m_dragImage = std::make_unique<CTileDragImage>();
            const CRect& picture = m_picture->Rect();
            const CPoint hotSpot{m_pressPoint.x - picture.left, m_pressPoint.y - picture.top};
            if (!m_dragImage->Start(*m_picture, hotSpot, ClientToScreen({x, y}))) m_dragImage.reset();
            m_host.SetDraggedTile(this);
        }
        if (m_dragging) {
            const CPoint screen = ClientToScreen({x, y});
            if (m_dragImage) m_dragImage->MoveTo(screen);
            m_host.OnDragItem(screen.x, screen.y);
        }
        return false;
    case WM_LBUTTONUP:
        m_pressArmed = false;
        if (m_dragging) {
            m_dragging = false;
            m_dragImage.reset();
            // The release ends the drag, not a click on the picture.
            if (HasCapture()) ReleaseCapture();
            m_host.EndDrag();
            return true;
        }
        return false;
    default:
        return false;
    }
}

LRESULT CGameInfo::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kMsgReinstallProgress:
        if (!m_reinstalling) return 0;
        m_progress->SetPercentage(static_cast<int>(lParam));
        m_progress->Invalidate();
        Invalidate();
        return 0;
    case kMsgReinstallFailed:
        // A failed reinstallation ends like a finished one, without the box: the tile would
        // otherwise show its bar and refuse every later reinstallation for good.
        m_reinstalling = false;
        m_progress->Hide();
        return 0;
    case kMsgReinstallDone:
        m_reinstalling = false;
        m_progress->Hide();
        if (m_ops.notifyDone) m_ops.notifyDone("重新安装完成");
        return 0;
    case kTileDeleteMessage:
        // The grid may destroy this tile: nothing of it is touched afterwards.
        m_host.DeleteGame(m_gid);
        return 0;
    case WM_MOUSEWHEEL:
        return Parent() ? SendMessage(Parent()->Handle(), message, wParam, lParam) : 0;
    default:
        break;
    }
    if (FilterDrag(message, wParam, lParam)) return 0;
    const LRESULT result = CWinControl::WindowProc(message, wParam, lParam);
    if (m_menuDepth == 0) m_closedMenus.clear();
    return result;
}

} // namespace ld
