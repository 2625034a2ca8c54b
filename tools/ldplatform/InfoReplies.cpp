/*
 * Serves made-up per-game info replies: resource lists and pages for guides, trainers, patches and
 * tools, a play-time ranking, a playing-now list and a user's play totals. Every per-game reply
 * starts at GameOf, which admits only catalogue entries of the client-game or web-game kind. Rows
 * and PlayersOf then derive their content from Mix of the gid, so the same gid always yields the
 * same titles, ids and player order. Row ids encode their game, so ResourcePage can find the game
 * from an id alone and rebuild its rows to find the title. RegisterContent and RegisterUser bind
 * these builders to HTTP routes, and the const members set in the constructor are only read
 * afterwards.
 */
#include "InfoReplies.h"

#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ld {
namespace {

// Row ids of guides, trainers and patches: gid * 100 + kind * 20 + row, so a row's id names its
// game, kind and place, and ids never repeat across games.
constexpr uint32_t kRowsPerKind = 20;

// One resource kind, whose rows are drawn from a fixed set of title patterns.
struct CKind {
    const char* type;
    // Both the kind's extra input to Mix and its slot in row ids: kind 2 of game 1001 gives ids
    // from 1001 * 100 + 2 * 20 = 100140.
    uint32_t number;
    // Empty strings mark unused slots; Rows counts only the non-empty ones, so a kind never offers
    // more titles than that.
    std::array<const char*, 8> titles; // "%s" is the game's name
};

// With 20 ids per kind, the largest offset within a game is 3 * 20 + 7 = 67, below 100, so id /
// 100 always gives back the gid.
const std::array<CKind, 3> kKinds = {{
    {"raiders",
     1,
     {"《%s》新手入门指南", "《%s》全流程图文攻略", "《%s》隐藏要素全收集", "《%s》首领打法详解", "《%s》成就达成心得",
      "《%s》常见问题解答", "《%s》速通路线分享", "《%s》剧情时间线整理"}},
    {"modifier",
     2,
     {"%s 十项修改器", "%s 无限金钱修改器", "%s 属性编辑器", "%s 游戏速度调节器", "%s 存档修改器", "", "", ""}},
    {"patch", 3, {"%s 官方升级补丁", "%s 简体中文补丁", "%s 画面增强补丁", "%s 兼容性修正补丁", "", "", "", ""}},
}};

// Made-up players who rank after the platform's accounts; their uids follow the accounts'.
constexpr std::array<const char*, 12> kPlayerNames = {"夜雨听风", "青衫客",   "北极星", "小鱼儿", "追风少年", "墨染",
                                                      "星河漫步", "白夜行者", "木棉",   "南山",   "橘子汽水", "老猫"};
// PlayersOf numbers the twelve made-up names 5001 to 5012 in list order.
constexpr int32_t kFirstMadeUpUid = 5001;

// A small deterministic mix of a few numbers (the same on every machine and every start).
uint32_t Mix(uint32_t a, uint32_t b, uint32_t c = 0) {
    // Each input is folded in by xor, a multiply and a right shift, so a change in any one of them
    // spreads over the whole result.
    uint32_t h = 2166136261u;
    for (uint32_t v : {a, b, c}) {
        h ^= v;
        h *= 16777619u;
        h ^= h >> 13;
    }
    return h;
}

std::string Format(const char* pattern, const std::string& name) {
    std::string out = pattern;
    // Only the first "%s" is replaced; a pattern without one comes back unchanged.
    if (const size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, name);
    return out;
}

bool ParseNumber(const std::string& text, uint32_t* value) {
    // At most nine digits keeps the value below 1,000,000,000, inside uint32_t, so strtoul cannot
    // overflow; a sign, space or empty text is refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

std::string ToJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

void SendJson(httplib::Response& res, const std::string& body) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
}

// Escapes the four characters that could end an element or a double-quoted attribute; all other
// bytes, UTF-8 sequences included, pass through unchanged.
std::string HtmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

} // namespace

CInfoReplies::CInfoReplies(std::vector<CDemoGame> games, std::vector<CPlayer> players,
                           std::function<int32_t(const std::string&)> uidOfCode,
                           std::function<std::string()> contentOrigin)
    : m_games(std::move(games)), m_players(std::move(players)), m_uidOfCode(std::move(uidOfCode)),
      m_contentOrigin(std::move(contentOrigin)) {}

// Null for text that is not a plain number, and for a gid held by a tool or component, so those
// gids get empty replies.
const CDemoGame* CInfoReplies::GameOf(const std::string& gidText) const {
    uint32_t gid = 0;
    if (!ParseNumber(gidText, &gid)) return nullptr;
    for (const CDemoGame& game : m_games)
        if (game.gid == gid && (game.taskType == kGameTask || game.taskType == kWebGameTask)) return &game;
    return nullptr;
}

std::vector<CInfoReplies::CRow> CInfoReplies::Rows(const CDemoGame& game, const std::string& type) const {
    std::vector<CRow> rows;
    // Tool rows are the catalogue's tools whose forGid is this game, carrying the tool's own gid
    // as id rather than an encoded row id.
    if (type == "tool") {
        for (const CDemoGame& tool : m_games)
            if (tool.taskType == kToolTask && tool.forGid == game.gid) rows.push_back({tool.gid, tool.name});
        return rows;
    }
    for (const CKind& kind : kKinds) {
        // A type matching no kind leaves rows empty.
        if (type != kind.type) continue;
        const size_t available = static_cast<size_t>(
            std::count_if(kind.titles.begin(), kind.titles.end(), [](const char* t) { return *t != '\0'; }));
        // Every game has guides; trainers and patches may be missing, as for real games.
        const size_t minimum = kind.number == 1 ? 2 : 0;
        // count runs from minimum to available: guides 2 to 8, trainers 0 to 5, patches 0 to 4;
        // the + 1 lets available itself be drawn.
        const size_t count = minimum + Mix(game.gid, kind.number) % (available - minimum + 1);
        // A third input of 7 keeps the start offset from following count.
        const size_t first = Mix(game.gid, kind.number, 7) % available;
        for (size_t i = 0; i < count; ++i) {
            // Wrapping modulo available keeps picks distinct while count is at most available:
            // with available 5, first 3 and count 4 the picks are 3, 4, 0, 1.
            const size_t pick = (first + i) % available;
            // The id keeps the title's slot, not i, so a title keeps its id; guide slot 3 of game
            // 1001 is 100100 + 20 + 3 = 100123.
            rows.push_back({game.gid * 100 + kind.number * kRowsPerKind + static_cast<uint32_t>(pick),
                            Format(kind.titles[pick], game.name)});
        }
    }
    return rows;
}

std::vector<CInfoReplies::CPlayer> CInfoReplies::PlayersOf(uint32_t gid) const {
    // Everyone, in an order of the game's own: a different leader board for every game.
    std::vector<CPlayer> players = m_players;
    for (size_t i = 0; i < kPlayerNames.size(); ++i)
        players.push_back({kFirstMadeUpUid + static_cast<int32_t>(i), kPlayerNames[i]});
    // Sorting by Mix of gid and uid makes the order a property of the game alone; stable_sort
    // keeps the input order where two mixes tie.
    std::stable_sort(players.begin(), players.end(), [gid](const CPlayer& a, const CPlayer& b) {
        return Mix(gid, static_cast<uint32_t>(a.uid)) < Mix(gid, static_cast<uint32_t>(b.uid));
    });
    return players;
}

std::string CInfoReplies::ResourceList(const std::string& type, const std::string& gidText) const {
    Json::Value list(Json::arrayValue);
    const CDemoGame* game = GameOf(gidText);
    // An unknown or non-game gid still gets "[]" rather than an error status.
    if (!game) return ToJson(list);
    for (const CRow& row : Rows(*game, type)) {
        Json::Value item(Json::objectValue);
        item["id"] = row.id;
        item["title"] = row.title;
        // Only guides, trainers and patches link to a page that RegisterContent serves; tool rows
        // carry no url.
        if (type != "tool")
            item["url"] = m_contentOrigin() + "/gameres/" + type + "/" + std::to_string(row.id) + ".html";
        list.append(item);
    }
    return ToJson(list);
}

std::string CInfoReplies::Ranking(const std::string& gidText, const std::string& rowsText) const {
    Json::Value list(Json::arrayValue);
    const CDemoGame* game = GameOf(gidText);
    uint32_t rows = 0;
    // A missing game or a rows value that is not a plain number gives an empty array, as does rows
    // 0.
    if (!game || !ParseNumber(rowsText, &rows)) return ToJson(list);
    const std::vector<CPlayer> players = PlayersOf(game->gid);
    // The leader has played for days; each next one a good deal less.
    uint32_t seconds = 200000 + Mix(game->gid, 11) % 400000;
    // Capped by rows and by the player count, the accounts plus twelve.
    for (size_t i = 0; i < std::min<size_t>(rows, players.size()); ++i) {
        Json::Value item(Json::objectValue);
        item["uid"] = players[i].uid;
        item["username"] = players[i].name;
        item["onlinec"] = seconds;
        list.append(item);
        // Each next time is half the last plus under 3600 seconds: 400000 becomes 200000 to
        // 203599, then about 100000.
        seconds = seconds / 2 + Mix(game->gid, static_cast<uint32_t>(i)) % 3600;
    }
    return ToJson(list);
}

std::string CInfoReplies::PlayingNow(const std::string& gidText, const std::string& rowsText) const {
    Json::Value list(Json::arrayValue);
    const CDemoGame* game = GameOf(gidText);
    uint32_t rows = 0;
    if (!game || !ParseNumber(rowsText, &rows)) return ToJson(list);
    // Players from the other end of the game's order, so the board and the players now differ.
    std::vector<CPlayer> players = PlayersOf(game->gid);
    // Reversed so this list starts from the bottom of the game's order.
    std::reverse(players.begin(), players.end());
    // One to six players, never more than rows or than there are players.
    const size_t count = std::min<size_t>({rows, players.size(), 1 + Mix(game->gid, 23) % 6});
    for (size_t i = 0; i < count; ++i) {
        Json::Value item(Json::objectValue);
        item["uid"] = players[i].uid;
        item["username"] = players[i].name;
        // 600 to 90599 seconds, fixed per player and game.
        item["onlinec"] = 600 + Mix(game->gid, static_cast<uint32_t>(players[i].uid)) % 90000;
        list.append(item);
    }
    return ToJson(list);
}

std::string CInfoReplies::PlayTime(const std::string& authcode, const std::string& gidText, bool withTotals) const {
    // Without a lookup function every auth code counts as signed out.
    const int32_t uid = m_uidOfCode ? m_uidOfCode(authcode) : 0;
    uint32_t gid = 0;
    Json::Value reply(Json::objectValue);
    // result 0 means no signed-in user or a gid that is not a plain number; the gid is not looked
    // up in the catalogue here.
    if (uid <= 0 || !ParseNumber(gidText, &gid)) {
        reply["result"] = 0;
        return ToJson(reply);
    }
    reply["result"] = 1;
    // Without totals the reply is just {"result":1}.
    if (withTotals) {
        // The service sends both as text.
        const uint32_t mix = Mix(gid, static_cast<uint32_t>(uid), 31);
        // Both values come from one mix: totaltime 3600 to 363599 seconds, times 1 to 60.
        reply["totaltime"] = std::to_string(3600 + mix % 360000);
        reply["times"] = std::to_string(1 + mix % 60);
    }
    return ToJson(reply);
}

std::string CInfoReplies::ResourcePage(const std::string& type, const std::string& idText) const {
    uint32_t id = 0;
    if (!ParseNumber(idText, &id)) return {};
    // Dividing by 100 undoes the row id encoding, since offsets within a game stay below 100.
    const CDemoGame* game = GameOf(std::to_string(id / 100));
    if (!game) return {};
    // An id whose slot lies outside the game's drawn rows, such as a trainer the game does not
    // list, finds no match and gets no page.
    for (const CRow& row : Rows(*game, type)) {
        if (row.id != id || type == "tool") continue;
        // Titles and names are escaped because they are inserted as HTML text.
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\" /><title>" + HtmlText(row.title) +
               "</title></head><body><h1>" + HtmlText(row.title) + "</h1><p>" + HtmlText(game->name) +
               "：本地演示平台上的示例内容。</p></body></html>";
    }
    return {};
}

void CInfoReplies::RegisterContent(httplib::Server& server) {
    // Only the three page kinds and a digit id reach ResourcePage; other paths are not matched by
    // this route.
    server.Get(R"(/gameres/(raiders|modifier|patch)/(\d+)\.html)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const std::string page = ResourcePage(req.matches[1], req.matches[2]);
                   // An empty page means no such row and is answered 404 with no body.
                   if (page.empty()) {
                       res.status = 404;
                       return;
                   }
                   res.set_content(page, "text/html; charset=utf-8");
               });
}

void CInfoReplies::RegisterUser(httplib::Server& server) {
    server.Get("/api/ldclient/lsonlinec", [this](const httplib::Request& req, httplib::Response& res) {
        // A missing parameter reads as an empty string, which ParseNumber refuses, giving "[]".
        SendJson(res, Ranking(req.get_param_value("gid"), req.get_param_value("rows")));
    });
    server.Get("/api/ldclient/playingnow", [this](const httplib::Request& req, httplib::Response& res) {
        SendJson(res, PlayingNow(req.get_param_value("gid"), req.get_param_value("rows")));
    });
    server.Get("/api/ldclient/onlineactive", [this](const httplib::Request& req, httplib::Response& res) {
        // Only return=yes asks for totals; any other value, or none, gives the bare
        // acknowledgement.
        SendJson(res, PlayTime(req.get_param_value("authcode"), req.get_param_value("gid"),
                               req.get_param_value("return") == "yes"));
    });
}

} // namespace ld
