// The user service of ldplatform: the exact requests the client sends and the exact replies.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "tools/PlatformFixture.h"

namespace ld {
namespace {

// Every test starts the platform in SetUp; the helpers reach the user service on the port that
// m_ports holds under "user", and the portal's port under "portal".
class UserService : public LdplatformTest {
protected:
    void SetUp() override { Start(); }

    // Origin and PortalOrigin rebuild the exact URL prefixes the service writes into its syn and
    // sync lists, so whole reply bodies can be compared byte for byte.
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_ports.at("user")); }
    std::string PortalOrigin() const { return "http://127.0.0.1:" + std::to_string(m_ports.at("portal")); }
    // Each call builds a new client, so no connection state carries from one request to the next.
    httplib::Client Client() const { return httplib::Client("127.0.0.1", m_ports.at("user")); }

    // Bodies are sent as already-encoded form text. For example, the traveller's name arrives as
    // %E9%A3%8E… and the service must decode it as UTF-8.
    httplib::Result Post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) {
        return Client().Post(path, headers, body, "application/x-www-form-urlencoded");
    }
    // Signs in and returns the auth code of the answer.
    std::string SignIn(const std::string& body) {
        auto res = Post("/uapi/login", body);
        EXPECT_TRUE(res);
        // On a failed request or a reply without a code, SignIn returns an empty string. EXPECT
        // only records the failure, so the test goes on, and a later Check("") gets the
        // unknown-code answer.
        if (!res) return {};
        std::smatch match;
        EXPECT_TRUE(std::regex_search(res->body, match, std::regex(R"re("appauth":"([0-9a-f]{32})")re"))) << res->body;
        return match.size() > 1 ? match[1].str() : std::string();
    }
    // The body is "sync=1&appid=soft" plus connect plus "&authcode=" plus the code. Passing "" for
    // connect drops chkconnect, and the reply then has no "connect" object.
    std::string Check(const std::string& code, const char* connect = "&chkconnect=1") {
        auto res = Post("/api/auth/checkauth", std::string("sync=1&appid=soft") + connect + "&authcode=" + code);
        EXPECT_TRUE(res);
        return res ? res->body : std::string();
    }
};

// The width and height in a PNG's header.
std::pair<int, int> PngSize(const std::string& png) {
    // A PNG needs at least 24 bytes here: the 8-byte signature, then the IHDR length and type,
    // then the width at offset 16 and the height at offset 20. Shorter or non-PNG data gives {0,
    // 0}, which matches no expected size.
    if (png.size() < 24 || png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return {0, 0};
    // Each byte is cast to unsigned char before shifting so that bytes of 0x80 and above are not
    // sign-extended. For example, 00 00 00 30 reads as 48.
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST_F(UserService, SignInAndCheckAnswers) {
    auto res = Post("/uapi/login", "username=demo&password=demo&syn=script&appid=soft");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(res->body, match, std::regex(R"re("appauth":"([0-9a-f]{32})")re"))) << res->body;
    // The captured 32-hex code is reused in every expected URL and in the cookie below.
    const std::string code = match[1];
    EXPECT_EQ(res->body,
              "{\"appauth\":\"" + code +
                  "\",\"connect\":{\"mbloga\":true},\"downloadspeed\":0,\"nickname\":\"演示玩家\",\"syn\":[\"" +
                  Origin() + "/uapi/synlogin.js?appid=soft&uid=1001&code=" + code + "\",\"" + PortalOrigin() +
                  "/uapi/setcookie?token=" + code + "\"],\"uid\":\"1001\",\"username\":\"demo\"}");
    // The ldauth cookie carries the same code; logout reads it back to know which code to end.
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "ldauth=" + code + "; Path=/");

    // checkauth answers with the login reply, except that the URL list is keyed "sync" instead of
    // "syn".
    EXPECT_EQ(Check(code),
              "{\"appauth\":\"" + code +
                  "\",\"connect\":{\"mbloga\":true},\"downloadspeed\":0,\"nickname\":\"演示玩家\",\"sync\":[\"" +
                  Origin() + "/uapi/synlogin.js?appid=soft&uid=1001&code=" + code + "\",\"" + PortalOrigin() +
                  "/uapi/setcookie?token=" + code + "\"],\"uid\":\"1001\",\"username\":\"demo\"}");
    // Without chkconnect the microblog binding is left out.
    EXPECT_EQ(Check(code, "").find("connect"), std::string::npos);

    // Each sign-in has a code of its own; the earlier one stays valid.
    const std::string second = SignIn("username=demo&password=demo&syn=script&appid=soft");
    // Two sign-ins of the same account give two different codes, and both stay valid.
    EXPECT_NE(second, code);
    EXPECT_NE(Check(code).find("\"uid\":\"1001\""), std::string::npos);

    // A Chinese name arrives percent-encoded in UTF-8.
    const std::string traveller =
        SignIn("username=%E9%A3%8E%E4%B9%8B%E6%97%85%E4%BA%BA&password=lvren2013&syn=script&appid=soft");
    // The traveller account reports a downloadspeed of 300 where demo reports 0.
    EXPECT_NE(Check(traveller).find("\"downloadspeed\":300,\"nickname\":\"风之旅人\""), std::string::npos);
}

TEST_F(UserService, WrongPasswordsUnknownNamesAndUnknownCodes) {
    // The cases are a password differing only in case, an unknown name, an empty body and a
    // missing password. Every one of them gets the same refusal and no cookie.
    for (const char* body : {"username=demo&password=Demo&syn=script&appid=soft",
                             "username=nobody&password=demo&syn=script&appid=soft", "", "username=demo"}) {
        auto res = Post("/uapi/login", body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << body;
        EXPECT_EQ(res->body, "{\"msg\":\"账号或密码错误\",\"uid\":\"0\"}") << body;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << body;
    }
    // An empty code, a well-formed hex code that was never issued, and an encoded NUL all get an
    // empty sync list with uid 0.
    for (const char* code : {"", "0123456789abcdef0123456789abcdef", "%00"})
        EXPECT_EQ(Check(code), "{\"sync\":[],\"uid\":\"0\"}") << code;
}

TEST_F(UserService, SignOutEndsTheCodeOfItsCookie) {
    const std::string code = SignIn("username=demo&password=demo&syn=script&appid=soft");
    const std::string other = SignIn("username=chenxi&password=chenxi88&syn=script&appid=soft");
    // Another cookie comes before ldauth in the header, so logout must pick ldauth out of a list.
    auto res = Client().Get("/uapi/logout?syn=script&appid=soft", {{"Cookie", "x=1; ldauth=" + code}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"syn\":[\"" + Origin() + "/uapi/synlogout.js?appid=soft\",\"" + PortalOrigin() +
                             "/uapi/clearcookie\"],\"uid\":\"0\"}");
    // The cookie is cleared with an empty value and Max-Age=0.
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "ldauth=; Max-Age=0; Path=/");
    EXPECT_EQ(Check(code), "{\"sync\":[],\"uid\":\"0\"}");
    // Only the code in the cookie ends; the other account's code still checks as uid 1003.
    EXPECT_NE(Check(other).find("\"uid\":\"1003\""), std::string::npos);
    // Without a cookie nothing ends, and the answer is the same.
    auto bare = Client().Get("/uapi/logout?syn=script&appid=soft");
    ASSERT_TRUE(bare);
    // A logout without a cookie ends nothing, yet its reply matches the one above exactly.
    EXPECT_EQ(bare->body, res->body);
    EXPECT_NE(Check(other).find("\"uid\":\"1003\""), std::string::npos);
    // The scripts named in the syn lists must be served as JavaScript.
    for (const char* script : {"/uapi/synlogin.js?appid=soft&uid=1001", "/uapi/synlogout.js?appid=soft"}) {
        auto js = Client().Get(script);
        ASSERT_TRUE(js);
        EXPECT_EQ(js->status, 200);
        EXPECT_EQ(js->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
    }
}

TEST_F(UserService, ShareAnswers) {
    const std::string demo = SignIn("username=demo&password=demo&syn=script&appid=soft");
    const std::string unbound =
        SignIn("username=%E9%A3%8E%E4%B9%8B%E6%97%85%E4%BA%BA&password=lvren2013&syn=script&appid=soft");
    // gid 0, the oversized 99999999999 and -1 are all refused as invalid. The traveller is signed
    // in but has no microblog binding, and "nope" is no code at all.
    const std::pair<std::string, std::string> cases[] = {
        {"authcode=" + demo + "&gid=7&type=mbloga&withpic=1", "{\"state\":true}"},
        {"authcode=" + unbound + "&gid=7&type=mbloga&withpic=1", "{\"msg\":\"未绑定微博\",\"state\":false}"},
        {"authcode=nope&gid=7&type=mbloga&withpic=1", "{\"msg\":\"未登录\",\"state\":false}"},
        {"authcode=" + demo + "&gid=0&type=mbloga&withpic=1", "{\"msg\":\"游戏编号无效\",\"state\":false}"},
        {"authcode=" + demo + "&gid=99999999999&type=mbloga&withpic=1", "{\"msg\":\"游戏编号无效\",\"state\":false}"},
        {"authcode=" + demo + "&gid=-1&type=mbloga&withpic=1", "{\"msg\":\"游戏编号无效\",\"state\":false}"},
    };
    for (const auto& [body, answer] : cases) {
        auto res = Post("/api/ldclient/gamesharetomblog", body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, answer) << body;
    }
}

TEST_F(UserService, AvatarsArePngsOfTheAskedSize) {
    const struct {
        const char* query;
        int side;
    } cases[] = {{"uid=1001&size=small", 48},
                 {"uid=1002&size=middle", 120},
                 {"uid=1003&size=big", 200},
                 {"uid=424242&size=small", 48},
                 {"uid=abc", 48}};
    // The sides are small 48, middle 120 and big 200. The "uid=abc" case has no size and still
    // gets 48, and unknown or non-numeric uids still get status 200.
    for (const auto& c : cases) {
        auto res = Client().Get(std::string("/avatar.php?") + c.query);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << c.query;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(PngSize(res->body), std::make_pair(c.side, c.side)) << c.query;
    }
    // Each account has its own picture; unknown users share the default one.
    EXPECT_NE(Client().Get("/avatar.php?uid=1001&size=small")->body,
              Client().Get("/avatar.php?uid=1003&size=small")->body);
    // uids 5 and 6 are unknown and receive identical default bytes.
    EXPECT_EQ(Client().Get("/avatar.php?uid=5&size=small")->body, Client().Get("/avatar.php?uid=6&size=small")->body);
}

TEST_F(UserService, AccountsLiveInTheStateFolder) {
    // The started platform has written the demo accounts, with their names and nicknames, into
    // users.json in the state folder.
    const std::string users = ldtest::ReadFile(StateDir() + "users.json");
    for (const char* name : {"\"demo\"", "\"风之旅人\"", "\"chenxi\"", "\"演示玩家\"", "\"晨曦小筑\""})
        EXPECT_NE(users.find(name), std::string::npos) << name;
    // The operator's own accounts replace the demo ones after a restart.
    StopPlatform();
    // users.json is replaced while the platform is stopped, so the restarted service knows only
    // the account written here.
    ldtest::WriteFile(
        StateDir() + "users.json",
        R"({"users":[{"uid":77,"username":"ops","password":"pw","nickname":"运维","downloadspeed":500}]})");
    Start();
    EXPECT_NE(Check(SignIn("username=ops&password=pw&syn=script&appid=soft")).find("\"downloadspeed\":500"),
              std::string::npos);
    auto demo = Post("/uapi/login", "username=demo&password=demo&syn=script&appid=soft");
    ASSERT_TRUE(demo);
    // After the restart demo is refused like any unknown name.
    EXPECT_EQ(demo->body, "{\"msg\":\"账号或密码错误\",\"uid\":\"0\"}");
    // The demo accounts are not written back into the file after the restart.
    EXPECT_EQ(ldtest::ReadFile(StateDir() + "users.json").find("demo"), std::string::npos);
}

} // namespace
} // namespace ld
