// CGameNavigateBar: the 30-pixel strip above the portal's browser. Seven image items open the
// portal's sections, a search box with its button opens the portal's game search, and the item
// of the page the browser shows is drawn selected. The bar decides nothing about addresses itself
// (NavBarLogic.h) and never touches the browser: it hands every address to its navigate hook,
// which the main window points at its navigate-portal operation.
//
// The main window creates it on the portal sheet and gives the browser the rest of the sheet:
//     m_navBar.Create(*portal, {[this](const std::string& url) { NavigatePortal(url); }});
//     m_browser.Create(*portal, CGameNavigateBar::BrowserRect(portal->GetClientRect()), ...);
// and on every layout moves both with BarRect / BrowserRect. After a completed navigation of the
// main browser it calls SelectForAddress(address).
//
// Thread: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "ui/mainwindow/NavBarLogic.h"
#include "ui/skin/WinControl.h"

namespace ld {

class CGameNavigateBar : public CWinControl {
public:
    struct Hooks {
        // The main window's navigate operation. Without it the bar selects and searches nothing.
        std::function<void(const std::string& url)> navigate;
        // Service-table values (the client core's). Without it the bar has no addresses.
        CServiceLookup service;
    };

    static constexpr int kSearchEditId = 1234;
    static constexpr COLORREF kFillColour = RGB(21, 28, 35);
    static constexpr COLORREF kEditTextColour = RGB(131, 142, 153);
    static constexpr COLORREF kEditBackColour = RGB(13, 32, 50);
    static constexpr const char* kSearchPrompt = "请输入您要搜索的游戏";
    // Item states, which are also the frame column drawn.
    static constexpr int kNormal = 0;
    static constexpr int kHover = 1;
    static constexpr int kSelected = 2;
    // ItemState / ItemRect position of the search button (the sections are 0..6, left to right).
    static constexpr int kSearchPosition = kNavSectionCount;

    CGameNavigateBar() = default;
    ~CGameNavigateBar() override;

    // A child of `sheet` over its top 30 pixels with the search edit in its box and the home item
    // selected.
    bool Create(CWindow& sheet, Hooks hooks);
    const char* ClassName() const override { return "GameNavigateBar"; }

    // Where the bar and the browser go in a sheet whose client rectangle is `sheet`.
    static CRect BarRect(const CRect& sheet);
    static CRect BrowserRect(const CRect& sheet);

    // The main window's selection: `index` as NavBarLogic numbers the sections (0 PC games ..
    // 6 home). With `navigate` the section's page is opened too.
    void SelectItem(int index, bool navigate);
    // The same by the item's command; kNavCmdSearch runs the search and leaves the selection.
    void SelectCommand(int command, bool navigate);
    // Selects the item the address of a completed navigation stands for; false when it stands
    // for none (the selection stays).
    bool SelectForAddress(const std::string& address);
    // Runs the search for the edit's text.
    void Search() { SelectCommand(kNavCmdSearch, true); }

    // The SelectItem index of the selected section.
    int SelectedIndex() const;
    int ItemState(int position) const;
    CRect ItemRect(int position) const;

    // The search edit is a GTK entry made after the portal's first page (the main window calls
    // EnsureSearchEdit with its hidden parts): making it loads its fonts and styles, some 20 ms
    // the window's first appearance and the page's load would otherwise wait for. Until then the
    // bar paints the prompt in the box itself, and a click in the box makes the edit at once.
    // Each accessor below makes it too.
    void EnsureSearchEdit();
    std::string SearchText() const;
    void SetSearchText(std::string_view text);
    GtkWidget* SearchEdit() {
        EnsureSearchEdit();
        return m_edit;
    }
    const CRect& SearchEditRect() const { return m_editRect; }

    // Paints the bar into `dc` as WM_PAINT does, at its present width.
    void Paint(CDC& dc);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

protected:
    void OnSize(int type, int cx, int cy) override;
    void OnPaint() override;

private:
    struct CItem {
        CNavItemSpec spec;
        int state = kNormal;
        CRect rect; // client coordinates, set by Layout
    };

    void Layout(int width);
    void CreateSearchEdit();
    void DropSearchEdit();
    void OnMouseMoveAt(int x, int y);
    void ClearHover();
    void SetState(CItem& item, int state);
    std::string Service(const std::string& key) const;
    static gboolean OnEditFocusIn(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void OnEditActivate(GtkEntry* entry, gpointer self);
    static gboolean OnEditPointer(GtkWidget* widget, GdkEvent* event, gpointer unused);

    Hooks m_hooks;
    // The sections left to right, then the search button.
    std::array<CItem, kNavSectionCount + 1> m_items{};
    int m_selected = 0;          // position of the selected section in m_items
    GtkWidget* m_edit = nullptr; // owned by the canvas; we keep a reference until WM_DESTROY
    CRect m_editRect;
};

} // namespace ld
