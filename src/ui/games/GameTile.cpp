#include "ui/games/GameTile.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "account/UserRequests.h"
#include "platform/FileUtil.h"
#include "ui/skin/SkinMenu.h"
#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

constexpr COLORREF kTileBackground = RGB(21, 28, 35);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr int kButtonWidth = 40;
constexpr int kButtonHeight = 16;
constexpr int kButtonTop = 24;
constexpr int kPictureWidth = 176;
constexpr int kPictureHeight = 131;
constexpr int kIconSize = 48;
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

constexpr int kFirstSkin = kSkinTileHighlight;
constexpr int kSkinCount = kSkinIconBackdrop - kSkinTileHighlight + 1;

// The shared tile images (UI thread only, like the tiles).
std::array<std::unique_ptr<CSkinDib>, kSkinCount>& SharedSkins() {
    static std::array<std::unique_ptr<CSkinDib>, kSkinCount> skins;
    return skins;
}

bool EndsWithExe(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".exe";
}

// A 48×48 picture for a program: Windows programs carry no icon we can show directly, so the
// desktop's icon for executables stands for them.
std::unique_ptr<CSkinImage> ProgramIcon() {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return nullptr;
    for (const char* name : {"application-x-executable", "application-x-ms-dos-executable", "system-run"}) {
        GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(theme, name, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
        if (!pixbuf) continue;
        std::unique_ptr<CSkinImage> image = CSkinImage::FromPixbuf(pixbuf);
        g_object_unref(pixbuf);
        if (image) return image;
    }
    return nullptr;
}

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

const CSkinDib* TileSkin(int id) {
    if (id < kFirstSkin || id >= kFirstSkin + kSkinCount) return nullptr;
    std::unique_ptr<CSkinDib>& slot = SharedSkins()[id - kFirstSkin];
    if (!slot) slot = LoadSkinDib(id, true);
    return slot.get();
}

// CGameInfoBtn

bool CGameInfoBtn::Create(CWindow* parent, int x, int y, const std::string& label) {
    m_label = label;
    return CGraphicControl::Create(parent, MakeRect(x, y, kButtonWidth, kButtonHeight));
}

void CGameInfoBtn::SetHighlighted(bool on) {
    if (m_highlighted == on) return;
    m_highlighted = on;
    Invalidate();
}

void CGameInfoBtn::Paint(CDC& dc) {
    const CRect& r = Rect();
    const bool lit = m_highlighted || IsHovered();
    if (const CSkinDib* face = TileSkin(kSkinTileButton)) {
        SkinBlit(dc.Cr(), r.left, r.top, kButtonWidth, kButtonHeight, *face, lit ? kButtonWidth : 0, 0, kButtonWidth,
                 kButtonHeight);
    }
    // One character at a time at fixed places, so both halves sit evenly on the face whatever
    // the font's own spacing.
    const CFont& font = CGameInfo::TileFont();
    const COLORREF colour = lit ? kBlack : kWhite;
    std::vector<std::string> characters;
    for (size_t i = 0; i < m_label.size();) {
        size_t length = 1;
        while (i + length < m_label.size() && (static_cast<unsigned char>(m_label[i + length]) & 0xC0) == 0x80)
            ++length;
        characters.push_back(m_label.substr(i, length));
        i += length;
    }
    for (size_t i = 0; i < characters.size(); ++i) {
        const int x = i + 1 == characters.size() && i > 0 ? r.left + 23 : r.left + 6 + static_cast<int>(i) * 12;
        dc.DrawText(characters[i], {x, r.top, x + 16, r.bottom}, font, colour, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
}

// CGameImg

bool CGameImg::Create(CWindow* parent, int x, int y) {
    return CGraphicControl::Create(parent, MakeRect(x, y, kPictureWidth, kPictureHeight));
}

void CGameImg::SetPicture(const std::string& path) {
    m_image.reset();
    m_icon.reset();
    m_program = false;
    if (!path.empty() && FileExists(path)) {
        if (EndsWithExe(path)) {
            m_program = true;
            m_icon = ProgramIcon();
        } else {
            m_image = CSkinImage::LoadFile(path);
        }
    }
    Invalidate();
}

void CGameImg::Paint(CDC& dc) {
    const CRect& r = Rect();
    if (m_image) {
        const int w = std::min(kPictureWidth, m_image->Width() - 2);
        const int h = std::min(kPictureHeight, m_image->Height() - 2);
        if (w > 0 && h > 0) dc.CopySurface(m_image->Surface(), 2, 2, w, h, r.left, r.top);
    } else if (m_program) {
        if (const CSkinDib* backdrop = TileSkin(kSkinIconBackdrop)) {
            SkinBlit(dc.Cr(), r.left, r.top, kPictureWidth, kPictureHeight, *backdrop, 0, 0, kPictureWidth,
                     kPictureHeight);
        }
        if (m_icon) m_icon->DrawStretched(dc.Cr(), {r.left + 64, r.top + 41, kIconSize, kIconSize});
    } else if (const CSkinDib* fallback = TileSkin(kSkinDefaultPicture)) {
        SkinBlit(dc.Cr(), r.left, r.top, kPictureWidth, kPictureHeight, *fallback, 2, 2, kPictureWidth, kPictureHeight);
    }
    if (const CSkinDib* frame = TileSkin(kSkinPictureFrame)) SkinBlit(dc.Cr(), r.left, r.top, *frame);
}

// CGameInfo

CGameInfo::CGameInfo(ITileHost& host, CTileServices services) : m_host(host), m_services(std::move(services)) {}

CGameInfo::~CGameInfo() {
    // The installer reports to this object; it is stopped and joined before the tile goes.
    m_installer.reset();
    m_menu.reset();
    m_closedMenus.clear();
    if (m_dragging) m_host.SetDraggedTile(nullptr);
    Destroy();
}

void CGameInfo::LoadSharedResources() {
    for (int i = 0; i < kSkinCount; ++i)
        SharedSkins()[i] = LoadSkinDib(kFirstSkin + i, true);
}

void CGameInfo::ReleaseSharedResources() {
    for (auto& skin : SharedSkins())
        skin.reset();
}

const CFont& CGameInfo::TileFont() {
    static const CFont font("宋体", 12);
    return font;
}

const CFont* CGameInfo::GetFont() {
    return &TileFont();
}

bool CGameInfo::Create(CWindow& parent, const CRect& rect, uint32_t gid, const std::string& name,
                       const std::string& picturePath) {
    m_gid = gid;
    m_name = name;
    if (!CWinControl::Create(parent, MakeRect(rect.left, rect.top, kTileWidth, kTileHeight), name, true)) return false;
    m_postTarget = Handle();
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
        for (const STileEntry& entry : ToolsEntries(m_services, m_gid))
            m_menu->AddEntry(entry.id, entry.text);
        m_menu->Show(kToolsMenuX);
    } else if (button == m_buttons[kOperations]) {
        button->SetHighlighted(true);
        m_menu = std::make_unique<CGameMenu>(*this, button, false);
        for (const STileEntry& entry : OperationsEntries(m_services, m_gid))
            m_menu->AddEntry(entry.id, entry.text);
        m_menu->Show(kOperationsMenuX);
    }
}

void CGameInfo::RunMenuCommand(int id) {
    ++m_menuDepth;
    switch (RunDropCommand(m_services, m_gid, id)) {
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
        const std::string url = GameSearchUrl(m_services, m_gid);
        if (m_services.shellOpen) m_services.shellOpen(url);
    } else if (control == m_buttons[kShare]) {
        StartShare();
    }
}

void CGameInfo::OnDblClick(CControlEvent* control) {
    if (control == m_picture && m_services.runGame) m_services.runGame(m_gid);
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
    for (const STileEntry& entry : ContextEntries(m_services, m_gid))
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
    switch (RunContextCommand(m_services, m_gid, id)) {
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

void CGameInfo::StartShare() {
    if (m_services.checkAuth) m_services.checkAuth(Handle());
}

void CGameInfo::Reinstall() {
    CloseMenu();
    if (m_reinstalling || !m_services.startReinstall) return;
    const STileGame game = m_services.getGame ? m_services.getGame(m_gid) : STileGame{};
    // The previous installer has reported its completion; releasing it frees it.
    m_installer.reset();
    m_reinstalling = true;
    m_installer = m_services.startReinstall(m_gid, game.setupath, *this);
    if (!m_installer) {
        m_reinstalling = false;
        return;
    }
    m_progress->Show();
}

void CGameInfo::OnInstallProgress(uint64_t total, uint64_t done) {
    const int percent = total == 0 ? 0 : static_cast<int>(done * 100 / total);
    if (m_lastPercent.exchange(percent) != percent) PostMessage(m_postTarget.load(), kTileProgressMessage, percent);
}

void CGameInfo::OnInstallComplete() {
    PostMessage(m_postTarget.load(), kTileDoneMessage);
}

void CGameInfo::OnInstallError(int code) {
    PostMessage(m_postTarget.load(), kTileErrorMessage, code);
}

LRESULT CGameInfo::OnAppMessage(const CAppMessage& message) {
    CUserReply reply;
    if (message.message == kUserRequestMessage && CUserReply::FromMessage(message, &reply)) {
        HandleShareReply(m_services, m_gid, Handle(), reply);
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
            m_host.SetDraggedTile(this);
        }
        if (m_dragging) {
            const CPoint screen = ClientToScreen({x, y});
            m_host.OnDragItem(screen.x, screen.y);
        }
        return false;
    case WM_LBUTTONUP:
        m_pressArmed = false;
        if (m_dragging) {
            m_dragging = false;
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
    case kTileProgressMessage:
        m_progress->SetPercentage(static_cast<int>(wParam));
        m_progress->Invalidate();
        Invalidate();
        return 0;
    case kTileErrorMessage:
        return 0;
    case kTileDoneMessage:
        m_reinstalling = false;
        m_progress->Hide();
        if (m_services.notifyDone) m_services.notifyDone("重新安装完成");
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
