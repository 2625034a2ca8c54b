// Balloons of the notification-area icon. When DBUS_SESSION_BUS_ADDRESS names a session bus, a
// balloon is a desktop notification (org.freedesktop.Notifications); when there is no bus, no
// notification server, or the server refuses it, our own skinned popup shows it at the
// bottom-right corner of the work area instead.
//
// D-Bus is only ever used asynchronously, so a slow or hung bus never stalls the UI thread.
// Callbacks that arrive after the balloon is gone find it through a shared link that its
// destructor clears.
//
// Thread: the UI thread only (the D-Bus replies and signals are dispatched on its main context).
#pragma once

#include <functional>
#include <string>

#include "platform/ui/Window.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;

namespace ld {

// The skinned popup of a balloon: title and text on the dark skin colours; it closes itself after
// its time-out or when clicked.
class CBalloonWnd : public CWindow {
public:
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 96;
    static constexpr uint32_t kCloseTimer = 1;
    static constexpr COLORREF kBackground = RGB(13, 34, 54);
    static constexpr COLORREF kBorder = RGB(127, 127, 127);
    static constexpr COLORREF kTitleColour = RGB(255, 204, 0);
    static constexpr COLORREF kTextColour = RGB(255, 255, 255);

    CBalloonWnd() = default;
    ~CBalloonWnd() override;

    // Shows `title` and `text` at the bottom-right of the work area for `timeoutMs`; `clicked` runs
    // when the user clicks it, `closed` whenever it goes away (clicked or timed out).
    void Popup(const std::string& title, const std::string& text, uint32_t timeoutMs, std::function<void()> clicked,
               std::function<void()> closed);
    void Close();

    const std::string& Title() const { return m_title; }
    const std::string& Text() const { return m_text; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    std::string m_title;
    std::string m_text;
    std::function<void()> m_clicked;
    std::function<void()> m_closed;
};

class CBalloon {
public:
    static constexpr uint32_t kTimeoutMs = 15000;

    // `clicked` runs when the user clicks a balloon, `closed` when the shown balloon went away.
    CBalloon(std::function<void()> clicked, std::function<void()> closed);
    ~CBalloon();
    CBalloon(const CBalloon&) = delete;
    CBalloon& operator=(const CBalloon&) = delete;

    void Show(const std::string& title, const std::string& text);
    // Closes our own popup; a desktop notification is left to its server.
    void Close();

    // Our own popup, null while none was ever shown.
    CBalloonWnd* FallbackWindow() { return m_window.IsCreated() ? &m_window : nullptr; }

    struct CLink; // shared with pending D-Bus callbacks

private:
    void Connected(GDBusConnection* connection);
    void Notify();
    void Notified(bool ok, uint32_t id);
    void Signal(const char* member, uint32_t id, const char* action);
    void ShowFallback();

    std::function<void()> m_clicked;
    std::function<void()> m_closed;
    CBalloonWnd m_window;
    CLink* m_link = nullptr;
    GCancellable* m_cancel = nullptr;
    GDBusConnection* m_connection = nullptr;
    unsigned m_subscription = 0;
    bool m_connecting = false;
    bool m_noBus = false;   // the bus could not be reached: every balloon is our own
    bool m_pending = false; // a balloon waits for the connection
    std::string m_title;
    std::string m_text;
    uint32_t m_notificationId = 0;  // the server's id of our last notification
    GVariant* m_iconHint = nullptr; // the application icon for the server, made once

    friend struct CBalloonCallbacks;
};

} // namespace ld
