#include "app/CommandLine.h"

#include <cstring>
#include <limits>

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr std::string_view kLinkScheme = "ldsoft://";
constexpr std::string_view kGameLinkPrefix = "ldsoft://gid=";
constexpr std::string_view kSetupPrefix = "setup_";
constexpr size_t kExtensionChars = 4;

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t SkipSpace(std::string_view text, size_t pos) {
    while (pos < text.size() && IsCSpace(text[pos]))
        ++pos;
    return pos;
}

// Reads an optionally signed decimal number at `pos` (after white space), as scanf's "%d" and
// atoi do. Returns the position after it, or npos when there are no digits. `overflow` is set
// when the number does not fit a signed 32-bit integer; such a number is never used as an id.
size_t ReadInt(std::string_view text, size_t pos, int32_t& value, bool& overflow) {
    pos = SkipSpace(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    size_t start = pos;
    int64_t magnitude = 0;
    overflow = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) {
            overflow = true;
            magnitude = int64_t{std::numeric_limits<int32_t>::max()} + 1;
        }
    }
    if (pos == start) return std::string_view::npos;
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max()) overflow = true;
    value = overflow ? 0 : static_cast<int32_t>(signedValue);
    return pos;
}

// The "%d%s" test: a number followed by nothing but white space. A remainder, a missing
// number and a number out of range all fail.
std::optional<int32_t> ScanWholeInt(std::string_view text) {
    int32_t value = 0;
    bool overflow = false;
    size_t end = ReadInt(text, 0, value, overflow);
    if (end == std::string_view::npos || overflow) return std::nullopt;
    if (SkipSpace(text, end) != text.size()) return std::nullopt;
    return value;
}

// The leading number of `text`, 0 when it has none (as atoi gives); none when out of range.
std::optional<int32_t> LeadingInt(std::string_view text) {
    int32_t value = 0;
    bool overflow = false;
    if (ReadInt(text, 0, value, overflow) == std::string_view::npos) return 0;
    if (overflow) return std::nullopt;
    return value;
}

std::optional<HandOffRequest> ParseSwitch(const std::vector<std::string>& args, uint32_t code) {
    if (args.size() < 2) return std::nullopt;
    std::optional<int32_t> id = ScanWholeInt(args[1]);
    if (!id) return std::nullopt;
    return HandOffRequest{code, *id};
}

std::optional<HandOffRequest> ParseAddress(std::string_view arg) {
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
    std::optional<int32_t> id = LeadingInt(rest);
    if (!id) return std::nullopt;
    return HandOffRequest{code, *id};
}

// A downloaded web-game installer carries the game's id in its name: "setup_245.exe".
std::optional<HandOffRequest> ParseSetupFile(const std::string& path) {
    std::string name = BaseName(path);
    if (!StartsWithNoCase(name, kSetupPrefix)) return std::nullopt;
    std::string_view tail = std::string_view(name).substr(kSetupPrefix.size());
    size_t chars = CharCount(tail);
    if (chars <= kExtensionChars) return std::nullopt;
    std::optional<int32_t> id = ScanWholeInt(CharPrefix(tail, chars - kExtensionChars));
    if (!id || *id <= 0) return std::nullopt;
    return HandOffRequest{kHandOffWebGame, *id};
}

} // namespace

std::optional<HandOffRequest> ParseCommandLineHandOff(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& first = args[0];
    if (EqualsNoCase(first, "/DownGame")) return ParseSwitch(args, kHandOffDownGame);
    if (EqualsNoCase(first, "/RunGame")) return ParseSwitch(args, kHandOffRunGame);
    if (EqualsNoCase(first, "/RunWGame")) return ParseSwitch(args, kHandOffWebGame);
    if (StartsWithNoCase(first, kLinkScheme)) return ParseAddress(first);
    if (FileExists(first)) return ParseSetupFile(first);
    return std::nullopt;
}

int64_t RunCommandLineHandOff(const std::vector<std::string>& args, const HandOffSender& sender) {
    std::optional<HandOffRequest> request = ParseCommandLineHandOff(args);
    if (!request || !sender) return 0;
    return sender(request->code, request->id);
}

LinkDecision ParseLink(std::string_view url) {
    if (!url.starts_with(kLinkScheme)) return {LinkAction::Navigate, 0};
    bool gameLink = url.starts_with(kGameLinkPrefix);
    if (url.back() == '/') url.remove_suffix(1);
    size_t equals = url.rfind('=');
    std::optional<int32_t> id = LeadingInt(equals == std::string_view::npos ? url : url.substr(equals + 1));
    if (!id) return {LinkAction::Cancel, 0};
    return {gameLink ? LinkAction::OpenGame : LinkAction::OpenWebGame, *id};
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
    if (code == 0 || code > kHandOffRunWebGame || payload.size() != sizeof(int32_t)) return 1;
    int32_t id = 0;
    std::memcpy(&id, payload.data(), sizeof id);
    if (code == kHandOffWebGame) {
        target.OpenWebGame(id);
    } else if (code != kHandOffRunWebGame) {
        target.BringToFront();
        target.OpenGame(id);
    }
    return 1;
}

int64_t HandleHandOff(uint32_t code, std::string_view payload, IHandOffTarget& target) {
    if (code == kHandOffActivate) {
        target.Activate(payload);
        return 1;
    }
    return HandleCopyData(code, payload, target);
}

} // namespace ld
