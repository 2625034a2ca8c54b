// The main window with the engine running in this process against the local platform: a link
// clicked in a portal page becomes a download task, and the power-off countdown runs its command
// only when the user lets it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "account/AccountState.h"
#include "app/Config.h"
#include "app/ServiceTable.h"
#include "library/GameInfoManager.h"
#include "platform/Paths.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/UiTestPump.h"
#include "session/ClientSession.h"
#include "support/RunCommand.h"
#include "tasks/TaskManager.h"
#include "tools/PlatformFixture.h"
#include "ui/mainwindow/BridgeLogic.h"
#include "ui/mainwindow/MainForm.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/WindowPrompt.h"
#include "ui/skin/SkinMessageBox.h"
#include "ui/skin/SkinWnd.h"

namespace ld {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PortalFormTest : public LdplatformTest {
protected:
    void SetUp() override {
        if (!UiInit()) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
        // The window's tray icon must not dock into another test's tray host.
        m_pointer.emplace();
        Start();
        fs::create_directories(ClientDir() + "Cfg");
        fs::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
        // Nothing in this process has asked for the data folder yet: the engine takes this one.
        setenv("LDSOFT_DATA_DIR", ClientDir().c_str(), 1);
        PrepareClientDataDir(ClientDir());
        // Signed in as the demo account with automatic sign-in, as a user who ticked the box: the
        // window confirms the stored sign-in when it shows, and no sign-in question interrupts.
        ASSERT_EQ(ldtest::RunShell("echo demo | " + std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() +
                                   " login demo --password-stdin")
                      .exitCode,
                  0);
        WebBrowserSettings settings;
        settings.dataDir = ClientDir() + "Web/";
        for (const char* key : {"url_homepage", "url_commonunity"})
            settings.trustedOrigins.push_back(OriginOfUrl(CServiceTable::Instance().Get(key)));
        settings.startPageUrl = "file://" + ClientDir() + "Data/proxy.htm";
        SetWebBrowserSettings(settings);
        m_prompt = std::make_unique<CWindowPrompt>();
        m_session = std::make_unique<CClientSession>(ClientDir());
        m_session->SetSignInAtStart(false);
        MainFormOptions options;
        options.dataDir = ClientDir();
        options.quit = [this] { ++m_quits; };
        options.core = &m_session->Core();
        m_form = std::make_unique<CMainForm>(options);
        ASSERT_TRUE(m_form->Create());
        m_target = std::make_unique<CWindowMessageTarget>(m_form->Handle());
        ASSERT_EQ(m_session->Start(m_prompt.get(), m_target.get()), ESessionStart::kStarted);
        m_form->EngineStarted();
    }

    void TearDown() override {
        if (m_prompt) m_prompt->Shutdown();
        if (m_session) m_session->Stop();
        m_form.reset();
        LdplatformTest::TearDown();
    }

    std::string PortalHome() { return OriginOfUrl(CServiceTable::Instance().Get("url_homepage")) + "/?from=ldsoft"; }

    std::unique_ptr<CWindowPrompt> m_prompt;
    std::unique_ptr<CMainForm> m_form;
    std::unique_ptr<CWindowMessageTarget> m_target;
    std::unique_ptr<CClientSession> m_session;
    int m_quits = 0;
    std::optional<test::CXPointerLock> m_pointer;
};

TEST_F(PortalFormTest, AGameLinkInThePortalBecomesADownloadTask) {
    // The start page goes on to the portal by itself once the window shows.
    ASSERT_TRUE(test::PumpUntil(
        [&] {
            return m_form->Browser().CurrentUrl().find("from=ldsoft") != std::string::npos &&
                   !m_form->Browser().IsLoading();
        },
        60s))
        << m_form->Browser().CurrentUrl();
    // The stored sign-in was confirmed when the window showed, and the portal follows it.
    EXPECT_TRUE(test::PumpUntil([&] { return CAccountState::Instance().SignedIn(); }, 30s));
    EXPECT_TRUE(test::PumpUntil([&] { return m_form->UserText() == "欢迎您,demo"; }, 30s)) << m_form->UserText();
    ASSERT_TRUE(m_form->Browser().RunScript("document.getElementById('game-1003').click();"));
    ASSERT_TRUE(test::PumpUntil([&] { return m_session->Tasks().HasTask(1003); }, 30s));
    EXPECT_EQ(m_form->CurrentTab(), 2);
    // The link never navigated: the portal page is still shown.
    EXPECT_NE(m_form->Browser().CurrentUrl().find("from=ldsoft"), std::string::npos);
}

// The answer to the next skinned box, given from inside the box's own loop.
struct CBoxAnswer {
    int result = IDCANCEL;
    bool given = false;
    std::string text;
};

gboolean AnswerBox(gpointer data) {
    auto* answer = static_cast<CBoxAnswer*>(data);
    CSkinDialog* box = CSkinDialog::ActiveModal();
    if (!box) return G_SOURCE_CONTINUE;
    if (auto* msgBox = dynamic_cast<CSkinMsgBox*>(box)) answer->text = msgBox->Text();
    box->EndDialog(answer->result);
    answer->given = true;
    return G_SOURCE_REMOVE;
}

TEST_F(PortalFormTest, AGameForOtherSystemsIsDownloadedOnlyWhenTheUserStillWantsIt) {
    // Game 1004 runs on Windows 7 only; the prefix its games would run in presents Windows 7
    // (64-bit) in one case and nothing (a new prefix: Windows 10) in the other.
    const std::string prefix = ClientDir() + "prefix7";
    fs::create_directories(prefix);
    {
        std::ofstream reg(prefix + "/system.reg");
        reg << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
               "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000000\n\"CurrentVersion\"=\"6.1\"\n\n"
               "[System\\\\CurrentControlSet\\\\Control\\\\ProductOptions] 1700000000\n\"ProductType\"=\"WinNT\"\n\n"
               "[Software\\\\Wow6432Node\\\\Microsoft] 1700000000\n";
    }
    ASSERT_TRUE(test::PumpUntil([&] { return CGameInfoManager::Instance().GetGameInfo(1004).osint != 0; }, 30s))
        << "the catalogue never arrived";

    // No prefix: the question is asked; "no" leaves no task.
    CConfig::Instance().Set("WinePrefix", ClientDir() + "no-prefix", false);
    CBoxAnswer refuse{IDCANCEL};
    g_timeout_add(50, AnswerBox, &refuse);
    m_form->OpenGame(1004);
    ASSERT_TRUE(test::PumpUntil([&] { return refuse.given; }, 30s));
    EXPECT_EQ(refuse.text, "该游戏不兼容您当前的系统版本，是否继续下载");
    test::PumpFor(300ms);
    EXPECT_FALSE(m_session->Tasks().HasTask(1004));
    // "Yes" downloads it anyway.
    CBoxAnswer accept{IDOK};
    g_timeout_add(50, AnswerBox, &accept);
    m_form->OpenGame(1004);
    ASSERT_TRUE(test::PumpUntil([&] { return accept.given; }, 30s));
    EXPECT_TRUE(test::PumpUntil([&] { return m_session->Tasks().HasTask(1004); }, 30s));

    // A prefix that presents Windows 7 admits game 1002 (XP, Vista and 7) without a question.
    CConfig::Instance().Set("WinePrefix", prefix, false);
    CBoxAnswer none{IDCANCEL};
    const guint watcher = g_timeout_add(50, AnswerBox, &none);
    m_form->OpenGame(1002);
    EXPECT_TRUE(test::PumpUntil([&] { return m_session->Tasks().HasTask(1002); }, 30s));
    EXPECT_FALSE(none.given) << none.text;
    if (!none.given) g_source_remove(watcher);
}

TEST_F(PortalFormTest, PowerOffRunsOnlyAfterTheCountdownIsConfirmed) {
    // A systemctl of the test's own on PATH records how it was called.
    const std::string bin = ClientDir() + "bin/";
    fs::create_directories(bin);
    const std::string marker = ClientDir() + "poweroff.txt";
    {
        std::ofstream script(bin + "systemctl");
        script << "#!/bin/sh\necho \"$@\" > '" << marker << "'\n";
    }
    chmod((bin + "systemctl").c_str(), 0755);
    setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);

    // The countdown box runs its own loop: the answer is given from inside it.
    // Cancelled: nothing runs.
    CBoxAnswer cancel{IDCANCEL};
    g_timeout_add(50, AnswerBox, &cancel);
    m_form->Post(kMsgPowerOff);
    ASSERT_TRUE(test::PumpUntil([&] { return cancel.given; }, 30s));
    test::PumpFor(500ms);
    EXPECT_FALSE(fs::exists(marker));
    // Confirmed: the machine is powered off through systemctl.
    CBoxAnswer confirm{IDOK};
    g_timeout_add(50, AnswerBox, &confirm);
    m_form->Post(kMsgPowerOff);
    ASSERT_TRUE(test::PumpUntil([&] { return confirm.given && fs::exists(marker); }, 30s));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "poweroff");
}

} // namespace
} // namespace ld
