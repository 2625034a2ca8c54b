/*
 * Builds the JavaScript calls a game's detail page runs. GatherGameDetail collects the game's
 * texts and image paths from the core. InitGameInfoScript and the array builders embed these as
 * escaped string literals. ResourceScripts and PlayTimeScript parse the server replies as JSON and
 * rewrite them before embedding. Invalid UTF-8 becomes U+FFFD before any text reaches a script,
 * and image paths become percent-encoded file URLs that are then escaped again.
 */
#include "ui/mainwindow/GameDetailData.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "library/InfoCache.h"

namespace ld {
namespace {

// The code point of the UTF-8 sequence at `text[i]` and its length; length 0 for an invalid one
// (overlong forms, surrogates, values past U+10FFFF and cut sequences included).
struct CodePoint {
    uint32_t value = 0;
    size_t length = 0;
};

// The lead byte sets the length, and six bits are folded in from each continuation byte. Example:
// E4 B8 AD gives 0x4, then 0x138, then 0x4E2D, with length 3.
CodePoint DecodeUtf8(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return {c, 1};
    size_t length = 0;
    uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text is invalid, so nothing is read past the end.
    if (i + length > text.size()) return {};
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return {};
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length, this gives the smallest code point each length may carry, so an overlong
    // form such as C0 80 for 0 is refused.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// `text` with every invalid UTF-8 sequence replaced by U+FFFD: a script must be valid UTF-8.
std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const CodePoint cp = DecodeUtf8(text, i);
        if (cp.length == 0) {
            out += kReplacement;
            // Only the bad byte is skipped, so each byte of a broken sequence gets its own U+FFFD
            // and decoding resumes at the next byte.
            ++i;
        } else {
            out.append(text.substr(i, cp.length));
            i += cp.length;
        }
    }
    return out;
}

// Any byte outside ASCII letters, digits and `keep` becomes %XX in upper-case hex, one escape per
// byte, so a three-byte UTF-8 character gives three escapes.
std::string PercentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           keep.find(ch) != std::string_view::npos;
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The leading integer of at most the first 10 characters of `text` (0 when there is none).
int LeadingInt(const std::string& text) {
    // Parsing at most 10 characters keeps strtoll from overflowing, and the clamp bounds 10-digit
    // values past int range: 9999999999 gives INT32_MAX.
    const std::string head = text.substr(0, 10);
    const long long value = std::strtoll(head.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

std::string MemberText(const Json::Value& root, const char* name) {
    const Json::Value& value = root[name];
    if (value.isString()) return value.asString();
    // Numbers become decimal text for LeadingInt to read, and a double keeps only its integer
    // part; a missing member or any other type gives "0".
    if (value.isIntegral()) return value.isInt64() ? std::to_string(value.asInt64()) : std::to_string(value.asUInt64());
    if (value.isDouble()) return std::to_string(static_cast<long long>(value.asDouble()));
    return "0";
}

std::optional<Json::Value> ParseJson(std::string_view text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return root;
}

} // namespace

std::string EscapeScriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const CodePoint cp = DecodeUtf8(text, i);
        if (cp.length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        const size_t at = i;
        i += cp.length;
        switch (cp.value) {
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '"':
            out += "\\\"";
            continue;
        // Escaping the slash keeps a text such as </script> from closing an enclosing script
        // element.
        case '/':
            out += "\\/";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        default:
            break;
        }
        if (cp.value < 0x20 || cp.value == 0x7F || cp.value == 0x2028 || cp.value == 0x2029) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(cp.value));
            out += escaped;
            continue;
        }
        // Everything else is copied as its original bytes.
        out.append(text.substr(at, cp.length));
    }
    return out;
}

std::string FileUrlOfPath(std::string_view path) {
    if (path.empty()) return {};
    std::string slashed(path);
    // Backslashes become slashes, so a backslash-separated path still gives a usable file URL.
    for (char& c : slashed)
        if (c == '\\') c = '/';
    return "file://" + PercentEncode(slashed, "/-._~:!$&'()*+,;=@");
}

GameDetailInfo GatherGameDetail(uint32_t gid, IGamesCore& core) {
    GameDetailInfo info;
    info.gid = gid;
    info.name = core.Game(gid).gname;
    // A game the core gives no name falls back to its catalogue name.
    if (info.name.empty()) info.name = core.CatalogueName(gid);
    const WebGameItem web = core.WebGame(gid);
    info.description = web.description;
    info.keyboards = web.keyboards;
    info.logoPath = core.Logo(gid);
    info.backgroundPath = core.Background(gid);
    info.tools = core.Tools(gid);
    info.guides = core.Guides(gid);
    return info;
}

std::string ToolsArrayScript(const std::vector<ToolItem>& tools) {
    std::string out = "[";
    for (size_t i = 0; i < tools.size(); ++i) {
        if (i) out += ",";
        out += "{name:\"" + EscapeScriptString(tools[i].toolname) +
               "\", id:" + std::to_string(static_cast<uint32_t>(tools[i].toolid)) + " }";
    }
    return out + "]";
}

std::string GuidesArrayScript(const std::vector<RaiderItem>& guides) {
    std::string out = "[";
    for (size_t i = 0; i < guides.size(); ++i) {
        if (i) out += ",";
        // The address is escaped like the title: it is a stored text like any other.
        out += "{title:\"" + EscapeScriptString(guides[i].name) + "\", url:\"" + EscapeScriptString(guides[i].url) +
               "\" }";
    }
    return out + "]";
}

std::string InitGameInfoScript(const GameDetailInfo& info) {
    // The logo and background URLs are escaped once more as string literals, and the third
    // argument is a fixed one-space string.
    return "RES.initGameInfo(" + std::to_string(info.gid) + ", {name: \"" + EscapeScriptString(info.name) +
           "\",description: \"" + EscapeScriptString(info.description) + "\",keyboards: \"" +
           EscapeScriptString(info.keyboards) + "\",logo: \"" + EscapeScriptString(FileUrlOfPath(info.logoPath)) +
           "\",background: \"" + EscapeScriptString(FileUrlOfPath(info.backgroundPath)) + "\"}, \" \", " +
           ToolsArrayScript(info.tools) + " , " + GuidesArrayScript(info.guides) + ");";
}

std::string ReplyArrayScript(std::string_view raw) {
    const std::optional<Json::Value> root = ParseJson(ValidUtf8(raw));
    // An empty or unparsable reply, or one that is not an array, becomes [], so the page always
    // gets an array.
    if (!root || !root->isArray()) return "[]";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, *root);
}

std::vector<std::string> ResourceScripts(const std::function<std::string(int kind)>& readInfo) {
    // An empty readInfo counts as an empty reply and gives [].
    const auto read = [&](int kind) { return ReplyArrayScript(readInfo ? readInfo(kind) : std::string()); };
    return {
        "RES.showGameResource(" + read(CInfoCache::kRaiders) + ", \"raiders\");",
        "RES.showGameResource(" + read(CInfoCache::kModifier) + ", \"modifier\");",
        "RES.showGameResource(" + read(CInfoCache::kTools) + ", \"tool\");",
        "RES.showGameResource(" + read(CInfoCache::kPatch) + ", \"patch\");",
        "RES.showUserRank(" + read(CInfoCache::kRanking) + ")",
        "RES.userPlayNow(" + read(CInfoCache::kPlayingUsers) + ");\r\nRES.gamePlayTime('0');",
    };
}

std::optional<std::string> PlayTimeScript(std::string_view body) {
    if (body.empty()) return std::nullopt;
    const std::optional<Json::Value> root = ParseJson(ValidUtf8(body));
    if (!root || !root->isObject()) return std::nullopt;
    // One of the two members is enough, and a missing one reads as "0". Example:
    // {"totaltime":"125min"} gives RES.gamePlayTime('125', '0');
    if (!root->isMember("totaltime") && !root->isMember("times")) return std::nullopt;
    return "RES.gamePlayTime('" + std::to_string(LeadingInt(MemberText(*root, "totaltime"))) + "', '" +
           std::to_string(LeadingInt(MemberText(*root, "times"))) + "');";
}

} // namespace ld
