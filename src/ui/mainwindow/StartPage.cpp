/*
 * Builds the start page by joining a fixed XHTML head, the portal origin filtered to address
 * characters, and a fixed tail. WriteStartPage extracts the page's three images beside it and
 * writes the file. The page's script probes an image under the portal with a random query, so each
 * check is a new request. It then goes to the portal on success or shows a failure message.
 * cNowLogin parses the JSON answer, loads the sign-in scripts listed under sync or syn according
 * to type, and then navigates to the redirect or the portal's home. IsStartPageAddress later
 * recognizes the page by its name.
 */
#include "ui/mainwindow/StartPage.h"

#include "platform/FileUtil.h"
#include "ui/skin/SkinResources.h"

namespace ld {

namespace {

// The page keeps to what the client calls: cRecirect() after start-up, cNowLogin() with the
// user service's answer, and autoLogin() for completeness. Every script address it loads comes
// from the user service's answer or the portal host; it loads nothing else.
constexpr const char* kPageHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>LDClient Index</title>
<style type="text/css">
html, body { margin: 0; padding: 0; height: 100%; background: #151C23; color: #CBD0C1;
  font-size: 13px; font-family: Verdana, "微软雅黑", "宋体", "WenQuanYi Zen Hei", sans-serif; overflow: hidden; }
#box { position: absolute; left: 50%; top: 50%; width: 300px; height: 140px; margin: -70px 0 0 -150px;
  text-align: center; }
#img { width: 32px; height: 32px; margin-top: 30px; }
#status { margin-top: 16px; }
#sink { width: 1px; height: 1px; border: 0; visibility: hidden; position: absolute; }
</style>
<script type="text/javascript">
//<![CDATA[
var portal = ")";

// The tail starts by closing the string literal the head left open, so the page reads var portal =
// "<origin>"; and every portal address in the script is built from it. loadScripts counts down and
// calls done once every script has loaded or failed. An empty or missing list calls done at once,
// so cNowLogin still goes on to the portal when the answer lists no scripts.
constexpr const char* kPageTail = R"(";
function setStatus(text, image) {
  document.getElementById("status").innerHTML = "";
  document.getElementById("status").appendChild(document.createTextNode(text));
  if (image) document.getElementById("img").src = image;
}
// Adds a script element for each address and calls done() once every one has loaded or failed.
function loadScripts(addresses, done) {
  if (typeof addresses === "string") addresses = [addresses];
  if (!addresses || !addresses.length) { done(); return; }
  var left = addresses.length;
  var one = function () { if (--left === 0) done(); };
  for (var i = 0; i < addresses.length; i++) {
    var s = document.createElement("script");
    s.type = "text/javascript";
    s.onload = one;
    s.onerror = one;
    s.src = addresses[i];
    document.getElementsByTagName("head")[0].appendChild(s);
  }
}
function goPortal(address) {
  setStatus("正在加载..");
  window.location.href = address ? address : portal + "/?from=ldsoft";
}
function cRecirect() {
  setStatus("正在连接服务器..", "loading.gif");
  var probe = new Image();
  probe.onload = function () { goPortal(""); };
  probe.onerror = function () { setStatus("加载失败，请检查您的网络是否正常！", "alert.gif"); };
  probe.src = portal + "/do_not_delete/png.gif?_=" + Math.random();
}
function cNowLogin(answer, type, redirect) {
  var value = null;
  try { value = JSON.parse(answer); } catch (e) { value = null; }
  var scripts = value ? (type === "checkauth" ? value.sync : value.syn) : null;
  setStatus("正在登录..", "loading.gif");
  loadScripts(scripts, function () { goPortal(redirect); });
}
function syncLogin(answer) { cNowLogin(typeof answer === "string" ? answer : JSON.stringify(answer), "checkauth", ""); }
function autoLogin(authcode) {
  setStatus("正在登录..", "loading.gif");
  loadScripts(portal + "/uapi/getsync?appid=soft&authcode=" + encodeURIComponent(authcode) +
              "&r=jsonp&callback=syncLogin", function () {});
}
//]]>
</script>
</head>
<body>
<div id="box"><img id="img" src="waiting.gif" alt="" /><div id="status">等待..</div></div>
<iframe id="sink" src="about:blank"></iframe>
</body>
</html>
)";

// The origin goes into a script string: anything but the characters of an address is dropped.
std::string ScriptSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '/' ||
            c == '.' || c == '-' || c == '_' || c == '[' || c == ']')
            out += c;
    }
    return out;
}

} // namespace

std::string StartPageHtml(const std::string& portalOrigin) {
    return std::string(kPageHead) + ScriptSafe(portalOrigin) + kPageTail;
}

std::string WriteStartPage(const std::string& dataFolder, const std::string& portalOrigin) {
    const struct {
        int id;
        const char* name;
    } images[] = {{301, "loading.gif"}, {302, "alert.gif"}, {303, "waiting.gif"}};
    for (const auto& image : images) {
        // A missing image leaves the page without its picture, nothing more.
        ExtractSkinResource(image.id, dataFolder + image.name);
    }
    const std::string path = dataFolder + "proxy.htm";
    // An unwritten page gives "", which callers take as no page; images already extracted stay
    // where they are.
    if (!WriteFileAtomic(path, StartPageHtml(portalOrigin))) return {};
    return "file://" + path;
}

bool IsStartPageAddress(const std::string& address) {
    // This is a substring match: any address with proxy.htm after its first character counts,
    // whether it appears in the path or the query.
    const size_t at = address.find("proxy.htm");
    return at != std::string::npos && at > 0;
}

} // namespace ld
