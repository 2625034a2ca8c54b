// The drop-down menus drawn inside a game tile: the tools drop-down (wide, at x 30) and the
// operations drop-down (narrow, at x 96). A drop-down is a set of graphic controls on the tile's
// window: a background, one control per entry and, past 7 entries, the "▲" and "▼" scroll
// controls. Its geometry and scrolling are plain functions so that they are tested as tables.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/UiTypes.h"
#include "ui/games/GameTileCommands.h"
#include "ui/skin/ControlEvent.h"
#include "ui/skin/GraphicControl.h"

namespace ld {

class CGameInfo;
class CGameInfoBtn;
class CGameMenu;

// Where the drop-downs open, in tile coordinates.
inline constexpr int kToolsMenuX = 30;
inline constexpr int kOperationsMenuX = 96;
// Entries shown without scrolling; past this the drop-down scrolls.
inline constexpr int kMenuMaxShown = 7;

// Geometry of a drop-down at x with n entries (tile coordinates).
CRect MenuBackgroundRect(int x, int count, bool wide);
CRect MenuEntryRect(int x, int index, bool wide);
CRect MenuScrollUpRect(int x, bool wide);
CRect MenuScrollDownRect(int x, bool wide);

// The visible pieces of a scrolling drop-down for a first shown entry.
struct SMenuScrollView {
    int first = 0;
    bool upVisible = false;
    bool downVisible = false;
    int entriesTop = 0; // y of the first shown entry
    // Per entry: shown or not, and the y it is shown at.
    std::vector<bool> visible;
    std::vector<int> y;
};

// The first shown entry after a click on a scroll control (kScrollUpId or kScrollDownId).
int ScrollFirst(int first, int id);
// What is shown with `first` as the first shown entry of `count` entries, for a background whose
// top is `backgroundTop`.
SMenuScrollView MenuScrollView(int count, int first, int backgroundTop);

// The background of a drop-down: skin 292 (narrow) or 293 (wide), its last row stretched when the
// drop-down is taller than the image.
class CGameMenuBrg : public CGraphicControl {
public:
    using CGraphicControl::Create;
    bool Create(CGameMenu& menu, CWindow* parent, const CRect& rect);
    void Paint(CDC& dc) override;

private:
    CGameMenu* m_menu = nullptr;
};

// One entry, or a scroll control (id kScrollUpId / kScrollDownId).
class CGameMenuItem : public CGraphicControl {
public:
    using CGraphicControl::Create;
    bool Create(CGameMenu& menu, CWindow* parent, const CRect& rect, int id, const std::string& text);
    void Paint(CDC& dc) override;

    int Id() const { return m_id; }
    const std::string& Text() const { return m_text; }

private:
    CGameMenu* m_menu = nullptr;
    int m_id = 0;
    std::string m_text;
};

// One open drop-down. Its controls belong to the tile's window (the container deletes what is
// left of them); the drop-down removes them when it is destroyed.
class CGameMenu : public IControlEvent {
public:
    CGameMenu(CGameInfo& tile, CGameInfoBtn* button, bool wide);
    ~CGameMenu() override;
    CGameMenu(const CGameMenu&) = delete;
    CGameMenu& operator=(const CGameMenu&) = delete;

    void AddEntry(int id, const std::string& text);
    // Creates the controls at x (kToolsMenuX or kOperationsMenuX).
    void Show(int x);

    void OnClick(CControlEvent* control) override;

    CGameInfo& Tile() const { return m_tile; }
    CGameInfoBtn* Button() const { return m_button; }
    bool IsWide() const { return m_wide; }
    int First() const { return m_first; }
    const std::vector<STileEntry>& Entries() const { return m_entries; }
    const std::vector<CGameMenuItem*>& Items() const { return m_items; }
    CGameMenuBrg* Background() const { return m_background; }
    CGameMenuItem* ScrollUp() const { return m_up; }
    CGameMenuItem* ScrollDown() const { return m_down; }

    // A click on a scroll control (exposed for tests that scroll without a pointer).
    void Scroll(int id);

private:
    CGameInfo& m_tile;
    CGameInfoBtn* m_button;
    bool m_wide;
    CGameMenuBrg* m_background = nullptr; // owned by the tile's window
    std::vector<STileEntry> m_entries;
    std::vector<CGameMenuItem*> m_items; // owned by the tile's window
    CGameMenuItem* m_up = nullptr;
    CGameMenuItem* m_down = nullptr;
    int m_first = 0;
};

} // namespace ld
