/*
 * Builds the local game page: a header of widget buttons painted through a zWidget root, and under
 * it the grid and the detailed view sharing one rectangle. Clicks come back through OnButton,
 * which switches the toggles' strip rows and calls Refresh; Refresh shows the banner for an empty
 * library, otherwise the toggles and the active view. Removals, installations and rebuilds go to
 * both views and end with Refresh.
 */
#include "ui/games/LocalGamePager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/Log.h"
#include "ui/skin/SkinResources.h"

namespace ld {
namespace {

constexpr int kToggleWidth = 30;
constexpr int kToggleHeight = 24;
constexpr int kBannerWidth = 600;
constexpr int kBannerHeight = 240;

} // namespace

CLocalGamePager::CLocalGamePager() : m_widgetHost(*this) {}

// Detaching in the destructor body disconnects the drop handler, which calls into m_grid, before
// any member is destroyed; the widget tree goes next, while the page it is hosted on still exists.
CLocalGamePager::~CLocalGamePager() {
    m_drop.Detach();
    m_root.reset();
}

bool CLocalGamePager::Create(CWindow& tabSheet, const SLocalGameHooks& hooks, IGameDetailHost* host) {
    return Create(tabSheet, tabSheet.GetClientRect(), hooks, host);
}

bool CLocalGamePager::Create(CWindow& parent, const CRect& rect, const SLocalGameHooks& hooks, IGameDetailHost* host) {
    m_hooks = hooks.WithDefaults();
    SetBackground(kBackground);
    SetDoubleBuffered(true);
    if (!CWinControl::Create(parent, rect, "LocalGamePager")) return false;
    const int width = rect.Width();
    const int height = rect.Height();

    m_headerImage = LoadSkinDib(313, false);
    m_root = std::make_unique<zWidget>();
    m_root->SetHostWindow(&m_widgetHost);
    m_root->SetRect(GetClientRect());
    // The toggles hang from the right edge: width 800 puts them at x 735 and 767.
    m_gridToggle = AddHeaderButton(kGridToggle, 304, 2, 2, MakeRect(width - 65, 2, kToggleWidth, kToggleHeight));
    m_detailToggle = AddHeaderButton(kDetailToggle, 305, 2, 2, MakeRect(width - 33, 2, kToggleWidth, kToggleHeight));
    m_addButton = AddHeaderButton(kAddButton, 155, 3, 1, MakeRect(20, 5, 138, 21));
    // Centred on the page: 800 × 600 puts the banner at (100, 180).
    m_banner = AddHeaderButton(
        kBanner, 309, 2, 1,
        MakeRect(width / 2 - kBannerWidth / 2, height / 2 - kBannerHeight / 2, kBannerWidth, kBannerHeight));
    m_banner->SetHandCursor(true);

    // The views start under the header; the max keeps the bottom from going above the top on a
    // page shorter than the header.
    const CRect views{0, kHeaderHeight, width, std::max(kHeaderHeight, height)};
    if (!m_grid.Create(*this, views, this, m_hooks)) return false;
    if (!m_detail.Create(*this, views, this, m_hooks, host)) return false;
    // Drops on the page's own window go to the same handler as drops on the grid.
    m_drop.Attach(*this, [this](const std::string& uriList) { m_grid.OnDropFiles(uriList); });
    // Starts on the detailed view; OnButton also runs the first Refresh.
    OnButton(kDetailToggle);
    return true;
}

// A missing skin image is logged and the button is still added, without a picture; the root takes
// the button and the page keeps the pointer Add returns.
zImgButton* CLocalGamePager::AddHeaderButton(uint32_t id, int skin, int columns, int rows, const CRect& rect) {
    auto button = std::make_unique<zImgButton>();
    std::unique_ptr<CSkinDib> image = LoadSkinDib(skin, true);
    if (image) {
        button->SetImage(std::move(image), columns, rows);
    } else {
        DebugLogF("zImgButton::Create Load image failed: %d\r\n", skin);
    }
    button->SetRect(rect);
    button->SetId(id);
    button->SetCallback(this);
    return m_root->Add(std::move(button));
}

void CLocalGamePager::SetRow(zImgButton* button, int row) {
    // Only a strip with more than one row has a row to switch to.
    if (!button || !button->Image() || button->Image()->Height() <= kToggleHeight) return;
    if (button->RowIndex() == row) return;
    button->SetRowIndex(row);
    button->Invalidate();
}

void CLocalGamePager::OnButton(uint32_t id) {
    switch (id) {
    case kGridToggle:
        SetRow(m_gridToggle, 1);
        SetRow(m_detailToggle, 0);
        break;
    case kDetailToggle:
        SetRow(m_gridToggle, 0);
        SetRow(m_detailToggle, 1);
        // The detailed view is reordered only when m_orderStale was set.
        if (m_orderStale) m_detail.Reorder();
        break;
    case kBanner:
        m_hooks.showGameCentre();
        break;
    case kAddButton:
        m_hooks.addLocalGame("", "");
        break;
    default:
        break;
    }
    // Every button, not only the toggles, clears the stale flag.
    m_orderStale = false;
    Refresh();
}

void CLocalGamePager::Refresh() {
    const bool hasGames = !m_hooks.core->Games().empty();
    m_banner->SetVisible(!hasGames);
    m_gridToggle->SetVisible(hasGames);
    m_detailToggle->SetVisible(hasGames);
    const bool grid = hasGames && IsGridActive();
    const bool detail = hasGames && !IsGridActive();
    if (m_grid.IsVisible() != grid) m_grid.Show(grid);
    // A hidden grid makes no tiles, so it is laid out again each time Refresh finds it active.
    if (grid) m_grid.Layout();
    if (m_detail.IsVisible() != detail) m_detail.SetShown(detail);
    Invalidate();
}

// Both views drop the game before the core removes its information, and Refresh can bring the
// banner back when it was the last game; only a deletion without trash or a failure is logged.
void CLocalGamePager::RemoveGame(uint32_t gid) {
    m_detail.RemoveGame(gid);
    m_grid.RemoveTile(gid);
    Refresh();
    const ETrashResult result = m_hooks.core->RemoveGameInfo(gid);
    if (result == ETrashResult::kDeleted || result == ETrashResult::kFailed) {
        DebugLogF("CLocalGamePager::RemoveGame %u: %s\r\n", gid,
                  result == ETrashResult::kDeleted ? "deleted, no trash took it" : "could not be removed");
    }
}

void CLocalGamePager::RebuildAll() {
    m_detail.Clear();
    m_grid.Clear();
    m_detail.Fill();
    m_grid.Fill();
    Refresh();
}

void CLocalGamePager::OnGameInstalled(uint32_t gid) {
    // Removing and then adding moves the game's tile to the end of the grid.
    m_grid.RemoveTile(gid);
    m_grid.AddTile(gid);
    const std::vector<uint32_t> listed = m_detail.Order();
    if (std::find(listed.begin(), listed.end(), gid) == listed.end()) {
        m_detail.AddGame(gid);
    } else {
        m_detail.SelectGame(gid);
    }
    Refresh();
    m_grid.UpdateTileLogo(gid);
}

// Repeats Create's header and view geometry for a new size; the two must agree.
void CLocalGamePager::PlaceWidgets(int width, int height) {
    if (!m_root) return;
    m_root->SetRect(CRect{0, 0, width, height});
    m_gridToggle->SetRect(MakeRect(width - 65, 2, kToggleWidth, kToggleHeight));
    m_detailToggle->SetRect(MakeRect(width - 33, 2, kToggleWidth, kToggleHeight));
    m_addButton->SetRect(MakeRect(20, 5, 138, 21));
    m_banner->SetRect(
        MakeRect(width / 2 - kBannerWidth / 2, height / 2 - kBannerHeight / 2, kBannerWidth, kBannerHeight));
    const CRect views{0, kHeaderHeight, width, std::max(kHeaderHeight, height)};
    if (m_grid.IsCreated()) m_grid.MoveWindow(views);
    if (m_detail.IsCreated()) m_detail.MoveWindow(views);
}

void CLocalGamePager::OnSize(int type, int cx, int cy) {
    CWinControl::OnSize(type, cx, cy);
    PlaceWidgets(cx, cy);
    Invalidate();
}

void CLocalGamePager::DrawBackground(CDC& dc) {
    const CRect client = GetClientRect();
    dc.FillRect(client, kBackground);
    // The header image is stretched over the full width and drawn only while the banner is hidden.
    if (m_banner && !m_banner->IsVisible() && m_headerImage) {
        SkinBlit(dc.Cr(), 0, 0, client.Width(), kHeaderHeight, *m_headerImage, 0, 0, m_headerImage->Width(),
                 m_headerImage->Height());
    }
    if (m_root) m_root->Paint(dc);
}

LRESULT CLocalGamePager::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // Mouse messages go to the widget tree first and still reach the base window procedure.
    if (m_root && (IsWidgetMouseMessage(message) || message == WM_MOUSELEAVE)) {
        m_root->OnMessage(message, wParam, lParam);
    }
    return CWinControl::WindowProc(message, wParam, lParam);
}

} // namespace ld
