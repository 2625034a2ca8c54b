// The client's notification-area icon: an X11 tray icon with click, double-click, right-click
// and hover, balloons (a desktop notification through org.freedesktop.Notifications when a
// notification server runs, else a skinned popup of ours at the bottom-right corner of the work
// area), and the status popup shown while the pointer rests on the icon.
//
// Thread: the UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

namespace ld {

// Event mask bits.
inline constexpr uint32_t kTrayClick = 0x1;
inline constexpr uint32_t kTrayDoubleClick = 0x2;
inline constexpr uint32_t kTrayRightClick = 0x200;
inline constexpr uint32_t kTrayBalloonClick = 0x1000;

class ITrayIconEvent {
public:
    virtual ~ITrayIconEvent() = default;
    virtual void OnTrayClick() {}
    virtual void OnTrayDoubleClick() {}
    virtual void OnTrayRightClick() {}
    virtual void OnTrayBalloonClick() {}
};

// What the status popup shows: the user line and one line per running download.
struct TrayStatusLine {
    std::string name;
    std::string speed;   // already formatted, "/s" is added by the popup
    double fraction = 0; // 0..1 of the progress bar
};
struct TrayStatus {
    std::string userName; // empty: "未登录"
    std::vector<TrayStatusLine> downloads;
};
using TrayStatusProvider = std::function<TrayStatus()>;

class CTrayIcon {
public:
    CTrayIcon();
    ~CTrayIcon(); // Remove
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Adds the icon (skin image 133) owned by `owner`, reporting the events of `mask` to `events`.
    // The status popup asks `status` each second while it is shown.
    bool Create(CWindow& owner, ITrayIconEvent* events, uint32_t mask, TrayStatusProvider status);
    // Removes the icon and closes the popup and any balloon of ours.
    void Remove();
    // True while a tray host shows the icon (no host: hiding to the tray becomes minimising).
    bool IsEmbedded() const;

    void SetBalloonText(const std::string& text);   // at most 256 characters
    void SetBalloonTitle(const std::string& title); // at most 64 characters
    void ShowBalloon();

    // For tests: the status popup's window (null before Create).
    CWindow* StatusPopup();
    // The icon's rectangle on the screen (empty while no tray host shows it).
    CRect IconRect() const;
    // Our own balloon popup, used when no notification server runs (null while none was shown).
    CWindow* BalloonWindow();
    // True from ShowBalloon until the balloon went away (clicked away, closed or timed out).
    bool IsBalloonShown() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ld
