// A stand-in for the client's start, used by AppStartTest to check the single-instance rule
// across real processes. It runs StartInstance with its own arguments.
//
// As the first instance it serves hand-off requests on a GLib main loop and appends one line
// per request to the file named by LDPROBE_OUT: "activate" for a second start's activation,
// "<code> <id>" for a game request, "<code> size=<n>" for any other payload. It quits after
// LDPROBE_COUNT requests (exit 0) or after LDPROBE_TIMEOUT_MS (exit 4).
//
// As a second instance it exits with 40 plus the hand-off result (40: nothing was answered,
// 41: the running instance answered 1).
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/AppStart.h"
#include "app/CommandLine.h"
#include "platform/ui/MainLoopSource.h"

namespace {

constexpr int kSecondInstanceBase = 40;

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::string Describe(uint32_t code, std::string_view payload) {
    if (code == ld::kHandOffActivate) return "activate";
    if (payload.size() == sizeof(int32_t)) {
        int32_t id = 0;
        std::memcpy(&id, payload.data(), sizeof id);
        return std::to_string(code) + " " + std::to_string(id);
    }
    return std::to_string(code) + " size=" + std::to_string(payload.size());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ld::InstanceStart start = ld::StartInstance(args);
    if (!start.first) {
        int64_t result = start.handOffResult;
        return kSecondInstanceBase + (result == 0 || result == 1 ? static_cast<int>(result) : 9);
    }
    if (!start.receiver) return 3;

    const char* outPath = std::getenv("LDPROBE_OUT");
    int wanted = EnvInt("LDPROBE_COUNT", 1);
    int received = 0;
    bool timedOut = false;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    start.receiver->SetHandler([&](uint32_t code, std::string_view payload) {
        if (outPath) {
            std::ofstream out(outPath, std::ios::app);
            out << Describe(code, payload) << "\n";
        }
        if (++received >= wanted) g_main_loop_quit(loop);
        return int64_t{1};
    });
    ld::CMainLoopSource source(*start.receiver);
    struct TimeoutData {
        GMainLoop* loop;
        bool* timedOut;
    } timeoutData{loop, &timedOut};
    g_timeout_add(
        static_cast<guint>(EnvInt("LDPROBE_TIMEOUT_MS", 10000)),
        [](gpointer data) {
            auto* t = static_cast<TimeoutData*>(data);
            *t->timedOut = true;
            g_main_loop_quit(t->loop);
            return gboolean{G_SOURCE_REMOVE};
        },
        &timeoutData);
    g_main_loop_run(loop);
    source.Detach();
    g_main_loop_unref(loop);
    return timedOut ? 4 : 0;
}
