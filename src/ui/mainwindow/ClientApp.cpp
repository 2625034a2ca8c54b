#include "ui/mainwindow/ClientApp.h"

#include <glib-unix.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>

#include <cstdio>
#include <memory>

#include "account/AccountState.h"
#include "app/AppStart.h"
#include "app/CommandLine.h"
#include "app/Config.h"
#include "app/Log.h"
#include "app/ServiceTable.h"
#include "platform/Paths.h"
#include "platform/UrlHandler.h"
#include "platform/ui/MainLoopSource.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "session/ClientSession.h"
#include "ui/mainwindow/BridgeLogic.h"
#include "ui/mainwindow/GameDetailPage.h"
#include "ui/mainwindow/MainForm.h"
#include "ui/mainwindow/StartPage.h"
#include "ui/mainwindow/StartupTrace.h"
#include "ui/mainwindow/WindowPrompt.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

namespace {

// The hosts whose pages get a working bridge: every platform host of the service table.
std::vector<std::string> PlatformOrigins() {
    std::vector<std::string> origins;
    for (const char* key : {"url_homepage", "url_commonunity", "GameIntroduce", "url_webGame", "UserAddGame"}) {
        const std::string origin = UrlOrigin(CServiceTable::Instance().Get(key));
        if (!origin.empty() && origin.compare(0, 7, "http://") == 0) origins.push_back(origin);
    }
    return origins;
}

gboolean OnMainMapped(GtkWidget*, GdkEvent*, gpointer) {
    StartupTrace("mapped");
    return FALSE;
}

} // namespace

void UseUtf8TextLocale() {
    // Text is UTF-8 everywhere inside the client; a session without a locale (or a non-UTF-8
    // one) would make GTK treat the Chinese texts as another encoding.
    if (std::string(nl_langinfo(CODESET)) != "UTF-8") setlocale(LC_CTYPE, "C.UTF-8");
}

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
    CConfig& config = CConfig::Instance();
    if (config.Get("Debug") == "True") {
        for (int i = 0; i < 3; ++i)
            LogLine(std::string(68, '='));
    }
    if (!RegisterUrlHandler()) LogLine("ldclient: the ldsoft:// link handler could not be registered");

    WebBrowserSettings browser;
    browser.dataDir = dataDir + "Web/";
    browser.debug = config.Get("Debug") == "True";
    browser.trustedOrigins = PlatformOrigins();
    browser.startPageUrl = "file://" + dataDir + "Data/proxy.htm";
    browser.clientPageUrls = {GameDetailPageUrl(dataDir)};
    SetWebBrowserSettings(browser);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    CWindowPrompt prompt;
    CClientSession session(dataDir);
    session.SetSignInAtStart(false);
    std::unique_ptr<CWindowMessageTarget> target;
    std::unique_ptr<CMainForm> form;
    CMainLoopSource handOff;
    bool otherOwner = false;
    // The engine starts once the window has been mapped and painted (or, started hidden, on the
    // loop's first turn): its threads and files then do not hold up the window's appearance, and
    // its first messages have a receiver. Requests of other instances are taken from then on; one
    // that comes sooner waits in the socket's queue.
    auto startEngine = [&] {
        target = std::make_unique<CWindowMessageTarget>(form->Handle());
        if (session.Start(&prompt, target.get()) == ESessionStart::kOtherOwner) {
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
    };
    form = std::make_unique<CMainForm>(MainFormOptions{.dataDir = dataDir,
                                                       .args = args,
                                                       .quit = [loop] { g_main_loop_quit(loop); },
                                                       .stopQuestions = [&prompt] { prompt.Shutdown(); },
                                                       .prompt = &prompt,
                                                       .games = &session.Games(),
                                                       .afterShown = startEngine});
    if (!form->Create()) {
        std::fprintf(stderr, "ldclient: the main window could not be created\n");
        return 1;
    }
    if (GtkWidget* top = gtk_widget_get_toplevel(form->Widget()))
        g_signal_connect(top, "map-event", G_CALLBACK(OnMainMapped), nullptr);

    // A session that ends (SIGTERM) or an interrupt ends the client the orderly way: tasks saved.
    auto onSignal = [](gpointer self) -> gboolean {
        static_cast<CMainForm*>(self)->Exit();
        return G_SOURCE_CONTINUE;
    };
    const guint termSource = g_unix_signal_add(SIGTERM, onSignal, form.get());
    const guint intSource = g_unix_signal_add(SIGINT, onSignal, form.get());

    g_main_loop_run(loop);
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
