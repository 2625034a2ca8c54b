/*
 * Implements the list items and the detailed view that holds them. Each item paints the shared
 * selected and separator images with its centred name, and sends right clicks to the view's menu.
 * The view keeps a zListView under its root widget, fills it from the core's games, and follows
 * the selection through OnSelChanged into m_shownGid, which ShowDetail hands to the host. Items
 * removed while a message is being handled are kept in m_retiredItems until WindowProc's outermost
 * call returns. A timer starts an info refresh for every listed game.
 */
#include "ui/games/LocalGameDetailedView.h"

#include <map>

#include "platform/ui/Timers.h"
#include "ui/games/LocalGameList.h"
#include "ui/games/LocalGamePager.h"
#include "ui/skin/SkinMenu.h"
#include "ui/skin/SkinResources.h"

namespace ld {
namespace {

constexpr int kNameTop = 12;
constexpr int kSeparatorTop = 32;
constexpr int kSelectedWidth = 186; // the width of skin 306, which the name is centred on

} // namespace

CGameListItem::CGameListItem(uint32_t gid, std::string gname, CGameDetailedView& view)
    : m_gid(gid), m_gname(std::move(gname)), m_view(view) {}

void CGameListItem::Paint(CDC& dc) {
    if (IsSelected() && m_view.SelectedImage()) SkinBlit(dc.Cr(), 0, 0, *m_view.SelectedImage());
    if (m_view.SeparatorImage()) SkinBlit(dc.Cr(), 0, kSeparatorTop, *m_view.SeparatorImage());
    static const CFont font;
    const CSize size = dc.MeasureText(m_gname, font);
    // Centres on the 186-pixel selected image rather than the 200-pixel list: a 60-pixel-wide name
    // gives x = 93 - 30 = 63.
    const int x = kSelectedWidth / 2 - size.cx / 2;
    dc.DrawText(m_gname, MakeRect(x, kNameTop, size.cx + 1, size.cy), font, RGB(255, 255, 255),
                DT_LEFT | DT_SINGLELINE);
}

void CGameListItem::OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RBUTTONUP && List()) {
        const CPoint origin = HostOrigin();
        // The message's point is offset by the item's origin in the window before being converted
        // to screen coordinates for the menu.
        const CPoint screen = m_view.ClientToScreen({origin.x + GetXLParam(lParam), origin.y + GetYLParam(lParam)});
        m_view.ShowItemMenu(*this, screen);
        return;
    }
    zListItem::OnMessage(message, wParam, lParam);
}

std::vector<SGameMenuEntry> DetailedViewMenu(uint32_t gid, int type) {
    // Gids at or above 0xFFFFFF get only commands 2, 4 and 5. Type 4 games lose 4, 6 and 7. For
    // the rest, the text of command 5 depends on whether the type is 0.
    if (gid >= 0xFFFFFF) return {{2, "运行游戏"}, {4, "打开目录"}, {5, "移出游戏"}};
    if (type == 4) return {{1, "游戏介绍"}, {2, "运行游戏"}, {5, "移出游戏"}, {8, "分享到微博"}};
    return {{1, "游戏介绍"},     {2, "运行游戏"},   {4, "打开目录"}, {5, type == 0 ? "删除游戏" : "移出游戏"},
            {6, "创建桌面图标"}, {8, "分享到微博"}, {7, "修复游戏"}};
}

CGameDetailedView::CGameDetailedView() = default;

// The host is not told here: the main window that owns it may already be going away.
CGameDetailedView::~CGameDetailedView() {
    m_drop.Detach();
}

void CGameDetailedView::RetireItem(std::unique_ptr<zListItem> item) {
    // With no message being handled, nothing holds the item, so it is destroyed when this call
    // returns.
    if (m_messageDepth > 0) m_retiredItems.push_back(std::move(item));
}

bool CGameDetailedView::Create(CWindow& parent, const CRect& rect, CLocalGamePager* page, const SLocalGameHooks& hooks,
                               IGameDetailHost* host) {
    m_page = page;
    m_host = host;
    m_hooks = hooks.WithDefaults();
    m_selectedImage = LoadSkinDib(306, false);
    m_separatorImage = LoadSkinDib(307, true);
    SetFillColour(kBackground);
    if (!CreateChild(parent, rect)) return false;
    SetRoot(std::make_unique<zWidget>());
    auto list = std::make_unique<zListView>();
    list->SetItemHeight(kItemHeight);
    list->SetBackground(kBackground);
    list->SetCallback(this);
    list->SetRect(CRect{0, kListTop, kListWidth, rect.Height()});
    // The root widget owns the list; m_list only points into it.
    m_list = Root()->Add(std::move(list));
    m_list->ScrollBar()->SetBackColour(kBackground);
    m_list->Layout();
    // The lambda captures this, so the destructor detaches m_drop before the view goes away.
    m_drop.Attach(*this, [this](const std::string& uriList) {
        if (m_page) m_page->Grid().OnDropFiles(uriList);
    });
    Fill();
    // 600000 ms, so RefreshAll runs every ten minutes.
    SetTimer(Handle(), kRefreshTimer, kRefreshPeriodMs);
    return true;
}

void CGameDetailedView::AppendItem(uint32_t gid, const std::string& gname) {
    m_list->AddItem(std::make_unique<CGameListItem>(gid, gname, *this));
}

void CGameDetailedView::Fill() {
    for (const GameItem& game : m_hooks.core->Games()) {
        // Games with a gid of zero or less are never listed.
        if (game.gid <= 0) continue;
        AppendItem(static_cast<uint32_t>(game.gid), game.gname);
        m_hooks.core->StartInfoRefresh(static_cast<uint32_t>(game.gid));
    }
    // Something is always shown on the right while the list holds a game.
    m_list->Select(0);
    Root()->InvalidateHost();
}

void CGameDetailedView::Clear() {
    while (m_list->Count() > 0)
        m_list->RemoveItem(m_list->Count() - 1);
    m_shownGid = 0;
    if (m_host) m_host->HideGameDetail();
    Root()->InvalidateHost();
}

void CGameDetailedView::AddGame(uint32_t gid) {
    const GameItem game = m_hooks.core->Game(gid);
    if (game.gid <= 0) return;
    AppendItem(gid, game.gname);
    // Selecting the new item makes OnSelChanged show its detail.
    m_list->Select(m_list->Count() - 1);
    m_hooks.core->StartInfoRefresh(gid);
    Root()->InvalidateHost();
}

void CGameDetailedView::RemoveGame(uint32_t gid) {
    const int index = IndexOf(gid);
    if (index < 0) return;
    // The removal can come from this item's own menu (ShowItemMenu, then RunCommand), so the item
    // is retired rather than freed.
    RetireItem(m_list->RemoveItem(index));
    if (m_list->Count() == 0) {
        m_shownGid = 0;
        if (m_host) m_host->HideGameDetail();
        return;
    }
    m_list->Select(0);
}

void CGameDetailedView::SelectGame(uint32_t gid) {
    const int index = IndexOf(gid);
    if (index >= 0) m_list->Select(index);
}

void CGameDetailedView::Reorder() {
    // Items are keyed by gid so they can be re-added in library order. For example, the list A, B,
    // C with library order C, X, A becomes C, A, B.
    std::map<uint32_t, std::unique_ptr<zListItem>> items;
    std::vector<uint32_t> leftovers;
    while (m_list->Count() > 0) {
        std::unique_ptr<zListItem> item = m_list->RemoveItem(0);
        const uint32_t gid = static_cast<CGameListItem*>(item.get())->Gid();
        leftovers.push_back(gid);
        items.emplace(gid, std::move(item));
    }
    for (const GameItem& game : m_hooks.core->Games()) {
        auto it = items.find(static_cast<uint32_t>(game.gid));
        if (it == items.end()) continue;
        m_list->AddItem(std::move(it->second));
        items.erase(it);
    }
    // Items the library no longer lists keep their relative order at the end.
    for (uint32_t gid : leftovers) {
        auto it = items.find(gid);
        if (it != items.end()) m_list->AddItem(std::move(it->second));
    }
    // The first item may already be the selected one, and then Select reports nothing.
    const zListItem* first = m_list->Item(0);
    const bool firstWasSelected = first && first->IsSelected();
    m_list->Select(0);
    // Calls the callback directly so m_shownGid and the detail page follow the game that is now
    // first.
    if (firstWasSelected) OnSelChanged(0);
    Root()->InvalidateHost();
}

void CGameDetailedView::SetShown(bool shown) {
    Show(shown);
    if (shown) {
        // ShowDetail does nothing while the window is invisible, so Show must come first.
        ShowDetail();
    } else if (m_host) {
        m_host->HideGameDetail();
    }
}

void CGameDetailedView::OnSelChanged(int index) {
    auto* item = static_cast<CGameListItem*>(m_list->Item(index));
    if (!item) return;
    m_shownGid = item->Gid();
    ShowDetail();
}

CRect CGameDetailedView::DetailRect() const {
    const CRect client = GetClientRect();
    // Starts two pixels right of the 200-pixel list and takes the rest of the client area.
    return CRect{kDetailLeft, 0, client.right, client.bottom};
}

void CGameDetailedView::ShowDetail() {
    if (!m_host || !IsVisible()) return;
    if (m_shownGid == 0) {
        m_host->HideGameDetail();
        return;
    }
    m_host->ShowGameDetail(*this, DetailRect(), m_shownGid);
}

void CGameDetailedView::RefreshAll() {
    for (uint32_t gid : Order())
        m_hooks.core->StartInfoRefresh(gid);
}

void CGameDetailedView::ShowItemMenu(CGameListItem& item, CPoint screen) {
    const int index = m_list->IndexOf(&item);
    if (index < 0) return;
    // Selecting first makes the shown game match the clicked item while its menu is open.
    m_list->Select(index);
    const uint32_t gid = item.Gid();
    const GameItem game = m_hooks.core->Game(gid);
    CSkinMenu menu;
    menu.Create();
    for (const SGameMenuEntry& entry : DetailedViewMenu(gid, game.type))
        menu.AppendMenu(MF_OWNERDRAW, entry.id, entry.text);
    // TPM_RETURNCMD returns the chosen id, or 0 when the menu is dismissed. The menu's loop
    // dispatches messages, which is why messages nest in WindowProc.
    const uint32_t command = menu.TrackPopupMenu(TPM_RETURNCMD, screen.x, screen.y, this);
    if (command != 0) RunCommand(gid, command);
}

void CGameDetailedView::RunCommand(uint32_t gid, uint32_t command) {
    const GameItem game = m_hooks.core->Game(gid);
    switch (command) {
    case 1:
        m_hooks.showGameIntro(gid);
        break;
    case 2:
        m_hooks.core->RunGame(gid);
        break;
    case 4:
        if (!game.installpath.empty()) m_hooks.core->ShellOpen(game.installpath);
        break;
    case 5:
        // Only type 0 games ask for confirmation; other types are removed without asking.
        if (game.type == 0 && !m_hooks.confirm(this, kDeleteGameQuestion)) break;
        // A failed removal leaves the item where it is.
        if (!m_hooks.core->DeleteGame(gid)) break;
        // When there is a pager, the removal goes through it instead of through this view
        // directly.
        if (m_page) {
            m_page->RemoveGame(gid);
        } else {
            RemoveGame(gid);
        }
        break;
    case 6:
        m_hooks.core->CreateShortcut(gid);
        break;
    case 7:
        // Command 7 ignores the gid and opens the core's help URL.
        m_hooks.core->ShellOpen(m_hooks.core->HelpUrl());
        break;
    case 8:
        m_hooks.shareGame(gid);
        break;
    default:
        break;
    }
}

std::vector<uint32_t> CGameDetailedView::Order() const {
    std::vector<uint32_t> order;
    order.reserve(static_cast<size_t>(m_list->Count()));
    for (int i = 0; i < m_list->Count(); ++i)
        order.push_back(static_cast<CGameListItem*>(m_list->Item(i))->Gid());
    return order;
}

int CGameDetailedView::IndexOf(uint32_t gid) const {
    for (int i = 0; i < m_list->Count(); ++i) {
        if (static_cast<CGameListItem*>(m_list->Item(i))->Gid() == gid) return i;
    }
    return -1;
}

LRESULT CGameDetailedView::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    ++m_messageDepth;
    const LRESULT result = Dispatch(message, wParam, lParam);
    // Retired items are freed only when the outermost message returns. For example, an item
    // removed by a menu command during a WM_RBUTTONUP is freed when that WM_RBUTTONUP's handling
    // ends.
    if (--m_messageDepth == 0) m_retiredItems.clear();
    return result;
}

LRESULT CGameDetailedView::Dispatch(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE: {
        // The base class handles the resize first. The list then takes the new client height from
        // lParam, and the detail page is placed again.
        const LRESULT result = CZWidgetWindow::WindowProc(message, wParam, lParam);
        if (m_list) m_list->SetRect(CRect{0, kListTop, kListWidth, GetYLParam(lParam)});
        if (m_list) m_list->Layout();
        ShowDetail();
        return result;
    }
    case WM_TIMER:
        // Other timer ids are swallowed without any action.
        if (static_cast<uint32_t>(wParam) == kRefreshTimer) RefreshAll();
        return 0;
    case WM_LBUTTONDBLCLK: {
        // The base class handles the click first, since it may change the selection. The game that
        // is shown afterwards is the one launched.
        CZWidgetWindow::WindowProc(message, wParam, lParam);
        if (m_shownGid != 0) m_hooks.core->RunGame(m_shownGid);
        return 0;
    }
    default:
        return CZWidgetWindow::WindowProc(message, wParam, lParam);
    }
}

} // namespace ld
