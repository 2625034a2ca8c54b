/*
 * Applies the script bridge's rules to strings and JSON, with no browser involved. A page's call
 * arrives as JSON text, and ParseBridgeCall checks it against the fixed method table and turns
 * each argument into text, which BridgeIntArg can read back as a number. Calls into the page go
 * the other way, through BuildScriptCall and ScriptStringLiteral, which share the UTF-8 decoder
 * with CharacterCount.
 */
#include "ui/mainwindow/BridgeLogic.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace ld {
namespace {

// FindBridgeMethod searches this table in this order. argCount is both the least a call must carry
// and exactly how many arguments ParseBridgeCall keeps, so ["RunTool",[1,2,3]] yields two.
constexpr std::array<BridgeMethod, 8> kMethods = {{
    {"GetVer", 0},
    {"ShowLoginDialog", 0},
    {"UpdateLevelProcess", 0},
    {"RunGame", 1},
    {"RunTool", 2},
    {"ViewRaiders", 4},
    {"GetUserToken", 1},
    {"SkipUserCommunity", 1},
}};

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast keeps bytes above 0x7F from reaching tolower as negative values, which would be
    // undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The length of the UTF-8 sequence starting at `text[i]`, or 0 when it is not a valid one.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    // Past ASCII, the lead byte fixes the length and its payload bits, and each continuation byte
    // must match 10xxxxxx and adds six bits.
    if (c < 0x80) return 1;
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
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // For bytes C1 81 the code is 0x41, below kMinimum[2] = 0x80, so this overlong form gives 0.
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

size_t CharacterCount(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        const size_t length = Utf8SequenceLength(text, i);
        // An invalid byte counts as one character and the scan steps one byte, so it never stalls.
        i += length ? length : 1;
    }
    return count;
}

std::string ArgText(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isIntegral()) return value.isInt64() ? std::to_string(value.asInt64()) : std::to_string(value.asUInt64());
    if (value.isDouble()) {
        // Script numbers arrive as doubles; ids are whole numbers, so keep the integral part
        // unless the value is out of range.
        const double d = value.asDouble();
        // The cast truncates toward zero, so 12.7 gives "12" and -3.9 gives "-3". The bounds keep
        // the cast inside int64 range.
        if (d > -9.0e15 && d < 9.0e15) return std::to_string(static_cast<int64_t>(d));
        return "0";
    }
    // Null, arrays and objects become empty text.
    return "";
}

} // namespace

bool IsTrustedDocument(std::string_view url, const std::vector<std::string>& trustedOrigins,
                       std::string_view startPageUrl) {
    const auto withoutFragment = [](std::string_view u) { return u.substr(0, u.find('#')); };
    // A URL that differs from the start page only after '#' is trusted. With an empty start page
    // this step is skipped.
    if (!startPageUrl.empty() && withoutFragment(url) == withoutFragment(startPageUrl)) return true;
    const std::string origin = OriginOfUrl(url);
    // File and other host-less documents have no origin to compare; only the start page above
    // is trusted among them.
    if (origin.empty() || origin.starts_with("file:")) return false;
    // Each trusted entry goes through the same OriginOfUrl as the url, so both sides are compared
    // in one form.
    return std::any_of(trustedOrigins.begin(), trustedOrigins.end(),
                       [&](const std::string& trusted) { return OriginOfUrl(trusted) == origin; });
}

bool IsClientLink(std::string_view url) {
    return url.size() >= 7 && EqualNoCase(url.substr(0, 7), "ldsoft:");
}

std::span<const BridgeMethod> BridgeMethods() {
    return kMethods;
}

const BridgeMethod* FindBridgeMethod(std::string_view name) {
    for (const BridgeMethod& method : kMethods)
        if (method.name == name) return &method;
    return nullptr;
}

std::optional<BridgeCall> ParseBridgeCall(std::string_view json) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // A false return and an exception from the reader both count as malformed text.
    try {
        if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!root.isArray() || root.size() < 1 || !root[0].isString()) return std::nullopt;
    const BridgeMethod* method = FindBridgeMethod(root[0].asString());
    if (!method) return std::nullopt;
    // A call without an argument array reads as an empty one, which is enough for the
    // zero-argument methods. A second element that is not an array is rejected.
    const Json::Value args = root.size() > 1 ? root[1] : Json::Value(Json::arrayValue);
    if (!args.isArray() || static_cast<int>(args.size()) < method->argCount) return std::nullopt;
    BridgeCall call{std::string(method->name), {}};
    // For example, ["RunGame",[42]] becomes args {"42"}.
    for (int i = 0; i < method->argCount; ++i)
        call.args.push_back(ArgText(args[i]));
    return call;
}

int BridgeIntArg(std::string_view text) {
    // For "  -42abc" the result is -42: the blanks are trimmed, the sign is taken, and digits are
    // read up to the first non-digit.
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        // Clamping at each step keeps the sum from overflowing, so "99999999999" gives 2147483647
        // and "-99999999999" gives -2147483647.
        value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
    }
    return static_cast<int>(negative ? -value : value);
}

bool IsScriptIdentifier(std::string_view name) {
    if (name.empty()) return false;
    const auto first = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    if (!first(name.front())) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return first(c) || std::isdigit(static_cast<unsigned char>(c)); });
}

std::string ScriptStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        // Each invalid byte becomes the U+FFFD escape, so the output is valid UTF-8 even for
        // broken input.
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const std::string_view ch = text.substr(i, length);
        i += length;
        // U+2028 and U+2029 end a line in older script grammars and would break the literal if
        // pasted raw.
        if (ch == "\xE2\x80\xA8") {
            out += "\\u2028";
        } else if (ch == "\xE2\x80\xA9") {
            out += "\\u2029";
        } else if (length > 1) {
            out += ch;
        } else if (ch[0] == '"' || ch[0] == '\\') {
            out += '\\';
            out += ch[0];
        } else if (static_cast<unsigned char>(ch[0]) < 0x20 || ch[0] == 0x7F || ch[0] == '<' || ch[0] == '>') {
            // Angle brackets are escaped too, so a literal can never close a script element.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(ch[0]));
            out += buffer;
        } else {
            out += ch[0];
        }
    }
    out += '"';
    return out;
}

std::string BuildScriptCall(std::string_view name, const std::vector<std::string>& args) {
    if (!IsScriptIdentifier(name)) return "";
    // The name goes in unquoted, hence the identifier check. For onLogin with the single argument
    // x, the result is (function(){if(typeof onLogin==="function")onLogin("x");})();void 0;
    std::string call = "(function(){if(typeof " + std::string(name) + "===\"function\")" + std::string(name) + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) call += ",";
        call += ScriptStringLiteral(args[i]);
    }
    call += ");})();void 0;";
    return call;
}

std::string GuideTitle(std::string_view title) {
    static constexpr std::string_view kGuidePrefix = "[攻略]";
    static constexpr std::string_view kOpen = "《";
    static constexpr std::string_view kClose = "》";
    // "[攻略] 《Name》 Part 1" loses the prefix and the space after it, then everything through 》.
    // That leaves " Part 1", and its leading space stays because no trim follows.
    if (title.starts_with(kGuidePrefix)) title = Trim(title.substr(kGuidePrefix.size()));
    if (title.starts_with(kOpen)) {
        const size_t close = title.find(kClose);
        if (close != std::string_view::npos) title = title.substr(close + kClose.size());
    }
    return std::string(title);
}

TokenDecision DecideUserToken(bool signedIn, std::string_view token, std::string_view rememberedToken) {
    // Counted in UTF-8 characters, so a single multibyte character is short too, while an empty
    // token is not.
    const bool shortToken = CharacterCount(token) == 1;
    if (signedIn) {
        if (shortToken) return {ETokenAction::kSignOut, std::string(token)};
        if (EqualNoCase(token, rememberedToken)) return {ETokenAction::kNone, std::string(rememberedToken)};
        return {ETokenAction::kSignIn, std::string(token)};
    }
    // The short token becomes the remembered one, so a later short token while still signed out
    // gives kNone rather than the dialog again.
    if (shortToken)
        return {rememberedToken.empty() ? ETokenAction::kShowLogin : ETokenAction::kNone, std::string(token)};
    return {ETokenAction::kSignIn, std::string(token)};
}

} // namespace ld
