// The main window on a display, in this process: its size, its tabs clicked with the pointer,
// the caption's drag area, and the close policy.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that gtest's headers use as names.
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include "ui/mainwindow/MainForm.h"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "account/AccountState.h"
#include "app/Config.h"
#include "platform/Paths.h"
#include "platform/ui/UiTestPump.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "ui/mainwindow/AfterFirstPaint.h"
#include "ui/mainwindow/DialogDriver.h"
#include "ui/mainwindow/FakeClientCore.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/WebBrowser.h"

namespace ld {
namespace {

using namespace std::chrono_literals;

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
        // The window's tray icon would dock into another test's tray host, and the tabs are
        // clicked with the pointer: the display is this test's alone.
        m_pointer.emplace();
        m_dataDir = m_temp / "data/";
        PrepareClientDataDir(m_dataDir);
        m_config = std::make_unique<CConfig>(m_dataDir);
        m_config->Load();
        m_account = std::make_unique<CAccountState>(*m_config);
        m_core = std::make_unique<test::CFakeClientCore>(*m_config, *m_account, m_dataDir);
        WebBrowserSettings settings;
        settings.dataDir = m_dataDir + "Web/";
        SetWebBrowserSettings(settings);
    }

    void Open() {
        MainFormOptions options;
        options.dataDir = m_dataDir;
        options.quit = [this] { ++m_quits; };
        options.core = m_core.get();
        m_form = std::make_unique<CMainForm>(options);
        ASSERT_TRUE(m_form->Create());
        ASSERT_TRUE(test::PumpUntil([&] { return m_form->IsVisible() && Xid() != 0; }, 30s));
        // Mapped and placed: the window manager-less server places it at once.
        test::PumpFor(300ms);
    }

    unsigned long Xid() {
        GtkWidget* top = gtk_widget_get_toplevel(m_form->Widget());
        GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
        return window ? gdk_x11_window_get_xid(window) : 0;
    }

    void Click(int x, int y) {
        m_form->BringToTop();
        const std::string command = "xdotool mousemove --window " + std::to_string(Xid()) + " " + std::to_string(x) +
                                    " " + std::to_string(y) + " click 1";
        // The click is delivered while this process pumps its loop.
        m_clicks.push_back(std::async(std::launch::async, [command] { return ldtest::RunShell(command).exitCode; }));
    }

    ldtest::CTempDir m_temp;
    std::string m_dataDir;
    std::unique_ptr<CConfig> m_config;
    std::unique_ptr<CAccountState> m_account;
    std::unique_ptr<test::CFakeClientCore> m_core;
    std::unique_ptr<CMainForm> m_form;
    std::vector<std::future<int>> m_clicks;
    std::optional<test::CXPointerLock> m_pointer;
    int m_quits = 0;
};

TEST_F(MainFormTest, OpensAtItsSizeAndTheTabsAnswerThePointer) {
    Open();
    const CRect rect = m_form->GetWindowRect();
    EXPECT_EQ(rect.right - rect.left, 1040);
    EXPECT_EQ(rect.bottom - rect.top, 669);
    EXPECT_EQ(m_form->CurrentTab(), 0);
    // The tabs sit at the left of the header band, 104 pixels apart.
    Click(200 + 2 * 104 + 50, 54 + 18);
    EXPECT_TRUE(test::PumpUntil([&] { return m_form->CurrentTab() == 2; }, 20s));
    Click(200 + 104 + 50, 54 + 18);
    EXPECT_TRUE(test::PumpUntil([&] { return m_form->CurrentTab() == 1; }, 20s));
    Click(200 + 50, 54 + 18);
    EXPECT_TRUE(test::PumpUntil([&] { return m_form->CurrentTab() == 0; }, 20s));
    for (auto& click : m_clicks)
        EXPECT_EQ(click.get(), 0);
}

TEST_F(MainFormTest, ClosePolicyExitsOnlyWhenAsked) {
    Open();
    // Without a tray host nothing could bring a hidden window back: closing minimises it.
    m_form->Send(WM_COMMAND, kCmdCancel);
    test::PumpFor(200ms);
    EXPECT_EQ(m_quits, 0);
    m_config->Set("ClickClose", "true", false);
    m_form->Send(WM_COMMAND, kCmdCancel);
    EXPECT_EQ(m_quits, 1);
    // The exit operation runs once, however many paths ask for it.
    m_form->Post(kMsgExit);
    test::PumpFor(200ms);
    EXPECT_EQ(m_quits, 1);
}

// A game asked for by page script or a link goes to the core's one open-game rule; the window
// only shows the outcome: the downloads for a download, nothing for a declined question.
TEST_F(MainFormTest, OpenGameRequestsGoToTheCoreAndTheWindowShowsTheOutcome) {
    Open();
    struct Case {
        EOpenGame outcome;
        bool byLink;
        int tab;
    };
    const Case cases[] = {{EOpenGame::kDownloading, false, 2},
                          {EOpenGame::kDownloading, true, 2},
                          {EOpenGame::kDeclined, true, 0},
                          {EOpenGame::kAlreadyAsking, false, 0},
                          {EOpenGame::kLaunched, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        m_form->SelectTab(kCmdTabPortal);
        m_core->openedGames.clear();
        m_core->openResult = {c.outcome, {}};
        if (c.byLink) {
            m_form->Post(kMsgOpenGame, 1000123);
            ASSERT_TRUE(test::PumpUntil([&] { return !m_core->openedGames.empty(); }, 20s));
        } else {
            m_form->RunGame(1000123);
        }
        EXPECT_EQ(m_core->openedGames, std::vector<int>{1000123});
        EXPECT_EQ(m_form->CurrentTab(), c.tab);
    }
}

// Nobody signs in at start, so the portal is opened directly; the start page is written anyway.
// The built-in portal host cannot be reached from a test: the start page takes over and says so,
// rather than leaving an empty view.
TEST_F(MainFormTest, AnUnreachablePortalShowsTheStartPageMessage) {
    Open();
    EXPECT_TRUE(std::filesystem::exists(m_dataDir + "Data/proxy.htm"));
    EXPECT_TRUE(std::filesystem::exists(m_dataDir + "Data/loading.gif"));
    ASSERT_TRUE(test::PumpUntil([&] { return m_form->StartPageState() == 2; }, 30s));
    EXPECT_NE(m_form->Browser().CurrentUrl().find("proxy.htm"), std::string::npos);
    // The page's text, read through its title.
    auto text = [&] {
        const char* title = webkit_web_view_get_title(m_form->Browser().View());
        return std::string(title ? title : "");
    };
    EXPECT_TRUE(test::PumpUntil(
        [&] {
            m_form->Browser().RunScript("document.title = document.body.innerText;");
            test::PumpFor(50ms);
            return text().find("加载失败，请检查您的网络是否正常！") != std::string::npos;
        },
        30s))
        << text();
}

// The engine's start (the program's, after the window's first map) and the window's own work for
// after that map wait for it; a page's sign-in question asked while the first
// page loads waits for that page to end, so the dialog opens over a finished page.
TEST_F(MainFormTest, WorkLeftForAfterTheFirstMapAndASignInAskedDuringTheFirstLoadWaitForIt) {
    // A portal nobody listens for: the first page fails at once, however slowly the machine's
    // name lookups answer, so the dialog's wait ends with the page and not with its time limit.
    m_core->services["url_homepage"] = "http://127.0.0.1:9/";
    MainFormOptions options;
    options.dataDir = m_dataDir;
    options.core = m_core.get();
    m_form = std::make_unique<CMainForm>(options);
    ASSERT_TRUE(m_form->Create());
    int afterShown = 0;
    bool mappedBeforeAfterShown = false;
    CAfterFirstPaint engineStart(*m_form, [&] {
        ++afterShown;
        mappedBeforeAfterShown = gtk_widget_get_mapped(gtk_widget_get_toplevel(m_form->Widget()));
    });
    EXPECT_FALSE(m_form->StartFinished());
    // The page's answer that nobody is signed in on it, before its load has ended.
    m_form->GetUserToken("0");
    bool dialogOpened = false;
    bool pageEndedFirst = false;
    test::CDialogDriver driver({[&] {
        std::vector<CLoginWnd*> dialogs = test::WindowsSince<CLoginWnd>(driver.From());
        if (dialogs.empty() || !dialogs.front()->IsVisible()) return false;
        dialogOpened = true;
        pageEndedFirst = m_form->FirstPageHasEnded();
        dialogs.front()->EndDialog(IDCANCEL);
        return true;
    }});
    ASSERT_TRUE(test::PumpUntil([&] { return dialogOpened; }, 30s));
    EXPECT_TRUE(pageEndedFirst) << "the sign-in dialog opened while the first page was still loading";
    EXPECT_TRUE(m_form->StartFinished());
    EXPECT_EQ(afterShown, 1);
    EXPECT_TRUE(mappedBeforeAfterShown);
    // The search box's edit is made with the hidden parts, with the prompt the bar painted until
    // then.
    EXPECT_TRUE(test::PumpUntil([&] { return gtk_widget_get_mapped(m_form->NavBar().SearchEdit()); }, 30s));
    EXPECT_EQ(m_form->NavBar().SearchText(), CGameNavigateBar::kSearchPrompt);
}

} // namespace
} // namespace ld
