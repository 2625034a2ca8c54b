#include "ClientApp.h"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "app/AppStart.h"
#include "app/CommandLine.h"
#include "app/Config.h"
#include "app/Log.h"
#include "platform/Paths.h"
#include "platform/UrlHandler.h"
#include "platform/ui/MainLoopSource.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "session/ClientCore.h"
#include "session/ClientSession.h"
#include "ui/mainwindow/AfterFirstPaint.h"
#include "ui/mainwindow/BossKey.h"
#include "ui/mainwindow/BridgeLogic.h"
#include "ui/mainwindow/GameDetailPage.h"
#include "ui/mainwindow/MainForm.h"
#include "ui/mainwindow/PackageQuestion.h"
#include "ui/mainwindow/StartPage.h"
#include "ui/mainwindow/StartupTrace.h"
#include "ui/mainwindow/TextLocale.h"
#include "ui/mainwindow/WindowPrompt.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

namespace {

// The hosts whose pages get a working bridge: every platform host of the service table.
std::vector<std::string> PlatformOrigins(IClientCore& core) {
    std::vector<std::string> origins;
    for (const char* key : {"url_homepage", "url_commonunity", "GameIntroduce", "url_webGame", "UserAddGame"}) {
        const std::string origin = OriginOfUrl(core.ServiceUrl(key));
        if (!origin.empty() && origin.compare(0, 7, "http://") == 0) origins.push_back(origin);
    }
    return origins;
}

gboolean OnMainMapped(GtkWidget*, GdkEvent*, gpointer) {
    StartupTrace("mapped");
    return FALSE;
}

} // namespace

int RunClient(const std::vector<std::string>& args) {
    StartupTraceBegin();
    CClientSession::StartProcess({.debugChannelOpen = true});
    if (!UiInit()) {
        std::fprintf(stderr, "ldclient: 无法打开图形显示，请在桌面环境中运行（或设置 DISPLAY）\n");
        return 1;
    }
    UseUtf8TextLocale();
    InstanceStart instance = StartInstance(args);
    if (!instance.first) return 0;

    const std::string dataDir = ClientDataDir();
    CWindowPrompt prompt;
    CClientSession session(dataDir);
    session.SetSignInAtStart(false);
    CClientCore& core = session.Core();
    CConfig& config = core.Settings();
    if (config.Get("Debug") == "True") {
        for (int i = 0; i < 3; ++i)
            LogLine(std::string(68, '='));
    }
    if (!RegisterUrlHandler()) LogLine("ldclient: the ldsoft:// link handler could not be registered");

    WebBrowserSettings browser;
    browser.dataDir = dataDir + "Web/";
    browser.debug = config.Get("Debug") == "True";
    browser.trustedOrigins = PlatformOrigins(core);
    browser.startPageUrl = "file://" + dataDir + "Data/proxy.htm";
    browser.clientPageUrls = {GameDetailPageUrl(dataDir)};
    SetWebBrowserSettings(browser);
    // A game already running is brought forward by finding its windows on the display.
    core.SetProcessWindows(&DesktopProcessWindows());
    // The package of an installed game: the box can make the answer the setting.
    core.SetKeepPackageQuestion(&AskKeepPackage);
    core.WantNotices();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::unique_ptr<CWindowMessageTarget> target;
    std::unique_ptr<CMainForm> form;
    CMainLoopSource handOff;
    bool otherOwner = false;
    // What the engine's start means for the program: requests of other instances are taken from
    // then on (one that comes sooner waits in the socket's queue), and the window hears of it.
    core.SetStartHandler([&](ESessionStart outcome) {
        if (outcome == ESessionStart::kOtherOwner) {
            otherOwner = true;
            ShowSkinMsgBox("另一个程序（ldsoft）正在管理本机的下载任务，请先结束它再启动乐途坊。", "乐途坊", false,
                           form.get());
            g_main_loop_quit(loop);
            return;
        }
        for (const std::string& problem : session.TakeProblems())
            LogLine("ldclient: " + problem);
        if (instance.receiver) {
            instance.receiver->SetHandler(
                [&form](uint32_t code, std::string_view payload) { return HandleHandOff(code, payload, *form); });
            handOff = CMainLoopSource(*instance.receiver);
        }
        form->EngineStarted();
    });
    form = std::make_unique<CMainForm>(MainFormOptions{.dataDir = dataDir,
                                                       .args = args,
                                                       .quit = [loop] { g_main_loop_quit(loop); },
                                                       .stopQuestions = [&prompt] { prompt.Shutdown(); },
                                                       .core = &core});
    if (!form->Create()) {
        std::fprintf(stderr, "ldclient: the main window could not be created\n");
        return 1;
    }
    if (GtkWidget* top = gtk_widget_get_toplevel(form->Widget()))
        g_signal_connect(top, "map-event", G_CALLBACK(OnMainMapped), nullptr);
    target = std::make_unique<CWindowMessageTarget>(form->Handle());
    core.SetFrontEnd(&prompt, target.get());
    // The engine starts once the window has been mapped and painted (or, started hidden, on the
    // loop's first turn): its threads and files then do not hold up the window's appearance. A
    // request that needs it sooner starts it through the core.
    std::optional<CAfterFirstPaint> engineStart;
    engineStart.emplace(*form, [&core] { core.EnsureStarted(); });

    // A session that ends (SIGTERM) or an interrupt ends the client the orderly way: tasks saved.
    auto onSignal = [](gpointer self) -> gboolean {
        static_cast<CMainForm*>(self)->Exit();
        return G_SOURCE_CONTINUE;
    };
    const guint termSource = g_unix_signal_add(SIGTERM, onSignal, form.get());
    const guint intSource = g_unix_signal_add(SIGINT, onSignal, form.get());

    g_main_loop_run(loop);
    engineStart.reset();
    g_source_remove(termSource);
    g_source_remove(intSource);

    // The end: no more requests from other processes, no more questions, the engine stopped
    // (tasks saved, threads joined), then the window.
    handOff.Detach();
    prompt.Shutdown();
    // The session's stop also ends and joins the game pages' picture fetches and reinstallations.
    session.Stop();
    form.reset();
    CMessageQueue::Instance().Shutdown();
    g_main_loop_unref(loop);
    CClientSession::EndProcess();
    return otherOwner ? 1 : 0;
}

} // namespace ld
