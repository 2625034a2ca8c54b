// CSkinMenu: the skinned popup menu of every context menu and the tray menu. The caller appends
// its entries, then TrackPopupMenu shows the menu as a popup window of its own at a screen
// point, drawn in the skin colours, and runs until the user picks an entry (mouse or keyboard)
// or dismisses it (Escape, a click elsewhere). With TPM_RETURNCMD the chosen command comes back
// (0 when dismissed); otherwise it is posted to the owner window as WM_COMMAND.
//
// Thread: the UI thread only. TrackPopupMenu runs a nested main loop, like a modal dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Surface.h"
#include "platform/ui/UiTypes.h"
#include "platform/ui/Window.h"

namespace ld {

// Entry flags of AppendMenu (every entry is drawn by the menu itself, whatever the flags say).
inline constexpr uint32_t MF_STRING = 0x0000;
inline constexpr uint32_t MF_OWNERDRAW = 0x0100;

// Flags of TrackPopupMenu: where the point lies on the menu, and how the command is delivered.
inline constexpr uint32_t TPM_LEFTALIGN = 0x0000;
inline constexpr uint32_t TPM_CENTERALIGN = 0x0004;
inline constexpr uint32_t TPM_RIGHTALIGN = 0x0008;
inline constexpr uint32_t TPM_TOPALIGN = 0x0000;
inline constexpr uint32_t TPM_VCENTERALIGN = 0x0010;
inline constexpr uint32_t TPM_BOTTOMALIGN = 0x0020;
inline constexpr uint32_t TPM_NONOTIFY = 0x0080;
inline constexpr uint32_t TPM_RETURNCMD = 0x0100;

class CSkinMenu {
public:
    static constexpr COLORREF kBackground = RGB(8, 30, 49);
    static constexpr COLORREF kHighlight = RGB(14, 72, 110);
    static constexpr COLORREF kText = RGB(206, 206, 206);
    static constexpr COLORREF kSelectedText = RGB(255, 255, 255);
    static constexpr COLORREF kFrame = RGB(180, 180, 180);
    // The frame around the entries: 1 grey pixel, then 2 in the background colour.
    static constexpr int kBorder = 3;
    // The room the menu adds to the right of every measured entry.
    static constexpr int kRightMargin = 12;
    // The title of the menu's window (window tools and tests find the open menu by it).
    static constexpr const char* kWindowTitle = "LDSkinMenu";

    CSkinMenu() = default;
    CSkinMenu(const CSkinMenu&) = delete;
    CSkinMenu& operator=(const CSkinMenu&) = delete;

    // Starts an empty menu (entries of an earlier use are dropped).
    bool Create();
    // Appends an entry; false for an empty text.
    bool AppendMenu(uint32_t flags, uint32_t id, std::string_view text);
    int ItemCount() const { return static_cast<int>(m_items.size()); }
    uint32_t ItemId(int index) const;

    // Shows the menu at the screen point and returns when it closes. With TPM_RETURNCMD: the
    // chosen command, 0 when dismissed. Without: 1 when a command was chosen (and posted to the
    // owner as WM_COMMAND unless TPM_NONOTIFY), else 0. 0 at once for an empty menu or when a
    // menu is already open.
    uint32_t TrackPopupMenu(uint32_t flags, int x, int y, CWindow* owner);
    // Closes the open menu as dismissed.
    void EndMenu();
    bool IsTracking() const { return m_tracking; }

    // Size of an entry: text width + 16, text height + 8, in the menu font.
    static CSize MeasureItem(std::string_view text);
    // Paints one entry into `rect`.
    static void DrawItem(CDC& dc, const CRect& rect, std::string_view text, bool selected);
    static const CFont& MenuFont();

    // The window's size, an entry's rectangle in it and the entry at a point (-1 for none).
    CSize MenuSize() const;
    CRect ItemRect(int index) const;
    int ItemAt(CPoint point) const;
    // Paints the whole menu with `selected` highlighted (-1: none).
    void PaintMenu(CDC& dc, int selected) const;

    // Where a menu of `size` opens for the point and alignment flags, kept inside `workArea`:
    // a menu that would cross the right or bottom edge opens to the other side of the point.
    static CRect PlaceMenu(CPoint point, CSize size, uint32_t flags, const CRect& workArea);
    // The entry highlighted after a navigation key (VK_UP/DOWN/HOME/END) from `hot` (-1: none).
    static int NextHotItem(int hot, int count, uint32_t key);

private:
    class CMenuWindow;
    struct CItem {
        uint32_t id;
        std::string text;
        CSize size;
    };

    std::vector<CItem> m_items;
    CMenuWindow* m_window = nullptr; // while tracking
    bool m_tracking = false;
};

} // namespace ld
