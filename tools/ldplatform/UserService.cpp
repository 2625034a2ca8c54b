/*
 * Serves the account side of the platform over HTTP: sign-in, session checks, sign-out, sharing,
 * avatars and the experience routes. The constructor reads the accounts from the users file, or
 * falls back to the demo accounts. Sessions map random 32-hex-digit codes to uids under m_lock and
 * are bounded by kMaxSessions in the order they were issued. Each route resolves its authcode
 * through AccountOfCode and hands the account to a reply builder; experience work goes to the
 * CStatUserLevels member. Replies are single-line UTF-8 JSON sent with no-store.
 */
#include "UserService.h"

#include <cairo.h>
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace ld {
namespace {

constexpr const char* kFontFace = "WenQuanYi Zen Hei";

std::string ToJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

void SendJson(httplib::Response& res, const std::string& body) {
    // no-store keeps browsers from reusing an old sign-in state.
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json; charset=utf-8");
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), empty when absent.
std::string CookieValue(const std::string& header, const std::string& name) {
    // For "a=1; b=2" and name "b": the part " b=2" loses its leading space, starts with "b=", and
    // "2" is returned. Requiring "=" keeps "bb=3" from matching "b". The first match wins.
    std::istringstream in(header);
    for (std::string part; std::getline(in, part, ';');) {
        size_t start = part.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        part.erase(0, start);
        if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    }
    return {};
}

cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A round avatar: a disc in the account's own colour with the first character of its nickname,
// or a grey disc with a plain head-and-shoulders figure for nobody.
std::string DrawAvatar(int side, int32_t uid, const std::string& nickname) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    const double half = side / 2.0;
    // The uid is cast to unsigned so the remainder is never negative. uid 1001: 97097 % 360 = 257,
    // hue about 0.714.
    const double hue = static_cast<double>((static_cast<uint32_t>(uid) * 97u) % 360u) / 360.0;
    // The outer disc path is built once and filled by whichever branch runs.
    cairo_arc(cr, half, half, half, 0, 2 * M_PI);
    if (nickname.empty()) {
        cairo_set_source_rgb(cr, 0.55, 0.58, 0.62);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.9, 0.91, 0.93);
        // The head sits at 38% of the height. The shoulders are the upper half of a circle centred
        // near the bottom edge; the part below the edge is cut off by the surface.
        cairo_arc(cr, half, side * 0.38, side * 0.18, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_arc(cr, half, side * 0.98, side * 0.36, M_PI, 2 * M_PI);
        cairo_fill(cr);
    } else {
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, side, side);
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0.35 + 0.4 * hue, 0.55, 0.95 - 0.5 * hue);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.15 + 0.3 * hue, 0.25, 0.55 - 0.3 * hue);
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
        const std::string first(CharPrefix(nickname, 1));
        cairo_select_font_face(cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, side * 0.5);
        cairo_text_extents_t extents{};
        cairo_text_extents(cr, first.c_str(), &extents);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Centred horizontally by the advance and vertically by the glyph's bearing and height.
        cairo_move_to(cr, half - extents.x_advance / 2, half - extents.y_bearing - extents.height / 2);
        cairo_show_text(cr, first.c_str());
    }
    cairo_destroy(cr);
    std::string png;
    // An empty result makes the avatar route answer 500.
    if (cairo_surface_write_to_png_stream(surface, AppendPng, &png) != CAIRO_STATUS_SUCCESS) png.clear();
    cairo_surface_destroy(surface);
    return png;
}

Json::Value AccountToJson(const CUserAccount& account) {
    Json::Value item(Json::objectValue);
    item["uid"] = account.uid;
    item["username"] = account.name;
    // The password goes to the file as stored, because Login compares it character for character.
    item["password"] = account.password;
    item["nickname"] = account.nickname;
    item["downloadspeed"] = account.downloadSpeed;
    item["mbloga"] = account.microblogBound;
    item["level"] = account.level;
    return item;
}

bool AccountsFromJson(const Json::Value& root, std::vector<CUserAccount>* accounts) {
    // One bad item rejects the whole file. LoadAccounts uses the accounts only when this returns
    // true, so items pushed before the bad one are not used.
    if (!root.isObject() || !root["users"].isArray()) return false;
    for (const Json::Value& item : root["users"]) {
        if (!item.isObject() || !item["uid"].isInt() || item["uid"].asInt() <= 0 || !item["username"].isString() ||
            !item["password"].isString())
            return false;
        CUserAccount account;
        account.uid = item["uid"].asInt();
        account.name = item["username"].asString();
        account.password = item["password"].asString();
        // Optional fields fall back to an empty nickname, download speed 150, no microblog binding
        // and level 1.
        account.nickname = item.get("nickname", "").asString();
        account.downloadSpeed = item.get("downloadspeed", 150).asInt();
        account.microblogBound = item.get("mbloga", false).asBool();
        account.level = item.get("level", 1).asInt();
        accounts->push_back(std::move(account));
    }
    return true;
}

} // namespace

CUserService::CUserService(std::string stateDir, COriginFn origin, COriginFn portalOrigin)
    : m_stateDir(WithTrailingSlash(std::move(stateDir))), m_origin(std::move(origin)),
      m_portalOrigin(std::move(portalOrigin)), m_levels(m_stateDir) {
    LoadAccounts();
}

std::vector<CUserAccount> CUserService::DemoAccounts() {
    return {
        {1001, "demo", "demo", "演示玩家", 0, true, 12},
        {1002, "风之旅人", "lvren2013", "风之旅人", 300, false, 5},
        {1003, "chenxi", "chenxi88", "晨曦小筑", 200, true, 8},
    };
}

void CUserService::LoadAccounts() {
    std::string text;
    // When the file cannot be read, the demo accounts are served and written out. A failed write
    // is only reported on stderr.
    if (!ReadWholeFile(UsersPath(), text)) {
        m_accounts = DemoAccounts();
        Json::Value users(Json::arrayValue);
        for (const CUserAccount& account : m_accounts)
            users.append(AccountToJson(account));
        Json::Value root(Json::objectValue);
        root["users"] = users;
        Json::StreamWriterBuilder writer;
        writer["emitUTF8"] = true;
        writer["indentation"] = "  ";
        if (!WriteFileAtomic(UsersPath(), Json::writeString(writer, root) + "\n"))
            std::fprintf(stderr, "ldplatform: cannot write %s\n", UsersPath().c_str());
        return;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    std::vector<CUserAccount> accounts;
    if (Json::parseFromStream(builder, in, &root, &errors) && AccountsFromJson(root, &accounts)) {
        m_accounts = std::move(accounts);
        return;
    }
    // The file is the operator's: it is left as it is, and the demo accounts stand in for it.
    std::fprintf(stderr, "ldplatform: the accounts in %s do not read; serving the demo accounts\n",
                 UsersPath().c_str());
    m_accounts = DemoAccounts();
}

std::string CUserService::IssueCode(int32_t uid) {
    // One generator per thread, seeded once, so drawing codes needs no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char code[33];
    // Two 64-bit values of 16 hex digits each make 32 characters, plus the terminating NUL in 33
    // bytes.
    std::snprintf(code, sizeof(code), "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    std::lock_guard guard(m_lock);
    m_sessions[code] = uid;
    m_sessionOrder.push_back(code);
    // The oldest issued codes are dropped first. The order list can still hold codes already
    // signed out, and those count towards kMaxSessions until they reach the front.
    while (m_sessionOrder.size() > kMaxSessions) {
        m_sessions.erase(m_sessionOrder.front());
        m_sessionOrder.pop_front();
    }
    return code;
}

std::optional<CUserAccount> CUserService::AccountOfCode(const std::string& authcode) {
    int32_t uid = 0;
    {
        std::lock_guard guard(m_lock);
        auto it = m_sessions.find(authcode);
        // The lock is released before AccountById, which reads m_accounts without it.
        if (it == m_sessions.end()) return std::nullopt;
        uid = it->second;
    }
    return AccountById(uid);
}

std::optional<CUserAccount> CUserService::AccountById(int32_t uid) const {
    for (const CUserAccount& account : m_accounts)
        if (account.uid == uid) return account;
    return std::nullopt;
}

std::vector<std::string> CUserService::CodesOf(int32_t uid) {
    std::vector<std::string> codes;
    std::lock_guard guard(m_lock);
    for (const std::string& code : m_sessionOrder) {
        auto it = m_sessions.find(code);
        // A code signed out and issued again stays once in the order list for each issue.
        if (it != m_sessions.end() && it->second == uid && std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    return codes;
}

std::string CUserService::SignedInReply(const CUserAccount& account, const std::string& authcode, const char* scriptKey,
                                        bool withConnect) const {
    Json::Value reply(Json::objectValue);
    reply["uid"] = std::to_string(account.uid);
    reply["username"] = account.name;
    reply["nickname"] = account.nickname;
    reply["appauth"] = authcode;
    reply["downloadspeed"] = account.downloadSpeed;
    // "connect" is only sent when the caller asked for it.
    if (withConnect) reply["connect"]["mbloga"] = account.microblogBound;
    Json::Value scripts(Json::arrayValue);
    scripts.append(m_origin() + "/uapi/synlogin.js?appid=soft&uid=" + std::to_string(account.uid) +
                   "&code=" + authcode);
    // The portal cookie script is added only when a portal origin function was given.
    if (m_portalOrigin) scripts.append(m_portalOrigin() + "/uapi/setcookie?token=" + authcode);
    reply[scriptKey] = scripts;
    return ToJson(reply);
}

std::string CUserService::Login(const std::string& name, const std::string& password, std::string* authcode) {
    authcode->clear();
    for (const CUserAccount& account : m_accounts) {
        // An empty name never signs in. With duplicate names, the first account whose password
        // matches wins.
        if (account.name != name || account.password != password || name.empty()) continue;
        *authcode = IssueCode(account.uid);
        return SignedInReply(account, *authcode, "syn", true);
    }
    // Unknown names and wrong passwords get the same answer, so the reply does not tell which
    // account names exist.
    Json::Value reply(Json::objectValue);
    reply["uid"] = "0";
    reply["msg"] = "账号或密码错误";
    return ToJson(reply);
}

std::string CUserService::Check(const std::string& authcode, bool withConnect) {
    if (std::optional<CUserAccount> account = AccountOfCode(authcode))
        return SignedInReply(*account, authcode, "sync", withConnect);
    Json::Value reply(Json::objectValue);
    reply["uid"] = "0";
    reply["sync"] = Json::Value(Json::arrayValue);
    return ToJson(reply);
}

std::string CUserService::Logout(const std::string& authcode) {
    if (!authcode.empty()) {
        std::lock_guard guard(m_lock);
        // An empty code, as from a request without the cookie, erases nothing.
        m_sessions.erase(authcode); // the order list forgets it when it comes round
    }
    Json::Value reply(Json::objectValue);
    reply["uid"] = "0";
    // Appending to the null "syn" member turns it into an array.
    reply["syn"].append(m_origin() + "/uapi/synlogout.js?appid=soft");
    if (m_portalOrigin) reply["syn"].append(m_portalOrigin() + "/uapi/clearcookie");
    return ToJson(reply);
}

std::string CUserService::Share(const std::string& authcode, const std::string& gidText) {
    Json::Value reply(Json::objectValue);
    std::optional<CUserAccount> account = AccountOfCode(authcode);
    // At most ten digits keeps stoull from overflowing. The value must lie in 1..4294967295, so
    // "4294967296" and "0" are invalid.
    const bool gidValid = !gidText.empty() && gidText.size() <= 10 &&
                          gidText.find_first_not_of("0123456789") == std::string::npos && std::stoull(gidText) > 0 &&
                          std::stoull(gidText) <= 0xFFFFFFFFull;
    // The first failing check sets the only message: not signed in, then no microblog binding,
    // then a bad game number.
    if (!account) {
        reply["msg"] = "未登录";
    } else if (!account->microblogBound) {
        reply["msg"] = "未绑定微博";
    } else if (!gidValid) {
        reply["msg"] = "游戏编号无效";
    }
    // "state" is true only when no check failed.
    reply["state"] = reply.isMember("msg") ? false : true;
    return ToJson(reply);
}

std::string CUserService::Avatar(const std::string& uidText, const std::string& size) {
    // "big" gives 200, "middle" 120, and anything else 48 pixels.
    const int side = size == "big" ? 200 : size == "middle" ? 120 : 48;
    const CUserAccount* found = nullptr;
    for (const CUserAccount& account : m_accounts)
        if (std::to_string(account.uid) == uidText) found = &account;
    // m_drawLock lets only one avatar be drawn at a time.
    std::lock_guard guard(m_drawLock);
    // An account without a nickname shows its user name's first character. An unknown uid gets the
    // grey figure.
    return found ? DrawAvatar(side, found->uid, found->nickname.empty() ? found->name : found->nickname)
                 : DrawAvatar(side, 0, "");
}

std::string CUserService::AddExperience(const std::string& authcode, const std::string& type) {
    const std::optional<CUserAccount> account = AccountOfCode(authcode);
    // An unknown code gets the same answer as an unknown report type.
    return account ? m_levels.AddExperience(*account, type) : std::string("{\"result\":0}");
}

std::string CUserService::LevelInfo(const std::string& authcode) {
    const std::optional<CUserAccount> account = AccountOfCode(authcode);
    return account ? m_levels.LevelReply(*account, m_accounts) : std::string("{\"result\":0}");
}

void CUserService::Register(httplib::Server& server, const std::shared_ptr<CUserService>& service) {
    // Each handler holds the shared_ptr, so the service lives as long as the server keeps the
    // handlers.
    server.Post("/uapi/login", [service](const httplib::Request& req, httplib::Response& res) {
        std::string authcode;
        SendJson(res, service->Login(req.get_param_value("username"), req.get_param_value("password"), &authcode));
        // The cookie is set only when a code was issued.
        if (!authcode.empty()) res.set_header("Set-Cookie", std::string(kCookieName) + "=" + authcode + "; Path=/");
    });
    server.Post("/api/auth/checkauth", [service](const httplib::Request& req, httplib::Response& res) {
        const std::string authcode = req.get_param_value("authcode");
        const std::string body = service->Check(authcode, req.get_param_value("chkconnect") == "1");
        SendJson(res, body);
        // A code that checks out is this client's sign-in from now on, as after a sign-in.
        if (body.find("\"appauth\"") != std::string::npos)
            res.set_header("Set-Cookie", std::string(kCookieName) + "=" + authcode + "; Path=/");
    });
    server.Get("/uapi/logout", [service](const httplib::Request& req, httplib::Response& res) {
        // Sign-out takes the code from the cookie, not from a parameter, and clears the cookie
        // either way.
        SendJson(res, service->Logout(CookieValue(req.get_header_value("Cookie"), kCookieName)));
        res.set_header("Set-Cookie", std::string(kCookieName) + "=; Max-Age=0; Path=/");
    });
    server.Post("/api/ldclient/gamesharetomblog", [service](const httplib::Request& req, httplib::Response& res) {
        SendJson(res, service->Share(req.get_param_value("authcode"), req.get_param_value("gid")));
    });
    server.Get("/avatar.php", [service](const httplib::Request& req, httplib::Response& res) {
        std::string png = service->Avatar(req.get_param_value("uid"), req.get_param_value("size"));
        if (png.empty()) {
            res.status = 500;
            return;
        }
        res.set_content(png, "image/png");
    });
    // The client's online-time and play-time reports, and its level bar.
    server.Get("/api/ldclient/addUserEmp", [service](const httplib::Request& req, httplib::Response& res) {
        SendJson(res, service->AddExperience(req.get_param_value("authcode"), req.get_param_value("type")));
    });
    server.Get("/api/ldclient/getUserRankPer", [service](const httplib::Request& req, httplib::Response& res) {
        SendJson(res, service->LevelInfo(req.get_param_value("authcode")));
    });
    // The scripts the start page loads after a sign-in or sign-out: they set and clear this host's
    // cookie in the client's browser, whose cookies are not those of the client's own requests.
    // Only a code that is signed in as the named user is set; the script answers either way, as a
    // failed script would keep the start page from going on to the portal.
    server.Get("/uapi/synlogin.js", [service](const httplib::Request& req, httplib::Response& res) {
        const std::string code = req.get_param_value("code");
        std::optional<CUserAccount> account = service->AccountOfCode(code);
        // The code must belong to the account whose uid text equals the "uid" parameter.
        const bool valid = account && std::to_string(account->uid) == req.get_param_value("uid");
        if (valid) res.set_header("Set-Cookie", std::string(kCookieName) + "=" + code + "; Path=/; HttpOnly");
        res.set_header("Cache-Control", "no-store");
        res.set_content(valid ? "window.ldSyncState = 'login';\n" : "window.ldSyncState = 'invalid';\n",
                        "application/javascript; charset=utf-8");
    });
    server.Get("/uapi/synlogout.js", [](const httplib::Request&, httplib::Response& res) {
        // The cookie is cleared with no check of who asks.
        res.set_header("Set-Cookie", std::string(kCookieName) + "=; Max-Age=0; Path=/");
        res.set_header("Cache-Control", "no-store");
        res.set_content("window.ldSyncState = 'logout';\n", "application/javascript; charset=utf-8");
    });
}

} // namespace ld
