#pragma once

#include <glib.h>

namespace ld {

class CHandOffReceiver;

// Serves a hand-off receiver on a GLib main context: whenever its descriptor is readable,
// the context's thread (the UI thread for the default context) calls Dispatch(). Detaches when
// destroyed; the receiver must outlive the attachment.
class CMainLoopSource {
public:
    CMainLoopSource() = default;
    // `context` null means the default main context, which the UI thread runs.
    explicit CMainLoopSource(CHandOffReceiver& receiver, GMainContext* context = nullptr);
    ~CMainLoopSource();
    CMainLoopSource(CMainLoopSource&& other) noexcept;
    CMainLoopSource& operator=(CMainLoopSource&& other) noexcept;
    CMainLoopSource(const CMainLoopSource&) = delete;
    CMainLoopSource& operator=(const CMainLoopSource&) = delete;

    // False when the receiver was not listening, so there was nothing to attach.
    bool IsAttached() const { return m_source != nullptr; }
    void Detach();

private:
    GSource* m_source = nullptr;
};

} // namespace ld
