/*
 * Lays out and runs a tile's drop-down menus: free functions compute rectangles and the scrolled
 * view, and CGameMenu uses them to create, place and show its controls. AddEntry collects entries,
 * then Show creates the background, one CGameMenuItem per entry and, past kMenuMaxShown entries,
 * the ▲ and ▼ controls, all as children of the tile. Clicks return through OnClick: scroll
 * controls move m_first and re-place the shown entries, other items pass their id to the tile's
 * RunMenuCommand. The destructor removes the created controls from the tile.
 */
#include "ui/games/GameMenu.h"

#include <algorithm>

#include "ui/games/GameTile.h"
#include "ui/skin/SkinImage.h"

namespace ld {

namespace {

constexpr int kBackgroundTop = 40;
constexpr int kRowHeight = 21;
constexpr int kEntryHeight = 20;
constexpr int kEntryInset = 12;
// Entries start 16 below the background's top (40 + 16 = 56), one every 21 pixels, each 20 tall.
constexpr int kFirstEntryTop = 56;
// 182 = 56 + 6 × 21, so ▼ takes the seventh row's place.
constexpr int kScrollDownTop = 182;
constexpr int kWideWidth = 133;
constexpr int kNarrowWidth = 81;
constexpr int kWideEntryWidth = 110;
constexpr int kNarrowEntryWidth = 58;
// Offsets of the first shown entry below the background's top, without and with "▲" above it.
constexpr int kEntriesOffset = 16;
constexpr int kEntriesOffsetScrolled = 37;

int EntryWidth(bool wide) {
    return wide ? kWideEntryWidth : kNarrowEntryWidth;
}

} // namespace

CRect MenuBackgroundRect(int x, int count, bool wide) {
    // One row beyond the shown entries: 3 entries give 4 × 21 = 84 pixels (y 40 to 124), and 10
    // entries are capped at 7 + 1 = 8 rows.
    const int rows = std::min(count, kMenuMaxShown) + 1;
    return {x, kBackgroundTop, x + (wide ? kWideWidth : kNarrowWidth), kBackgroundTop + rows * kRowHeight};
}

CRect MenuEntryRect(int x, int index, bool wide) {
    // Index 2 lands at y 56 + 42 = 98.
    return MakeRect(x + kEntryInset, kFirstEntryTop + kRowHeight * index, EntryWidth(wide), kEntryHeight);
}

CRect MenuScrollUpRect(int x, bool wide) {
    // ▲ takes the first entry's place.
    return MenuEntryRect(x, 0, wide);
}

CRect MenuScrollDownRect(int x, bool wide) {
    return MakeRect(x + kEntryInset, kScrollDownTop, EntryWidth(wide), kEntryHeight);
}

int ScrollFirst(int first, int id) {
    // The first step from either end moves by two: "▲" appears over the first row (or "▼" goes),
    // so a step of one would show the same entries again.
    if (id == kScrollUpId) return first == 2 ? 0 : first - 1;
    // From first 0, down gives 2, then 3, 4; up from 4 gives 3, and from 2 goes straight back to
    // 0.
    if (id == kScrollDownId) return first == 0 ? 2 : first + 1;
    return first;
}

SMenuScrollView MenuScrollView(int count, int first, int backgroundTop) {
    SMenuScrollView view;
    view.first = first;
    view.upVisible = first > 0;
    // ▼ stays while more than 6 entries lie from first on: with 10 entries, first 2 leaves 8 and
    // shows it, first 4 leaves 6 and hides it.
    view.downVisible = count - first > kMenuMaxShown - 1;
    // With ▲ shown the entries start one row lower: for a top of 40, at 56 unscrolled and 77
    // scrolled.
    view.entriesTop = backgroundTop + (view.upVisible ? kEntriesOffsetScrolled : kEntriesOffset);
    // With both arrows the entries get 5 rows, otherwise 6: 10 entries show 2 to 6 at first 2 and
    // 4 to 9 at first 4.
    const int shown = view.upVisible && view.downVisible ? 5 : 6;
    view.visible.resize(count);
    view.y.resize(count);
    for (int i = 0; i < count; ++i) {
        view.visible[i] = i >= first && i - first < shown;
        // y is computed for hidden entries too; Scroll applies it only to shown ones.
        view.y[i] = view.entriesTop + kRowHeight * (i - first);
    }
    return view;
}

// CGameMenuBrg

bool CGameMenuBrg::Create(CGameMenu& menu, CWindow* parent, const CRect& rect) {
    m_menu = &menu;
    return CGraphicControl::Create(parent, rect);
}

void CGameMenuBrg::Paint(CDC& dc) {
    const CSkinDib* image = TileSkin(m_menu->IsWide() ? kSkinToolsMenu : kSkinOperationsMenu);
    if (!image) return;
    const CRect& r = Rect();
    // A wider rectangle is cut to the image's width; a taller one gets the whole image and then
    // its bottom row stretched over the rest.
    const int w = std::min(r.Width(), image->Width());
    if (r.Height() > image->Height()) {
        SkinBlit(dc.Cr(), r.left, r.top, w, image->Height(), *image, 0, 0, w, image->Height());
        SkinBlit(dc.Cr(), r.left, r.top + image->Height(), w, r.Height() - image->Height(), *image, 0,
                 image->Height() - 1, w, 1);
    } else {
        SkinBlit(dc.Cr(), r.left, r.top, w, r.Height(), *image, 0, 0, w, r.Height());
    }
}

// CGameMenuItem

bool CGameMenuItem::Create(CGameMenu& menu, CWindow* parent, const CRect& rect, int id, const std::string& text) {
    m_menu = &menu;
    m_id = id;
    m_text = text;
    return CGraphicControl::Create(parent, rect);
}

void CGameMenuItem::Paint(CDC& dc) {
    const CRect& r = Rect();
    const CSkinDib* light = TileSkin(kSkinMenuHighlight);
    if (IsHovered() && light) {
        if (!m_menu->IsWide()) {
            // The narrow menu draws the highlight at the image's own size.
            SkinBlit(dc.Cr(), r.left, r.top + 1, *light);
        } else {
            // The highlight's left part, its column 56 stretched as the body, column 57 as the right edge.
            const int h = light->Height();
            SkinBlit(dc.Cr(), r.left, r.top + 1, 57, h, *light, 0, 0, 57, h);
            // A body of r.Width() - 58 leaves 57 columns for the left part and 1 for the right
            // edge.
            SkinBlit(dc.Cr(), r.left + 57, r.top + 1, r.Width() - 58, h, *light, 56, 0, 1, h);
            SkinBlit(dc.Cr(), r.right - 1, r.top + 1, 1, h, *light, 57, 0, 1, h);
        }
    }
    const CRect textRect{r.left + 4, r.top, r.right - 4, r.bottom};
    const CFont& font = m_menu->Tile().TileFont();
    // Scroll controls draw a centred arrow; entries draw their text left-aligned, cut with an
    // ellipsis.
    if (m_id == kScrollUpId || m_id == kScrollDownId) {
        dc.DrawText(m_id == kScrollUpId ? "▲" : "▼", textRect, font, RGB(255, 255, 255),
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    } else {
        dc.DrawText(m_text, textRect, font, RGB(255, 255, 255), DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

// CGameMenu

CGameMenu::CGameMenu(CGameInfo& tile, CGameInfoBtn* button, bool wide) : m_tile(tile), m_button(button), m_wide(wide) {}

CGameMenu::~CGameMenu() {
    // The controls are the tile window's children; taking them out repaints where they were.
    auto remove = [this](CGraphicControl* control) {
        // The scroll controls exist only past 7 entries and the rest only after Show, so null
        // pointers are skipped.
        if (control) m_tile.RemoveChild(control);
    };
    for (CGameMenuItem* item : m_items)
        remove(item);
    remove(m_up);
    remove(m_down);
    remove(m_background);
}

void CGameMenu::AddEntry(int id, const std::string& text) {
    m_entries.push_back({id, text});
}

void CGameMenu::Show(int x) {
    const int count = static_cast<int>(m_entries.size());
    // Controls are allocated here and become the tile window's children; the destructor removes
    // them again.
    m_background = new CGameMenuBrg;
    m_background->Create(*this, &m_tile, MenuBackgroundRect(x, count, m_wide));
    for (int i = 0; i < count; ++i) {
        auto* item = new CGameMenuItem;
        item->Create(*this, &m_tile, MenuEntryRect(x, i, m_wide), m_entries[i].id, m_entries[i].text);
        item->SetEventSink(this);
        item->SetEventMask(kEventClick);
        if (m_entries[i].id == kDropFindTools) item->SetHoverCursor(ECursor::kHand);
        // With more than 7 entries only the first 6 show at first, leaving the seventh row to ▼.
        if (count > kMenuMaxShown && i >= kMenuMaxShown - 1) item->Hide();
        m_items.push_back(item);
    }
    if (count > kMenuMaxShown) {
        m_up = new CGameMenuItem;
        m_up->Create(*this, &m_tile, MenuScrollUpRect(x, m_wide), kScrollUpId, "▲");
        m_up->SetEventSink(this);
        m_up->SetEventMask(kEventClick);
        // ▲ starts hidden because m_first is 0.
        m_up->Hide();
        m_down = new CGameMenuItem;
        m_down->Create(*this, &m_tile, MenuScrollDownRect(x, m_wide), kScrollDownId, "▼");
        m_down->SetEventSink(this);
        m_down->SetEventMask(kEventClick);
    }
}

void CGameMenu::Scroll(int id) {
    // Menus of 7 or fewer entries have no scroll controls and ignore scrolling.
    if (!m_up || !m_down) return;
    const int count = static_cast<int>(m_entries.size());
    m_first = ScrollFirst(m_first, id);
    // The view is placed from the background's actual top, so it follows wherever the background
    // was created.
    const SMenuScrollView view = MenuScrollView(count, m_first, m_background->Rect().top);
    m_up->SetVisible(view.upVisible);
    m_down->SetVisible(view.downVisible);
    for (int i = 0; i < count; ++i) {
        m_items[i]->SetVisible(view.visible[i]);
        if (view.visible[i]) {
            const CRect& r = m_items[i]->Rect();
            m_items[i]->SetRect(MakeRect(r.left, view.y[i], r.Width(), r.Height()));
        }
    }
    // The whole tile is repainted so the entries' old and new places are both redrawn.
    m_tile.Invalidate();
}

void CGameMenu::OnClick(CControlEvent* control) {
    if (control == m_up || control == m_down) {
        Scroll(control == m_up ? kScrollUpId : kScrollDownId);
        return;
    }
    const auto it = std::find(m_items.begin(), m_items.end(), control);
    // Any other click is matched against the entries and passes that entry's id to the tile.
    if (it != m_items.end()) m_tile.RunMenuCommand((*it)->Id());
}

} // namespace ld
