#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ld {

// Hand-off codes: what a request asks the running client to do with its id.
inline constexpr uint32_t kHandOffDownGame = 1;   // "/DownGame" switch, agent DownGame
inline constexpr uint32_t kHandOffRunGame = 2;    // "/RunGame" switch, agent RunGame
inline constexpr uint32_t kHandOffGameLink = 3;   // "ldsoft://gid=" argument
inline constexpr uint32_t kHandOffWebGame = 4;    // "/RunWGame", "ldsoft://wid=", "setup_<id>" file, agent RunWGame
inline constexpr uint32_t kHandOffRunWebGame = 5; // agent RunWebGame: accepted and ignored
// Sent by a second start before its command line: the running client shows and raises its
// window, as a second start of a desktop program is expected to do. The payload is the second
// start's desktop startup-notification id (possibly empty). It lies far outside the game codes,
// so no agent request can be mistaken for it.
inline constexpr uint32_t kHandOffActivate = 0x4C440001;

// One game request: a code and the signed 32-bit id that travels as its 4-byte payload.
struct HandOffRequest {
    uint32_t code = 0;
    int32_t id = 0;
    bool operator==(const HandOffRequest&) const = default;
};

// What the main window does on requests; implemented by the main window, called on the UI
// thread.
class IHandOffTarget {
public:
    virtual ~IHandOffTarget() = default;
    // Restore when minimised, show when hidden, raise, and show the owned popups.
    virtual void BringToFront() = 0;
    // The open-game operation: launch, show the download page, or create a download task.
    virtual void OpenGame(int id) = 0;
    // The open-web-game operation: raise the game's window or open one. Does not raise the main
    // window.
    virtual void OpenWebGame(int id) = 0;
    // A second start of the client. `startupId` lets the window manager admit the raise.
    virtual void Activate(std::string_view /*startupId*/) { BringToFront(); }
};

// The request the command line asks for, or none. `args` are the arguments after the program
// name. Recognised: "/DownGame", "/RunGame", "/RunWGame" (any letter case) followed by an id;
// an "ldsoft://" address with "gid=" or "wid=" (or neither, which gives code 0); the path of an
// existing file named "setup_<id>" plus a four-character extension. An id that names no game
// (ParseGameId: 0, negative, above 2147483647, or no number at all) asks for nothing.
std::optional<HandOffRequest> ParseCommandLineHandOff(const std::vector<std::string>& args);

using HandOffSender = std::function<int64_t(uint32_t code, int32_t id)>;

// Sends the command line's request through `sender` and returns its result; 0 when the command
// line asks for nothing. The running client passes a sender addressed to its own window, a
// second start one that reaches the running client.
int64_t RunCommandLineHandOff(const std::vector<std::string>& args, const HandOffSender& sender);

// The decision about a link clicked in a portal page.
enum class LinkAction {
    Navigate,    // not ours: let the browser go there
    OpenGame,    // cancel and run the open-game operation for the id
    OpenWebGame, // cancel and run the open-web-game operation for the id
    Cancel,      // ours but its id is out of range: cancel and do nothing
};

struct LinkDecision {
    LinkAction action = LinkAction::Navigate;
    int32_t id = 0;
    bool operator==(const LinkDecision&) const = default;
};

// Links that begin with "ldsoft://" (exactly so) never navigate: "ldsoft://gid=<id>" opens a
// game, any other such link opens the web game whose id follows the last "=". A link whose id
// names no game is cancelled.
LinkDecision ParseLink(std::string_view url);

// Applies ParseLink to `target`. Returns true when the navigation must be cancelled.
bool HandleLink(std::string_view url, IHandOffTarget& target);

// The receiving side of a game request. Ignores codes 0 and 6 and above and payloads that are
// not exactly 4 bytes, and ids that name no game (IsGameId); code 5 does nothing; code 4 opens the web game; codes 1 to
// 3 bring the main window to the front and open the game. Always returns 1.
int64_t HandleCopyData(uint32_t code, std::string_view payload, IHandOffTarget& target);

// Every request of the hand-off channel: the activation of a second start, else HandleCopyData.
int64_t HandleHandOff(uint32_t code, std::string_view payload, IHandOffTarget& target);

} // namespace ld
