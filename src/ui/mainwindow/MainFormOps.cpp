// The main window's operations: the hand-off and link requests, the bridge of page script, the
// account's answers, the engine's messages, the tray and the exit.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "account/UserRequests.h"
#include "app/Config.h"
#include "app/Log.h"
#include "library/RaiderManager.h"
#include "platform/ChildReaper.h"
#include "platform/Process.h"
#include "platform/ui/Timers.h"
#include "session/GamesCore.h"
#include "tasks/Task.h"
#include "tasks/TaskListSnapshot.h"
#include "ui/games/AddGameForm.h"
#include "ui/games/GamePictureFit.h"
#include "ui/games/GameTile.h"
#include "ui/games/LocalGameTiles.h"
#include "ui/mainwindow/AboutForm.h"
#include "ui/mainwindow/BridgeLogic.h"
#include "ui/mainwindow/ConfigForm.h"
#include "ui/mainwindow/DesktopBrowser.h"
#include "ui/mainwindow/GameDetailPage.h"
#include "ui/mainwindow/MainForm.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/StartPage.h"
#include "ui/mainwindow/StartupTrace.h"
#include "ui/skin/SkinImage.h"
#include "ui/skin/SkinMenu.h"
#include "ui/skin/SkinMessageBox.h"
#include "ui/skin/SkinWnd.h"

namespace ld {

namespace {

// Replaces the first printf conversion of a service value ("%d", "%u" or "%s") with `value`.
std::string FormatService(const std::string& pattern, const std::string& value) {
    // If there is no '%' or the '%' is the last character, the value is appended. Otherwise the
    // two characters starting at '%' are replaced, so "intro/%d" with 42 gives "intro/42".
    const size_t at = pattern.find('%');
    if (at == std::string::npos || at + 1 >= pattern.size()) return pattern + value;
    return pattern.substr(0, at) + value + pattern.substr(at + 2);
}

} // namespace

// ---- Hand-off and links -----------------------------------------------------------------

void CMainForm::BringToFront() {
    // Restores, shows and raises in that order, then clears the tray's hidden-to-icon flag.
    if (IsMinimized()) Restore();
    if (!IsVisible()) Show();
    BringToTop();
    m_tray.SetHiddenToIcon(false);
}

void CMainForm::Activate(std::string_view startupId) {
    // The startup id is passed to the window manager only when this process had no command-line
    // arguments.
    if (!startupId.empty() && m_options.args.empty()) {
        // The window manager admits the raise of a window whose startup it was told about.
        if (GtkWidget* top = gtk_widget_get_toplevel(Widget()))
            gtk_window_set_startup_id(GTK_WINDOW(top), std::string(startupId).c_str());
    }
    BringToFront();
}

void CMainForm::OpenGame(int id) {
    BringToFront();
    // The operation may ask a question; the hand-off that asked for it (another process waiting
    // for its answer) or the caller is answered first, and the question runs from the queue.
    Post(kMsgOpenGame, id);
}

void CMainForm::RunOpenGame(int id) {
    // Raises the window again because kMsgOpenGame is also posted straight from a link in
    // BeforeNavigate, where nothing raised the window first.
    BringToFront();
    ShowOpenGameResult(m_core.Tasks().OpenGame(id));
}

void CMainForm::ShowOpenGameResult(const OpenGameResult& result) {
    // Only a failed launch and a started download show anything. Every other outcome ends
    // silently, and the switch names each enumerator with no default.
    switch (result.outcome) {
    case EOpenGame::kLaunchFailed:
        ShowSkinMsgBox("游戏启动失败: " + result.error, "乐途坊", false, this);
        return;
    case EOpenGame::kDownloading:
        SelectTab(kCmdTabDownloads);
        return;
    case EOpenGame::kNothing:
    case EOpenGame::kLaunched:
    case EOpenGame::kDeclined:
    case EOpenGame::kAlreadyAsking:
        return;
    }
}

// Always returns the client core's games core.
IGamesCore& CMainForm::Games() {
    return m_core.Games();
}

void CMainForm::BuildGamesPage(CTabSheet& sheet) {
    IGamesCore& games = Games();
    // The picture fitter and the tile factory are both set before m_games.Create.
    games.SetPictureFitter(FitPictureToFrame);
    SLocalGameHooks hooks;
    hooks.core = &games;
    hooks.showGameCentre = [this] { SelectTab(kCmdTabPortal); };
    hooks.showGameIntro = [this](uint32_t gid) { ShowGameIntroduction(static_cast<int>(gid)); };
    hooks.addLocalGame = [this](const std::string& name, const std::string& path) { AddLocalGame(name, path); };
    // The tiles reuse the hooks' introduction callback, so tiles and the grid open the same portal
    // page.
    STileWindowOps ops = STileWindowOps::SkinBoxes();
    ops.showIntroduction = hooks.showGameIntro;
    ops.showLogin = [this] { ShowLoginDialog(); };
    // The factory copies ops and holds games by reference. games belongs to the client core, which
    // outlives the window.
    m_games.SetTileFactory([ops, &games](CLocalGameList& grid) -> std::unique_ptr<ILocalGameTile> {
        return std::make_unique<CLocalGameTileAdapter<CGameInfo>>(grid, games, ops);
    });
    m_games.Create(sheet, hooks, this);
}

void CMainForm::ShowGameDetail(CWindow& parent, const CRect& rect, uint32_t gid) {
    // The page is built on first use under the parent that asked. If Create fails, the pointer is
    // reset so the next call tries again.
    if (!m_detailPage) {
        m_detailPage = std::make_unique<CGameDetailPage>(Games(), m_options.dataDir);
        if (!m_detailPage->Create(parent, rect, this)) {
            m_detailPage.reset();
            return;
        }
    }
    // Later calls only move and show the page. Show(gid) runs only for a different game, so
    // reopening the same game does not show it again.
    m_detailPage->Move(rect);
    m_detailPage->SetVisible(true);
    if (m_detailPage->ShownGid() != gid) m_detailPage->Show(gid);
}

void CMainForm::HideGameDetail() {
    // Hiding keeps the page alive for reuse.
    if (m_detailPage) m_detailPage->SetVisible(false);
}

void CMainForm::AddLocalGame(const std::string& name, const std::string& path) {
    // The games page must exist before the dialog, because an added game is passed to it.
    EnsureHiddenParts();
    const int id = RunAddGameDialog(this, Games(), name, path);
    // An id of zero means the dialog added nothing.
    if (id != 0) m_games.OnGameInstalled(static_cast<uint32_t>(id));
}

void CMainForm::ShowGameIntroduction(int id) {
    // Switches to the portal tab before navigating. With a GameIntroduce value of "intro/%d", id
    // 17 loads "intro/17".
    SelectTab(kCmdTabPortal);
    NavigatePortal(FormatService(m_core.ServiceUrl("GameIntroduce"), std::to_string(id)));
}

void CMainForm::OpenWebGame(int id) {
    // The web-game windows come with the web games; until then the request is only logged.
    LogLine("open web game " + std::to_string(id));
}

void CMainForm::BeforeNavigate(CWebBrowser& /*browser*/, const std::string& url, bool& cancel) {
    // Only plain navigation goes ahead; every other decision cancels the browser's own navigation.
    const LinkDecision decision = ParseLink(url);
    switch (decision.action) {
    case LinkAction::Navigate:
        return;
    case LinkAction::OpenGame:
        cancel = true;
        // The browser is inside its navigation decision; the operation, which may ask a
        // question, runs once that has returned.
        Post(kMsgOpenGame, decision.id);
        return;
    case LinkAction::OpenWebGame:
        cancel = true;
        // Web games are also deferred through the queue, where the message handler calls
        // OpenWebGame.
        Post(kMsgOpenWebGame, decision.id);
        return;
    case LinkAction::Cancel:
        cancel = true;
        return;
    }
}

void CMainForm::CommandStateChange(CWebBrowser& /*browser*/, int command, bool enabled) {
    // Command 1 drives the forward button and command 2 the back button; other commands are
    // ignored.
    if (command == 1) m_forwardButton.Enable(enabled);
    if (command == 2) m_backButton.Enable(enabled);
}

void CMainForm::DocumentComplete(CWebBrowser& browser, const std::string& url) {
    // Events from any browser other than the main one are ignored.
    if (&browser != &m_browser) return;
    m_startPage.OnDocumentComplete(url);
    m_navBar.SelectForAddress(url);
    // The first loaded page that has the home page's origin and is not the start page is traced as
    // "loaded". If a start-up exit was requested, Exit follows two seconds later.
    if (!IsStartPageAddress(url) && OriginOfUrl(url) == OriginOfUrl(m_core.ServiceUrl("url_homepage"))) {
        StartupTrace("loaded");
        if (StartupExitRequested())
            g_timeout_add(
                2000,
                [](gpointer self) {
                    // The one-shot timer calls Exit on the window pointer it was given.
                    static_cast<CMainForm*>(self)->Exit();
                    return G_SOURCE_REMOVE;
                },
                this);
    }
}

void CMainForm::FirstPaint(CWebBrowser& browser) {
    if (&browser == &m_browser) StartupTrace("first-paint");
}

void CMainForm::NavigateError(CWebBrowser& browser, const std::string& url) {
    if (&browser == &m_browser) m_startPage.OnNavigateError(url);
}

// ---- The start page -----------------------------------------------------------------------

void CMainForm::ShowLoginSoon() {
    // The dialog is posted rather than run here, so it opens from the message loop after the
    // caller has returned.
    Post(kMsgShowLogin);
}

void CMainForm::FirstPageEnded() {
    // The end of the first page is what schedules the build of the hidden parts.
    BuildHiddenPartsSoon();
}

void CMainForm::OnFirstVisible() {
    // The flag is set first, so a later show message does not run this again.
    m_firstVisibleDone = true;
    m_startPage.OnFirstVisible();
    // Starts the stored sign-in only if the rest of the start has run and the engine has started;
    // otherwise this call starts nothing.
    if (m_startFinished && m_core.IsStarted()) StartStoredSignIn();
}

// The automatic sign-in of the start; its answer reaches this window through the engine's
// messages, which exist once the engine has started.
void CMainForm::StartStoredSignIn() {
    // Nothing starts once Exit has begun.
    if (!m_exiting) m_startPage.StartStoredSignIn();
}

// ---- Sign-in --------------------------------------------------------------------------------

void CMainForm::ShowLoginDialog() {
    // Does nothing when a user is already signed in. A successful dialog requests the avatar, and
    // the welcome text is refreshed either way.
    if (m_core.Account().View().signedIn) return;
    if (RunLoginDialog(this, m_core.Account(), m_startPage)) m_core.Account().RequestAvatar();
    RefreshWelcomeText();
}

void CMainForm::ApplyUserReply(const CUserReply& reply) {
    const bool storedCheck = reply.kind == EUserRequest::kCheck;
    // EndStoredSignInWait runs only for a stored check, because of short-circuiting, and a true
    // result marks the reply as late.
    const bool late = storedCheck && m_startPage.EndStoredSignInWait();
    // The core applies the reply first; the window only shows the outcome.
    const EReplyOutcome outcome = m_core.Account().ApplyReply(reply);
    switch (outcome) {
    case EReplyOutcome::kNetworkError: {
        // The start page still opens the portal: the message only says why nobody is signed in.
        if (storedCheck && !late) {
            StartupTrace("signed-out");
            m_startPage.StartPageRedirect();
        }
        char text[64];
        std::snprintf(text, sizeof text, "网络错误,错误代码: %ld", reply.status);
        ShowSkinMsgBox(text, "乐途坊", false, this);
        return;
    }
    case EReplyOutcome::kShareSucceeded:
        ShowSkinMsgBox("分享到微博成功", "乐途坊", false, this);
        return;
    case EReplyOutcome::kShareFailed:
        ShowSkinMsgBox("分享到微博失败", "乐途坊", false, this);
        return;
    case EReplyOutcome::kAvatar:
        // An empty answer sets the avatar to null, which means the default picture, and the frame
        // is then repainted.
        m_avatar = reply.answer.empty() ? nullptr : CSkinImage::Decode(reply.answer.data(), reply.answer.size());
        Invalidate(false);
        return;
    case EReplyOutcome::kSignedOut:
        // On sign-out the answer goes to the start page with the logout action and no redirect.
        m_startPage.StartPageLogin(reply.answer, "logout", "");
        return;
    case EReplyOutcome::kSignedIn:
        if (late) {
            // The portal was opened without the sign-in: the start page sets its cookies now and
            // returns to the page the user is on.
            m_startPage.ReloadStartPage();
            m_startPage.StartPageLogin(reply.answer, "checkauth", m_startPage.PendingRedirect());
        } else {
            m_startPage.StartPageLogin(reply.answer, "checkauth", "");
        }
        if (storedCheck) StartupTrace("signed-in");
        RefreshWelcomeText();
        // The avatar is requested after every successful sign-in, whether on time or late.
        m_core.Account().RequestAvatar();
        return;
    case EReplyOutcome::kNotSignedIn:
        RefreshWelcomeText();
        if (storedCheck) {
            // A stored sign-in that is no longer good: the portal is shown anyway, and the user
            // is asked to sign in again.
            StartupTrace("signed-out");
            // A stored check that fails on time redirects to the portal before the dialog opens; a
            // late one was already redirected.
            if (!late) m_startPage.StartPageRedirect();
            ShowLoginDialog();
        }
        return;
    }
}

void CMainForm::GetUserToken(const std::string& token) {
    // DecideUserToken weighs the page's token against the last one remembered. The remembered
    // token is replaced before acting, whatever the action.
    const TokenDecision decision = DecideUserToken(m_core.Account().View().signedIn, token, m_pageToken);
    m_pageToken = decision.rememberedToken;
    switch (decision.action) {
    case ETokenAction::kNone:
        return;
    case ETokenAction::kSignOut:
        // Signing out from a page token also drops the avatar, keeping the frame's picture in step
        // with the account.
        m_core.Account().SignOut();
        m_avatar.reset();
        RefreshWelcomeText();
        return;
    case ETokenAction::kSignIn:
        m_core.Account().AdoptPageToken(token);
        return;
    case ETokenAction::kShowLogin:
        // The login waits until the start page has loaded.
        m_startPage.ShowLoginWhenLoaded();
        return;
    }
}

void CMainForm::ShowUserMenu() {
    // When nobody is signed in, the user button opens the login dialog instead of the menu.
    if (!m_core.Account().View().signedIn) {
        ShowLoginDialog();
        return;
    }
    CSkinMenu menu;
    menu.Create();
    menu.AppendMenu(0, 1, "用户中心");
    menu.AppendMenu(0, 2, "注销");
    const CRect rect = TextButtonRect(kCmdUser);
    // The menu opens under the left edge of the user text button, converted to screen coordinates.
    const CPoint at = ClientToScreen({rect.left, rect.bottom});
    const uint32_t chosen = menu.TrackPopupMenu(TPM_RETURNCMD, at.x, at.y, this);
    if (chosen == 1) {
        NavigatePortal(m_core.ServiceUrl("url_commonunity") + "/");
    } else if (chosen == 2) {
        // Sign-out clears the avatar and the remembered page token, so the next token a page
        // reports is judged afresh, and then reloads the start page.
        m_core.Account().SignOut();
        m_avatar.reset();
        m_pageToken.clear();
        RefreshWelcomeText();
        m_startPage.ReloadStartPage();
    }
}

// ---- Bridge -------------------------------------------------------------------------------

void CMainForm::UpdateLevelProcess() {
    m_core.Notices().RefreshLevel();
}

void CMainForm::RunGame(int gameId) {
    // Page script asks with the same rule as a link: the core decides, the window shows.
    ShowOpenGameResult(m_core.Tasks().OpenGame(gameId));
}

void CMainForm::RunTool(int toolId, int gameId) {
    // A launched tool ends here. Any other outcome switches to downloads and posts
    // kMsgGameChanged, so the tiles and the detail page look up the game again.
    if (m_core.Tasks().OpenTool(toolId).outcome == EOpenGame::kLaunched) return;
    SelectTab(kCmdTabDownloads);
    Post(kMsgGameChanged, gameId);
}

void CMainForm::ViewRaiders(int guideId, int gameId, const std::string& title, const std::string& address) {
    // The title passes through GuideTitle before it is stored. The change message carries 0 rather
    // than gameId.
    Games().AddGuide(guideId, gameId, GuideTitle(title), address);
    Post(kMsgGameChanged, 0);
}

void CMainForm::SkipUserCommunity(int userId) {
    // userId fills the first conversion in url_usercommonunity, as FormatService replaces it.
    NavigatePortal(FormatService(m_core.ServiceUrl("url_usercommonunity"), std::to_string(userId)));
}

void CMainForm::NavigatePortal(const std::string& url) {
    // An empty address changes nothing: the tab does not switch and the browser does not navigate.
    if (url.empty()) return;
    SelectTab(kCmdTabPortal);
    m_browser.SetFocus();
    m_browser.Navigate(url);
}

// ---- Commands -------------------------------------------------------------------------------

void CMainForm::OnCommand(int id) {
    switch (id) {
    case kCmdCancel:
        // ClickClose "True" exits; any other value hides to the icon, or minimises when there is
        // no icon.
        if (ClosePolicy(m_config.Get("ClickClose")) == ECloseAction::kExit)
            Exit();
        else
            HideApplication();
        return;
    case kCmdMinimize:
        // AppMin "True", in any case, hides instead of minimising.
        if (strcasecmp(m_config.Get("AppMin").c_str(), "True") == 0)
            HideApplication();
        else
            Minimize();
        return;
    case kCmdMaximize:
        if (IsMaximized())
            Restore();
        else
            Maximize();
        return;
    case kCmdClose:
        CloseWithRunningGameCheck();
        return;
    case kCmdBack:
        // The history buttons act only while tab 0, the portal, is current.
        if (m_tab == 0) m_browser.GoBack();
        return;
    case kCmdForward:
        if (m_tab == 0) m_browser.GoForward();
        return;
    case kCmdRefresh:
        if (m_tab == 0) m_browser.Reload();
        return;
    case kCmdTabPortal:
    case kCmdTabGames:
    case kCmdTabDownloads:
        SelectTab(id);
        return;
    case kCmdHelp:
        ShowHelpMenu();
        return;
    case kCmdReportBug:
        // The bug report opens in the desktop's default browser at the origin of the GameIntroduce
        // service, not in the portal.
        OpenInDefaultBrowser(OriginOfUrl(m_core.ServiceUrl("GameIntroduce")) + "/?mod=report&f=bug");
        return;
    case kCmdUser:
        ShowUserMenu();
        return;
    case kCmdSettings:
        ShowSettings();
        return;
    case kCmdSearch:
        // Search switches to the portal first, so the bar searches in a visible browser.
        SelectTab(kCmdTabPortal);
        m_navBar.Search();
        return;
    case kCmdAddGame:
        AddLocalGame("", "");
        return;
    default:
        return;
    }
}

void CMainForm::ShowHelpMenu() {
    CSkinMenu menu;
    menu.Create();
    menu.AppendMenu(0, 1, "在线更新");
    menu.AppendMenu(0, 2, "运行游戏报错?");
    menu.AppendMenu(0, 3, "反馈");
    menu.AppendMenu(0, 4, "关于");
    const CRect rect = TextButtonRect(kCmdHelp);
    const CPoint at = ClientToScreen({rect.left, rect.bottom});
    // Items 1 to 4 run the update check, the help page, the bug-report command and the about box;
    // any other return does nothing.
    switch (menu.TrackPopupMenu(TPM_RETURNCMD, at.x, at.y, this)) {
    case 1:
        CheckForUpdate();
        break;
    case 2:
        OpenInDefaultBrowser(OriginOfUrl(m_core.ServiceUrl("url_homepage")) + "/help.html");
        break;
    case 3:
        OnCommand(kCmdReportBug);
        break;
    case 4:
        ShowAbout();
        break;
    default:
        break;
    }
}

void CMainForm::CloseWithRunningGameCheck() {
    const std::vector<std::string> games = m_core.Tasks().RunningGameNames();
    // Only games are listed and tools are passed empty. With nothing running, the question is
    // empty and Exit runs without asking.
    const std::string question = RunningGamesQuestion(games, {});
    if (question.empty() || ShowSkinMsgBox(question, "提示", true, this) == IDOK) Exit();
}

void CMainForm::HideApplication() {
    EnsureHiddenParts();
    // Hiding is only safe when the icon can bring the window back.
    if (m_tray.Icon().IsEmbedded()) {
        Hide();
        m_tray.SetHiddenToIcon(true);
    } else {
        Minimize();
    }
}

void CMainForm::Exit() {
    // Repeated calls return at once, since Exit can be reached again from a dialog it is closing
    // or from the delayed start-up exit.
    if (m_exiting) return;
    m_exiting = true;
    // An exit asked while a dialog is open (a signal, the tray menu) ends the dialog's loop too.
    if (m_options.stopQuestions) m_options.stopQuestions();
    // Every open modal skin dialog ends with IDCANCEL, so control returns from its loop.
    CSkinDialog::EndAllModal(IDCANCEL);
    m_startPage.Stop();
    // What the boss key hid, including the running games, is shown again before the icon and the
    // key are removed.
    HideAll(false, *this, HideGames());
    m_tray.Icon().Remove();
    m_tips.Stop();
    m_bossKey.Unregister();
    // Timer 0 is killed before the window hides, so no tick runs after the quit.
    KillTimer(Handle(), 0);
    Hide();
    // quit runs last, after every part has been stopped.
    if (m_options.quit) m_options.quit();
}

// ---- Tray -----------------------------------------------------------------------------------

void CMainForm::ShowAbout() {
    ShowAboutForm(this);
}

void CMainForm::CheckForUpdate() {
    // The updater check is given the configured AppVer.
    StartUpdaterCheck(m_config.Get("AppVer"));
}

// ---- Boss key -------------------------------------------------------------------------------

void CMainForm::RegisterBossKeyFromSettings(bool report) {
    // Registers nothing unless UsingBosskey is "True" in any case.
    if (strcasecmp(m_config.Get("UsingBosskey").c_str(), "True") != 0) return;
    // "key+flags", both decimal.
    int key = 0, flags = 0;
    // "65+2" registers key 65 with flags 2. "65" reads only the key, leaving flags at 0, and an
    // unreadable value registers nothing.
    if (std::sscanf(m_config.Get("BossKey").c_str(), "%d+%d", &key, &flags) < 1) return;
    // The key toggles the boss-key hiding of this window and the running games. A conflict is
    // reported only when report is true, and the tray toggle passes false.
    const bool ok = m_bossKey.Register(flags, key, [this] { ToggleBossKeyHiding(*this, HideGames()); });
    if (!ok && report) ShowSkinMsgBox("老板键与其它程序冲突，请重新设置。", "乐途坊", false, this);
}

void CMainForm::ShowSettings() {
    ConfigFormHooks hooks;
    // The settings dialog gets callbacks instead of the core, so speed-limit and boss-key changes
    // go through the window.
    hooks.applySpeedLimit = [this] { m_core.Tasks().ApplySpeedLimit(); };
    hooks.registerBossKey = [this](int flags, int key) {
        // Returns whether the registration succeeded, and hands that result to the dialog.
        return m_bossKey.Register(flags, key, [this] { ToggleBossKeyHiding(*this, HideGames()); });
    };
    hooks.clearBossKey = [this] { m_bossKey.Unregister(); };
    ShowConfigForm(this, m_config, hooks);
}

std::function<void(bool)> CMainForm::HideGames() {
    // The callable captures this, so it must not outlive the window.
    return [this](bool hide) { m_core.Tasks().HideRunningGames(hide); };
}

void CMainForm::ToggleBossKeySetting() {
    // Flips the stored setting, saving it through Set's third argument, and then registers or
    // unregisters to match. A conflict is not reported here.
    if (strcasecmp(m_config.Get("UsingBosskey").c_str(), "True") != 0) {
        m_config.Set("UsingBosskey", "True", true);
        RegisterBossKeyFromSettings(false);
    } else {
        m_config.Set("UsingBosskey", "False", true);
        m_bossKey.Unregister();
    }
}

} // namespace ld
