// CMainForm: the client's only top-level window. It draws its own frame, hosts the portal in the
// embedded browser, the local games and the downloads, carries the user area, and is the hub
// through which worker threads (messages), other processes (the hand-off) and page script (the
// bridge) reach the user interface. It holds no engine state and no engine policy: tasks, the
// library and the account are read from the client core when they are shown, and every request
// goes to the core. The window neither starts nor stops the engine. The portal's start-page
// flow (CStartPageFlow) and the notification-area icon (CTrayController) are parts of their own.
//
// Thread: the UI thread only; other threads post messages to Handle().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "platform/ui/Window.h"
#include "session/ClientCore.h"
#include "ui/games/DownList.h"
#include "ui/games/GameDetailHost.h"
#include "ui/games/LocalGamePager.h"
#include "ui/mainwindow/BossKey.h"
#include "ui/mainwindow/LevelProcess.h"
#include "ui/mainwindow/LoginWnd.h"
#include "ui/mainwindow/MainFormLogic.h"
#include "ui/mainwindow/NavBar.h"
#include "ui/mainwindow/StartPageFlow.h"
#include "ui/mainwindow/TipsPopup.h"
#include "ui/mainwindow/TrayController.h"
#include "ui/mainwindow/TrayIcon.h"
#include "ui/mainwindow/WebBrowser.h"
#include "ui/skin/PageControl.h"
#include "ui/skin/SkinButtons.h"

namespace ld {

class CGameDetailPage;
class IGamesCore;
class CConfig;
class IClientCore;
class IPrompt;
class CSkinImage;
struct CUserReply;
struct CAppMessage;

// What the main window needs from the program around it.
struct MainFormOptions {
    std::string dataDir;           // the client data folder, with a trailing "/"
    std::vector<std::string> args; // the command line after the program name
    std::function<void()> quit;    // ends the program's main loop (the exit operation)
    // Withdraws the questions of worker threads and refuses new ones (the exit operation, before
    // it closes the open dialogs, so that no queued question opens another).
    std::function<void()> stopQuestions;
    // The client core (not owned; it outlives the window). A test gives a fake one.
    IClientCore* core = nullptr;
};

class CMainForm : public CWindow,
                  public IWebBrowserEvent,
                  public IScriptBridge,
                  public ITrayHost,
                  public IHandOffTarget,
                  public IStartPageFlowHost,
                  public IGameDetailHost {
public:
    explicit CMainForm(MainFormOptions options);
    ~CMainForm() override;

    // Creates the window hidden, builds its contents and loads the start page; the window shows
    // itself unless "autorun" occurs in the command line.
    bool Create();

    // IHandOffTarget
    void BringToFront() override;
    // Brings the window forward and queues the open-game operation (RunOpenGame).
    void OpenGame(int id) override;
    void OpenWebGame(int id) override;
    void Activate(std::string_view startupId) override;

    // The operations other parts call.
    void NavigatePortal(const std::string& url);
    // The portal's page of a game, in the game-centre tab.
    void ShowGameIntroduction(int id);
    // The add-game dialog preset with (name, path); the game added joins the games page.
    void AddLocalGame(const std::string& name, const std::string& path);
    // Runs the login dialog when nobody is signed in (also page script's ShowLoginDialog).
    void ShowLoginDialog() override;
    void SelectTab(int command);
    int CurrentTab() const { return m_tab; }
    // The exit operation: everything the boss key hid shown again, the icon removed, the window
    // destroyed and the main loop ended.
    void Exit() override;
    // Hides the application, or minimises when no tray host could bring it back.
    void HideApplication() override;

    CWebBrowser& Browser() { return m_browser; }
    CGameNavigateBar& NavBar() { return m_navBar; }
    CTrayIcon& Tray() {
        EnsureHiddenParts();
        return m_tray.Icon();
    }
    const std::string& StatusText() const { return m_statusText; }
    const std::string& UserText() const { return m_userText; }
    // 0 none, 1 loading, 2 loaded.
    int StartPageState() const { return static_cast<int>(m_startPage.State()); }
    // The main browser's first page has loaded or failed.
    bool FirstPageHasEnded() const { return m_startPage.FirstPageHasEnded(); }
    // The rest of the start has run (FinishStart).
    bool StartFinished() const { return m_startFinished; }
    // The engine has started (the program started the session): the stored sign-in that waits
    // for the engine's messages is sent.
    void EngineStarted();

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnAppMessage(const CAppMessage& message) override;
    void PaintBackgroundFor(CDC& dc, const CRect& screenRect) override;

    // IWebBrowserEvent
    void BeforeNavigate(CWebBrowser& browser, const std::string& url, bool& cancel) override;
    void CommandStateChange(CWebBrowser& browser, int command, bool enabled) override;
    void DocumentComplete(CWebBrowser& browser, const std::string& url) override;
    void FirstPaint(CWebBrowser& browser) override;
    void NavigateError(CWebBrowser& browser, const std::string& url) override;

    // IScriptBridge
    void UpdateLevelProcess() override;
    void RunGame(int gameId) override;
    void RunTool(int toolId, int gameId) override;
    void ViewRaiders(int guideId, int gameId, const std::string& title, const std::string& address) override;
    void GetUserToken(const std::string& token) override;
    void SkipUserCommunity(int userId) override;

    // ITrayHost
    CWindow& TrayWindow() override { return *this; }
    std::string BossKeyName() override { return m_bossKey.KeyName(); }
    void ToggleBossKeySetting() override;
    // The settings dialog, from the "设置" button and the tray menu.
    void ShowSettings() override;
    void ShowAbout() override;
    void CheckForUpdate() override;

    // IStartPageFlowHost
    void ShowLoginSoon() override;
    void FirstPageEnded() override;

    void EnsureHiddenParts();
    void ScheduleHiddenParts();
    void BuildHiddenPartsSoon();
    static gboolean OnHiddenPartsDue(gpointer self);
    // The window's first map: what was left for after it (the boss key, the hidden parts'
    // schedule) runs when the loop is next idle, after the first paint; a window the
    // display has not mapped within kFinishStartLimitMs gets it then.
    static gboolean OnFirstMap(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnFinishStartDue(gpointer self);
    void FinishStart();

    // IGameDetailHost: the detail page of the detailed view, made on its first use.
    void ShowGameDetail(CWindow& parent, const CRect& rect, uint32_t gid) override;
    void HideGameDetail() override;
    CGameDetailPage* DetailPage() const { return m_detailPage.get(); }

private:
    void BuildContents();
    void BuildGamesPage(CTabSheet& sheet);
    // The options' games core, or the window's own.
    IGamesCore& Games();
    void Layout();
    void BuildFrame();
    void PaintWindow(CDC& dc, const CRect& area);
    void OnTimer(int id);
    void OnCommand(int id);
    void OnFirstVisible();
    void StartStoredSignIn();
    // The open-game operation (the core's rule) and what the window shows of its outcome.
    void RunOpenGame(int id);
    void ShowOpenGameResult(const OpenGameResult& result);
    void UpdateStatusLine();
    void ApplyUserReply(const CUserReply& reply);
    void OnTaskFinished(int id, int type);
    void OnSetupWarning(const std::string& text);
    void OnSelectComponents(const CAppMessage& message);
    void OnPowerOff();
    void OnNewVersion(bool install);
    void OnShareQuestion(int id);
    void CloseWithRunningGameCheck();
    void ShowHelpMenu();
    void ShowUserMenu();
    void RegisterBossKeyFromSettings(bool report);
    // The boss key's way to the running games' windows.
    std::function<void(bool hide)> HideGames();
    void RefreshWelcomeText();
    int ClickableAt(CPoint p) const;
    CRect TextButtonRect(int command) const;

    MainFormOptions m_options;
    IClientCore& m_core;
    CConfig& m_config;

    CImgButton m_minButton, m_maxButton, m_closeButton;
    CImgButton m_backButton, m_forwardButton, m_refreshButton;
    CImgButton m_tabButtons[3];
    CPageControl m_pages;
    CGameNavigateBar m_navBar; // above the portal
    CWebBrowser m_browser;
    CStartPageFlow m_startPage;                    // the portal's first page, the start page and the stored sign-in
    CLocalGamePager m_games;                       // the my-games sheet
    CMyDownList m_downList;                        // the downloads sheet
    std::unique_ptr<CGameDetailPage> m_detailPage; // over the detailed view's right side
    CTrayController m_tray;
    CLevelProcess m_level; // level, experience and rank beside the welcome text
    CTipsHost m_tips;      // the platform's notices at the corner of the work area
    CBossKey m_bossKey;
    // The frame painted at the window's size; made by the first paint that needs it, dropped
    // when the size changes.
    std::unique_ptr<CBackBuffer> m_frame;
    std::unique_ptr<CSkinImage> m_avatar; // the signed-in user's picture; null: the default 190

    int m_tab = 0;
    bool m_firstVisibleDone = false;
    bool m_commandLineDone = false;
    std::vector<int> m_sharesLater; // share questions held while a package question is up
    bool m_exiting = false;
    bool m_hiddenPartsBuilt = false;
    unsigned m_hiddenPartsSource = 0; // the idle source that builds them, 0 once it ran
    unsigned m_finishStartSource = 0; // the source that runs FinishStart, 0 when none waits
    unsigned long m_firstMapHandler = 0;
    bool m_startFinished = false;
    std::string m_pageToken; // the last token a page reported
    std::string m_statusText;
    std::string m_userText;
    int m_userTextWidth = 0; // in pixels, as last drawn
    int m_hotText = 0;       // the text button under the pointer
    int64_t m_speed = 0;
    std::vector<int64_t> m_speedHistory;
    CStatusRotation m_rotation;
};

} // namespace ld
