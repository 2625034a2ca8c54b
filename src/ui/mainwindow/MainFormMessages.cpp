// The main window's numbered messages: what worker threads, the engine and other windows ask of
// it. Each runs on the UI thread when the message is delivered.
#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "account/StatService.h"
#include "account/UserRequests.h"
#include "app/Config.h"
#include "app/Log.h"
#include "platform/ChildReaper.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tasks/Task.h"
#include "tasks/TaskListSnapshot.h"
#include "ui/mainwindow/GameDetailPage.h"
#include "ui/mainwindow/MainForm.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/SelectCompDlg.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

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
    // The user's synchronised game list follows the library (the session's relay sends it), and
    // the core settles whether the package stays.
    SelectTab(kCmdTabGames);
    if (type == kTaskTool || type == kTaskWebGame) return;
    m_games.OnGameInstalled(static_cast<uint32_t>(id));
    if (strcasecmp(m_config.Get("AutoSetup").c_str(), "true") == 0)
        m_tray.ShowBalloon("游戏安装完成", m_core.Tasks().GameName(id) + " 已经安装完成了");
    Post(kMsgShareQuestion, id);
}

void CMainForm::OnShareQuestion(int id) {
    // One box at a time: while the core asks whether the package stays, the share question
    // waits for the tick after it is answered.
    if (m_core.Tasks().SettlingPackages()) {
        m_sharesLater.push_back(id);
        return;
    }
    const AccountView account = m_core.Account().View();
    if (!account.signedIn || !account.microblogBound) return;
    if (ShowSkinMsgBox("游戏安装完成,是否要分享到微博?", "乐途坊", true, this) == IDOK) m_core.Account().ShareGame(id);
}

void CMainForm::OnSetupWarning(const std::string& text) {
    m_tray.ShowBalloon("游戏安装提示", text);
}

void CMainForm::OnSelectComponents(const CAppMessage& message) {
    const std::optional<std::vector<uint32_t>> chosen =
        SelectComponentsOf(this, message, [this](uint32_t id) { return m_core.Tasks().ComponentName(id); });
    if (chosen) m_core.Tasks().AddComponents(*chosen);
}

void CMainForm::OnNewVersion(bool install) {
    // An update waits while a game is being installed.
    if (m_core.Tasks().AnyInstalling()) return;
    if (install) {
        const CSpawnResult result =
            SpawnProgram({.program = ProgramDir() + "Update.exe", .args = {"/AutoRun"}, .workDir = ProgramDir()});
        if (result.ok) ReapChildLater(result.pid);
        return;
    }
    m_tray.Icon().SetBalloonText("发现新的版本，请更新升级！");
    m_tray.Icon().ShowBalloon();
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
