// CGameInfo: one game's tile in the grid of local games, 228×213. It shows the game's picture and
// name, four small buttons while the pointer is over it ("攻略", "工具", "操作", "分享"), the
// tools and operations drop-downs drawn inside it (GameMenu.h), a context menu on the picture and
// a progress bar while a reinstallation started from it runs. A press and drag on the picture is
// reported to the grid, which reorders the tiles.
//
// What the commands do lives in GameTileCommands.h over the games core and the window's
// operations; the grid is reached through ITileHost. A reinstallation is the core's: the tile
// asks for it and shows the progress events the core posts to the tile's window.
//
// Thread: the UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/games/GameMenu.h"
#include "ui/games/GameTileCommands.h"
#include "ui/skin/GraphicControl.h"
#include "ui/skin/WinControl.h"
#include "ui/skin/ZWidgets.h"

namespace ld {

class CLocalGameList;
class CTileDragImage;

// Posted by the tile to itself to ask the grid to delete the game once no control of the tile is
// handling a click any more (the grid destroys the tile).
inline constexpr uint32_t kTileDeleteMessage = WM_USER + 20;

inline constexpr int kTileWidth = 228;
inline constexpr int kTileHeight = 213;
inline constexpr int kPictureWidth = 176;
inline constexpr int kPictureHeight = 131;

// The shared tile images.
inline constexpr int kSkinTileHighlight = 289;
inline constexpr int kSkinPictureFrame = 290;
inline constexpr int kSkinTileButton = 291;
inline constexpr int kSkinOperationsMenu = 292;
inline constexpr int kSkinToolsMenu = 293;
inline constexpr int kSkinMenuHighlight = 294;
inline constexpr int kSkinDefaultPicture = 295;
inline constexpr int kSkinIconBackdrop = 296;

// A shared tile image (289-296), loaded on first use when the grid has not loaded them; null when
// the program lacks it.
const CSkinDib* TileSkin(int id);

// One of the four small buttons, 40×16; highlighted while its drop-down is open.
class CGameInfoBtn : public CGraphicControl {
public:
    using CGraphicControl::Create;
    bool Create(CWindow* parent, int x, int y, const std::string& label);
    void Paint(CDC& dc) override;

    const std::string& Label() const { return m_label; }
    bool IsHighlighted() const { return m_highlighted; }
    void SetHighlighted(bool on);

private:
    std::string m_label;
    bool m_highlighted = false;
};

// The game's picture, 176×131: a picture file, a program icon on the icon backdrop, or the
// default picture.
class CGameImg : public CGraphicControl {
public:
    using CGraphicControl::Create;
    bool Create(CWindow* parent, int x, int y);
    // Drops the current picture; a path naming an existing file loads it (a program, ".exe" in
    // any case, gives its icon).
    void SetPicture(const std::string& path);
    void Paint(CDC& dc) override;

    bool HasImage() const { return m_image != nullptr; }
    // A program's picture: its icon on the icon backdrop.
    bool IsProgram() const { return m_program; }
    bool HasIcon() const { return m_icon != nullptr; }

private:
    std::unique_ptr<CSkinImage> m_image;
    std::unique_ptr<CSkinImage> m_icon; // 48×48
    bool m_program = false;
};

class CGameInfo : public CWinControl, public IControlEvent {
public:
    // `core` must outlive the tile.
    CGameInfo(ITileHost& host, IGamesCore& core, STileWindowOps ops = STileWindowOps::SkinBoxes());
    ~CGameInfo() override;

    // A child window of the grid at `rect` (228×213) with the game's name as its text.
    bool Create(CWindow& parent, const CRect& rect, uint32_t gid, const std::string& name,
                const std::string& picturePath);
    void SetPicture(const std::string& path);
    uint32_t Gid() const { return m_gid; }
    CWindow& Window() { return *this; }
    const char* ClassName() const override { return "GameInfo"; }

    // The process-wide tile images and font: loaded with the grid (a second load replaces them).
    static void LoadSharedResources();
    static void ReleaseSharedResources();
    // "宋体", 12 pixels: the tile's name, buttons and drop-down entries.
    static const CFont& TileFont();

    // Controls, for tests and the grid's drag image.
    CGameInfoBtn* Button(int index) const { return m_buttons[index]; }
    CGameImg* Picture() const { return m_picture; }
    CGameMenu* Menu() const { return m_menu.get(); }
    CDownProgress* Progress() const { return m_progress; }
    bool IsReinstalling() const { return m_reinstalling; }
    bool IsContextMenuOpen() const { return m_contextOpen; }
    bool IsDragging() const { return m_dragging; }
    // The picture that follows the pointer while dragging; null otherwise.
    CWindow* DragImage() const;
    IGamesCore& Core() { return m_core; }
    STileWindowOps& Ops() { return m_ops; }
    ITileHost& Host() { return m_host; }

    // Pointer entering a button, a drop-down command, closing: what the controls call.
    void OnButtonEnter(CGameInfoBtn* button);
    void RunMenuCommand(int id);
    void CloseMenu();
    void Reinstall();

    // IControlEvent
    void OnClick(CControlEvent* control) override;
    void OnDblClick(CControlEvent* control) override;
    void OnMouseEnter(CControlEvent* control, uint32_t keys, int x, int y) override;
    void OnRButtonUp(CControlEvent* control, uint32_t keys, int x, int y) override;

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnAppMessage(const CAppMessage& message) override;
    const CFont* GetFont() override;

protected:
    void OnMouseEnter(uint32_t keys, int x, int y) override;
    void OnMouseLeave(uint32_t keys, int x, int y) override;
    void DrawBackground(CDC& dc) override;

private:
    using CWinControl::Create;
    bool FilterDrag(uint32_t message, WPARAM wParam, LPARAM lParam);
    void ShowContextMenu(int x, int y);
    void HideButtons();
    void StartShare();
    CReplyPoster PostToWindow();

    ITileHost& m_host;
    IGamesCore& m_core;
    STileWindowOps m_ops;
    CGameInfoBtn* m_buttons[4] = {}; // owned by the window
    std::unique_ptr<CGameMenu> m_menu;
    // Drop-downs closed while one of their own controls was handling a click; deleted once the
    // message that carried the click has returned.
    std::vector<std::unique_ptr<CGameMenu>> m_closedMenus;
    CGameImg* m_picture = nullptr; // owned by the window
    uint32_t m_gid = 0;
    bool m_contextOpen = false;
    bool m_reinstalling = false;         // the core runs a reinstallation this tile asked for
    CDownProgress* m_progress = nullptr; // owned by the window
    bool m_pointerOver = false;
    std::string m_name;
    std::unique_ptr<CTileDragImage> m_dragImage;
    bool m_dragging = false;
    bool m_pressArmed = false;
    CPoint m_pressPoint;
    int m_menuDepth = 0; // > 0 while a drop-down control's click is being handled
};

} // namespace ld
