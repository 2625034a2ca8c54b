// Signing in on the portal: the scripts that the user service's sign-in and sign-out answers name
// for the client's start page, the cookies they set on the portal and user hosts, the pages that
// follow those cookies, and getsync.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "PortalFixture.h"
#include "app/XmlDoc.h"

namespace ld {
namespace {

TEST_F(PortalTest, SignInScriptsSetTheCookieThatThePagesReportToTheClient) {
    const std::string answer = SignInAnswer("username=demo&password=demo&syn=script&appid=soft");
    const std::vector<std::string> syn = Scripts(answer, "syn");
    ASSERT_EQ(syn.size(), 2u) << answer;
    const std::string portal = PortalOrigin();
    ASSERT_EQ(syn[1].rfind(portal + "/uapi/setcookie?token=", 0), 0u) << syn[1];
    const std::string code = syn[1].substr(syn[1].find('=') + 1);
    ASSERT_EQ(code.size(), 32u);

    // The script sets the portal's cookie; the start page loads it as a script and waits for it.
    auto set = m_portal->Get(syn[1].substr(portal.size()).c_str());
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
    EXPECT_EQ(set->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
    EXPECT_EQ(set->get_header_value("Set-Cookie"), "ldtoken=" + code + "; Path=/; HttpOnly");
    EXPECT_EQ(set->get_header_value("Cache-Control"), "no-store");

    const httplib::Headers cookie = {{"Cookie", "other=1; ldtoken=" + code}};
    for (const char* path : {"/?from=ldsoft", "/help.html", "/zt/"}) {
        auto home = m_portal->Get(path, cookie);
        ASSERT_TRUE(home) << path;
        const std::string text = UnescapeHtml(home->body);
        EXPECT_NE(text.find("欢迎, demo"), std::string::npos) << path;
        EXPECT_NE(text.find("window.external.GetUserToken('" + code + "');"), std::string::npos) << path;
        EXPECT_EQ(text.find("ShowLoginDialog"), std::string::npos) << path;
        EXPECT_NE(text.find("href=\"http://127.0.0.1:" + std::to_string(m_ports["user"]) + "/\""), std::string::npos)
            << "the user centre";
        EXPECT_EQ(home->get_header_value("Cache-Control"), "no-store") << path;
        EXPECT_FALSE(home->has_header("Set-Cookie")) << path;
    }

    // Codes the user service does not know set nothing.
    for (const char* token : {"0123456789abcdef0123456789abcdef", "", "0"}) {
        auto res = m_portal->Get((std::string("/uapi/setcookie?token=") + token).c_str());
        ASSERT_TRUE(res) << token;
        EXPECT_EQ(res->status, 200) << "a script error would stop the start page";
        EXPECT_FALSE(res->has_header("Set-Cookie")) << token;
    }

    // Signing out names the script that clears the cookie; a cookie whose code has ended shows
    // the page signed out and is cleared.
    httplib::Client user("127.0.0.1", m_ports["user"]);
    auto out = user.Get("/uapi/logout?syn=script&appid=soft", {{"Cookie", "ldauth=" + code}});
    ASSERT_TRUE(out);
    const std::vector<std::string> outScripts = Scripts(out->body, "syn");
    ASSERT_EQ(outScripts.size(), 2u) << out->body;
    EXPECT_EQ(outScripts[1], portal + "/uapi/clearcookie");
    auto clear = m_portal->Get("/uapi/clearcookie");
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->get_header_value("Set-Cookie"), "ldtoken=; Max-Age=0; Path=/");
    auto stale = m_portal->Get("/", cookie);
    ASSERT_TRUE(stale);
    EXPECT_NE(UnescapeHtml(stale->body).find("window.external.GetUserToken('0');"), std::string::npos);
    EXPECT_EQ(stale->body.find("欢迎, "), std::string::npos);
    EXPECT_EQ(stale->get_header_value("Set-Cookie"), "ldtoken=; Max-Age=0; Path=/");
}

TEST_F(PortalTest, UserHostScriptsSetItsOwnCookieForTheUserCentre) {
    const std::string answer = SignInAnswer("username=chenxi&password=chenxi88&syn=script&appid=soft");
    const std::vector<std::string> syn = Scripts(answer, "syn");
    ASSERT_FALSE(syn.empty());
    const std::string userOrigin = "http://127.0.0.1:" + std::to_string(m_ports["user"]);
    ASSERT_EQ(syn[0].rfind(userOrigin + "/uapi/synlogin.js?appid=soft&uid=1003&code=", 0), 0u) << syn[0];
    const std::string code = syn[0].substr(syn[0].rfind('=') + 1);
    httplib::Client user("127.0.0.1", m_ports["user"]);

    // Only the code of the named user sets the user host's cookie.
    const std::pair<std::string, bool> scripts[] = {
        {syn[0].substr(userOrigin.size()), true},
        {"/uapi/synlogin.js?appid=soft&uid=1001&code=" + code, false},
        {"/uapi/synlogin.js?appid=soft&uid=1003&code=0123456789abcdef0123456789abcdef", false},
        {"/uapi/synlogin.js?appid=soft&uid=1003", false},
    };
    for (const auto& [path, sets] : scripts) {
        auto res = user.Get(path.c_str());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Set-Cookie"), sets ? "ldauth=" + code + "; Path=/; HttpOnly" : "") << path;
    }

    // The user centre: name, level and the games of the user's list on the data service.
    const std::vector<Entry> entries = Entries();
    const Entry* listed = nullptr;
    for (const Entry& entry : entries)
        if (entry.type == 0 && !listed) listed = &entry;
    ASSERT_TRUE(listed);
    httplib::Client data("127.0.0.1", m_ports["data"]);
    auto added =
        data.Get(("/interface/userdata/gamesync/add?authcode=" + code + "&gid=" + std::to_string(listed->gid)).c_str());
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;

    auto centre = user.Get("/", {{"Cookie", "ldauth=" + code}});
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->status, 200);
    for (const std::string& part : {std::string("晨曦小筑"), std::string("chenxi"), std::string("Lv.8"), listed->name,
                                    PortalOrigin() + "/images/" + std::to_string(listed->gid) + "_logo.png",
                                    PortalOrigin() + "/guide/" + std::to_string(listed->gid * 10 + 1) + ".html"})
        EXPECT_NE(centre->body.find(part), std::string::npos) << part;
    // Other games are not listed (the listed game's card shows its tools).
    for (const Entry& entry : entries)
        if (entry.gid != listed->gid && entry.type != 2)
            EXPECT_EQ(centre->body.find(entry.name), std::string::npos) << entry.name;
    auto nobody = user.Get("/");
    ASSERT_TRUE(nobody);
    EXPECT_NE(nobody->body.find("您还没有登录"), std::string::npos);

    // The community address the service table names, formatted with the user id.
    CXmlDoc doc;
    ASSERT_TRUE(doc.Load(StateDir() + "GConfig.cfg"));
    ASSERT_TRUE(doc.FindElem("Config"));
    ASSERT_TRUE(doc.IntoElem());
    ASSERT_TRUE(doc.FindElem("url_usercommonunity"));
    char space[256];
    std::snprintf(space, sizeof(space), doc.GetData().c_str(), 1003u);
    ASSERT_EQ(std::string(space).rfind(userOrigin + "/", 0), 0u) << space;
    auto page = user.Get(std::string(space).substr(userOrigin.size()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << space;
    EXPECT_NE(page->body.find("晨曦小筑"), std::string::npos);
    EXPECT_NE(page->body.find(listed->name), std::string::npos);
    auto unknown = user.Get("/space/4242");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(PortalTest, GetSyncAnswersJsonpAndSetsTheCookieOfAValidCode) {
    const std::vector<std::string> syn =
        Scripts(SignInAnswer("username=demo&password=demo&syn=script&appid=soft"), "syn");
    ASSERT_EQ(syn.size(), 2u);
    const std::string code = syn[1].substr(syn[1].find('=') + 1);
    struct Case {
        std::string query;
        int status;
        std::string body;   // a regex over the whole answer
        std::string cookie; // the Set-Cookie header
    };
    const Case cases[] = {
        {"appid=soft&authcode=" + code + "&r=jsonp&callback=syncLogin", 200,
         R"(syncLogin\(\{"appauth":")" + code + R"(",.*"sync":\[.*\],"uid":"1001","username":"demo"\}\);\n)",
         "ldtoken=" + code + "; Path=/; HttpOnly"},
        {"appid=soft&authcode=0123456789abcdef0123456789abcdef&r=jsonp&callback=syncLogin", 200,
         R"(syncLogin\(\{"sync":\[\],"uid":"0"\}\);\n)", "ldtoken=; Max-Age=0; Path=/"},
        {"appid=soft&authcode=&r=jsonp&callback=ld.sync_2", 200, R"(ld\.sync_2\(\{"sync":\[\],"uid":"0"\}\);\n)",
         "ldtoken=; Max-Age=0; Path=/"},
        // Without r=jsonp the answer is the plain check.
        {"appid=soft&authcode=" + code, 200, R"(\{"appauth":".*"uid":"1001".*\})",
         "ldtoken=" + code + "; Path=/; HttpOnly"},
        // A callback that is not a name would run whatever the caller wrote.
        {"appid=soft&authcode=" + code + "&r=jsonp&callback=alert(1)//", 400, "bad callback\n", ""},
        {"appid=soft&authcode=" + code + "&r=jsonp&callback=", 400, "bad callback\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto res = m_portal->Get(("/uapi/getsync?" + c.query).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_TRUE(std::regex_match(res->body, std::regex(c.body))) << res->body;
        EXPECT_EQ(res->get_header_value("Set-Cookie"), c.cookie);
        if (c.status == 200 && c.query.find("jsonp") != std::string::npos)
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/javascript; charset=utf-8");
    }
}

// The client's start page is a local file that loads the sign-in answer's scripts from the user
// service and the portal, so every cookie they set is a third party's in the browser. A real
// WebKit view (bareview) loads a page that does what the start page does, then goes to a page of
// ours on 127.0.0.1 (cookies do not tell ports apart) that reports the cookies the view sends.
TEST_F(PortalTest, AWebKitViewKeepsTheCookiesThatTheScriptsOfALocalPageSet) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test runs under Xvfb)";
    const std::vector<std::string> in =
        Scripts(SignInAnswer("username=demo&password=demo&syn=script&appid=soft"), "syn");
    ASSERT_EQ(in.size(), 2u);
    const std::string code = in[1].substr(in[1].find('=') + 1);
    httplib::Client user("127.0.0.1", m_ports["user"]);
    // The second case signs in once more and then loads the sign-out's scripts too: the sign-out
    // is asked without a cookie and so ends no code, and the cookies it clears were really set.
    const std::vector<std::string> again =
        Scripts(SignInAnswer("username=demo&password=demo&syn=script&appid=soft"), "syn");
    auto out = user.Get("/uapi/logout?syn=script&appid=soft");
    ASSERT_TRUE(out);
    const std::vector<std::string> outScripts = Scripts(out->body, "syn");

    std::mutex lock;
    std::condition_variable arrived;
    std::string cookies; // guarded by lock
    bool reported = false;
    httplib::Server reporter;
    reporter.Get("/check", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        cookies = req.get_header_value("Cookie");
        reported = true;
        arrived.notify_all();
        res.set_content("<p>ok</p>", "text/html");
    });
    const int reporterPort = reporter.bind_to_any_port("127.0.0.1");
    ASSERT_GT(reporterPort, 0);
    std::thread serving([&] { reporter.listen_after_bind(); });

    auto list = [](const std::vector<std::string>& scripts) {
        std::string array = "[";
        for (const std::string& script : scripts)
            array += (array.size() > 1 ? ",'" : "'") + script + "'";
        return array + "]";
    };
    struct Case {
        const char* what;
        std::string steps; // script lists loaded one after the other
        std::vector<std::string> sent, notSent;
    };
    const Case cases[] = {
        {"sign-in", "[" + list(in) + "]", {"ldtoken=" + code, "ldauth=" + code}, {}},
        {"sign-in, then sign-out", "[" + list(again) + "," + list(outScripts) + "]", {}, {"ldtoken=", "ldauth="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path dir =
            std::filesystem::path(m_dir.Path()) / (std::string("view-") + std::to_string(&c - cases));
        std::filesystem::create_directories(dir);
        ldtest::WriteFile((dir / "start.html").string(),
                          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>\n"
                          "var steps = " +
                              c.steps +
                              ";\n"
                              "function next() {\n"
                              "  if (!steps.length) { location.href = 'http://127.0.0.1:" +
                              std::to_string(reporterPort) +
                              "/check'; return; }\n"
                              "  var list = steps.shift(), left = list.length;\n"
                              "  list.forEach(function (src) {\n"
                              "    var s = document.createElement('script'); s.src = src;\n"
                              "    s.onload = s.onerror = function () { if (--left == 0) next(); };\n"
                              "    document.body.appendChild(s);\n"
                              "  });\n"
                              "}\n"
                              "next();\n</script></body></html>\n");
        {
            std::lock_guard guard(lock);
            reported = false;
        }
        // A fresh profile for each view: no cookie from an earlier case or run.
        const std::string command = "XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CACHE_HOME='" +
                                    (dir / "cache").string() + "' exec '" BAREVIEW_BIN "' 'file://" +
                                    (dir / "start.html").string() + "' >'" + (dir / "view.log").string() + "' 2>&1";
        pid_t view = 0;
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&view, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        std::string seen;
        bool got = false;
        {
            std::unique_lock guard(lock);
            got = arrived.wait_for(guard, std::chrono::seconds(60), [&] { return reported; });
            seen = cookies;
        }
        kill(view, SIGTERM);
        waitpid(view, nullptr, 0);
        ASSERT_TRUE(got) << ldtest::ReadFile((dir / "view.log").string());
        for (const std::string& cookie : c.sent)
            EXPECT_NE(seen.find(cookie), std::string::npos) << cookie << " in \"" << seen << "\"";
        for (const std::string& cookie : c.notSent)
            EXPECT_EQ(seen.find(cookie), std::string::npos) << cookie << " in \"" << seen << "\"";
    }
    reporter.stop();
    serving.join();
}

} // namespace
} // namespace ld
