// The main window's numbered messages: what worker threads, the engine and other windows ask of
// it. Each runs on the UI thread when the message is delivered.
#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "account/AccountState.h"
#include "account/StatService.h"
#include "account/UserRequests.h"
#include "app/Config.h"
#include "app/Log.h"
#include "install/CompManager.h"
#include "library/GameInstallManager.h"
#include "platform/ChildReaper.h"
#include "platform/MessageTarget.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tasks/TaskManager.h"
#include "ui/mainwindow/GameDetailPage.h"
#include "ui/mainwindow/MainForm.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/SelectCompDlg.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

namespace {

constexpr int kTaskTypeComponent = 1;
constexpr int kTaskTypeTool = 2;
constexpr int kTaskTypeWebGame = 3;
constexpr int kTaskStatusInstalling = 6;

} // namespace

LRESULT CMainForm::OnAppMessage(const CAppMessage& message) {
    // Messages may reach the games page, the download list and the icon; the first one builds
    // them. The window's own show message does not need them: they are built once the window has
    // been mapped and painted (FinishStart), so that they do not hold up its first appearance.
    if (message.message != kMsgShowWindow) EnsureHiddenParts();
    switch (message.message) {
    case kMsgExit:
        Exit();
        return 1;
    case kMsgTaskFinished:
        OnTaskFinished(static_cast<int>(message.wParam), static_cast<int>(message.lParam));
        return 1;
    case kMsgUserReply: {
        CUserReply reply;
        if (CUserReply::FromMessage(message, &reply)) ApplyUserReply(reply);
        return 1;
    }
    case kMsgSetupWarning:
        OnSetupWarning(message.text);
        return 1;
    case kMsgSelectComponents:
        OnSelectComponents(message);
        return 1;
    case kMsgPowerOff:
        OnPowerOff();
        return 1;
    case kMsgGameChanged:
        // A picture or a game's info arrived: the tiles in view look their logos up again.
        for (ILocalGameTile* tile : m_games.Grid().LiveTiles())
            m_games.Grid().UpdateTileLogo(tile->Gid());
        if (m_detailPage) m_detailPage->RefreshGame(static_cast<uint32_t>(message.wParam));
        return 1;
    case kMsgLibraryChanged:
        m_games.RebuildAll();
        return 1;
    case kMsgShowLogin:
        ShowLoginDialog();
        return 1;
    case kMsgShareQuestion:
        OnShareQuestion(static_cast<int>(message.wParam));
        return 1;
    case kMsgNewVersion:
        OnNewVersion(message.wParam != 0);
        return 1;
    case kMsgShowWindow:
        Show();
        BringToTop();
        // The first-visible work (automatic sign-in or the redirect to the portal) starts as soon
        // as the window shows, not on the next tick of the one-second timer.
        if (!m_firstVisibleDone) OnFirstVisible();
        return 1;
    case kMsgOpenGame:
        RunOpenGame(static_cast<int>(message.wParam));
        return 1;
    case kMsgOpenWebGame:
        OpenWebGame(static_cast<int>(message.wParam));
        return 1;
    case kMsgTips:
        m_tips.OnTipsMessage(message);
        return 1;
    case kMsgLevelChanged:
        m_level.OnLevelMessage(message);
        return 1;
    default:
        return CWindow::OnAppMessage(message);
    }
}

void CMainForm::OnTaskFinished(int id, int type) {
    if (type == kTaskTypeTool) {
        SelectTab(kCmdTabGames);
        return;
    }
    // The user's synchronised game list follows the library (the session's relay sends it).
    SelectTab(kCmdTabGames);
    if (type == kTaskTypeWebGame) return;
    m_games.OnGameInstalled(static_cast<uint32_t>(id));
    const GameItem game = CGameInstallManager::Instance().GetGame(id);
    if (strcasecmp(m_config.Get("AutoSetup").c_str(), "true") == 0)
        ShowBalloon("游戏安装完成", (game.gname.empty() ? std::to_string(id) : game.gname) + " 已经安装完成了");
    KeepPackageRule(game.setupath);
    Post(kMsgShareQuestion, id);
}

void CMainForm::KeepPackageRule(const std::string& packagePath) {
    if (packagePath.empty() || access(packagePath.c_str(), F_OK) != 0) return;
    const std::string keep = m_config.Get("KeepGameArchive");
    if (keep == "1") return;
    if (keep != "2") {
        CCheckButtonMsgBox box(this);
        box.SetCaption("乐途坊");
        box.SetText("游戏已经安装完成，是否保留安装包？");
        box.SetTwoButtons(true);
        box.SetIcon(CSkinMsgBox::kIconQuestion);
        const bool yes = box.DoModal() == IDOK;
        if (box.IsChecked()) m_config.Set("KeepGameArchive", yes ? "1" : "2", true);
        if (yes) return;
    }
    unlink(packagePath.c_str());
}

void CMainForm::OnShareQuestion(int id) {
    if (!m_account.SignedIn() || !m_account.MicroblogBound()) return;
    if (ShowSkinMsgBox("游戏安装完成,是否要分享到微博?", "乐途坊", true, this) == IDOK)
        m_account.ShareGame(id, PostTo(EAppWindow::kMain));
}

void CMainForm::OnSetupWarning(const std::string& text) {
    ShowBalloon("游戏安装提示", text);
}

void CMainForm::OnSelectComponents(const CAppMessage& message) {
    const std::optional<std::vector<uint32_t>> chosen = SelectComponentsOf(this, message, CCompLib::Instance());
    if (!chosen || !m_options.tasksRunning) return;
    CTaskManager& tasks = CTaskManager::Get();
    for (uint32_t id : *chosen) {
        if (!tasks.HasTask(id)) tasks.CreateTask(kTaskTypeComponent, 0, id);
    }
}

void CMainForm::OnNewVersion(bool install) {
    if (m_options.tasksRunning) {
        std::map<uint32_t, int> states;
        CTaskManager::Get().GetTaskStates(states);
        for (const auto& [id, status] : states) {
            if (status == kTaskStatusInstalling) return;
        }
    }
    if (install) {
        const CSpawnResult result =
            SpawnProgram({.program = ProgramDir() + "Update.exe", .args = {"/AutoRun"}, .workDir = ProgramDir()});
        if (result.ok) ReapChildLater(result.pid);
        return;
    }
    m_tray.SetBalloonText("发现新的版本，请更新升级！");
    m_tray.ShowBalloon();
}

void CMainForm::OnPowerOff() {
    BringToFront();
    CSkinMsgBox box(this);
    box.SetText("程序将在读秒结束后自动关机！");
    box.SetTwoButtons(true);
    box.SetIcon(CSkinMsgBox::kIconWarning);
    box.SetCountdown(60, IDOK);
    if (box.DoModal() != IDOK) return;
    LogLine("CLDClientApp::ShutdownComputer()");
    const std::string systemctl = FindOnPath("systemctl");
    const CSpawnResult result = SpawnProgram({.program = systemctl, .args = {"poweroff"}});
    if (result.ok) ReapChildLater(result.pid);
    char line[96];
    std::snprintf(line, sizeof line, "ExitWindowsEx return: %d, GetLastError: %d", result.ok ? 1 : 0,
                  result.ok ? 0 : 1);
    LogLine(line);
}

} // namespace ld
