// The script bridge's decisions that need no browser: which documents the bridge answers, how a
// page's call is read and checked, how a script call into the page is written, the guide title
// that ViewRaiders stores and what GetUserToken does with the page's token. CWebBrowser and the
// main form apply them; tests read them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UrlOrigin.h"

namespace ld {

// Whether the document at `url` gets a working bridge: its origin equals one of
// `trustedOrigins` (each written "http://host[:port]", normalised the same way), or it is the
// start page itself (compared without the fragment). Other file URLs are never trusted.
bool IsTrustedDocument(std::string_view url, const std::vector<std::string>& trustedOrigins,
                       std::string_view startPageUrl);

// True when `url` has the scheme "ldsoft:" (in any case): such links are the client's own and
// never go to the network.
bool IsClientLink(std::string_view url);

// The methods of `window.external` in their dispatch order, and how many arguments each needs.
struct BridgeMethod {
    std::string_view name;
    int argCount;
};
std::span<const BridgeMethod> BridgeMethods();
const BridgeMethod* FindBridgeMethod(std::string_view name);

// One call from a page: the method and its arguments as text (numbers in decimal).
struct BridgeCall {
    std::string method;
    std::vector<std::string> args;
};
// Reads the JSON array `["Method", [args...]]` that the page side of the bridge sends. Empty for
// malformed text, an unknown method or too few arguments; extra arguments are dropped.
std::optional<BridgeCall> ParseBridgeCall(std::string_view json);
// An integer argument: its leading decimal digits after an optional sign (0 when there are none).
int BridgeIntArg(std::string_view text);

// True for a plain script identifier ([A-Za-z_$][A-Za-z0-9_$]*).
bool IsScriptIdentifier(std::string_view name);
// `text` as a script string literal (double quotes, JSON escapes, U+2028/2029 escaped, invalid
// UTF-8 replaced by U+FFFD), safe to paste into a script.
std::string ScriptStringLiteral(std::string_view text);
// A script that calls the page's global function `name` with `args` as strings when it exists,
// and evaluates to undefined. "" when `name` is not an identifier.
std::string BuildScriptCall(std::string_view name, const std::vector<std::string>& args);

// ViewRaiders' title: "[攻略]" dropped with the white space around the rest, then, when the
// result begins with 《, only the text after the first 》 (unchanged without a 》).
std::string GuideTitle(std::string_view title);

// What GetUserToken does with the token a page reports.
enum class ETokenAction {
    kNone,
    kSignOut,   // the page signed out: sign the client out
    kSignIn,    // the page is signed in: adopt its sign-in with the token
    kShowLogin, // nobody is signed in anywhere: show the login dialog
};
struct TokenDecision {
    ETokenAction action = ETokenAction::kNone;
    std::string rememberedToken; // the page token to remember afterwards
};
// A one-character token means the page has nobody signed in. A token equal to the remembered
// one (without regard to case) while signed in changes nothing, so a page that reports its
// token on every load signs in once.
TokenDecision DecideUserToken(bool signedIn, std::string_view token, std::string_view rememberedToken);

} // namespace ld
