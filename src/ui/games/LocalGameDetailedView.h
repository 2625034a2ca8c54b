// CGameDetailedView: the detailed view of the local game page. On the left a 200-pixel list of
// game names in library order; on the right the selected game's detail page, which the main
// window hosts (IGameDetailHost) because only it may embed a browser. Double clicking launches
// the shown game; a right click opens the game's menu; every ten minutes the info files of every
// listed game are refreshed.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/games/GameDetailHost.h"
#include "ui/games/LocalGameDrop.h"
#include "ui/games/LocalGameHooks.h"
#include "ui/skin/SkinImage.h"
#include "ui/skin/ZListView.h"
#include "ui/skin/ZWidget.h"

namespace ld {

class CGameDetailedView;
class CLocalGamePager;

// One game of the list.
class CGameListItem : public zListItem {
public:
    CGameListItem(uint32_t gid, std::string gname, CGameDetailedView& view);
    uint32_t Gid() const { return m_gid; }
    const std::string& Name() const { return m_gname; }

    void Paint(CDC& dc) override;
    void OnMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    uint32_t m_gid;
    std::string m_gname;
    CGameDetailedView& m_view;
};

// An entry of the game menu: command id and text.
struct SGameMenuEntry {
    uint32_t id;
    const char* text;
    friend bool operator==(const SGameMenuEntry& a, const SGameMenuEntry& b) {
        return a.id == b.id && std::string(a.text) == b.text;
    }
};

// The menu of a list item for a game of library type `type`.
std::vector<SGameMenuEntry> DetailedViewMenu(uint32_t gid, int type);

class CGameDetailedView : public CZWidgetWindow, public IListViewCallback {
public:
    static constexpr COLORREF kBackground = RGB(21, 28, 35);
    static constexpr int kListWidth = 200;
    static constexpr int kListTop = 2;
    static constexpr int kDetailLeft = 202;
    static constexpr int kItemHeight = 45;
    static constexpr uint32_t kRefreshTimer = 2;
    static constexpr uint32_t kRefreshPeriodMs = 600000;

    CGameDetailedView();
    ~CGameDetailedView() override;

    // Creates the view as a child of `parent` and lists the library's games; `page` (may be null)
    // is told of deletions and gets dropped files; `host` (may be null) shows the detail page.
    bool Create(CWindow& parent, const CRect& rect, CLocalGamePager* page, const SLocalGameHooks& hooks,
                IGameDetailHost* host);

    // Lists every library game in library order, starting each one's info refresh.
    void Fill();
    void Clear();
    // Appends a library game, selects it and starts its info refresh.
    void AddGame(uint32_t gid);
    // Removes the game's item and selects the first one.
    void RemoveGame(uint32_t gid);
    void SelectGame(uint32_t gid);
    // Brings the items into library order and selects the first one.
    void Reorder();
    // Shows or hides the view and its detail page.
    void SetShown(bool shown);

    // Runs a menu command for a game (what choosing it in the menu does).
    void RunCommand(uint32_t gid, uint32_t command);
    // Selects the item, shows the game's menu at the screen point and runs the chosen command.
    void ShowItemMenu(CGameListItem& item, CPoint screen);

    uint32_t ShownGid() const { return m_shownGid; }
    std::vector<uint32_t> Order() const;
    zListView& List() { return *m_list; }
    CRect DetailRect() const;
    CDropTarget& DropTarget() { return m_drop; }

    // The shared item images: 306 behind the selected item, 307 under every item.
    const CSkinDib* SelectedImage() const { return m_selectedImage.get(); }
    const CSkinDib* SeparatorImage() const { return m_separatorImage.get(); }

    void OnSelChanged(int index) override;
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    void AppendItem(uint32_t gid, const std::string& gname);
    int IndexOf(uint32_t gid) const;
    void ShowDetail();
    void RefreshAll();
    LRESULT Dispatch(uint32_t message, WPARAM wParam, LPARAM lParam);
    // Keeps a removed item until no message of this window is being handled: its own menu may be
    // what removed it.
    void RetireItem(std::unique_ptr<zListItem> item);

    SLocalGameHooks m_hooks;
    CLocalGamePager* m_page = nullptr;
    IGameDetailHost* m_host = nullptr;
    zListView* m_list = nullptr; // a child of the root widget
    uint32_t m_shownGid = 0;
    std::unique_ptr<CSkinDib> m_selectedImage;
    std::unique_ptr<CSkinDib> m_separatorImage;
    CDropTarget m_drop;
    std::vector<std::unique_ptr<zListItem>> m_retiredItems;
    int m_messageDepth = 0; // messages of this window being handled now (nested loops nest them)
};

} // namespace ld
