#include "ui/mainwindow/MainForm.h"

#include "platform/ui/Timers.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "app/Config.h"
#include "ui/mainwindow/AboutForm.h"
#include "ui/mainwindow/CoreTaskSource.h"
#include "ui/mainwindow/GameDetailPage.h"
#include "ui/mainwindow/MainWindowIds.h"
#include "ui/mainwindow/StartPage.h"
#include "ui/mainwindow/StartupTrace.h"
#include "ui/skin/SkinImage.h"
#include "ui/skin/SkinResources.h"
#include "ui/skin/SkinWnd.h"

namespace ld {

namespace {

constexpr int kGamesSheet = 1;
constexpr int kDownloadsSheet = 2;
constexpr int kHiddenPartsDelayMs = 3000;
// The longest the rest of the start waits for the display to map the window.
constexpr int kFinishStartLimitMs = 700;
constexpr int kTimerTick = 0;     // every second: status line, first-visible work, hand-off
constexpr int kTimerFocus = 1003; // once: the keyboard focus to the current page
constexpr int kCaptionButtonWidth = 33;
constexpr int kTabWidth = 104;
constexpr int kTabTop = 54;
constexpr int kTabLeft = 200;
constexpr int kAvatarSize = 68;

constexpr COLORREF kTextColour = RGB(203, 208, 193);
constexpr COLORREF kHotTextColour = RGB(255, 255, 255);
constexpr COLORREF kFooterTextColour = RGB(150, 160, 170);
constexpr COLORREF kMeterColour = RGB(59, 149, 187);

const CFont& UiFont() {
    static const CFont font("宋体", 12);
    return font;
}

const CFont& TitleFont() {
    static const CFont font("宋体", 20, 700);
    return font;
}

} // namespace

CMainForm::CMainForm(MainFormOptions options)
    : m_options(std::move(options)), m_core(*m_options.core), m_config(m_core.Settings()),
      m_startPage(m_browser, m_core, m_options.dataDir, *this),
      m_downList(std::make_shared<CCoreTaskSource>(m_core.Tasks())), m_tray(*this, m_core),
      m_tips(m_core.Notices().Tips()) {}

CMainForm::~CMainForm() {
    if (m_hiddenPartsSource != 0) g_source_remove(m_hiddenPartsSource);
    if (m_finishStartSource != 0) g_source_remove(m_finishStartSource);
    if (m_firstMapHandler != 0) {
        if (GtkWidget* top = gtk_widget_get_toplevel(Widget())) g_signal_handler_disconnect(top, m_firstMapHandler);
    }
    KillTimer(Handle(), kTimerTick);
    // The icon's popup belongs to this window: it goes first.
    m_tray.Icon().Remove();
    if (DialogMainWindow() == this) SetDialogMainWindow(nullptr);
    Destroy();
}

bool CMainForm::Create() {
    const CRect work = GetWorkArea();
    const CSize size = InitialMainSize(work);
    const CRect rect = MakeRect(work.left + (work.right - work.left - size.cx) / 2,
                                work.top + (work.bottom - work.top - size.cy) / 2, size.cx, size.cy);
    if (!CreateTopLevel("MainForm", rect)) return false;
    SetTitle("乐途坊");
    SetMinTrackSize(kMainMinWidth, kMainMinHeight);
    SetBackgroundColour(CWebBrowser::kBackground);
    if (const CSkinImage* icon = CSkinShared::Image(133)) SetIcon(icon->Surface());
    SetDialogMainWindow(this);
    BuildContents();
    Layout();
    // The window shows itself unless the client was started with the desktop session.
    std::string line;
    for (const std::string& arg : m_options.args)
        line += arg + " ";
    for (char& c : line)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.find("autorun") == std::string::npos) {
        // Shown now, so the display maps it while the loop starts; the posted message brings it
        // to the front and runs the first-visible work once the loop runs.
        if (GtkWidget* top = gtk_widget_get_toplevel(Widget()))
            m_firstMapHandler = g_signal_connect(top, "map-event", G_CALLBACK(&CMainForm::OnFirstMap), this);
        Show();
        Post(kMsgShowWindow);
    }
    m_finishStartSource =
        m_firstMapHandler != 0
            ? g_timeout_add_full(G_PRIORITY_DEFAULT, kFinishStartLimitMs, &CMainForm::OnFinishStartDue, this, nullptr)
            : g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &CMainForm::OnFinishStartDue, this, nullptr);
    SetTimer(Handle(), kTimerTick, 1000);
    SetTimer(Handle(), kTimerFocus, 1000);
    return true;
}

gboolean CMainForm::OnFirstMap(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* form = static_cast<CMainForm*>(self);
    g_signal_handler_disconnect(widget, form->m_firstMapHandler);
    form->m_firstMapHandler = 0;
    if (form->m_startFinished) return FALSE;
    // The paint of the newly mapped window comes first: redraws have a higher priority.
    if (form->m_finishStartSource != 0) g_source_remove(form->m_finishStartSource);
    form->m_finishStartSource = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &CMainForm::OnFinishStartDue, form, nullptr);
    return FALSE;
}

gboolean CMainForm::OnFinishStartDue(gpointer self) {
    auto* form = static_cast<CMainForm*>(self);
    form->m_finishStartSource = 0;
    form->FinishStart();
    return G_SOURCE_REMOVE;
}

// Started after the window first shows: each of these held its first appearance up for some
// milliseconds, and none of them is seen or needed in that moment.
void CMainForm::FinishStart() {
    if (m_startFinished || m_exiting) return;
    m_startFinished = true;
    if (m_finishStartSource != 0) {
        g_source_remove(m_finishStartSource);
        m_finishStartSource = 0;
    }
    // The engine's messages reach this window once the program has started the engine (it does
    // so right before this runs): a stored sign-in waiting for them is sent then.
    if (m_core.IsStarted()) StartStoredSignIn();
    RegisterBossKeyFromSettings(true);
    // The hidden parts wait for the first page to end (or for the delay, or for the first thing
    // that needs them): built while the portal loads, they made its load some 40 ms longer.
    ScheduleHiddenParts();
}

void CMainForm::BuildContents() {
    const int width = GetClientRect().right;
    // The portal's browser comes first and its first page starts loading at once: the web process
    // starts up and fetches it on the other core while the rest of the window is built.
    m_pages.Create(*this, MainPageRect(width, GetClientRect().bottom));
    m_pages.SetBackground(CWebBrowser::kBackground);
    // The sheets fill the page control with their colour, and the page control fills its place in
    // the window: neither parent paints what they cover.
    m_pages.SetCoversParent(true);
    for (int i = 0; i < 4; ++i) {
        if (CTabSheet* sheet = m_pages.AddSheet()) sheet->SetCoversParent(true);
    }
    if (CTabSheet* portal = m_pages.Sheet(0)) {
        portal->SetBackground(CWebBrowser::kBackground);
        m_browser.Create(*portal, CGameNavigateBar::BrowserRect(portal->GetClientRect()), this, this);
        m_startPage.OpenFirstPage();
        m_navBar.Create(*portal, {.navigate = [this](const std::string& url) { NavigatePortal(url); },
                                  .service = [this](const std::string& key) { return m_core.ServiceUrl(key); }});
        // Between them they fill the portal's sheet, which therefore never paints.
        m_navBar.SetCoversParent(true);
        m_browser.SetCoversParent(true);
    }
    for (int i = 1; i < 4; ++i) {
        if (CTabSheet* sheet = m_pages.Sheet(i)) sheet->SetBackground(RGB(13, 22, 31));
    }

    m_minButton.CreateImageButton(170, *this, width - 3 * kCaptionButtonWidth - 2, 1, 3, kCmdMinimize);
    m_maxButton.CreateImageButton(169, *this, width - 2 * kCaptionButtonWidth - 2, 1, 3, kCmdMaximize);
    m_closeButton.CreateImageButton(147, *this, width - kCaptionButtonWidth - 2, 1, 3, kCmdClose);
    const int tabIds[3] = {163, 157, 158};
    for (int i = 0; i < 3; ++i) {
        m_tabButtons[i].CreateImageButton(tabIds[i], *this, kTabLeft + i * kTabWidth, kTabTop, 3, kCmdTabPortal + i);
        m_tabButtons[i].SetHandCursor(true);
    }
    m_backButton.CreateImageButton(171, *this, 0, 58, 4, kCmdBack);
    m_forwardButton.CreateImageButton(164, *this, 0, 58, 4, kCmdForward);
    m_refreshButton.CreateImageButton(154, *this, 0, 58, 4, kCmdRefresh);
    m_backButton.Enable(false);
    m_forwardButton.Enable(false);

    m_level.Create(*this, CLevelProcess::DefaultRect());
    SelectTab(kCmdTabPortal);
    RefreshWelcomeText();
}

// What the user does not need at start: the other sheets, the notification-area icon and the
// search box's edit. They are built when the loop is idle after the first page has ended (loaded
// or failed), a few seconds after the start at the latest, or at the first message or command
// that may reach them.
void CMainForm::EnsureHiddenParts() {
    if (m_hiddenPartsBuilt) return;
    // The download list reads the engine's tasks: the engine runs first.
    FinishStart();
    m_hiddenPartsBuilt = true;
    if (m_hiddenPartsSource != 0) {
        g_source_remove(m_hiddenPartsSource);
        m_hiddenPartsSource = 0;
    }
    // The search box's edit too: until it is made the bar paints its prompt, and a click in the
    // box makes it at once.
    m_navBar.EnsureSearchEdit();
    if (CTabSheet* games = m_pages.Sheet(kGamesSheet)) BuildGamesPage(*games);
    if (CTabSheet* downloads = m_pages.Sheet(kDownloadsSheet)) {
        downloads->SetBackground(CMyDownList::kBackground);
        m_downList.SetFindLogo([this](uint32_t id) { return Games().Logo(id); });
        m_downList.Create(*downloads, downloads->GetClientRect());
    }
    m_tray.Create();
    Layout();
    if (m_tab == kDownloadsSheet) m_downList.Refresh();
}

void CMainForm::EngineStarted() {
    StartStoredSignIn();
}

gboolean CMainForm::OnHiddenPartsDue(gpointer self) {
    auto* form = static_cast<CMainForm*>(self);
    form->m_hiddenPartsSource = 0;
    form->EnsureHiddenParts();
    return G_SOURCE_REMOVE;
}

void CMainForm::BuildHiddenPartsSoon() {
    if (m_hiddenPartsBuilt) return;
    if (m_hiddenPartsSource != 0) g_source_remove(m_hiddenPartsSource);
    m_hiddenPartsSource = g_idle_add_full(G_PRIORITY_LOW, &CMainForm::OnHiddenPartsDue, this, nullptr);
}

void CMainForm::ScheduleHiddenParts() {
    if (m_hiddenPartsBuilt || m_hiddenPartsSource != 0) return;
    // The first page's end builds them sooner (BuildHiddenPartsSoon).
    m_hiddenPartsSource =
        g_timeout_add_full(G_PRIORITY_LOW, kHiddenPartsDelayMs, &CMainForm::OnHiddenPartsDue, this, nullptr);
}

void CMainForm::Layout() {
    const CRect client = GetClientRect();
    const int width = client.right;
    m_minButton.SetPosition(width - 3 * kCaptionButtonWidth - 2, 1);
    m_maxButton.SetPosition(width - 2 * kCaptionButtonWidth - 2, 1);
    m_closeButton.SetPosition(width - kCaptionButtonWidth - 2, 1);
    m_backButton.SetPosition(width - 130, 58);
    m_forwardButton.SetPosition(width - 98, 58);
    m_refreshButton.SetPosition(width - 66, 58);
    const CRect pages = MainPageRect(width, client.bottom);
    m_pages.MoveWindow(pages);
    if (CTabSheet* portal = m_pages.Sheet(0)) {
        m_navBar.MoveWindow(CGameNavigateBar::BarRect(portal->GetClientRect()));
        m_browser.MoveWindow(CGameNavigateBar::BrowserRect(portal->GetClientRect()));
    }
    if (CTabSheet* games = m_pages.Sheet(kGamesSheet)) m_games.MoveWindow(games->GetClientRect());
    if (CTabSheet* downloads = m_pages.Sheet(kDownloadsSheet)) m_downList.MoveWindow(downloads->GetClientRect());
}

void CMainForm::BuildFrame() {
    const CRect client = GetClientRect();
    const int width = client.right;
    const int height = client.bottom;
    if (width <= 0 || height <= 0) return;
    m_frame = std::make_unique<CBackBuffer>();
    if (!m_frame->Ensure(width, height)) {
        m_frame.reset();
        return;
    }
    CDC& dc = m_frame->BeginFrame(client);
    dc.FillRect(client, RGB(10, 18, 27));
    cairo_t* cr = dc.Cr();
    const CSkinImage* left = CSkinShared::Image(328);
    const CSkinImage* middle = CSkinShared::Image(329);
    const CSkinImage* right = CSkinShared::Image(330);
    // Each piece has a 90-row header band at its top and a 20-row footer band at its bottom; the
    // rows between are the side border, stretched over the window's height.
    auto drawColumn = [&](const CSkinImage* image, int x, int w) {
        if (!image) return;
        const int ih = image->Height();
        image->DrawPart(cr, {x, 0, w, kHeaderBand}, {0, 0, w, kHeaderBand});
        image->DrawPart(cr, {x, kHeaderBand, w, height - kHeaderBand - kFooterBand},
                        {0, kHeaderBand, w, std::max(ih - kHeaderBand - kFooterBand, 1)});
        image->DrawPart(cr, {x, height - kFooterBand, w, kFooterBand}, {0, ih - kFooterBand, w, kFooterBand});
    };
    const int leftWidth = left ? std::min(left->Width(), width) : 0;
    const int rightWidth = right ? right->Width() : 0;
    if (middle) {
        for (int x = leftWidth; x < width - rightWidth; x += middle->Width())
            drawColumn(middle, x, std::min(middle->Width(), width - rightWidth - x));
    }
    drawColumn(left, 0, leftWidth);
    drawColumn(right, width - rightWidth, rightWidth);
    m_frame->EndFrame();
}

CRect CMainForm::TextButtonRect(int command) const {
    const int width = GetClientRect().right;
    switch (command) {
    case kCmdSettings:
        return MakeRect(width - 3 * kCaptionButtonWidth - 80, 4, 34, 16);
    case kCmdHelp:
        return MakeRect(width - 3 * kCaptionButtonWidth - 42, 4, 34, 16);
    case kCmdUser: {
        // The width the text was last drawn with; before the first paint, a width that holds
        // a short name.
        const int textWidth = m_userTextWidth > 0 ? m_userTextWidth + 8 : 100;
        return MakeRect(96, 24, std::min(textWidth, 150), 18);
    }
    default:
        return {};
    }
}

int CMainForm::ClickableAt(CPoint p) const {
    for (int command : {kCmdSettings, kCmdHelp, kCmdUser}) {
        if (TextButtonRect(command).Contains(p)) return command;
    }
    return 0;
}

void CMainForm::PaintWindow(CDC& dc, const CRect& area) {
    const CRect client = GetClientRect();
    if (!m_frame) BuildFrame();
    if (m_frame) {
        dc.CopySurface(m_frame->Surface(), area.left, area.top, area.right - area.left, area.bottom - area.top,
                       area.left, area.top);
    } else {
        dc.FillRect(client, RGB(10, 18, 27));
    }
    // The user area: avatar, welcome text or "登录", and the title.
    const CRect avatarRect = MakeRect(14, 11, kAvatarSize, kAvatarSize);
    if (m_avatar) {
        m_avatar->DrawStretched(dc.Cr(), {avatarRect.left, avatarRect.top, kAvatarSize, kAvatarSize});
    } else if (const CSkinImage* image = CSkinShared::Image(190)) {
        image->DrawStretched(dc.Cr(), {avatarRect.left, avatarRect.top, kAvatarSize, kAvatarSize});
    }
    dc.FrameRect(avatarRect, RGB(60, 80, 100));
    dc.DrawText("乐途坊", MakeRect(96, 46, 140, 26), TitleFont(), kHotTextColour, DT_LEFT | DT_SINGLELINE);
    const struct {
        int command;
        const std::string text;
    } texts[] = {{kCmdUser, m_userText}, {kCmdSettings, "设置"}, {kCmdHelp, "帮助"}};
    // The user text's click area is as wide as the text is drawn, not as its bytes would say.
    m_userTextWidth = dc.MeasureText(m_userText, UiFont()).cx;
    for (const auto& t : texts) {
        dc.DrawText(t.text, TextButtonRect(t.command), UiFont(), m_hotText == t.command ? kHotTextColour : kTextColour,
                    DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    }
    // The footer: version at the left, status line and speed meter at the right.
    const int footer = client.bottom - kFooterBand;
    dc.DrawText(SoftwareVersionText(), MakeRect(10, footer + 3, 160, 16), UiFont(), kFooterTextColour,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    if (!m_statusText.empty()) {
        dc.DrawText(m_statusText, MakeRect(180, footer + 3, client.right - 180 - 140, 16), UiFont(), kTextColour,
                    DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        // The speed meter: the last speeds as bars, the highest one full height.
        const CRect meter = MakeRect(client.right - 130, footer + 4, 120, 13);
        dc.FrameRect(meter, RGB(60, 80, 100));
        int64_t top = 1;
        for (int64_t s : m_speedHistory)
            top = std::max(top, s);
        int x = meter.right - 3;
        for (auto it = m_speedHistory.rbegin(); it != m_speedHistory.rend() && x > meter.left + 1; ++it, x -= 3) {
            const int h = static_cast<int>((meter.bottom - meter.top - 2) * *it / top);
            if (h > 0) dc.FillRect({x, meter.bottom - 1 - h, x + 2, meter.bottom - 1}, kMeterColour);
        }
    }
}

void CMainForm::PaintBackgroundFor(CDC& dc, const CRect& screenRect) {
    // Buttons over the frame draw on the frame bitmap, not on what the window last painted.
    const CPoint origin = ScreenToClient({screenRect.left, screenRect.top});
    if (!m_frame) BuildFrame();
    if (!m_frame) {
        dc.FillRect(MakeRect(0, 0, screenRect.right - screenRect.left, screenRect.bottom - screenRect.top),
                    RGB(10, 18, 27));
        return;
    }
    dc.CopySurface(m_frame->Surface(), origin.x, origin.y, screenRect.right - screenRect.left,
                   screenRect.bottom - screenRect.top, 0, 0);
}

LRESULT CMainForm::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
    // A command or a timer may reach the parts that are built after the window shows.
    if (message == WM_COMMAND || message == WM_TIMER) EnsureHiddenParts();
    switch (message) {
    case WM_PAINT: {
        CPaintDC dc(*this);
        if (dc.IsValid()) PaintWindow(dc.Dc(), dc.PaintRect());
        return 0;
    }
    case WM_SIZE:
        Layout();
        m_frame.reset();
        Invalidate(false);
        return 0;
    case WM_NCHITTEST: {
        if (IsMaximized()) {
            const int code = MainHitTest(ScreenToClient({GetXLParam(lParam), GetYLParam(lParam)}),
                                         GetClientRect().right, GetClientRect().bottom);
            return code == HTCAPTION ? HTCAPTION : HTCLIENT;
        }
        return MainHitTest(ScreenToClient({GetXLParam(lParam), GetYLParam(lParam)}), GetClientRect().right,
                           GetClientRect().bottom);
    }
    case WM_NCLBUTTONDBLCLK:
        if (wParam == HTCAPTION) {
            OnCommand(kCmdMaximize);
            return 0;
        }
        break;
    case WM_MOUSEMOVE: {
        const int hot = ClickableAt({GetXLParam(lParam), GetYLParam(lParam)});
        if (hot != m_hotText) {
            m_hotText = hot;
            SetCursor(hot ? ECursor::kHand : ECursor::kArrow);
            if (hot) TrackMouseEvent(TME_LEAVE);
            Invalidate(false);
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        if (m_hotText) {
            m_hotText = 0;
            SetCursor(ECursor::kArrow);
            Invalidate(false);
        }
        return 0;
    case WM_LBUTTONUP: {
        const int command = ClickableAt({GetXLParam(lParam), GetYLParam(lParam)});
        if (command) OnCommand(command);
        return 0;
    }
    case WM_KEYDOWN:
        // Esc and Enter do nothing in the main window.
        if (wParam == VK_ESCAPE || wParam == VK_RETURN) return 0;
        break;
    case WM_COMMAND:
        OnCommand(LoWord(wParam));
        return 0;
    case WM_TIMER:
        OnTimer(static_cast<int>(wParam));
        return 0;
    case WM_CLOSE:
        Exit();
        return 0;
    case WM_SHOWWINDOW:
        // The statistics tell the platform whether the client is in front of the user.
        m_core.Notices().SetWindowVisible(wParam != 0);
        break;
    default:
        break;
    }
    return CWindow::WindowProc(message, wParam, lParam);
}

void CMainForm::OnTimer(int id) {
    if (id == kTimerFocus) {
        KillTimer(Handle(), kTimerFocus);
        if (m_tab == 0) m_browser.SetFocus();
        return;
    }
    if (id != kTimerTick) return;
    if (!m_firstVisibleDone && IsVisible()) OnFirstVisible();
    if (!m_sharesLater.empty() && !m_core.Tasks().SettlingPackages()) {
        for (int game : std::exchange(m_sharesLater, {}))
            Post(kMsgShareQuestion, game);
    }
    UpdateStatusLine();
    // The list reads every task again; it keeps no state of its own that could go stale.
    m_downList.Refresh();
    if (!m_commandLineDone) {
        m_commandLineDone = true;
        RunCommandLineHandOff(m_options.args, [this](uint32_t code, int32_t id) {
            std::string payload(reinterpret_cast<const char*>(&id), sizeof id);
            return HandleCopyData(code, payload, *this);
        });
    }
}

void CMainForm::SelectTab(int command) {
    if (command < kCmdTabPortal || command > kCmdTabDownloads) return;
    if (command != kCmdTabPortal) EnsureHiddenParts();
    m_tab = command - kCmdTabPortal;
    for (int i = 0; i < 3; ++i)
        m_tabButtons[i].SetSelected(i == m_tab);
    m_pages.SetActivePage(m_tab);
    const bool portal = m_tab == 0;
    m_backButton.Show(portal);
    m_forwardButton.Show(portal);
    m_refreshButton.Show(portal);
    if (m_tab == kDownloadsSheet) m_downList.Refresh();
}

void CMainForm::RefreshWelcomeText() {
    const AccountView account = m_core.Account().View();
    m_userText = account.signedIn ? "欢迎您," + account.userName : "登录";
    m_level.SetSignedIn(account.signedIn);
    Invalidate(false);
}

void CMainForm::UpdateStatusLine() {
    const std::vector<StatusDownload> running = RunningDownloads(m_core.Tasks());
    int64_t total = 0;
    for (const StatusDownload& d : running)
        total += d.bytesPerSecond;
    const std::string text = m_rotation.Tick(running);
    const bool changed = text != m_statusText || (!running.empty());
    if (running.empty()) {
        m_speedHistory.clear();
    } else {
        m_speedHistory.push_back(total);
        if (m_speedHistory.size() > 40) m_speedHistory.erase(m_speedHistory.begin());
    }
    m_statusText = text;
    // Only the footer changes; nothing is repainted while nothing downloads.
    if (changed) {
        const CRect client = GetClientRect();
        const CRect footer = {0, client.bottom - kFooterBand, client.right, client.bottom};
        InvalidateRect(&footer, false);
    }
}

} // namespace ld
