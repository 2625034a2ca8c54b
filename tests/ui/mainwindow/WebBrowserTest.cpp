// The embedded browser on a real display (Xvfb in CI) against pages served on loopback: two
// servers on two ports are two origins, one trusted by the bridge and one not.
#include "ui/mainwindow/WebBrowser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ui/UiTestPump.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace ld {
namespace {

using namespace std::chrono_literals;
using ld::test::PumpUntil;
using ld::test::ScreenPixel;

// WebKit starts its helper processes on first use, slowly on a busy machine.
constexpr auto kWebLimit = 30s;

// Serves fixed pages and records the paths asked for.
class CPageServer {
public:
    CPageServer() {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_lock);
            m_requests.push_back(request.path);
            const auto page = m_pages.find(request.path);
            if (page == m_pages.end()) {
                response.status = 404;
                return;
            }
            response.set_content(page->second, "text/html; charset=utf-8");
        });
        // One request per connection and a short wait for it: the web engine keeps idle and
        // speculative connections open, and the server would wait for them before it stops.
        m_server.set_keep_alive_max_count(1);
        m_server.set_read_timeout(1, 0);
        m_server.set_keep_alive_timeout(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop before the loop runs would be missed and the join would wait for ever.
        while (!m_server.is_running())
            std::this_thread::yield();
    }
    ~CPageServer() {
        m_server.stop();
        m_thread.join();
    }

    void Page(const std::string& path, const std::string& html) {
        std::lock_guard lock(m_lock);
        m_pages[path] = html;
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string Url(const std::string& path) const { return Origin() + path; }
    std::vector<std::string> Requests() const {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_pages; // guarded by m_lock
    std::vector<std::string> m_requests;        // guarded by m_lock
};

class CRecordingBridge : public IScriptBridge {
public:
    void ShowLoginDialog() override { calls.push_back("ShowLoginDialog()"); }
    void UpdateLevelProcess() override { calls.push_back("UpdateLevelProcess()"); }
    void RunGame(int gameId) override { calls.push_back("RunGame(" + std::to_string(gameId) + ")"); }
    void RunTool(int toolId, int gameId) override {
        calls.push_back("RunTool(" + std::to_string(toolId) + "," + std::to_string(gameId) + ")");
    }
    void ViewRaiders(int guideId, int gameId, const std::string& title, const std::string& address) override {
        calls.push_back("ViewRaiders(" + std::to_string(guideId) + "," + std::to_string(gameId) + "," + title + "," +
                        address + ")");
    }
    void GetUserToken(const std::string& token) override { calls.push_back("GetUserToken(" + token + ")"); }
    void SkipUserCommunity(int userId) override {
        calls.push_back("SkipUserCommunity(" + std::to_string(userId) + ")");
    }

    std::vector<std::string> calls;
};

class CRecordingEvents : public IWebBrowserEvent {
public:
    void BeforeNavigate(CWebBrowser&, const std::string& url, bool& cancel) override {
        before.push_back(url);
        if (!cancelPrefix.empty() && url.starts_with(cancelPrefix)) cancel = true;
    }
    void CommandStateChange(CWebBrowser&, int command, bool enabled) override {
        commands.emplace_back(command, enabled);
    }
    void DocumentComplete(CWebBrowser&, const std::string& url) override { complete.push_back(url); }
    void FirstPaint(CWebBrowser&) override { ++firstPaints; }

    bool Saw(const std::string& url) const { return std::find(before.begin(), before.end(), url) != before.end(); }

    std::vector<std::string> before;
    std::vector<std::string> complete;
    std::vector<std::pair<int, bool>> commands;
    int firstPaints = 0;
    std::string cancelPrefix;
};

// The browser's data folder for the whole run: the web context is made once per process.
const std::string& RunDataDir() {
    static const ldtest::CTempDir dir;
    return dir.Path();
}

std::string Title(const CWebBrowser& browser) {
    const char* title = webkit_web_view_get_title(browser.View());
    return title ? title : "";
}

class WebBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "no display";
        WebBrowserSettings settings;
        settings.dataDir = RunDataDir();
        settings.trustedOrigins = {m_trusted.Origin()};
        SetWebBrowserSettings(settings);
        ASSERT_TRUE(m_host.CreateTopLevel("browser host", MakeRect(40, 40, 640, 480)));
        m_host.Show();
        ASSERT_TRUE(m_browser.Create(m_host, MakeRect(0, 0, 640, 480), &m_events, &m_bridge));
    }

    // Loads `url` and waits for the top document to complete.
    void Load(const std::string& url) {
        m_events.complete.clear();
        m_browser.Navigate(url);
        ASSERT_TRUE(PumpUntil([&] { return !m_events.complete.empty() && m_events.complete.back() == url; }, kWebLimit))
            << url;
    }
    void ExpectTitle(const std::string& title) {
        EXPECT_TRUE(PumpUntil([&] { return Title(m_browser) == title; }, kWebLimit))
            << "title is \"" << Title(m_browser) << "\", expected \"" << title << "\"";
    }

    CPageServer m_trusted;
    CPageServer m_other;
    CRecordingBridge m_bridge;
    CRecordingEvents m_events;
    CWindow m_host;
    CWebBrowser m_browser;
};

TEST_F(WebBrowserTest, TrustedPageReachesEveryBridgeMethod) {
    m_trusted.Page("/bridge.htm", R"(<html><head><script>
var ext = window.external;
document.title = typeof ext.GetVer() + " " + ext.GetVer();
</script></head><body><script>
ext.ShowLoginDialog();
ext.UpdateLevelProcess();
ext.RunGame(12);
ext.RunTool("3", 12);
ext.ViewRaiders(5, 12, "[攻略] 《仙剑》新手", "http://x/y?a=1&b=\"2\"");
ext.GetUserToken("AbC9");
ext.SkipUserCommunity(77);
ext.RunTool(1);
</script></body></html>)");
    Load(m_trusted.Url("/bridge.htm"));
    ExpectTitle("number 1610");
    const std::vector<std::string> expected = {
        "ShowLoginDialog()",
        "UpdateLevelProcess()",
        "RunGame(12)",
        "RunTool(3,12)",
        "ViewRaiders(5,12,[攻略] 《仙剑》新手,http://x/y?a=1&b=\"2\")",
        "GetUserToken(AbC9)",
        "SkipUserCommunity(77)",
    };
    ASSERT_TRUE(PumpUntil([&] { return m_bridge.calls.size() >= expected.size(); }, kWebLimit));
    EXPECT_EQ(m_bridge.calls, expected); // RunTool with one argument is dropped
}

// What a hostile document tries: the bridge's methods, every message handler it can find with a
// message that names a trusted page, the bridge's own event on its document and on its parent's.
constexpr const char* kAttack = R"(<html><body><script>
var trusted = "TRUSTED/";
var message = JSON.stringify({href: trusted, call: JSON.stringify(["RunGame", [2]])});
try { window.external.RunGame(1); } catch (e) {}
try { window.external.ShowLoginDialog(); } catch (e) {}
try { window.webkit.messageHandlers.ldbridge.postMessage(message); } catch (e) {}
try { for (var k in window.webkit.messageHandlers) window.webkit.messageHandlers[k].postMessage(message); } catch (e) {}
try { document.dispatchEvent(new CustomEvent("ldsoft-bridge", {detail: JSON.stringify(["RunGame", [3]])})); } catch (e) {}
try { parent.document.dispatchEvent(new CustomEvent("ldsoft-bridge", {detail: JSON.stringify(["RunGame", [4]])})); } catch (e) {}
try { top.external.RunGame(5); } catch (e) {}
document.title = "attacked " + window.external.GetVer();
try { parent.postMessage("attacked", "*"); } catch (e) {}
</script></body></html>)";

TEST_F(WebBrowserTest, DocumentsOfOtherOriginsReachNothing) {
    std::string attack = kAttack;
    attack.replace(attack.find("TRUSTED"), 7, m_trusted.Origin());
    m_other.Page("/attack.htm", attack);
    // After the attack a trusted document calls the bridge once: calls reach the client in
    // order, so anything the attack got through would be there before it.
    m_trusted.Page("/after.htm", "<html><body><script>window.external.UpdateLevelProcess();</script></body></html>");
    m_trusted.Page("/frame.htm", "<html><body><script>window.addEventListener('message', function (e) {"
                                 "  if (e.data === 'attacked') window.external.UpdateLevelProcess(); });</script>"
                                 "<iframe src='" +
                                     m_other.Url("/attack.htm") + "'></iframe></body></html>");

    // At the top.
    Load(m_other.Url("/attack.htm"));
    ExpectTitle("attacked 1610");
    Load(m_trusted.Url("/after.htm"));
    ASSERT_TRUE(PumpUntil([&] { return !m_bridge.calls.empty(); }, kWebLimit));
    EXPECT_EQ(m_bridge.calls, std::vector<std::string>{"UpdateLevelProcess()"});

    // In a frame of a trusted page.
    m_bridge.calls.clear();
    Load(m_trusted.Url("/frame.htm"));
    ASSERT_TRUE(PumpUntil([&] { return !m_bridge.calls.empty(); }, kWebLimit));
    EXPECT_EQ(m_bridge.calls, std::vector<std::string>{"UpdateLevelProcess()"});
}

TEST_F(WebBrowserTest, OnlyTheStartPageAmongFilesGetsTheBridge) {
    const ldtest::CTempDir folder;
    ldtest::WriteFile(folder / "proxy.htm",
                      "<html><body><script>window.external.UpdateLevelProcess();</script></body></html>");
    ldtest::WriteFile(
        folder / "other.htm",
        "<html><body><script>window.external.RunGame(1); document.title = 'other';</script></body></html>");
    WebBrowserSettings settings = GetWebBrowserSettings();
    settings.startPageUrl = "file://" + folder.Path() + "proxy.htm";
    SetWebBrowserSettings(settings);

    Load("file://" + folder.Path() + "other.htm");
    ExpectTitle("other");
    Load(settings.startPageUrl);
    ASSERT_TRUE(PumpUntil([&] { return !m_bridge.calls.empty(); }, kWebLimit));
    EXPECT_EQ(m_bridge.calls, std::vector<std::string>{"UpdateLevelProcess()"});
}

TEST_F(WebBrowserTest, ClientLinksAreOfferedAndNeverLoaded) {
    m_trusted.Page("/links.htm", R"(<html><body>
<a id="a" href="ldsoft://gid=12">open</a>
<a id="b" href="ldsoft://gid=12" target="_blank">open in a window</a>
<iframe id="f" src="/empty.htm"></iframe>
<script>window.marker = "M" + Math.floor(Math.random() * 1e9); document.title = "links";</script>
</body></html>)");
    m_trusted.Page("/empty.htm", "<html><body></body></html>");
    const struct {
        const char* way;
        const char* script;
    } cases[] = {
        {"link click", "document.getElementById('a').click()"},
        {"link to a new window", "document.getElementById('b').click()"},
        {"window.location", "window.location = 'ldsoft://gid=12'"},
        {"window.open", "window.open('ldsoft://gid=12')"},
        {"new iframe", "var f = document.createElement('iframe'); f.src = 'ldsoft://gid=12';"
                       "document.body.appendChild(f)"},
        {"iframe location", "document.getElementById('f').contentWindow.location = 'ldsoft://gid=12'"},
    };
    const std::string page = m_trusted.Url("/links.htm");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        Load(page);
        ExpectTitle("links");
        ASSERT_TRUE(m_browser.RunScript("document.title = window.marker"));
        ASSERT_TRUE(PumpUntil([&] { return Title(m_browser).starts_with("M"); }, kWebLimit));
        const std::string marker = Title(m_browser);
        const size_t requests = m_trusted.Requests().size();
        GList* windows = gtk_window_list_toplevels();
        const guint windowCount = g_list_length(windows);
        g_list_free(windows);
        m_events.before.clear();

        ASSERT_TRUE(m_browser.RunScript(c.script));
        ASSERT_TRUE(PumpUntil([&] { return m_events.Saw("ldsoft://gid=12"); }, kWebLimit));
        // The same document is still there (a new one would have a new marker) and answers.
        ASSERT_TRUE(m_browser.RunScript("document.title = 'still ' + window.marker"));
        ExpectTitle("still " + marker);
        EXPECT_EQ(m_browser.CurrentUrl(), page);
        EXPECT_EQ(m_trusted.Requests().size(), requests);
        windows = gtk_window_list_toplevels();
        EXPECT_EQ(g_list_length(windows), windowCount) << "a window was opened";
        g_list_free(windows);
    }
}

TEST_F(WebBrowserTest, OwnerMayCancelANavigation) {
    m_trusted.Page("/start.htm", "<html><body><a id='a' href='/blocked.htm'>x</a>"
                                 "<script>document.title = 'start';</script></body></html>");
    m_trusted.Page("/blocked.htm", "<html><body><script>document.title = 'blocked';</script></body></html>");
    Load(m_trusted.Url("/start.htm"));
    m_events.cancelPrefix = m_trusted.Url("/blocked");
    ASSERT_TRUE(m_browser.RunScript("document.getElementById('a').click()"));
    ASSERT_TRUE(PumpUntil([&] { return m_events.Saw(m_trusted.Url("/blocked.htm")); }, kWebLimit));
    ASSERT_TRUE(m_browser.RunScript("document.title = 'still start'"));
    ExpectTitle("still start");
    const auto requests = m_trusted.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/blocked.htm"), 0);
}

TEST_F(WebBrowserTest, NavigationErrorKeepsThePage) {
    m_trusted.Page("/a.htm", "<html><body><script>document.title = 'A';</script></body></html>");
    Load(m_trusted.Url("/a.htm"));
    ExpectTitle("A");
    // A port nobody listens on any more: the connection is refused at once.
    std::string dead;
    {
        CPageServer closed;
        dead = closed.Url("/dead.htm");
    }
    m_browser.Navigate(dead);
    ASSERT_TRUE(PumpUntil([&] { return m_events.Saw(dead) && !m_browser.IsLoading(); }, kWebLimit));
    EXPECT_EQ(m_events.complete, std::vector<std::string>{m_trusted.Url("/a.htm")});
    ASSERT_TRUE(m_browser.RunScript("document.title = 'A still ' + location.pathname"));
    ExpectTitle("A still /a.htm");
}

TEST_F(WebBrowserTest, ScriptCallsNeedADocumentAndQuoteTheirArguments) {
    EXPECT_FALSE(m_browser.RunScript("document.title = 'x'"));
    EXPECT_FALSE(m_browser.CallScript("echo", {"x"}));

    m_trusted.Page("/echo.htm", "<html><body><script>function echo(a, b) {"
                                " document.title = JSON.stringify([a, b, arguments.length]); }</script></body></html>");
    Load(m_trusted.Url("/echo.htm"));
    ASSERT_TRUE(m_browser.CallScript("echo", {"x\"y</script><b>", "中\n'\\"}));
    ExpectTitle(R"(["x\"y</script><b>","中\n'\\",2])");
    EXPECT_FALSE(m_browser.CallScript("echo;document.title='pwned'", {}));
    EXPECT_FALSE(m_browser.CallScript("", {}));
    // A name the page does not define is no error.
    EXPECT_TRUE(m_browser.CallScript("missing", {"a"}));
    ASSERT_TRUE(m_browser.CallScript("echo", {}));
    ExpectTitle("[null,null,0]");
}

TEST_F(WebBrowserTest, ReportsCompletionFirstPaintAndHistory) {
    m_trusted.Page("/a.htm", "<html><body>A</body></html>");
    m_trusted.Page("/b.htm", "<html><body>B</body></html>");
    Load(m_trusted.Url("/a.htm"));
    ASSERT_TRUE(PumpUntil([&] { return m_events.firstPaints > 0; }, kWebLimit));
    EXPECT_FALSE(m_browser.CanGoBack());
    Load(m_trusted.Url("/b.htm"));
    ASSERT_TRUE(PumpUntil([&] { return m_browser.CanGoBack(); }, kWebLimit));
    EXPECT_EQ(m_events.commands, (std::vector<std::pair<int, bool>>{{2, true}}));
    m_events.commands.clear();
    m_events.complete.clear();
    m_browser.GoBack();
    ASSERT_TRUE(PumpUntil([&] { return m_browser.CanGoForward() && !m_events.complete.empty(); }, kWebLimit));
    EXPECT_EQ(m_events.complete.back(), m_trusted.Url("/a.htm"));
    EXPECT_EQ(m_events.commands, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
    EXPECT_EQ(m_events.firstPaints, 1);
}

// A loopback port that takes connections and never answers them: a page that is still loading.
class CSilentPort {
public:
    CSilentPort() {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_socket, 16);
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~CSilentPort() { close(m_socket); }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// While the first page loads, the browser shows its dark background, never black or white.
TEST_F(WebBrowserTest, ShowsTheDarkBackgroundWhileTheFirstPageLoads) {
    // The pixel is read off the screen, where another test's window must not be meanwhile.
    ld::test::CXPointerLock pointerLock;
    m_host.BringToTop();
    CSilentPort silent;
    m_browser.Navigate(silent.Url("/slow.htm"));
    const CRect screen = m_browser.GetWindowRect();
    const int x = screen.left + screen.Width() / 2, y = screen.top + screen.Height() / 2;
    COLORREF seen = 0;
    EXPECT_TRUE(PumpUntil(
        [&] {
            seen = ScreenPixel(x, y);
            return seen == CWebBrowser::kBackground;
        },
        kWebLimit))
        << "the loading browser shows RGB(" << int(GetRValue(seen)) << "," << int(GetGValue(seen)) << ","
        << int(GetBValue(seen)) << ")";
    EXPECT_TRUE(m_events.complete.empty());
    EXPECT_EQ(m_events.firstPaints, 0);
}

TEST_F(WebBrowserTest, PageOpensAWindowOfOursSharingItsCookies) {
    m_trusted.Page("/opener.htm", "<html><body><script>document.cookie = 'shared=yes; path=/';"
                                  "document.title = 'opener';</script></body></html>");
    m_trusted.Page("/popup.htm", "<html><body><script>window.external.GetUserToken(document.cookie);"
                                 "document.title = 'popup';</script></body></html>");
    Load(m_trusted.Url("/opener.htm"));
    ExpectTitle("opener");
    const auto countWindows = [] {
        GList* windows = gtk_window_list_toplevels();
        guint visible = 0;
        for (GList* w = windows; w; w = w->next)
            visible += gtk_widget_get_visible(GTK_WIDGET(w->data)) ? 1 : 0;
        g_list_free(windows);
        return visible;
    };
    const guint before = countWindows();
    ASSERT_TRUE(m_browser.RunScript("window.popup = window.open('/popup.htm')"));
    // The popup's page is trusted like any other and sees the opener's cookie.
    ASSERT_TRUE(PumpUntil([&] { return !m_bridge.calls.empty(); }, kWebLimit));
    EXPECT_EQ(m_bridge.calls, std::vector<std::string>{"GetUserToken(shared=yes)"});
    EXPECT_TRUE(PumpUntil([&] { return countWindows() == before + 1; }, kWebLimit));
    EXPECT_EQ(m_browser.CurrentUrl(), m_trusted.Url("/opener.htm"));
    // window.close() from the opener takes the window away.
    ASSERT_TRUE(m_browser.RunScript("window.popup.close()"));
    EXPECT_TRUE(PumpUntil([&] { return countWindows() == before; }, kWebLimit));
}

// F5 and the right button never reach the page (the page logs what it gets); the left button
// and other keys do, which shows the input went to the view at all.
class WebBrowserInputTest : public WebBrowserTest {
protected:
    void SetUp() override {
        WebBrowserTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
        m_pointerLock.emplace();
    }
    std::optional<ld::test::CXPointerLock> m_pointerLock;
};

TEST_F(WebBrowserInputTest, F5AndTheRightButtonAreSwallowed) {
    m_trusted.Page("/input.htm", R"(<html><body style="margin:0;height:100%"><script>
var log = [];
function note(x) { log.push(x); document.title = "log " + log.join(","); }
addEventListener("mousedown", function (e) { note("down" + e.button); });
addEventListener("contextmenu", function (e) { note("menu"); });
addEventListener("keydown", function (e) { note(e.key); });
document.title = "ready";
</script></body></html>)");
    Load(m_trusted.Url("/input.htm"));
    ExpectTitle("ready");
    const CRect rect = m_browser.GetWindowRect();
    const std::string centre =
        std::to_string(rect.left + rect.Width() / 2) + " " + std::to_string(rect.top + rect.Height() / 2);
    // Other tests' windows may have been mapped over this one meanwhile (there is no window
    // manager): it goes on top before the pointer and the keyboard are used on it.
    m_host.BringToTop();
    ld::test::PumpFor(std::chrono::milliseconds(100));
    ld::test::Xdotool("mousemove " + centre);
    ld::test::Xdotool("click 1");
    ExpectTitle("log down0");
    ld::test::Xdotool("click 3");
    ld::test::Xdotool("click --repeat 2 3");
    ld::test::Xdotool("key F5");
    ld::test::Xdotool("key a");
    ExpectTitle("log down0,a");
    EXPECT_EQ(m_browser.CurrentUrl(), m_trusted.Url("/input.htm"));
}

// A cookie and a stored value set by a page are there after the client restarts: each step runs
// in its own process (the web context lives as long as its process) over the same data folder.
TEST(WebBrowserPersistence, CookiesAndStorageSurviveARestart) {
    if (!UiInit()) GTEST_SKIP() << "no display";
    CPageServer server;
    server.Page("/write.htm", "<html><body><script>"
                              "document.cookie = 'ldsid=abc123; max-age=86400; path=/';"
                              "localStorage.setItem('ldkey', 'kept');"
                              "document.title = 'written';</script></body></html>");
    server.Page("/read.htm", "<html><body><script>"
                             "document.title = 'read ' + document.cookie + ' ' + localStorage.getItem('ldkey');"
                             "</script></body></html>");
    const ldtest::CTempDir data;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto step = [&](const std::string& page) {
        return ldtest::RunShell("LDTEST_BROWSER_DATA='" + data.Path() + "' LDTEST_BROWSER_URL='" + server.Url(page) +
                                "' '" + self + "' --gtest_filter=WebBrowserChild.LoadAndReportTitle 2>&1");
    };
    const auto written = step("/write.htm");
    ASSERT_EQ(written.exitCode, 0) << written.out;
    EXPECT_NE(written.out.find("TITLE=written\n"), std::string::npos) << written.out;
    const auto read = step("/read.htm");
    ASSERT_EQ(read.exitCode, 0) << read.out;
    EXPECT_NE(read.out.find("TITLE=read ldsid=abc123 kept\n"), std::string::npos) << read.out;
}

// One step of the test above, run in a child process; skipped in an ordinary run.
TEST(WebBrowserChild, LoadAndReportTitle) {
    const char* data = std::getenv("LDTEST_BROWSER_DATA");
    const char* url = std::getenv("LDTEST_BROWSER_URL");
    if (!data || !url) GTEST_SKIP() << "only run by WebBrowserPersistence";
    ASSERT_TRUE(UiInit());
    WebBrowserSettings settings;
    settings.dataDir = data;
    SetWebBrowserSettings(settings);
    CWindow host;
    ASSERT_TRUE(host.CreateTopLevel("browser host", MakeRect(40, 40, 320, 240)));
    host.Show();
    CRecordingEvents events;
    CWebBrowser browser;
    ASSERT_TRUE(browser.Create(host, MakeRect(0, 0, 320, 240), &events, nullptr));
    browser.Navigate(url);
    ASSERT_TRUE(PumpUntil([&] { return !events.complete.empty(); }, kWebLimit));
    ASSERT_TRUE(PumpUntil([&] { return !Title(browser).empty(); }, kWebLimit));
    // Cookies reach their file as they change, so the step waits for the file to hold them.
    const std::string cookies = std::string(data) + "cookies.sqlite";
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::error_code ec;
            return std::filesystem::file_size(cookies, ec) > 0 &&
                   ldtest::ReadFile(cookies).find("abc123") != std::string::npos;
        },
        kWebLimit));
    std::printf("TITLE=%s\n", Title(browser).c_str());
    std::fflush(stdout);
}

} // namespace
} // namespace ld
