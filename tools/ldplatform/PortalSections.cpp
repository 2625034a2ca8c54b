#include "PortalSections.h"

#include <httplib.h>

#include <algorithm>

namespace ld {
namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

constexpr const char* kSearchStyle = R"(
form.search { margin: 4px 0 14px; display: flex; gap: 8px; }
form.search input[name=q] { width: 260px; background: #0D2032; color: #CBD0C1; border: 1px solid #2B3742;
                            border-radius: 3px; padding: 4px 8px; font: inherit; }
form.search button { background: #4F9BC9; color: #FFFFFF; }
.found { color: #7F8A93; margin: 0 0 12px; }
.found b { color: #E9EDE2; }
)";

// ASCII letters folded; other bytes, UTF-8 sequences included, kept as they are.
std::string Folded(const std::string& text) {
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return folded;
}

std::vector<std::string> Words(std::string text) {
    // The ideographic space is what a Chinese input method types between words.
    for (size_t at = text.find("\xE3\x80\x80"); at != std::string::npos; at = text.find("\xE3\x80\x80", at))
        text.replace(at, 3, " ");
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        // Runs of blanks give no empty words: each word starts at the next non-blank byte and ends
        // before the next blank or at the text's end, so "  red  al " gives "red" and "al".
        const size_t begin = text.find_first_not_of(" \t\r\n", start);
        if (begin == std::string::npos) break;
        const size_t end = text.find_first_of(" \t\r\n", begin);
        words.push_back(Folded(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin)));
        start = end == std::string::npos ? text.size() : end;
    }
    return words;
}

// The search resumes after the inserted text, so the replacement is never scanned again. When `to`
// equals `from`, as OnHost's empty origin makes it, this is what ends the loop.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// m_games is declared before m_pages, so it is initialised first and copies `games` before m_pages
// takes the moved vector. Swapping the declarations would leave m_games holding a moved-from
// vector.
CPortalSections::CPortalSections(std::vector<CDemoGame> games) : m_games(games), m_pages(std::move(games)) {}

std::vector<const CDemoGame*> CPortalSections::Matches(const std::vector<CDemoGame>& games, const std::string& query) {
    const std::vector<std::string> words = Words(query);
    std::vector<const CDemoGame*> found;
    // A blank query returns no entries rather than the whole catalogue.
    if (words.empty()) return found;
    for (const CDemoGame& game : games) {
        // Runtime components are no games: the portal never lists them.
        if (game.taskType != kGameTask && game.taskType != kWebGameTask && game.taskType != kToolTask) continue;
        const std::string name = Folded(game.name);
        // Each word must occur somewhere in the folded name, in any order: "al red" matches "Red
        // Alert" because both are substrings.
        const bool all = std::all_of(words.begin(), words.end(),
                                     [&](const std::string& word) { return name.find(word) != std::string::npos; });
        if (all) found.push_back(&game);
    }
    return found;
}

std::string CPortalSections::Search(const std::string& query) const {
    // The client sends its prompt when the user searched without typing: that is no query.
    const std::string shown = query == kSearchPrompt ? std::string() : query;
    const std::string escaped = CPortalPages::EscapeHtml(shown);
    std::string body =
        "<h2>搜索游戏</h2>\n<form class=\"search\" action=\"/search.php\" method=\"get\">"
        "<input type=\"hidden\" name=\"typeid\" value=\"1\"><input name=\"q\" maxlength=\"24\" value=\"" +
        escaped + "\" placeholder=\"" + kSearchPrompt + "\"><button type=\"submit\">搜索</button></form>\n";
    const std::vector<const CDemoGame*> found = Matches(m_games, shown);
    // There are three outcomes. With no words, only client games (kGameTask) are listed. Words
    // with no match give a message that carries the escaped query. Matches show their count and
    // their cards in catalogue order.
    if (Words(shown).empty()) {
        std::vector<const CDemoGame*> games;
        for (const CDemoGame& game : m_games)
            if (game.taskType == kGameTask) games.push_back(&game);
        body += "<p class=\"empty\">请输入游戏名称进行搜索。</p>\n<h2>热门游戏</h2>\n" + m_pages.Cards(games, "");
    } else if (found.empty()) {
        body += "<p class=\"empty\">没有找到与“" + escaped +
                "”相关的游戏，换个关键词试试，或去<a href=\"/pcgames/\">单机游戏</a>看看。</p>\n";
    } else {
        body += "<p class=\"found\">找到 <b>" + std::to_string(found.size()) + "</b> 款与“" + escaped +
                "”相关的游戏</p>\n" + m_pages.Cards(found, "");
    }
    // The title uses the query after the prompt substitution, so a search for the prompt gets the
    // plain search title.
    return m_pages.Layout(shown.empty() ? std::string("搜索游戏") : "搜索 " + shown, body, kSearchStyle);
}

std::string CPortalSections::WebGames() const {
    std::vector<const CDemoGame*> games;
    for (const CDemoGame& game : m_games)
        if (game.taskType == kWebGameTask) games.push_back(&game);
    const std::string body = "<h2>网页游戏</h2>\n<p>无需下载安装，点一下就在客户端的游戏窗口里开玩。</p>\n" +
                             m_pages.Cards(games, "暂时没有网页游戏。");
    return m_pages.Layout("网页游戏", body);
}

std::string CPortalSections::OnHost(std::string html, const std::string& portalOrigin) {
    ReplaceAll(html, CPortalPages::kSignInMarker, "");
    for (const char* attribute : {"href=\"/", "src=\"/", "url('/"}) {
        const std::string from = attribute;
        ReplaceAll(html, from, from.substr(0, from.size() - 1) + portalOrigin + "/");
    }
    return html;
}

void CPortalSections::RegisterSearch(httplib::Server& server, const COriginFn& portalOrigin) const {
    // The origin function is called on each request, so a portal address known only after startup
    // is still picked up; a null function gives an empty origin. The lambda holds `this`, so the
    // sections must outlive the server.
    server.Get("/search.php", [this, portalOrigin](const httplib::Request& req, httplib::Response& res) {
        res.set_content(OnHost(Search(req.get_param_value("q")), portalOrigin ? portalOrigin() : std::string()), kHtml);
    });
}

void CPortalSections::RegisterWebGames(httplib::Server& server, const COriginFn& portalOrigin) const {
    server.Get("/clients", [this, portalOrigin](const httplib::Request&, httplib::Response& res) {
        res.set_content(OnHost(WebGames(), portalOrigin ? portalOrigin() : std::string()), kHtml);
    });
}

} // namespace ld
