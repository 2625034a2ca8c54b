// CLocalGamePager: the my-games page. A 30-pixel header (the add-local-game button on the left,
// the grid and detailed-view toggles on the right) over one of its two views, the tile grid
// (CLocalGameList) or the name list with the detail page (CGameDetailedView); with an empty
// library both views and toggles give way to a banner that leads to the game centre. The page
// starts in the detailed view. Files dropped anywhere on the page go to the add-game dialog.
//
// The main window drives the page when games come and go: after an install OnGameInstalled,
// after a logo download Grid().UpdateTileLogo, after a rescan RebuildAll.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/games/GameDetailHost.h"
#include "ui/games/LocalGameDetailedView.h"
#include "ui/games/LocalGameDrop.h"
#include "ui/games/LocalGameHooks.h"
#include "ui/games/LocalGameList.h"
#include "ui/skin/SkinImage.h"
#include "ui/skin/WinControl.h"
#include "ui/skin/ZWidget.h"
#include "ui/skin/ZWidgets.h"

namespace ld {

class CLocalGamePager : public CWinControl, public IButtonCallback {
public:
    static constexpr COLORREF kBackground = RGB(21, 28, 35);
    static constexpr int kHeaderHeight = 30;
    // Header button ids.
    static constexpr uint32_t kGridToggle = 0;
    static constexpr uint32_t kDetailToggle = 1;
    static constexpr uint32_t kBanner = 2;
    static constexpr uint32_t kAddButton = 3;

    CLocalGamePager();
    ~CLocalGamePager() override;

    // The tile maker of the grid (tests use stand-ins); before Create.
    void SetTileFactory(LocalGameTileFactory factory) { m_grid.SetTileFactory(std::move(factory)); }

    using CWinControl::Create;
    // Builds the page over the whole client area of `tabSheet` with both views and the header,
    // then shows the detailed view. `host` (may be null) shows the detailed view's detail page.
    bool Create(CWindow& tabSheet, const SLocalGameHooks& hooks, IGameDetailHost* host);
    // The same at `rect` of the parent's client area.
    bool Create(CWindow& parent, const CRect& rect, const SLocalGameHooks& hooks, IGameDetailHost* host);
    const char* ClassName() const override { return "LocalGamePager"; }

    // Header actions (IButtonCallback).
    void OnButton(uint32_t id) override;
    // Shows the active view with the toggles, or the banner when the library is empty.
    void Refresh();
    // Takes the game off both views and moves its info folder to the trash.
    void RemoveGame(uint32_t gid);
    // Refills both views from the library (after a rescan).
    void RebuildAll();
    // An install completed: the game's tile and list item are (re)made and its logo looked up.
    void OnGameInstalled(uint32_t gid);

    // The grid reordered the library: the detailed view reorders when it is shown next.
    void SetOrderStale() { m_orderStale = true; }
    bool IsOrderStale() const { return m_orderStale; }

    CLocalGameList& Grid() { return m_grid; }
    CGameDetailedView& DetailedView() { return m_detail; }
    zImgButton* GridToggle() const { return m_gridToggle; }
    zImgButton* DetailToggle() const { return m_detailToggle; }
    zImgButton* AddButton() const { return m_addButton; }
    zImgButton* Banner() const { return m_banner; }
    bool IsGridActive() const { return m_gridToggle && m_gridToggle->RowIndex() == 1; }
    CDropTarget& DropTarget() { return m_drop; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    void DrawBackground(CDC& dc) override;
    void OnSize(int type, int cx, int cy) override;

private:
    zImgButton* AddHeaderButton(uint32_t id, int skin, int columns, int rows, const CRect& rect);
    void PlaceWidgets(int width, int height);
    static void SetRow(zImgButton* button, int row);

    SLocalGameHooks m_hooks;
    CLocalGameList m_grid;
    CGameDetailedView m_detail;
    CWindowWidgetHost m_widgetHost;
    std::unique_ptr<zWidget> m_root;
    zImgButton* m_gridToggle = nullptr; // children of m_root
    zImgButton* m_detailToggle = nullptr;
    zImgButton* m_addButton = nullptr;
    zImgButton* m_banner = nullptr;
    std::unique_ptr<CSkinDib> m_headerImage;
    CDropTarget m_drop;
    // Set when a drag in the grid reordered the library and the detailed view still shows the old
    // order; only the page and its grid touch it.
    bool m_orderStale = false;
};

} // namespace ld
