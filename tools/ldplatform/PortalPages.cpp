/*
 * Builds the portal's HTML pages as strings from a fixed catalogue held in m_games. Layout wraps
 * each body in the shared header, style and footer, and leaves kSignInMarker in the header for
 * WithVisitor to replace with SignInBar for each request. List pages pick entries with OfType or
 * Find as pointers into m_games and render them with Cards; Cards uses StartLink and Actions,
 * which uses GuideLink. Script text is built in layers: JsString quotes data inside the script,
 * BridgeCall wraps the call in a bridge test, and EscapeHtml escapes the whole handler for its
 * attribute. Guides are not stored but derived from the game id, and GuidePage reverses that
 * derivation.
 */
#include "PortalPages.h"

#include <algorithm>
#include <cstdio>

#include "PortalArt.h"

namespace ld {
namespace {

// The client's start page colours and fonts, so that moving from it to the portal shows no seam.
constexpr const char* kStyle = R"(
body { margin: 0; background: #151C23; color: #CBD0C1; font: 13px Verdana, "微软雅黑", "宋体", sans-serif; }
a { color: #8CC4E6; text-decoration: none; }
a:hover { color: #FFFFFF; }
header { background: #1B242D; border-bottom: 1px solid #2B3742; padding: 10px 24px; }
header h1 { display: inline; font-size: 18px; color: #E9EDE2; margin-right: 28px; }
header nav { display: inline; }
header nav a { margin-right: 18px; }
header .user { float: right; line-height: 24px; }
header .user span { color: #E9EDE2; margin-right: 12px; }
button { font: inherit; cursor: pointer; border: 0; border-radius: 3px; padding: 3px 12px; }
button.login { background: #4F9BC9; color: #FFFFFF; }
button.login:hover { background: #63B0DE; }
main { padding: 16px 24px 32px; }
h2 { font-size: 15px; color: #E9EDE2; border-left: 3px solid #4F9BC9; padding-left: 8px; margin: 18px 0 12px; }
.cards { display: flex; flex-wrap: wrap; gap: 14px; }
.card { width: 170px; background: #1D2730; border: 1px solid #2B3742; border-radius: 6px; padding: 10px;
        text-align: center; }
.card img { width: 120px; height: 90px; border-radius: 4px; display: block; margin: 0 auto 6px; }
.card .name { color: #E9EDE2; display: block; margin-bottom: 4px; }
.card .kind { color: #7F8A93; font-size: 12px; display: block; margin-bottom: 6px; }
.start { display: inline-block; background: #2F7A55; color: #FFFFFF; padding: 3px 12px; border-radius: 3px; }
.start:hover { background: #3A9468; }
.acts { margin-top: 8px; display: flex; flex-wrap: wrap; gap: 4px; justify-content: center; }
.acts button, .acts a { background: #26323D; color: #CBD0C1; font-size: 12px; padding: 2px 8px; border-radius: 3px; }
.acts button:hover, .acts a:hover { background: #34444F; color: #FFFFFF; }
.guides li { margin: 6px 0; }
.guide { max-width: 720px; line-height: 1.8; }
.empty { color: #7F8A93; padding: 12px 0; }
.featured { height: 220px; border-radius: 8px; background: #1D2730 no-repeat center / cover; position: relative;
            overflow: hidden; border: 1px solid #2B3742; }
.featured-text { position: absolute; left: 0; bottom: 0; right: 0; padding: 14px 20px;
                 background: linear-gradient(transparent, rgba(21,28,35,0.92) 45%); }
.featured h3 { margin: 6px 0 4px; font-size: 20px; color: #FFFFFF; }
.featured p { margin: 0 0 10px; }
.featured .tag { background: #C9684F; color: #FFFFFF; font-size: 12px; padding: 1px 8px; border-radius: 3px; }
.faq dt { color: #E9EDE2; margin-top: 14px; font-weight: bold; }
.faq dd { margin: 6px 0 0 16px; line-height: 1.7; }
footer { color: #59646D; font-size: 12px; padding: 0 24px 16px; }
)";

// Example: 5000 bytes gives "4.9 KB" and 3145728 gives "3.0 MB"; values under 1 MiB use KB so
// small packages do not read as zero.
std::string SizeText(int64_t bytes) {
    // The small demo packages would all read "0.0 MB".
    char text[32];
    if (bytes < 1048576)
        std::snprintf(text, sizeof(text), "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof(text), "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// Labels match StartLink: types 0, 2 and 3 get a link and a label, and all other types get empty
// text for both.
const char* StartText(int taskType) {
    switch (taskType) {
    case 0:
        return "下载并开始";
    case 2:
        return "获取工具";
    case 3:
        return "开始游戏";
    }
    return "";
}

} // namespace

// Types 0 to 3 have their own names; any other value reads "其他". The logo, headings, cards and
// game pages all use this text.
const char* PortalKindName(int taskType) {
    switch (taskType) {
    case 0:
        return "单机游戏";
    case 1:
        return "运行组件";
    case 2:
        return "游戏工具";
    case 3:
        return "网页游戏";
    }
    return "其他";
}

// m_games is const after construction, so the pointers OfType and Find return stay valid for the
// object's lifetime.
CPortalPages::CPortalPages(std::vector<CDemoGame> games) : m_games(std::move(games)) {}

// Works byte by byte; UTF-8 multibyte characters pass through unchanged because none of their
// bytes equal the five escaped characters. Both quote kinds are escaped, so the result fits in
// either kind of attribute.
std::string CPortalPages::EscapeHtml(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string CPortalPages::StartLink(const CDemoGame& game) {
    const std::string id = std::to_string(game.gid);
    switch (game.taskType) {
    case 0:
        return "ldsoft://gid=" + id;
    case 3:
        return "ldsoft://wid=" + id;
    // A tool has no link of its own: the page asks the client to start or fetch it.
    case 2:
        return "javascript:" + BridgeCall("window.external.RunTool(" + id + ", " + std::to_string(game.forGid) + ");");
    }
    return {};
}

std::string CPortalPages::Layout(const std::string& title, const std::string& body,
                                 const std::string& extraStyle) const {
    // The title is escaped here, but body and extraStyle go in raw, so callers must escape their
    // own data. The header holds kSignInMarker once, for WithVisitor to replace.
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeHtml(title) +
           " - 乐途坊游戏中心</title>\n<style>" + kStyle + extraStyle +
           "</style>\n</head>\n<body>\n<header><h1>乐途坊游戏中心</h1><nav>"
           "<a href=\"/\">首页</a><a href=\"/pcgames/\">单机游戏</a><a href=\"/netgames/\">网络游戏</a>"
           "<a href=\"/sgames/\">小游戏</a><a href=\"/newgames.html\">新游上架</a><a href=\"/zt/\">专题</a>"
           "<a href=\"/help.html\">帮助</a></nav>" +
           kSignInMarker + "</header>\n<main>\n" + body +
           "</main>\n<footer>本地游戏平台 · 所有游戏均为演示内容</footer>\n</body>\n</html>\n";
}

// Each name is escaped once and reused in alt and link text. The empty note goes in raw so it may
// hold markup, as NetGames's link does. Cards show only the first guide (Actions with false).
std::string CPortalPages::Cards(const std::vector<const CDemoGame*>& games, const std::string& empty) const {
    if (games.empty()) return "<p class=\"empty\">" + empty + "</p>\n";
    std::string html = "<div class=\"cards\">\n";
    for (const CDemoGame* game : games) {
        const std::string name = EscapeHtml(game->name), page = GamePagePath(game->gid);
        html += "<div class=\"card\" data-gid=\"" + std::to_string(game->gid) + "\"><a href=\"";
        html += page + "\"><img src=\"/images/" + CPortalArt::LogoName(game->gid);
        html += "\" width=\"120\" height=\"90\" alt=\"" + name + "\"></a><a class=\"name\" href=\"";
        html.append(page).append("\">").append(name).append("</a><span class=\"kind\">");
        html.append(PortalKindName(game->taskType)).append("</span>");
        if (std::string link = StartLink(*game); !link.empty())
            html += "<a class=\"start\" id=\"game-" + std::to_string(game->gid) + "\" href=\"" + EscapeHtml(link) +
                    "\">" + StartText(game->taskType) + "</a>";
        html += Actions(*game, false) + "</div>\n";
    }
    return html + "</div>\n";
}

// Keeps catalogue order; the pointers refer into m_games.
std::vector<const CDemoGame*> CPortalPages::OfType(int taskType) const {
    std::vector<const CDemoGame*> games;
    for (const CDemoGame& game : m_games)
        if (game.taskType == taskType) games.push_back(&game);
    return games;
}

// Sections appear in the order client games, web games, tools, components, each skipped when
// empty; entries of other types never appear here.
std::string CPortalPages::Index() const {
    std::string body;
    for (int taskType : {0, 3, 2, 1}) {
        std::vector<const CDemoGame*> games = OfType(taskType);
        if (games.empty()) continue;
        body += std::string("<h2>") + PortalKindName(taskType) + "</h2>\n" + Cards(games, "");
    }
    // This note shows only when all four groups are empty.
    if (body.empty()) body = "<p class=\"empty\">平台上还没有游戏。</p>\n";
    // The latest client game leads the page on its own picture.
    const std::vector<const CDemoGame*> games = OfType(0);
    // With no client game there is no banner.
    if (games.empty()) return Layout("首页", body);
    // The featured game is the client game with the highest id; among equal ids, max_element
    // returns the first.
    const CDemoGame& featured = **std::max_element(
        games.begin(), games.end(), [](const CDemoGame* a, const CDemoGame* b) { return a->gid < b->gid; });
    std::string banner = "<div class=\"featured\" style=\"background-image: url('/images/" +
                         CPortalArt::BackgroundName(featured.gid) +
                         "')\"><div class=\"featured-text\"><span "
                         "class=\"tag\">新游推荐</span><h3>";
    banner += EscapeHtml(featured.name) + "</h3><p>" + EscapeHtml(featured.description) + "</p>";
    // The featured entry is type 0, so its start link is never empty.
    banner += "<a class=\"start\" href=\"" + EscapeHtml(StartLink(featured)) + "\">" + StartText(featured.taskType);
    banner += "</a> <a href=\"" + GamePagePath(featured.gid) + "\">查看详情</a></div></div>\n";
    return Layout("首页", banner + body);
}

std::string CPortalPages::PcGames() const {
    return Layout("单机游戏", "<h2>单机游戏</h2>\n" + Cards(OfType(0), "暂时没有单机游戏。"));
}

// An empty list always yields the note, whose link goes in raw.
std::string CPortalPages::NetGames() const {
    return Layout("网络游戏", "<h2>网络游戏</h2>\n" +
                                  Cards({}, "网络游戏即将上线，先去<a href=\"/pcgames/\">单机游戏</a>看看吧。"));
}

std::string CPortalPages::SmallGames() const {
    return Layout("小游戏", "<h2>网页小游戏</h2>\n" + Cards(OfType(3), "暂时没有网页小游戏。"));
}

// Client and web games are merged, sorted by falling id and cut to six: ids 3, 15, 8 become 15, 8,
// 3.
std::string CPortalPages::NewGames() const {
    std::vector<const CDemoGame*> games = OfType(0);
    for (const CDemoGame* game : OfType(3))
        games.push_back(game);
    // The highest ids are the latest additions.
    std::sort(games.begin(), games.end(), [](const CDemoGame* a, const CDemoGame* b) { return a->gid > b->gid; });
    if (games.size() > 6) games.resize(6);
    return Layout("新游上架", "<h2>新游上架</h2>\n" + Cards(games, "最近没有新游戏上架。"));
}

// Takes the first three client games in catalogue order, not by id; each gets a wide picture
// above, then the same games again as cards.
std::string CPortalPages::Topics() const {
    std::vector<const CDemoGame*> games = OfType(0);
    if (games.size() > 3) games.resize(3);
    std::string body = "<h2>周末畅玩合集</h2>\n<p>编辑挑选的几款轻松小品，一个下午就能通关。</p>\n";
    for (const CDemoGame* game : games) {
        body += "<p><a href=\"" + GamePagePath(game->gid) + "\"><img src=\"/images/" +
                CPortalArt::BackgroundName(game->gid) +
                "\" style=\"width:100%;max-width:1040px;border-radius:6px\" alt=\"" + EscapeHtml(game->name) +
                "\"></a></p>\n";
    }
    return Layout("专题", body + Cards(games, "专题正在筹备中。"));
}

// Empty text means no such id; the caller must treat it as not found rather than serve it. The
// background CSS goes into the style element through extraStyle.
std::string CPortalPages::GamePage(uint32_t gid) const {
    const CDemoGame* found = Find(gid);
    if (!found) return {};
    const CDemoGame& game = *found;
    const std::string name = EscapeHtml(game.name);
    const std::string background = "main { background: #151C23 url('/images/" + CPortalArt::BackgroundName(gid) +
                                   "') no-repeat center top; min-height: 520px; }\n"
                                   ".detail { background: rgba(21,28,35,0.82); border-radius: 8px; padding: 18px; "
                                   "max-width: 560px; overflow: hidden; }\n"
                                   ".detail img { float: left; margin-right: 18px; border-radius: 4px; }\n"
                                   ".detail .acts { clear: both; justify-content: flex-start; }\n";
    std::string body = "<div class=\"detail\" data-gid=\"" + std::to_string(gid) + "\"><img src=\"/images/" +
                       CPortalArt::LogoName(gid) + "\" width=\"120\" height=\"90\" alt=\"" + name + "\"><h2>" + name +
                       "</h2>\n<p>类型：" + PortalKindName(game.taskType) + "</p>\n";
    // The package size appears only when it is positive.
    if (game.size > 0) body += "<p>安装包大小：" + SizeText(game.size) + "</p>\n";
    if (std::string link = StartLink(game); !link.empty())
        body += "<p><a class=\"start\" id=\"game-" + std::to_string(gid) + "\" href=\"" + EscapeHtml(link) + "\">" +
                StartText(game.taskType) + "</a></p>\n";
    if (!game.description.empty()) body += "<p>" + EscapeHtml(game.description) + "</p>\n";
    body += Actions(game, true) + "<p><a href=\"/\">返回首页</a></p></div>\n";
    // The raw name is passed because Layout escapes the title itself.
    return Layout(game.name, body, background);
}

std::string CPortalPages::Help() const {
    const std::string body = R"(<h2>常见问题</h2>
<dl class="faq">
<dt>运行游戏报错怎么办？</dt>
<dd>先确认游戏已经下载并安装完成：下载列表里的任务应显示为已安装。若提示缺少运行组件，请按客户端的提示安装组件后再启动。
仍然无法运行时，可在本地游戏列表中右键点击该游戏，选择重新安装。</dd>
<dt>下载速度很慢？</dt>
<dd>打开“设置”，查看是否开启了下载限速。客户端每个安装包同时使用三个连接下载，网络繁忙时速度会有所波动。</dd>
<dt>下载中断了怎么办？</dt>
<dd>不用担心，已下载的部分会保留。重新开始任务后会从中断处继续；校验不通过的数据块会自动重新下载。</dd>
<dt>游戏装在哪里？</dt>
<dd>游戏安装在“设置”中指定的安装目录下的 Games 文件夹里，每个游戏一个子文件夹。</dd>
<dt>如何反馈问题？</dt>
<dd>点击客户端右上角的“帮助”，选择“反馈”，描述您遇到的问题即可。</dd>
</dl>
)";
    return Layout("帮助", body);
}

std::string CPortalPages::NotFound() const {
    return Layout("页面不存在",
                  "<h2>页面不存在</h2>\n<p class=\"empty\">您访问的页面不存在，<a href=\"/\">返回首页</a>。</p>\n");
}

// Example: it's <b> becomes 'it\'s \x3cb>'. Double quotes and & stay as they are, so inside an
// attribute the whole handler still needs EscapeHtml.
std::string CPortalPages::JsString(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        switch (c) {
        case '\\':
        case '\'':
            quoted += '\\';
            quoted += c;
            break;
        case '\n':
            quoted += "\\n";
            break;
        // "<" would let "</script>" end a script element early.
        case '<':
            quoted += "\\x3c";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "'";
}

// Example with fallback "/u": if (window.external && window.external.GetVer) { call } else {
// location.href = '/u'; }. The bridge is detected through its GetVer member.
std::string CPortalPages::BridgeCall(const std::string& call, const std::string& fallback) {
    std::string script = "if (window.external && window.external.GetVer) { " + call + " }";
    if (!fallback.empty()) script += " else { location.href = " + JsString(fallback) + "; }";
    return script;
}

// Linear search; for duplicate ids the first entry wins.
const CDemoGame* CPortalPages::Find(uint32_t gid) const {
    auto it = std::find_if(m_games.begin(), m_games.end(), [gid](const CDemoGame& game) { return game.gid == gid; });
    return it == m_games.end() ? nullptr : &*it;
}

// Only type-0 games have guides, numbered gid*10+1 and gid*10+2. The largest allowed gid,
// 429496728, gives ids 4294967281 and 4294967282, which still fit in uint32.
std::vector<CPortalGuide> CPortalPages::Guides(uint32_t gid) const {
    const CDemoGame* game = Find(gid);
    // Guide ids are the game's id with one more digit; ids that would not fit have no guides.
    if (!game || game->taskType != 0 || gid > 0xFFFFFFFFu / 10 - 1) return {};
    return {{gid * 10 + 1, gid, "新手入门指南"}, {gid * 10 + 2, gid, "全流程通关攻略"}};
}

// With no game for the guide, the title's brackets are left empty. The handler does not return
// false, so after the call the browser still follows href to the guide page. The title is quoted
// with JsString first, then the handler is escaped as a whole.
std::string CPortalPages::GuideLink(const CPortalGuide& guide, const std::string& text) const {
    const CDemoGame* game = Find(guide.gid);
    // The client records the guide from the call and the link itself opens it; the title is the
    // portal's usual "[攻略] 《game》title", which the client cuts down to the guide's own title.
    const std::string title = "[攻略] 《" + (game ? game->name : std::string()) + "》" + guide.title;
    const std::string call = "window.external.ViewRaiders(" + std::to_string(guide.id) + ", " +
                             std::to_string(guide.gid) + ", " + JsString(title) + ", this.href);";
    return "<a class=\"guide-link\" href=\"/guide/" + std::to_string(guide.id) + ".html\" onclick=\"" +
           EscapeHtml(BridgeCall(call)) + "\">" + EscapeHtml(text) + "</a>";
}

// The start, tool and guide buttons are built in that order. "return false" is added outside
// BridgeCall, so a button never triggers its default action either way.
std::string CPortalPages::Actions(const CDemoGame& game, bool allGuides) const {
    const std::string id = std::to_string(game.gid);
    std::string html;
    if (game.taskType == 0) {
        // An installed game starts at once; the client downloads one it does not have.
        html +=
            "<button class=\"run\" onclick=\"" +
            EscapeHtml(BridgeCall("window.external.RunGame(" + id + ");", "ldsoft://gid=" + id) + " return false;") +
            "\">开始游戏</button>";
    }
    for (const CDemoGame& tool : m_games) {
        // Every tool whose forGid is this game's id is listed, but only on client games.
        if (tool.taskType != 2 || tool.forGid != game.gid || game.taskType != 0) continue;
        html += "<button class=\"tool\" onclick=\"" +
                EscapeHtml(BridgeCall("window.external.RunTool(" + std::to_string(tool.gid) + ", " + id + ");") +
                           " return false;") +
                "\">" + EscapeHtml(tool.name) + "</button>";
    }
    const std::vector<CPortalGuide> guides = Guides(game.gid);
    // Without allGuides only index 0 passes, so a card shows one short "攻略" link while the game
    // page lists every guide with its title.
    for (size_t i = 0; i < guides.size() && (allGuides || i == 0); ++i)
        html += GuideLink(guides[i], allGuides ? "攻略：" + guides[i].title : std::string("攻略"));
    // No actions means empty text, not an empty div.
    return html.empty() ? html : "<div class=\"acts\">" + html + "</div>";
}

std::string CPortalPages::GuidePage(uint32_t guideId) const {
    // The id without its last digit is the game id: 71 gives game 7. Ids under 10 would give game
    // 0 and are rejected.
    const CDemoGame* game = guideId >= 10 ? Find(guideId / 10) : nullptr;
    if (!game) return {};
    for (const CPortalGuide& guide : Guides(game->gid)) {
        // Only derived ids match, so 73 for game 7 finds no guide and falls through to empty text.
        if (guide.id != guideId) continue;
        const std::string name = EscapeHtml(game->name);
        std::string body = "<div class=\"guide\"><h2>《" + name + "》" + EscapeHtml(guide.title) + "</h2>\n";
        // The last digit picks the text: 1 is the beginner guide, 2 the walkthrough.
        if (guide.id % 10 == 1) {
            body += "<p>第一次进入《" + name +
                    "》时，建议先完成教学关卡，熟悉基本操作。游戏支持随时存档，遇到难点不妨多存几次。</p>\n"
                    "<p>资源优先用来提升主要角色，支线任务的奖励往往比看上去更有用。</p>\n";
        } else {
            body += "<p>本攻略按章节整理了《" + name +
                    "》的全部流程，包含每一关的隐藏要素与收集品位置。</p>\n"
                    "<p>最后一章难度明显提高，进入前请确认装备与补给充足。</p>\n";
        }
        body += "<p><a href=\"" + GamePagePath(game->gid) + "\">返回游戏页</a></p></div>\n";
        return Layout(game->name + " " + guide.title, body);
    }
    return {};
}

// A visitor who is signed in gets a welcome and the centre link; otherwise the button opens the
// client's login dialog, or goes to userCentre in an ordinary browser.
std::string CPortalPages::SignInBar(const CPortalVisitor& visitor, const std::string& userCentre) {
    std::string html = "<div class=\"user\">";
    if (!visitor.name.empty()) {
        html += "<span>欢迎, " + EscapeHtml(visitor.name) + "</span><a href=\"" + EscapeHtml(userCentre) +
                "\">用户中心</a>";
    } else {
        html += "<button class=\"login\" onclick=\"" +
                EscapeHtml(BridgeCall("window.external.ShowLoginDialog();", userCentre) + " return false;") +
                "\">登录</button>";
    }
    // One character tells the client that nobody is signed in on the page.
    const std::string token = visitor.name.empty() || visitor.token.empty() ? "0" : visitor.token;
    // The token is reported only after load, through the guarded bridge, so a plain browser skips
    // it.
    return html + "</div><script>window.addEventListener('load', function () { " +
           BridgeCall("window.external.GetUserToken(" + JsString(token) + ");") + " });</script>";
}

// Only the first marker is replaced; html without one, such as UserLayout's pages, comes back
// unchanged. html is taken by value so the shared page text is not altered.
std::string CPortalPages::WithVisitor(std::string html, const CPortalVisitor& visitor, const std::string& userCentre) {
    const size_t at = html.find(kSignInMarker);
    if (at != std::string::npos)
        html.replace(at, std::char_traits<char>::length(kSignInMarker), SignInBar(visitor, userCentre));
    return html;
}

std::string CPortalPages::UserLayout(const std::string& title, const std::string& body,
                                     const std::string& portal) const {
    // The header has no kSignInMarker, and its portal link is absolute because these pages are
    // served from another origin.
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeHtml(title) +
           " - 乐途坊用户中心</title>\n<style>" + kStyle +
           ".profile { overflow: hidden; margin-bottom: 8px; }\n"
           ".profile h2 { border: 0; padding: 0; }\n"
           ".profile img { float: left; margin-right: 16px; border-radius: 50%; }\n"
           ".profile .level { color: #E0B85A; }\n</style>\n</head>\n<body>\n<header><h1>乐途坊用户中心</h1><nav>"
           "<a href=\"" +
           EscapeHtml(portal) + "/\">游戏中心首页</a><a href=\"/\">我的主页</a></nav></header>\n<main>\n" + body +
           "</main>\n<footer>本地游戏平台 · 演示账号</footer>\n</body>\n</html>\n";
}

std::string CPortalPages::UserCentre(int32_t uid, const std::string& name, const std::string& nickname, int level,
                                     const std::vector<uint32_t>& gids, const std::string& portal) const {
    std::vector<const CDemoGame*> games;
    // Ids missing from the catalogue are dropped without notice; the user's order is kept.
    for (uint32_t gid : gids)
        if (const CDemoGame* game = Find(gid)) games.push_back(game);
    std::string cards =
        Cards(games, "还没有安装过游戏，去<a href=\"" + EscapeHtml(portal) + "/\">游戏中心</a>看看吧。");
    // The cards link to the portal's pages and pictures, which live on the portal host.
    for (const char* path : {"\"/games/", "\"/images/", "\"/guide/"}) {
        const std::string from = path, to = "\"" + EscapeHtml(portal) + std::string(path + 1);
        for (size_t at = cards.find(from); at != std::string::npos; at = cards.find(from, at + to.size()))
            cards.replace(at, from.size(), to);
    }
    // An empty nickname falls back to the account name, both for the heading and for the title.
    const std::string shown = nickname.empty() ? name : nickname;
    const std::string body = "<div class=\"profile\"><img src=\"/avatar.php?uid=" + std::to_string(uid) +
                             "&amp;size=middle\" width=\"120\" height=\"120\" alt=\"\"><h2>" + EscapeHtml(shown) +
                             "</h2>\n<p>账号：" + EscapeHtml(name) + "</p>\n<p>等级：<span class=\"level\">Lv." +
                             std::to_string(level) + "</span></p>\n</div>\n<h2>我的游戏</h2>\n" + cards;
    return UserLayout(shown, body, portal);
}

std::string CPortalPages::UserSignedOut(const std::string& portal) const {
    return UserLayout("未登录",
                      "<h2>您还没有登录</h2>\n<p class=\"empty\">请在乐途坊客户端中登录后再查看用户中心，或先去<a "
                      "href=\"" +
                          EscapeHtml(portal) + "/\">游戏中心</a>逛逛。</p>\n",
                      portal);
}

} // namespace ld
