// The login dialog on a display against the real ldplatform user service: a good sign-in ends
// the dialog and keeps the service's auth code (never the password), failures are shown in a
// skinned box while the dialog stays, and an answer that arrives after the dialog has gone is
// dropped.
#include "ui/mainwindow/LoginWnd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "account/AccountState.h"
#include "app/Config.h"
#include "platform/Paths.h"
#include "platform/ui/UiTestPump.h"
#include "session/ClientCore.h"
#include "tools/PlatformFixture.h"
#include "ui/mainwindow/DesktopBrowser.h"
#include "ui/mainwindow/DialogDriver.h"

namespace ld {
namespace {

using test::CDialogDriver;
using test::OpenMessageBox;

// Stands in for the start page and records every callback: the reload and redirect counts, and
// each login's answer, type and redirect. It hands back `pending` as the redirect waiting. Tests
// assign a fresh one per case, so the counts start at zero.
class CFakeHost : public IStartPageHost {
public:
    struct Login {
        std::string answer, type, redirect;
    };
    void ReloadStartPage() override { ++reloads; }
    void StartPageRedirect() override { ++redirects; }
    void StartPageLogin(const std::string& answer, const std::string& type, const std::string& redirect) override {
        logins.push_back({answer, type, redirect});
    }
    std::string PendingRedirect() const override { return pending; }

    int reloads = 0;
    int redirects = 0;
    std::vector<Login> logins;
    std::string pending;
};

// Posted, not called: a click that opens a message box runs the box's loop from the queue, and
// the driver's later steps then run inside it.
void PostClick(CWindow& dialog, int id) {
    // The id goes in the low word and BN_CLICKED in the high word, as a button's notification
    // does. The lParam is 0 because no control handle is sent.
    PostMessage(dialog.Handle(), WM_COMMAND, MakeWParam(id, BN_CLICKED), 0);
}

// Every file below `dir` whose bytes hold `secret`.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& secret) {
    std::vector<std::string> found;
    // The error_code overloads end the walk on a missing or unreadable directory instead of
    // throwing. A missing directory therefore gives an empty list, which is what the tests expect
    // when nothing leaked.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        if (ldtest::ReadFile(it->path().string()).find(secret) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

class LoginDialog : public LdplatformTest {
protected:
    void SetUp() override {
        // The skip comes before Start, so no platform is started when there is no display.
        // Subclasses check IsSkipped for the same reason.
        if (!UiInit()) GTEST_SKIP() << "no display";
        Start();
        m_origin = "http://127.0.0.1:" + std::to_string(m_ports["user"]);
        SetUserServiceOriginForTest(m_origin);
        // Clears any request error left by an earlier test, so it cannot appear in this test's
        // message boxes.
        ResetLastRequestError();
    }
    void TearDown() override {
        // Waits for sign-in requests still in flight and drains the message queue before the
        // overrides are undone, so no late answer reaches a torn-down test.
        EXPECT_TRUE(WaitForUserRequests(20000));
        test::PumpUntil([] { return CMessageQueue::Instance().PendingCount() == 0; });
        SetUserServiceOriginForTest("");
        // The global Debug key is blanked only when EnableDebug set it.
        if (m_debug) CConfig::Instance().Set("Debug", "", true);
        SetDebugSwitch(false);
        ResetLastRequestError();
        LdplatformTest::TearDown();
    }

    // The Debug switch as the configurations set it, so that loading either keeps it on.
    void EnableDebug() {
        // Both the global configuration and this test's own one get the key, so the switch stays
        // on whichever of them is loaded.
        CConfig::Instance().Set("Debug", "True", true);
        m_config.Set("Debug", "True", true);
        m_debug = true;
        SetDebugSwitch(true);
    }

    // The configuration as a fresh process would read it from disk.
    std::string Stored(const std::string& key) const {
        // Reading through a new CConfig over the same directory means only what reached disk is
        // seen.
        CConfig fresh(m_client.Path());
        fresh.Load();
        return fresh.Get(key);
    }

    ldtest::CTempDir m_client;
    // Declared after m_client, so m_client's directory exists when the configuration is built over
    // it.
    CConfig m_config{m_client.Path()};
    CFakeHost m_host;
    std::string m_origin;
    bool m_debug = false;
};

// A ticked box stores "true" for both flags and saves the auth code as UserToken, and an unticked
// one stores neither. A pending game page is handed back as the login's redirect, but the
// proxy.htm address is not.
TEST_F(LoginDialog, AGoodSignInEndsTheDialogAndKeepsTheAuthCode) {
    const struct {
        bool ticked;
        const char* pending;
        const char* redirect;
        const char* stored; // AutoLogin and RememberPasswd afterwards
    } cases[] = {
        {true, "http://portal/game/7.html", "http://portal/game/7.html", "true"},
        {true, "http://portal/proxy.htm#x", "", "true"},
        {false, "", "", "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        // Resetting the flag each time keeps one case's stored flags from carrying into the next.
        m_config.Set("RememberPasswd", "false", true);
        CAccountState account(m_config);
        CAccountCore core(account);
        m_host = CFakeHost();
        m_host.pending = c.pending;
        CLoginWnd* dialog = nullptr;
        // The first step waits for a login window created since the driver started, because
        // RunLoginDialog creates its own. The second step fills that window in and clicks sign-in.
        CDialogDriver driver({
            [&] { return !(test::WindowsSince<CLoginWnd>(driver.From()).empty()); },
            [&] {
                dialog = test::WindowsSince<CLoginWnd>(driver.From()).front();
                // The padded name is stored as "chenxi", so surrounding spaces are trimmed before
                // the name is kept.
                dialog->SetName("  chenxi ");
                dialog->SetPassword("chenxi88");
                dialog->AutoLoginBox().SetCheck(c.ticked);
                PostClick(*dialog, CLoginWnd::kIdSignIn);
                return true;
            },
        });
        EXPECT_TRUE(RunLoginDialog(nullptr, core, m_host));
        ASSERT_FALSE(driver.TimedOut());
        EXPECT_TRUE(account.SignedIn());
        // 1003 is the id the loopback platform answers for chenxi.
        EXPECT_EQ(account.UserId(), 1003);
        EXPECT_EQ(m_host.reloads, 1);
        EXPECT_EQ(m_host.redirects, 0);
        ASSERT_EQ(m_host.logins.size(), 1u);
        EXPECT_NE(m_host.logins[0].answer.find("\"appauth\""), std::string::npos);
        EXPECT_EQ(m_host.logins[0].type, "login");
        EXPECT_EQ(m_host.logins[0].redirect, c.redirect);
        EXPECT_EQ(Stored("AutoLogin"), c.stored);
        EXPECT_EQ(Stored("RememberPasswd"), c.stored);
        EXPECT_EQ(Stored("UserToken"), c.ticked ? account.AuthCode() : "");
        // The kept code is the 32-character one from the service's answer, never the password.
        EXPECT_EQ(account.AuthCode().size(), 32u);
        EXPECT_EQ(Stored("UserName"), "chenxi");
        // No file under the client directory may contain the password, whether the box was ticked
        // or not.
        EXPECT_EQ(FilesHolding(m_client.Path(), "chenxi88"), std::vector<std::string>());
    }
}

TEST_F(LoginDialog, AWrongPasswordIsShownAndTheDialogStays) {
    // With the diagnostic log on, the failure's text is logged; the password never is.
    EnableDebug();
    const std::string secret = "Zq7-not-his-password";
    CAccountState account(m_config);
    CAccountCore core(account);
    CLoginWnd dialog(nullptr, core, m_host);
    ASSERT_TRUE(dialog.Create());
    dialog.SetName("demo");
    dialog.SetPassword(secret);
    std::string shown, caption;
    bool openAfterBox = false;
    CDialogDriver driver({
        [&] { return PostClick(dialog, CLoginWnd::kIdSignIn), true; },
        [&] {
            // A step that returns false is tried again, so this one waits until the box has
            // opened.
            CSkinMsgBox* box = OpenMessageBox(driver.From());
            if (!box) return false;
            shown = box->Text();
            caption = box->Caption();
            box->EndDialog(IDOK);
            return true;
        },
        [&] { return test::NoMessageBoxLeft(driver.From()); },
        [&] {
            openAfterBox = dialog.IsVisible() && !dialog.IsEnded();
            PostClick(dialog, CLoginWnd::kIdClose);
            return true;
        },
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_FALSE(driver.TimedOut());
    EXPECT_EQ(shown, "登录失败,账号或密码错误");
    EXPECT_EQ(caption, "乐途坊");
    EXPECT_TRUE(openAfterBox);
    EXPECT_FALSE(account.SignedIn());
    EXPECT_EQ(m_host.redirects, 1); // the close runs the start page's redirect
    EXPECT_TRUE(m_host.logins.empty());
    EXPECT_EQ(Stored("AutoLogin"), "false");
    EXPECT_EQ(Stored("UserToken"), "");
    // Both the client data directory, where the log is written, and the configuration directory
    // are searched.
    EXPECT_EQ(FilesHolding(ClientDataDir(), secret), std::vector<std::string>());
    EXPECT_EQ(FilesHolding(m_client.Path(), secret), std::vector<std::string>());
}

// A name of only spaces and tabs counts as empty. Focus goes to the field that is asked for, so
// exactly one of the two edits has it afterwards.
TEST_F(LoginDialog, EmptyFieldsAreAskedForAndFocused) {
    const struct {
        const char* name;
        const char* password;
        const char* text;
        bool nameFocused;
    } cases[] = {
        {"", "demo", "请输入用户名！", true},
        {" \t ", "demo", "请输入用户名！", true},
        {"demo", "", "请输入密码！", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CAccountState account(m_config);
        CAccountCore core(account);
        m_host = CFakeHost();
        CLoginWnd dialog(nullptr, core, m_host);
        ASSERT_TRUE(dialog.Create());
        dialog.SetName(c.name);
        dialog.SetPassword(c.password);
        std::string shown;
        bool nameFocused = false, passwordFocused = false;
        CDialogDriver driver({
            // Enter in the dialog acts as the sign-in button.
            [&] { return PostMessage(dialog.Handle(), WM_KEYDOWN, VK_RETURN, 1), true; },
            [&] {
                CSkinMsgBox* box = OpenMessageBox(driver.From());
                if (!box) return false;
                shown = box->Text();
                box->EndDialog(IDOK);
                return true;
            },
            [&] { return test::NoMessageBoxLeft(driver.From()); },
            [&] {
                nameFocused = dialog.NameHasFocus();
                passwordFocused = dialog.PasswordHasFocus();
                dialog.EndDialog(IDCANCEL);
                return true;
            },
        });
        dialog.DoModal();
        ASSERT_FALSE(driver.TimedOut());
        EXPECT_EQ(shown, c.text);
        EXPECT_EQ(nameFocused, c.nameFocused);
        EXPECT_EQ(passwordFocused, !c.nameFocused);
        EXPECT_EQ(m_host.reloads, 0); // nothing was sent
    }
}

// A server that takes each connection and closes it without a word: the request is sent but no
// answer ever comes.
class CHangUpServer {
public:
    CHangUpServer() {
        // The zeroed address has port 0, so the kernel picks a free loopback port and getsockname
        // reads it back.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_fd, 16), 0);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = accept(m_fd, nullptr, nullptr);
                // Accept fails once the destructor has shut the socket down, which ends the
                // thread.
                if (client < 0) return;
                char buffer[4096];
                // The request is read before the connection closes, so the client's send completes
                // and it then gets no answer.
                [[maybe_unused]] ssize_t got = recv(client, buffer, sizeof buffer, 0);
                close(client);
            }
        });
    }
    ~CHangUpServer() {
        // The shutdown wakes the thread blocked in accept, and the join comes before close, so the
        // descriptor is not closed while the thread still uses it.
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    CHangUpServer(const CHangUpServer&) = delete;
    CHangUpServer& operator=(const CHangUpServer&) = delete;
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Port 1 has no listener, which gives a connect error, and the hang-up server gives a send error.
// The first click shows no box and keeps the error. The next sign-in against the real platform
// then shows "登录失败:" with that code instead of the wrong-password text, and only the third click
// shows the usual text.
TEST_F(LoginDialog, AnEarlierFailureWithoutAnswerIsNamedOnceThenForgotten) {
    // The diagnostic log is on: the failures are logged, the password never is.
    EnableDebug();
    const std::string secret = "Kx9-wrong-secret";
    CHangUpServer hangUp;
    const struct {
        std::string origin;
        int32_t code;
        const char* logged;
    } cases[] = {
        {"http://127.0.0.1:1", kRequestErrorConnect, "Host=127.0.0.1,port=1"},
        {hangUp.Origin(), kRequestErrorSend, "post msg=username=demo&password=***&syn=script&appid=soft"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        CAccountState account(m_config);
        CAccountCore core(account);
        m_host = CFakeHost();
        CLoginWnd dialog(nullptr, core, m_host);
        ASSERT_TRUE(dialog.Create());
        dialog.SetName("demo");
        dialog.SetPassword(secret);
        std::vector<std::string> shown;
        auto answerBox = [&] {
            // The box is looked for under the dialog's own handle rather than driver.From().
            CSkinMsgBox* box = OpenMessageBox(dialog.Handle());
            if (!box) return false;
            shown.push_back(box->Text());
            box->EndDialog(IDOK);
            return true;
        };
        auto noBox = [&] { return test::NoMessageBoxLeft(dialog.Handle()); };
        CDialogDriver driver({
            [&] {
                // No answer comes: nothing is shown, and the error stays for the next failure.
                SetUserServiceOriginForTest(c.origin);
                return PostClick(dialog, CLoginWnd::kIdSignIn), true;
            },
            [&] { return m_host.reloads == 1 && LastRequestError().code == c.code; },
            [&] {
                SetUserServiceOriginForTest(m_origin);
                return PostClick(dialog, CLoginWnd::kIdSignIn), true;
            },
            answerBox,
            noBox,
            [&] { return PostClick(dialog, CLoginWnd::kIdSignIn), true; },
            answerBox,
            noBox,
            [&] { return dialog.EndDialog(IDCANCEL), true; },
        });
        dialog.DoModal();
        ASSERT_FALSE(driver.TimedOut()) << driver.StepsDone();
        EXPECT_EQ(shown, (std::vector<std::string>{"登录失败:" + std::to_string(c.code), "登录失败,账号或密码错误"}));
        EXPECT_EQ(LastRequestError().code, kRequestErrorNone);
        // The log records the unreachable host and port, or the posted body with the password
        // shown only as ***.
        EXPECT_FALSE(FilesHolding(ClientDataDir() + "Log/", c.logged).empty());
    }
    EXPECT_EQ(FilesHolding(ClientDataDir(), secret), std::vector<std::string>());
    EXPECT_EQ(FilesHolding(m_client.Path(), secret), std::vector<std::string>());
}

// A user service of the test's own: it answers the sign-in with `status` once the gate opens.
class GatedUserService : public LoginDialog {
protected:
    // The handler counts each sign-in and then blocks until Open is called. The test can therefore
    // hold an answer back and release it later, with any status.
    void SetUp() override {
        LoginDialog::SetUp();
        // Without a display the base skips, so no server is set up, and TearDown's joinable check
        // then finds no thread.
        if (IsSkipped()) return;
        m_server.Post("/uapi/login", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_lock);
            ++m_requests;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            res.status = m_status;
            res.set_content(R"({"appauth":"gated","uid":"1001"})", "application/json");
        });
        // The server binds to any free loopback port and listens on its own thread, and the client
        // is pointed at it only once it is running.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        ASSERT_TRUE(test::PumpUntil([this] { return m_server.is_running(); }));
        SetUserServiceOriginForTest("http://127.0.0.1:" + std::to_string(m_port));
    }
    void TearDown() override {
        // The gate is opened first, so a handler still waiting can answer before the server is
        // stopped and joined.
        Open();
        if (m_thread.joinable()) {
            EXPECT_TRUE(WaitForUserRequests(20000));
            m_server.stop();
            m_thread.join();
        }
        LoginDialog::TearDown();
    }
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    int Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false; // guarded by m_lock
    int m_requests = 0;  // guarded by m_lock
    // It is read by the handler without the lock, so tests set it before the gate opens.
    int m_status = 200;
};

TEST_F(GatedUserService, AnAnswerStatusOutsideTheGoodRangeIsANetworkError) {
    // A 404 answer is shown as a network error with its code rather than as a failed sign-in.
    m_status = 404;
    Open();
    CAccountState account(m_config);
    CAccountCore core(account);
    account.SetAutoLoginAndRemember(false);
    CLoginWnd dialog(nullptr, core, m_host);
    ASSERT_TRUE(dialog.Create());
    dialog.SetName("demo");
    dialog.SetPassword("demo");
    std::string shown, caption;
    CDialogDriver driver({
        [&] { return PostClick(dialog, CLoginWnd::kIdSignIn), true; },
        [&] {
            CSkinMsgBox* box = OpenMessageBox(driver.From());
            if (!box) return false;
            shown = box->Text();
            caption = box->Caption();
            box->EndDialog(IDOK);
            return true;
        },
        [&] { return test::NoMessageBoxLeft(driver.From()); },
        [&] { return dialog.EndDialog(IDCANCEL), true; },
    });
    dialog.DoModal();
    ASSERT_FALSE(driver.TimedOut());
    EXPECT_EQ(shown, "网络错误,错误代码: 404");
    EXPECT_EQ(caption, "乐途坊");
    // Nothing else happens: the check box's flags were not taken over.
    EXPECT_FALSE(account.SignedIn());
    EXPECT_FALSE(account.AutoLogin());
}

// The dialog is closed while the request waits at the gate, and only then is the answer let
// through. After every request has finished, the queue is empty and a little more pumping has run,
// the account must still be signed out, with no login passed to the host.
TEST_F(GatedUserService, AnAnswerThatArrivesAfterTheDialogIsDropped) {
    CAccountState account(m_config);
    CAccountCore core(account);
    {
        CLoginWnd dialog(nullptr, core, m_host);
        ASSERT_TRUE(dialog.Create());
        dialog.SetName("demo");
        dialog.SetPassword("demo");
        CDialogDriver driver({
            [&] { return PostClick(dialog, CLoginWnd::kIdSignIn), true; },
            [&] { return Requests() == 1; },
            [&] { return PostClick(dialog, CLoginWnd::kIdClose), true; },
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        ASSERT_FALSE(driver.TimedOut());
    }
    Open();
    ASSERT_TRUE(WaitForUserRequests(20000));
    ASSERT_TRUE(test::PumpUntil([] { return CMessageQueue::Instance().PendingCount() == 0; }));
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(account.SignedIn());
    EXPECT_TRUE(m_host.logins.empty());
}

TEST_F(LoginDialog, LinksOpenTheUserServicePagesInTheBrowser) {
    // A stand-in for the desktop's opener that writes down what it was asked to open.
    ldtest::CTempDir bin;
    const std::string opened = bin / "opened.txt";
    // A script named xdg-open, placed first in PATH, appends each address it is asked to open to
    // opened.txt.
    ldtest::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + opened + "'\n");
    ASSERT_EQ(chmod((bin / "xdg-open").c_str(), 0755), 0);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin.Path() + ":" + path).c_str(), 1);

    const struct {
        int id;
        const char* page;
        bool closes;
    } cases[] = {
        {CLoginWnd::kIdRegister, "/register.html", false},
        {CLoginWnd::kIdForgotPassword, "/login/getpwd.html", false},
        {CLoginWnd::kIdMicroblogA, "/connect/bind/request/mbloga.html", true},
        {CLoginWnd::kIdMicroblogB, "/connect/bind/request/mblogb.html", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // The file is removed before each case, so the comparison sees only this case's link.
        std::remove(opened.c_str());
        CAccountState account(m_config);
        CAccountCore core(account);
        CLoginWnd dialog(nullptr, core, m_host);
        ASSERT_TRUE(dialog.Create());
        bool endedByTest = false;
        CDialogDriver driver({
            [&] { return PostClick(dialog, c.id), true; },
            [&] { return ldtest::ReadFile(opened) == m_origin + c.page + "\n"; },
            [&] {
                endedByTest = true;
                dialog.EndDialog(IDCANCEL);
                return true;
            },
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_TRUE(test::PumpUntil([&] { return ldtest::ReadFile(opened) == m_origin + c.page + "\n"; },
                                    std::chrono::seconds(30)))
            << ldtest::ReadFile(opened);
        // The two microblog links end the dialog on their own, so the driver's last step never
        // runs. The test ends the dialog itself only for the register and forgotten-password
        // links.
        EXPECT_EQ(!endedByTest, c.closes);
    }
    setenv("PATH", path.c_str(), 1);
}

// A key press as the display delivers it: to the dialog's top-level window, which hands it to the
// focused edit and on up to the dialog's canvas when the edit leaves it alone.
void PressKey(CWindow& dialog, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(dialog.Widget()));
    // The event holds its own reference to the window, which gdk_event_free releases again.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The keycode is taken from the first keymap entry for the keyval, so handlers that look at
    // the hardware code also see a real key.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // The event is dispatched at once through GTK's main handler, as if it had come from the
    // display.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Two Tabs move focus to the password edit and back to the name edit. Then Enter, pressed in the
// empty password edit, asks for the password.
TEST_F(LoginDialog, EnterInAnEditSignsInAndTabMovesBetweenTheEdits) {
    CAccountState account(m_config);
    CAccountCore core(account);
    CLoginWnd dialog(nullptr, core, m_host);
    ASSERT_TRUE(dialog.Create());
    dialog.SetName("demo");
    bool tabbedToPassword = false, tabbedBack = false;
    std::string shown;
    CDialogDriver driver({
        [&] { return dialog.IsVisible() && dialog.NameHasFocus(); },
        [&] {
            PressKey(dialog, GDK_KEY_Tab);
            tabbedToPassword = dialog.PasswordHasFocus();
            PressKey(dialog, GDK_KEY_Tab);
            tabbedBack = dialog.NameHasFocus();
            // Enter is the edit's own: it signs in, and the empty password is asked for.
            gtk_widget_grab_focus(dialog.PasswordEdit());
            // The Enter is queued to idle, as PostClick is, so the message box it opens runs its
            // loop from the main loop and not inside this step.
            g_idle_add(
                [](gpointer self) {
                    PressKey(*static_cast<CLoginWnd*>(self), GDK_KEY_Return);
                    return G_SOURCE_REMOVE;
                },
                &dialog);
            return true;
        },
        [&] {
            CSkinMsgBox* box = OpenMessageBox(driver.From());
            if (!box) return false;
            shown = box->Text();
            box->EndDialog(IDOK);
            return true;
        },
        [&] { return test::NoMessageBoxLeft(driver.From()); },
        [&] { return dialog.EndDialog(IDCANCEL), true; },
    });
    dialog.DoModal();
    ASSERT_FALSE(driver.TimedOut()) << driver.StepsDone();
    EXPECT_TRUE(tabbedToPassword);
    EXPECT_TRUE(tabbedBack);
    EXPECT_EQ(shown, "请输入密码！");
}

// With RememberPasswd "true" the remembered name comes back, and with "false" none does. The
// password field stays empty and the auto-login box is ticked in both cases, even though a
// UserToken is stored.
TEST_F(LoginDialog, ARememberedSignInBringsBackTheNameOnly) {
    const struct {
        const char* remember;
        const char* name;
    } cases[] = {{"true", "风之旅人"}, {"false", ""}};
    for (const auto& c : cases) {
        m_config.Set("RememberPasswd", c.remember, false);
        m_config.Set("UserName", "风之旅人", false);
        m_config.Set("UserToken", "code-of-earlier", true);
        CAccountState account(m_config);
        CAccountCore core(account);
        CLoginWnd dialog(nullptr, core, m_host);
        ASSERT_TRUE(dialog.Create());
        EXPECT_EQ(dialog.Name(), c.name) << c.remember;
        EXPECT_EQ(dialog.Password(), "");
        EXPECT_TRUE(dialog.AutoLoginBox().IsChecked());
        // The dialog is created but never run, so it is destroyed here before the next case.
        dialog.Destroy();
    }
}

} // namespace
} // namespace ld
