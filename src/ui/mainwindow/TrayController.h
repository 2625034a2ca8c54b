// The notification-area icon's controller: its clicks, its menu and its status popup, over the
// main window (ITrayHost) and the client core. The window keeps only the frame and the sheets.
//
// Thread: the UI thread only.
#pragma once

#include <string>
#include <vector>

#include "ui/mainwindow/MainFormLogic.h"
#include "ui/mainwindow/TrayIcon.h"

namespace ld {

class CWindow;
class IClientCore;
class ITaskCore;

// What the tray asks of the main window.
class ITrayHost {
public:
    virtual ~ITrayHost() = default;
    virtual CWindow& TrayWindow() = 0; // the owner of the icon and its menu
    virtual void BringToFront() = 0;
    virtual void HideApplication() = 0;
    virtual std::string BossKeyName() = 0; // empty when none is registered
    virtual void ToggleBossKeySetting() = 0;
    virtual void ShowSettings() = 0;
    virtual void ShowAbout() = 0;
    virtual void CheckForUpdate() = 0;
    virtual void Exit() = 0;
};

// The downloads running now, for the status line and the icon's popup (web games have none).
std::vector<StatusDownload> RunningDownloads(ITaskCore& tasks);

class CTrayController : public ITrayIconEvent {
public:
    CTrayController(ITrayHost& host, IClientCore& core) : m_host(host), m_core(core) {}

    // Makes the icon.
    void Create();
    CTrayIcon& Icon() { return m_icon; }
    void ShowBalloon(const std::string& title, const std::string& text);
    // The window was hidden to the icon (true) or brought back (false) another way.
    void SetHiddenToIcon(bool hidden) { m_hiddenToIcon = hidden; }

    // ITrayIconEvent
    void OnTrayClick() override;
    void OnTrayDoubleClick() override;
    void OnTrayRightClick() override;

private:
    TrayStatus CurrentStatus();

    ITrayHost& m_host;
    IClientCore& m_core;
    CTrayIcon m_icon;
    bool m_hiddenToIcon = false; // a double click on the icon shows the window again
};

} // namespace ld
