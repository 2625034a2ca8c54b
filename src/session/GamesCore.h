// IGamesCore: what the desktop client's game pages (the local game grid and its tiles, the
// detailed view, the detail page, the add-game dialog) ask of the engine. The pages only show
// and ask; the library, the stores, the picture lookup, the account and the installers stay on
// this side, so a page test replaces the whole engine with one fake of this interface.
//
// Threads:
// - Every operation is called on the UI thread. The short ones (library reads and writes, store
//   reads, launching a game or tool, the info folder's removal) run there and return their
//   answer; nothing here waits for a worker thread.
// - Work that takes long (picture fetches, a reinstallation, the sign-in check) runs on threads
//   the core owns; the session's stop ends and joins them. Its events are posted: the picture
//   notices (kMsgLogoArrived to the download list, kMsgImageArrived to the main window) go to the
//   engine's registered windows; a reinstallation's events and the sign-in check's answer go to
//   the CReplyPoster the caller gave, which may be called on any thread and only queues the
//   message for the caller's window, so the events are handled on the UI loop. A poster that
//   names a window which is gone by then drops them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "account/UserRequests.h"
#include "library/GameItem.h"
#include "library/RaiderManager.h"
#include "library/ToolManager.h"
#include "library/WebGameManager.h"
#include "platform/Trash.h"

namespace ld {

enum class EAddGameOutcome { kAdded, kAlreadyThere, kFailed };

struct CAddGameResult {
    EAddGameOutcome outcome = EAddGameOutcome::kFailed;
    int gid = 0;
    std::string name;  // the name recorded, or the name of the game already there
    std::string error; // the library's last error when recording failed
};

// What the account says after a sign-in check was applied.
struct SSignInState {
    bool signedIn = false;
    bool microblogBound = false;
};

// The events of a reinstallation, posted to the poster given to StartReinstall: wParam is the
// game, lParam the percentage unpacked (progress, sent when it changes) or the installer's error
// code. Exactly one of kMsgReinstallDone and kMsgReinstallFailed ends a reinstallation that was
// not cancelled.
inline constexpr uint32_t kMsgReinstallProgress = 1180;
inline constexpr uint32_t kMsgReinstallDone = 1181;
inline constexpr uint32_t kMsgReinstallFailed = 1182;

// Scales the JPEG picture at `path` to width x height and saves it again when its size differs;
// false when it cannot be read or written. The front end supplies it (it decodes pictures).
using PictureFitter = std::function<bool(const std::string& path, int width, int height)>;

class IGamesCore {
public:
    virtual ~IGamesCore() = default;

    // ---- the game library ----
    virtual std::vector<GameItem> Games() = 0;
    // The library's entry, empty (gid 0) when it holds no such game.
    virtual GameItem Game(uint32_t gid) = 0;
    // The web-game store's item; empty for other games.
    virtual WebGameItem WebGame(uint32_t gid) = 0;
    // The game's name in the version library; empty when it is not listed there.
    virtual std::string CatalogueName(uint32_t gid) = 0;
    // Moves the game at index `from` to index `to` and saves the order.
    virtual bool MoveGame(int from, int to) = 0;
    // Removes the game from the library (an installed game's files go with it, in the background).
    virtual bool DeleteGame(uint32_t gid) = 0;
    // Moves the game's info folder (pictures, cached infos) to the trash.
    virtual ETrashResult RemoveGameInfo(uint32_t gid) = 0;
    // Identifies the program and records it: the catalogue's name for a catalogue game, else the
    // user's `name` under a new local id. kAlreadyThere when the library holds the identified id
    // or a program of the same path (compared without regard to case).
    virtual CAddGameResult AddLocalGame(const std::string& name, const std::string& path) = 0;
    virtual bool RunGame(uint32_t gid) = 0;
    virtual bool CreateShortcut(uint32_t gid) = 0;
    // Whether the game's installation package is still on disk, and its deletion.
    virtual bool HasPackage(uint32_t gid) = 0;
    virtual bool DeletePackage(uint32_t gid) = 0;

    // ---- tools and guides ----
    virtual std::vector<ToolItem> Tools(uint32_t gid) = 0;
    virtual bool RunTool(int toolid) = 0;
    // The guides the user viewed.
    virtual std::vector<RaiderItem> Guides(uint32_t gid) = 0;
    // Records a guide the user opened from a page (kept with its game); false when the store
    // could not take it.
    virtual bool AddGuide(int guideId, int gameId, const std::string& title, const std::string& url) = 0;

    // ---- pictures and infos ----
    // The full path of the game's logo or background, or empty while it is being fetched (the
    // picture notices follow).
    virtual std::string Logo(uint32_t gid) = 0;
    virtual std::string Background(uint32_t gid) = 0;
    // Refreshes the game's cached infos in the background.
    virtual void StartInfoRefresh(uint32_t gid) = 0;
    // The cached info of `kind` (the info cache's kinds); empty when there is none.
    virtual std::string ReadInfo(int kind, uint32_t gid) = 0;
    // The signed-in user's play-time answer for the game; false while signed out or when the
    // service does not answer. A short request, bounded by the fetch's time-outs.
    virtual bool FetchPlayTime(uint32_t gid, std::string* body) = 0;

    // ---- sharing ----
    // Asks the user service to check the stored sign-in; the answer arrives at `reply` as the
    // user-service result message (kUserRequestMessage).
    virtual void CheckSignIn(CReplyPoster reply) = 0;
    // Applies a check's answer to the account and says what it holds now.
    virtual SSignInState ApplySignInReply(const CUserReply& reply) = 0;
    // Shares the game to the user's microblog; the main window hears how it went.
    virtual void ShareGame(uint32_t gid) = 0;

    // ---- addresses and the desktop ----
    // The guide search: the service address that ends in "?q=" (the caller appends the name).
    virtual std::string GuideSearchBase() = 0;
    // The portal's help page and the user service's microblog binding page; empty when unknown.
    virtual std::string HelpUrl() = 0;
    virtual std::string MicroblogBindUrl() = 0;
    // The community host's origin, where the detail page loads the players' avatars from.
    virtual std::string CommunityOrigin() = 0;
    // Opens a folder, file or URL with the desktop's handler, without waiting for it.
    virtual bool ShellOpen(const std::string& target) = 0;

    // ---- reinstallation ----
    // Queues a reinstallation of the game from its package; its events go to `events` (see
    // kMsgReinstallProgress). False when the game has no package, one is already running for it
    // or no installer could be made.
    virtual bool StartReinstall(uint32_t gid, CReplyPoster events) = 0;
    // Stops the game's reinstallation without waiting for its worker; no event follows.
    virtual void CancelReinstall(uint32_t gid) = 0;

    // The front end's picture scaler (web games' logos are fitted to the tile's frame). Before
    // the first Logo; without one logos are left as they are.
    virtual void SetPictureFitter(PictureFitter fitter) = 0;
};

// The signed-in user's play-time request: the pattern (the service value GetPlayTimeCount) with
// its first "%u"/"%d" replaced by the gid and its first "%s" by the auth code (percent-encoded).
// The pattern comes from a file, so it is never handed to printf.
std::string PlayTimeUrl(const std::string& pattern, uint32_t gid, const std::string& authCode);

} // namespace ld
