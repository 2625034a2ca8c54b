#include "platform/ui/MainLoopSource.h"

#include <glib-unix.h>

#include <utility>

#include "platform/HandOff.h"

namespace ld {
namespace {

// Runs on the thread that iterates the context. Each wake-up does what is ready without waiting
// for any sender; what is left (a flood of connections) keeps the descriptor readable and the
// loop calls again, so other events in between keep their turn.
gboolean OnReadable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
    static_cast<CHandOffReceiver*>(data)->Dispatch();
    return G_SOURCE_CONTINUE;
}

} // namespace

CMainLoopSource::CMainLoopSource(CHandOffReceiver& receiver, GMainContext* context) {
    if (receiver.Fd() < 0) return;
    m_source = g_unix_fd_source_new(receiver.Fd(), G_IO_IN);
    g_source_set_callback(m_source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&OnReadable)), &receiver,
                          nullptr);
    g_source_attach(m_source, context);
}

CMainLoopSource::~CMainLoopSource() {
    Detach();
}

CMainLoopSource::CMainLoopSource(CMainLoopSource&& other) noexcept : m_source(std::exchange(other.m_source, nullptr)) {}

CMainLoopSource& CMainLoopSource::operator=(CMainLoopSource&& other) noexcept {
    if (this != &other) {
        Detach();
        m_source = std::exchange(other.m_source, nullptr);
    }
    return *this;
}

void CMainLoopSource::Detach() {
    if (!m_source) return;
    g_source_destroy(m_source);
    g_source_unref(m_source);
    m_source = nullptr;
}

} // namespace ld
