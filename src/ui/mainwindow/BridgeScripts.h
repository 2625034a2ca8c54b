// The two scripts that make up `window.external` in every page.
//
// The bridge is split across two script worlds so that no page can reach the client by itself:
//
// - The page script (kPageBridgeScript) runs in the page's own world in every frame. It defines
//   `window.external`; GetVer answers 1610 in place, every other method only fires a
//   "ldsoft-bridge" DOM event on its own document carrying the JSON text ["Method", [args]].
//   Without a listener (below) the event goes nowhere, which is all an untrusted page gets.
// - The relay script (kRelayBridgeScript) runs in an isolated world of our own in every frame.
//   Only that world has the message handler (registered for the world by name), so page script
//   calling window.webkit.messageHandlers.<anything> finds nothing. The relay listens for the
//   event on its document and posts {href, call}, where href is the document's location as the
//   isolated world sees it: page script cannot redefine objects of another world, and a frame of
//   another origin cannot fire events into this document. The browser judges href with
//   IsTrustedDocument before anything reaches IScriptBridge.
#pragma once

namespace ld {

inline constexpr const char* kBridgeWorld = "ldsoft-bridge";
inline constexpr const char* kBridgeHandler = "ldbridge";

inline constexpr const char* kPageBridgeScript = R"JS((function () {
    var doc = document;
    var dispatch = EventTarget.prototype.dispatchEvent;
    var stringify = JSON.stringify;
    var slice = Array.prototype.slice;
    var CustomEventType = CustomEvent;
    function send(method, args) {
        try {
            dispatch.call(doc, new CustomEventType("ldsoft-bridge", { detail: stringify([method, slice.call(args)]) }));
        } catch (e) {}
    }
    var external = {
        GetVer: function () { return 1610; },
        ShowLoginDialog: function () { send("ShowLoginDialog", arguments); },
        UpdateLevelProcess: function () { send("UpdateLevelProcess", arguments); },
        RunGame: function () { send("RunGame", arguments); },
        RunTool: function () { send("RunTool", arguments); },
        ViewRaiders: function () { send("ViewRaiders", arguments); },
        GetUserToken: function () { send("GetUserToken", arguments); },
        SkipUserCommunity: function () { send("SkipUserCommunity", arguments); }
    };
    try {
        Object.defineProperty(window, "external", { value: external, configurable: false, writable: false });
    } catch (e) {
        try { window.external = external; } catch (e2) {}
    }
})();)JS";

inline constexpr const char* kRelayBridgeScript = R"JS((function () {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.ldbridge;
    if (!handler) return;
    var stringify = JSON.stringify;
    document.addEventListener("ldsoft-bridge", function (event) {
        var call = event.detail;
        if (typeof call !== "string") return;
        handler.postMessage(stringify({ href: String(location.href), call: call }));
    }, true);
})();)JS";

} // namespace ld
