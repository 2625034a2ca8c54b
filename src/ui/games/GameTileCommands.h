// What a game tile's buttons, drop-downs and context menu offer, and what each command does,
// written as functions over injected services so that they run (and are tested) without a
// display. The tile (GameTile.h) only turns the pointer and the clicks into these calls.
//
// Thread: the UI thread only, like the tile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UiTypes.h"

namespace ld {

class IInstallNotify;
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

// One game as the tile sees it (a copy of the library's entry).
struct STileGame {
    int gid = 0;
    int type = -1; // 0 installed, 1 added by the user, 3 like 0, 4 web game
    std::string name;
    std::string installpath;
    std::string exepath;
    std::string setupath;
};

struct STileTool {
    int toolid = 0;
    std::string name;
};

// A queued or running reinstallation. Dropping it stops the installer and waits until it no
// longer reports to the IInstallNotify it was given; after the completion it only frees it.
class ITileReinstall {
public:
    virtual ~ITileReinstall() = default;
};

// What the account says after a stored sign-in was checked.
struct STileAccount {
    bool signedIn = false;
    bool microblogBound = false;
};

// Everything outside the tile that its commands use. DefaultTileServices wires the engine's
// singletons; the main window fills the hooks that belong to it (introduction page, login); tests
// give fakes. An empty hook does nothing (or answers "none").
struct CTileServices {
    std::function<STileGame(uint32_t gid)> getGame;
    std::function<std::vector<STileTool>(uint32_t gid)> getTools;
    std::function<bool(int toolid)> runTool;
    std::function<bool(uint32_t gid)> runGame;
    std::function<bool(uint32_t gid)> createShortcut;
    // The game's name in the version library; empty when it is not listed there.
    std::function<std::string(uint32_t gid)> versionName;
    // The service-table value GameGzsearch (it ends in "?q=").
    std::function<std::string()> searchBase;
    // The portal's help page and the user service's microblog binding page, as full URLs.
    std::function<std::string()> helpUrl;
    std::function<std::string()> bindUrl;
    // Opens a folder, file or URL with the desktop's handler.
    std::function<bool(const std::string& target)> shellOpen;
    std::function<bool(const std::string& path)> fileExists;
    std::function<bool(const std::string& path)> deleteFile;
    // The two-button question box (true on OK) and the one-button box with a caption.
    std::function<bool(const std::string& text)> confirm;
    std::function<void(const std::string& text, const std::string& caption)> message;
    // The "重新安装完成" box: information icon, one button, closes itself after 5 seconds.
    std::function<void(const std::string& text)> notifyDone;
    std::function<void(uint32_t gid)> showIntroduction;
    std::function<void()> showLogin;
    // Asks the user service to check the stored auth code; the answer arrives at `reply` as the
    // user-service result message.
    std::function<void(HWND reply)> checkAuth;
    // Applies a check answer to the account state and reports what it says now.
    std::function<STileAccount(const CUserReply& reply)> applyCheck;
    // Shares the game to the microblog; `tile` is the window that checked the sign-in (the
    // engine's default sends the result to the main window, which shows it).
    std::function<void(uint32_t gid, HWND tile)> shareGame;
    // Queues a reinstallation of the game from its package; null when it cannot start.
    std::function<std::unique_ptr<ITileReinstall>(uint32_t gid, const std::string& setupath, IInstallNotify& notify)>
        startReinstall;
};

// The engine's services: the library, tools, runner, install queue, account and shell.
CTileServices DefaultTileServices();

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

std::vector<STileEntry> ToolsEntries(const CTileServices& services, uint32_t gid);
std::vector<STileEntry> OperationsEntries(const CTileServices& services, uint32_t gid);
std::vector<STileEntry> ContextEntries(const CTileServices& services, uint32_t gid);

// Letters, digits and "-._~" stay; every other byte becomes "%XY" with upper-case digits.
std::string PercentEncode(std::string_view utf8);
// The game search: GameGzsearch followed by the encoded version-library name.
std::string GameSearchUrl(const CTileServices& services, uint32_t gid);

// What the tile must do itself after a command, because it needs its own window or state. The
// grid's DeleteGame destroys the tile, so the tile asks for it only once no control of its own
// is still handling the click.
enum class ETileFollowUp { kNone, kReinstall, kShare, kDelete };

// Runs a drop-down or context command.
ETileFollowUp RunDropCommand(const CTileServices& services, uint32_t gid, int id);
ETileFollowUp RunContextCommand(const CTileServices& services, uint32_t gid, int id);

// The answer of the share check: a network error box, the share, the binding page or the login.
void HandleShareReply(const CTileServices& services, uint32_t gid, HWND replyWindow, const CUserReply& reply);

} // namespace ld
