#include "ui/games/LocalGameList.h"

#include "app/Log.h"
#include "ui/games/GameTile.h"
#include "ui/games/LocalGamePager.h"

namespace ld {

CLocalGameList::CLocalGameList() : m_factory(MakeGameInfoTile) {}

CLocalGameList::~CLocalGameList() {
    // The tiles are child windows: they go before the grid's own window does.
    m_retired.clear();
    m_entries.clear();
}

bool CLocalGameList::Create(CWindow& parent, const CRect& rect, CLocalGamePager* page, const SLocalGameHooks& hooks) {
    m_page = page;
    m_hooks = hooks.WithDefaults();
    SetDoubleBuffered(true);
    SetBackground(kBackground);
    // Hidden until the page shows it: a hidden grid makes no tiles and decodes no pictures.
    if (!CWinControl::Create(parent, rect, "LocalGameList", false)) return false;
    const CRect client = GetClientRect();
    m_scroll.SetBackColour(kBackground);
    m_scroll.Create(*this, CRect{client.right - kScrollRoom, client.top, client.right, client.bottom}, "ScrollControl");
    m_drop.Attach(*this, [this](const std::string& uriList) { OnDropFiles(uriList); });
    m_dragTarget = -1;
    LoadGameTileResources();
    Fill();
    return true;
}

void CLocalGameList::Fill() {
    for (const GameItem& game : m_hooks.core->Games())
        AppendEntry(game);
    Layout();
}

void CLocalGameList::Clear() {
    for (SEntry& entry : m_entries)
        RetireTile(entry);
    m_entries.clear();
    m_dragTarget = -1;
    m_draggedGid = 0;
    Layout();
}

bool CLocalGameList::AppendEntry(const GameItem& game) {
    if (game.gid <= 0) return false;
    SEntry entry;
    entry.gid = static_cast<uint32_t>(game.gid);
    entry.name = game.gname;
    // A game the user added has no logo of the platform's: the tile shows its program's icon. The
    // logo of any other game is looked up when its tile is first made, so a long library neither
    // checks nor starts downloading thousands of logos nobody has scrolled to yet.
    if (game.gid >= 0xFFFFFF) {
        entry.picture = game.exepath;
        entry.pictureKnown = true;
    }
    m_entries.push_back(std::move(entry));
    return true;
}

void CLocalGameList::AddTile(uint32_t gid) {
    if (!AppendEntry(m_hooks.core->Game(gid))) return;
    if (Geometry().columns == 0 && IsVisible()) {
        // Too narrow for Layout to place anything: the tile still gets its place in one column.
        const int index = TileCount() - 1;
        const CPoint at = NewTilePosition(index, ClientWidth());
        MakeTile(m_entries.back(), MakeRect(at.x, at.y, kGridTileWidth, kGridTileHeight));
        return;
    }
    Layout();
}

void CLocalGameList::RemoveTile(uint32_t gid) {
    const int index = IndexOf(gid);
    if (index < 0) return;
    RetireTile(m_entries[index]);
    m_entries.erase(m_entries.begin() + index);
    if (m_draggedGid == gid) m_draggedGid = 0;
    m_dragTarget = -1;
    Layout();
}

void CLocalGameList::UpdateTileLogo(uint32_t gid) {
    const int index = IndexOf(gid);
    if (index >= 0) {
        const std::string logo = m_hooks.core->Logo(gid);
        if (!logo.empty()) {
            SEntry& entry = m_entries[index];
            entry.picture = logo;
            entry.pictureKnown = true;
            if (entry.tile) entry.tile->SetPicture(logo);
        }
    }
    Layout();
}

void CLocalGameList::Layout() {
    if (!IsCreated()) return;
    const SGridGeometry geometry = Geometry();
    if (geometry.columns == 0) return;
    const int width = ClientWidth();
    const int height = ClientHeight();
    if (m_scroll.IsCreated()) m_scroll.MoveWindow(MakeRect(width - kScrollBarWidth, 0, kScrollBarWidth, height));
    m_scroll.SetContentHeight(GridContentHeight(TileCount(), geometry.columns));
    const int pos = m_scroll.GetPos();
    // No overscan: a row's pictures are decoded when the row comes into view, never earlier.
    const SIndexRange inView = VisibleTiles(TileCount(), geometry, pos, height);
    for (int i = 0; i < TileCount(); ++i) {
        SEntry& entry = m_entries[i];
        // The dragged tile holds the mouse capture, and a busy tile runs work of its own (a
        // reinstallation reporting progress to it): both stay, out of view or not.
        const bool keep = inView.Contains(i) || (m_draggedGid != 0 && entry.gid == m_draggedGid) ||
                          (entry.tile && entry.tile->IsBusy());
        const CRect rect = TileRect(i, geometry, pos);
        if (!keep) {
            RetireTile(entry);
        } else if (!entry.tile) {
            if (IsVisible()) MakeTile(entry, rect);
        } else if (entry.tile->Window().GetPlacement() != rect) {
            entry.tile->Window().MoveWindow(rect);
        }
    }
}

bool CLocalGameList::MakeTile(SEntry& entry, const CRect& rect) {
    if (entry.tile || !m_factory) return entry.tile != nullptr;
    if (!entry.pictureKnown) {
        entry.picture = m_hooks.core->Logo(entry.gid);
        entry.pictureKnown = true;
    }
    std::unique_ptr<ILocalGameTile> tile = m_factory(*this);
    if (!tile || !tile->Create(*this, rect, entry.gid, entry.name, entry.picture)) return false;
    entry.tile = std::move(tile);
    return true;
}

void CLocalGameList::RetireTile(SEntry& entry) {
    if (!entry.tile) return;
    entry.tile->Window().Hide();
    m_retired.push_back(std::move(entry.tile));
    if (m_retired.size() == 1 && IsCreated()) Post(kMsgReleaseTiles);
}

void CLocalGameList::BeginDrag(uint32_t gid) {
    m_draggedGid = IndexOf(gid) >= 0 ? gid : 0;
    if (m_draggedGid == 0) m_dragTarget = -1;
}

void CLocalGameList::SetDraggedTile(CGameInfo* tile) {
    BeginDrag(tile ? tile->Gid() : 0);
}

void CLocalGameList::OnDragItem(int screenX, int screenY) {
    if (m_draggedGid == 0) {
        const HWND capture = GetCapture();
        for (const SEntry& entry : m_entries) {
            if (entry.tile && capture != 0 && entry.tile->Window().Handle() == capture) m_draggedGid = entry.gid;
        }
    }
    const CPoint client = ScreenToClient({screenX, screenY});
    const int target = TileIndexAt(client, Geometry(), m_scroll.GetPos(), TileCount());
    if (target != m_dragTarget) DebugLogF("CLocalGameList::OnDragItem index:%d\r\n", target);
    m_dragTarget = target;
}

void CLocalGameList::EndDrag() {
    const int target = m_dragTarget;
    const int from = m_draggedGid != 0 ? IndexOf(m_draggedGid) : -1;
    m_dragTarget = -1;
    m_draggedGid = 0;
    if (target >= 0 && from >= 0 && target != from && MoveToIndex(m_entries, from, target)) {
        // The grid keeps its new order even when the library cannot save it; the library, the
        // detailed view and the next start then keep the old one.
        if (m_hooks.core->MoveGame(from, target) && m_page) m_page->SetOrderStale();
    }
    Layout();
}

void CLocalGameList::DeleteGame(uint32_t gid) {
    const GameItem game = m_hooks.core->Game(gid);
    if (game.type == 0 && !m_hooks.confirm(this, kDeleteGameQuestion)) return;
    m_hooks.core->DeleteGame(gid);
    if (m_page) {
        m_page->RemoveGame(gid);
    } else {
        RemoveTile(gid);
    }
}

void CLocalGameList::OnDropFiles(const std::string& uriList) {
    const std::vector<std::string> paths = ParseUriList(uriList);
    if (paths.empty()) return;
    const std::optional<SDroppedGame> game = ClassifyDroppedFile(paths.front());
    if (!game) return;
    m_hooks.addLocalGame(game->name, game->path);
    Layout();
}

std::vector<uint32_t> CLocalGameList::Order() const {
    std::vector<uint32_t> order;
    order.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        order.push_back(entry.gid);
    return order;
}

int CLocalGameList::LiveTileCount() const {
    int count = 0;
    for (const SEntry& entry : m_entries)
        count += entry.tile ? 1 : 0;
    return count;
}

std::vector<ILocalGameTile*> CLocalGameList::LiveTiles() const {
    std::vector<ILocalGameTile*> tiles;
    for (const SEntry& entry : m_entries) {
        if (entry.tile) tiles.push_back(entry.tile.get());
    }
    return tiles;
}

ILocalGameTile* CLocalGameList::TileOf(uint32_t gid) const {
    const int index = IndexOf(gid);
    return index >= 0 ? m_entries[index].tile.get() : nullptr;
}

const std::string& CLocalGameList::PictureOf(uint32_t gid) const {
    static const std::string kNone;
    const int index = IndexOf(gid);
    return index >= 0 ? m_entries[index].picture : kNone;
}

int CLocalGameList::IndexOf(uint32_t gid) const {
    for (int i = 0; i < TileCount(); ++i) {
        if (m_entries[i].gid == gid) return i;
    }
    return -1;
}

void CLocalGameList::OnSize(int type, int cx, int cy) {
    CWinControl::OnSize(type, cx, cy);
    Layout();
}

LRESULT CLocalGameList::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kMsgReleaseTiles:
        m_retired.clear();
        return 0;
    case WM_VSCROLL:
        Layout();
        return 0;
    case WM_MOUSEWHEEL:
        if (m_scroll.IsCreated()) m_scroll.Send(WM_MOUSEWHEEL, wParam, lParam);
        return 0;
    default:
        return CWinControl::WindowProc(message, wParam, lParam);
    }
}

} // namespace ld
