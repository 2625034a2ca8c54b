// bareview URL: a 1040 x 669 window showing URL in a WebKit view.
//
// With LDSOFT_STARTUP_TRACE naming a file, it appends "mapped <ms>" when the window is mapped,
// "first-paint <ms>" when the view first draws the page (the first draw after the page's load
// committed: before that the view only shows its background), and "loaded <ms>" when the page
// has finished loading ("failed <ms>" when it cannot be loaded). Times count from
// LDSOFT_STARTUP_T0, the CLOCK_MONOTONIC nanoseconds of the launching script, when it is set,
// else from the start of main(). With LDSOFT_STARTUP_EXIT=1 it exits 2 s after "loaded" (1 when
// the page failed or did not load within a minute).
//
// bareview --clock prints the CLOCK_MONOTONIC nanoseconds and exits: a launching script takes its
// LDSOFT_STARTUP_T0 from it, which shells have no portable way to read.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int kWidth = 1040;
constexpr int kHeight = 669;
constexpr guint kExitDelaySeconds = 2;
constexpr guint kGiveUpSeconds = 60;

struct CTrace {
    long long t0 = 0; // CLOCK_MONOTONIC ns that times count from
    std::string path; // empty: no trace
    bool exitAfterLoad = false;
    bool committed = false;
    bool painted = false;
    bool finished = false;
    int exitCode = 0;
};

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The line is written with one append so that two programs tracing into one file do not mix
// their lines, and closed at once so that a killed process has lost nothing.
void Mark(const CTrace& trace, const char* what) {
    if (trace.path.empty()) return;
    const double ms = static_cast<double>(MonotonicNs() - trace.t0) / 1e6;
    FILE* file = std::fopen(trace.path.c_str(), "a");
    if (!file) {
        std::fprintf(stderr, "bareview: %s: %s\n", trace.path.c_str(), std::strerror(errno));
        return;
    }
    std::fprintf(file, "%s %.1f\n", what, ms);
    std::fclose(file);
}

gboolean Quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void OnMapped(GtkWidget*, GdkEvent*, gpointer data) {
    Mark(*static_cast<CTrace*>(data), "mapped");
}

gboolean OnDrawn(GtkWidget*, cairo_t*, gpointer data) {
    auto* trace = static_cast<CTrace*>(data);
    if (trace->committed && !trace->painted) {
        trace->painted = true;
        Mark(*trace, "first-paint");
    }
    return FALSE;
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* trace = static_cast<CTrace*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) trace->committed = true;
    if (event != WEBKIT_LOAD_FINISHED || trace->finished) return;
    trace->finished = true;
    Mark(*trace, trace->exitCode == 0 ? "loaded" : "failed");
    if (trace->exitAfterLoad) g_timeout_add_seconds(kExitDelaySeconds, Quit, nullptr);
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    std::fprintf(stderr, "bareview: %s: %s\n", uri, error ? error->message : "failed");
    static_cast<CTrace*>(data)->exitCode = 1;
    return FALSE; // load-changed still reports the end of the load
}

gboolean GiveUp(gpointer data) {
    auto* trace = static_cast<CTrace*>(data);
    if (trace->finished) return G_SOURCE_REMOVE;
    std::fprintf(stderr, "bareview: the page did not load within %u s\n", kGiveUpSeconds);
    trace->exitCode = 1;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--clock") == 0) {
        std::printf("%lld\n", MonotonicNs());
        return 0;
    }
    CTrace trace;
    trace.t0 = MonotonicNs();
    if (const char* t0 = std::getenv("LDSOFT_STARTUP_T0"); t0 && *t0) {
        char* end = nullptr;
        const long long value = std::strtoll(t0, &end, 10);
        if (end && *end == '\0' && value > 0 && value <= trace.t0) trace.t0 = value;
    }
    if (const char* path = std::getenv("LDSOFT_STARTUP_TRACE")) trace.path = path;
    const char* exitEnv = std::getenv("LDSOFT_STARTUP_EXIT");
    trace.exitAfterLoad = exitEnv && std::strcmp(exitEnv, "1") == 0;

    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bareview URL\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bareview");
    gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(OnMapped), &trace);

    GtkWidget* view = webkit_web_view_new();
    g_signal_connect_after(view, "draw", G_CALLBACK(OnDrawn), &trace);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &trace);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), &trace);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    if (trace.exitAfterLoad) g_timeout_add_seconds(kGiveUpSeconds, GiveUp, &trace);

    gtk_main();
    return trace.exitCode;
}
