// The data of the game detail page: what the client gathers for one game and the script calls
// into the page's `RES` object that carry it. Pure text work over the games core, so every rule
// is testable with a fake of it, without a display or a browser.
//
// Everything placed into a script string goes through EscapeScriptString, whatever its source
// (library, web-game store, tool and guide stores): a name with a quote or "</script>" stays one
// string. Service replies are parsed as JSON and written again before they reach a script, so a
// reply can only ever be data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/RaiderManager.h"
#include "library/ToolManager.h"
#include "session/GamesCore.h"

namespace ld {

// Everything initGameInfo shows of one game.
struct GameDetailInfo {
    uint32_t gid = 0;
    std::string name;
    std::string description; // web games only
    std::string keyboards;   // web games only
    std::string logoPath;
    std::string backgroundPath;
    std::vector<ToolItem> tools;
    std::vector<RaiderItem> guides;
};

// Text for the inside of a double-quoted script string: tab, line feed, carriage return, double
// quote, slash and backslash become a backslash and t, n, r, ", / or \; other control characters
// and the line separators U+2028/U+2029 become \uXXXX; invalid UTF-8 becomes U+FFFD. The escaped
// slash keeps "</script>" from ever appearing in the result.
std::string EscapeScriptString(std::string_view text);

// "file://" and the path with every backslash turned into a slash; characters that would end or
// change a URL (space, "#", "?", "%", quotes, ...) are percent-encoded. Empty for an empty path.
std::string FileUrlOfPath(std::string_view path);

// Gathers the game: the name is the library's gname, or the version library's name when that is
// empty; description and keyboards come from the web-game item.
GameDetailInfo GatherGameDetail(uint32_t gid, IGamesCore& core);

// "[{name:"...", id:N },...]" and "[{title:"...", url:"..." },...]".
std::string ToolsArrayScript(const std::vector<ToolItem>& tools);
std::string GuidesArrayScript(const std::vector<RaiderItem>& guides);

// RES.initGameInfo(gid, {name, description, keyboards, logo, background}, " ", tools, guides);
// logo and background are file URLs, empty when there is no image.
std::string InitGameInfoScript(const GameDetailInfo& info);

// A cached reply as a script value: the JSON array it holds, written again as compact JSON; "[]"
// for an empty or missing file, for text that is not JSON and for JSON that is not an array.
std::string ReplyArrayScript(std::string_view raw);

// The six resource scripts in their order (guides, trainers, tools, patches, ranking, playing
// now with the play-time reset), from `readInfo` (kind) of the shown game.
std::vector<std::string> ResourceScripts(const std::function<std::string(int kind)>& readInfo);

// RES.gamePlayTime('total', 'times') from the play-time answer: JSON with "totaltime" and "times"
// (numbers or text, default "0", at most their first 10 characters, read as integers). None for a
// body that is empty, not a JSON object or has neither member.
std::optional<std::string> PlayTimeScript(std::string_view body);

} // namespace ld
