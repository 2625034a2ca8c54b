#include "app/CommandLine.h"

#include <cstring>

#include "app/GameId.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr std::string_view kLinkScheme = "ldsoft://";
constexpr std::string_view kGameLinkPrefix = "ldsoft://gid=";
constexpr std::string_view kSetupPrefix = "setup_";
// Counted in characters, not bytes, through CharCount: for "setup_245.exe" the tail "245.exe" has
// 7 characters, and 7 - 4 leaves "245" as the id text.
constexpr size_t kExtensionChars = 4;

std::optional<HandOffRequest> ParseSwitch(const std::vector<std::string>& args, uint32_t code) {
    // The id is the second argument; a switch with nothing after it asks for nothing.
    if (args.size() < 2) return std::nullopt;
    std::optional<uint32_t> id = ParseGameId(args[1], EIdText::kNumber);
    if (!id) return std::nullopt;
    return HandOffRequest{code, static_cast<int32_t>(*id)};
}

std::optional<HandOffRequest> ParseAddress(std::string_view arg) {
    // The caller has already matched the scheme. When the text after it has neither "gid=" nor
    // "wid=", code stays 0 and the id is read from directly after the scheme.
    std::string_view rest = arg.substr(kLinkScheme.size());
    uint32_t code = 0;
    if (StartsWithNoCase(rest, "gid=")) {
        code = kHandOffGameLink;
        rest.remove_prefix(4);
    } else if (StartsWithNoCase(rest, "wid=")) {
        code = kHandOffWebGame;
        rest.remove_prefix(4);
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::optional<uint32_t> id = ParseGameId(rest, EIdText::kLeading);
    if (!id) return std::nullopt;
    return HandOffRequest{code, static_cast<int32_t>(*id)};
}

// A downloaded web-game installer carries the game's id in its name: "setup_245.exe".
std::optional<HandOffRequest> ParseSetupFile(const std::string& path) {
    std::string name = BaseName(path);
    if (!StartsWithNoCase(name, kSetupPrefix)) return std::nullopt;
    std::string_view tail = std::string_view(name).substr(kSetupPrefix.size());
    size_t chars = CharCount(tail);
    // A name with four or fewer characters after "setup_" has no room for an id before its
    // extension.
    if (chars <= kExtensionChars) return std::nullopt;
    std::optional<uint32_t> id = ParseGameId(CharPrefix(tail, chars - kExtensionChars), EIdText::kNumber);
    if (!id) return std::nullopt;
    return HandOffRequest{kHandOffWebGame, static_cast<int32_t>(*id)};
}

} // namespace

std::optional<HandOffRequest> ParseCommandLineHandOff(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& first = args[0];
    // Only the first argument chooses the parser, and the switches match in any letter case. A
    // file is parsed only when it exists.
    if (EqualsNoCase(first, "/DownGame")) return ParseSwitch(args, kHandOffDownGame);
    if (EqualsNoCase(first, "/RunGame")) return ParseSwitch(args, kHandOffRunGame);
    if (EqualsNoCase(first, "/RunWGame")) return ParseSwitch(args, kHandOffWebGame);
    if (StartsWithNoCase(first, kLinkScheme)) return ParseAddress(first);
    if (FileExists(first)) return ParseSetupFile(first);
    return std::nullopt;
}

int64_t RunCommandLineHandOff(const std::vector<std::string>& args, const HandOffSender& sender) {
    std::optional<HandOffRequest> request = ParseCommandLineHandOff(args);
    // No request and no sender both give 0, the same result as nothing sent.
    if (!request || !sender) return 0;
    return sender(request->code, request->id);
}

LinkDecision ParseLink(std::string_view url) {
    if (!url.starts_with(kLinkScheme)) return {LinkAction::Navigate, 0};
    bool gameLink = url.starts_with(kGameLinkPrefix);
    if (url.back() == '/') url.remove_suffix(1);
    size_t equals = url.rfind('=');
    std::optional<uint32_t> id =
        ParseGameId(equals == std::string_view::npos ? url : url.substr(equals + 1), EIdText::kLeading);
    // An id that names no game still cancels the navigation, because HandleLink returns true for
    // Cancel.
    if (!id) return {LinkAction::Cancel, 0};
    return {gameLink ? LinkAction::OpenGame : LinkAction::OpenWebGame, static_cast<int32_t>(*id)};
}

bool HandleLink(std::string_view url, IHandOffTarget& target) {
    LinkDecision decision = ParseLink(url);
    switch (decision.action) {
    case LinkAction::Navigate:
        return false;
    case LinkAction::OpenGame:
        target.OpenGame(decision.id);
        break;
    case LinkAction::OpenWebGame:
        target.OpenWebGame(decision.id);
        break;
    case LinkAction::Cancel:
        break;
    }
    return true;
}

int64_t HandleCopyData(uint32_t code, std::string_view payload, IHandOffTarget& target) {
    // Only codes 1 to 5 with a payload of exactly 4 bytes pass this check. The id is copied out
    // with memcpy, in host byte order, because the payload need not be aligned.
    if (code == 0 || code > kHandOffRunWebGame || payload.size() != sizeof(int32_t)) return 1;
    int32_t id = 0;
    std::memcpy(&id, payload.data(), sizeof id);
    // Another process chose the id; one that names no game opens nothing (not even the window).
    if (!IsGameId(id)) return 1;
    // Code 4 opens the web game without raising the main window; code 5 matches neither branch and
    // does nothing.
    if (code == kHandOffWebGame) {
        target.OpenWebGame(id);
    } else if (code != kHandOffRunWebGame) {
        target.BringToFront();
        target.OpenGame(id);
    }
    return 1;
}

int64_t HandleHandOff(uint32_t code, std::string_view payload, IHandOffTarget& target) {
    // Activation is checked first because its code lies above 5, so HandleCopyData would ignore
    // it; its payload has any length.
    if (code == kHandOffActivate) {
        target.Activate(payload);
        return 1;
    }
    return HandleCopyData(code, payload, target);
}

} // namespace ld
