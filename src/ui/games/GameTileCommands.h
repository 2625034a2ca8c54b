// What a game tile's buttons, drop-downs and context menu offer, and what each command does,
// written as functions over the games core and the window's operations, so that they run (and
// are tested) without a display or an engine. The tile (GameTile.h) only turns the pointer and
// the clicks into these calls.
//
// Thread: the UI thread only, like the tile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session/GamesCore.h"

namespace ld {

struct CUserReply;

// Ids at or above this are games the user added by hand; they get no guide, tool or share button.
inline constexpr uint32_t kFirstUserGid = 0xFFFFFF;

// The grid that owns the tiles, as far as a tile needs it.
class ITileHost {
public:
    virtual ~ITileHost() = default;
    // A drag of a tile's picture moved to the screen point; the grid updates its drop target.
    virtual void OnDragItem(int screenX, int screenY) = 0;
    // The drag ended with the button released; the grid moves the dragged tile to its target.
    virtual void EndDrag() = 0;
    // A tile started dragging (null: none), so the grid knows which tile to move at EndDrag.
    virtual void SetDraggedTile(class CGameInfo* tile) = 0;
    // Removes the game (asking first for an installed one), and its tile with it: the tile may be
    // destroyed before this returns, so it calls this from a message of its own, with nothing of
    // its own on the stack.
    virtual void DeleteGame(uint32_t gid) = 0;
};

// What a tile's commands show or switch to besides the engine's answers: its boxes and the main
// window's pages. SkinBoxes() gives the boxes; the main window adds its pages; tests record. An
// empty operation does nothing (a question reads as Cancel).
struct STileWindowOps {
    // The two-button question box (true on OK) and the one-button box with a caption.
    std::function<bool(const std::string& text)> confirm;
    std::function<void(const std::string& text, const std::string& caption)> message;
    // The "重新安装完成" box: information icon, one button, closes itself after 5 seconds.
    std::function<void(const std::string& text)> notifyDone;
    std::function<void(uint32_t gid)> showIntroduction;
    std::function<void()> showLogin;

    // The skinned boxes for confirm, message and notifyDone.
    static STileWindowOps SkinBoxes();
};

// Drop-down entry ids that are not commands.
inline constexpr int kScrollUpId = -2;
inline constexpr int kScrollDownId = -1;
// Tools are offered under their tool id plus this.
inline constexpr int kToolIdBase = 100;

// Drop-down commands.
enum EDropCommand : int {
    kDropRun = 0,
    kDropOpenFolder = 1,
    kDropRepair = 2,
    kDropDelete = 3,
    kDropFindTools = 4,
    kDropReinstall = 5,
    kDropDeletePackage = 6,
};

// Context-menu commands.
enum EContextCommand : int {
    kCtxIntroduction = 1,
    kCtxRun = 2,
    kCtxOpenFolder = 4,
    kCtxDelete = 5,
    kCtxShortcut = 6,
    kCtxRepair = 7,
    kCtxShare = 8,
};

struct STileEntry {
    int id = 0;
    std::string text;
    friend bool operator==(const STileEntry&, const STileEntry&) = default;
};

std::vector<STileEntry> ToolsEntries(IGamesCore& core, uint32_t gid);
std::vector<STileEntry> OperationsEntries(IGamesCore& core, uint32_t gid);
std::vector<STileEntry> ContextEntries(IGamesCore& core, uint32_t gid);

// Letters, digits and "-._~" stay; every other byte becomes "%XY" with upper-case digits.
std::string PercentEncode(std::string_view utf8);
// The game search: the guide search's address followed by the encoded version-library name.
std::string GameSearchUrl(IGamesCore& core, uint32_t gid);

// What the tile must do itself after a command, because it needs its own window or state. The
// grid's DeleteGame destroys the tile, so the tile asks for it only once no control of its own
// is still handling the click.
enum class ETileFollowUp { kNone, kReinstall, kShare, kDelete };

// Runs a drop-down or context command.
ETileFollowUp RunDropCommand(IGamesCore& core, const STileWindowOps& ops, uint32_t gid, int id);
ETileFollowUp RunContextCommand(IGamesCore& core, const STileWindowOps& ops, uint32_t gid, int id);

// The answer of the sign-in check before a share: a network error box, the share, the binding
// page or the login.
void HandleShareReply(IGamesCore& core, const STileWindowOps& ops, uint32_t gid, const CUserReply& reply);

} // namespace ld
