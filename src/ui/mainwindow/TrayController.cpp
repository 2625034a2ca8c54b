/*
 * The tray controller turns tray-icon events into actions on the host window and the client core.
 * Create registers this controller for clicks and gives the icon a callback that builds the status
 * popup's contents when asked, from the account view and the task snapshot. The right-click menu
 * is rebuilt on each click and its chosen command is dispatched by id.
 */
#include "ui/mainwindow/TrayController.h"

#include <gtk/gtk.h>

#include "session/ClientCore.h"
#include "tasks/Task.h"
#include "tasks/TaskListSnapshot.h"
#include "ui/skin/SkinMenu.h"

namespace ld {

std::vector<StatusDownload> RunningDownloads(ITaskCore& tasks) {
    std::vector<StatusDownload> running;
    const std::shared_ptr<const CTaskListSnapshot> snapshot = tasks.Snapshot();
    if (!snapshot) return running;
    for (const TaskListEntry& entry : snapshot->Entries()) {
        const TaskInfo& info = entry.info;
        // Only tasks downloading now are listed, and web games are skipped even while downloading.
        if (info.status != kStatusDownloading || info.type == kTaskWebGame) continue;
        StatusDownload d;
        d.name = info.name;
        d.bytesPerSecond = info.bytesPerSecond;
        // A remainingMs of 0 or less is unknown and becomes -1, while 90500 ms gives 90 seconds.
        d.secondsLeft = info.remainingMs > 0 ? info.remainingMs / 1000 : -1;
        // A zero total gives 0 instead of dividing by zero, and 250 of 1000 done gives 0.25.
        d.fraction = info.total > 0 ? static_cast<double>(info.done) / static_cast<double>(info.total) : 0;
        running.push_back(d);
    }
    return running;
}

void CTrayController::Create() {
    m_icon.Create(m_host.TrayWindow(), this, kTrayClick | kTrayDoubleClick | kTrayRightClick | kTrayBalloonClick,
                  [this] { return CurrentStatus(); });
}

TrayStatus CTrayController::CurrentStatus() {
    TrayStatus status;
    const AccountView account = m_core.Account().View();
    if (account.signedIn) status.userName = account.userName;
    for (const StatusDownload& d : RunningDownloads(m_core.Tasks()))
        status.downloads.push_back({d.name, FormatSpeed(d.bytesPerSecond), d.fraction});
    return status;
}

void CTrayController::ShowBalloon(const std::string& title, const std::string& text) {
    m_icon.SetBalloonTitle(title);
    m_icon.SetBalloonText(text);
    m_icon.ShowBalloon();
}

void CTrayController::OnTrayClick() {
    m_host.BringToFront();
}

void CTrayController::OnTrayDoubleClick() {
    CWindow& window = m_host.TrayWindow();
    // The window comes back if the last double click hid it or it is not visible for another
    // reason. Otherwise it is hidden and the flag remembers that.
    if (m_hiddenToIcon || !window.IsVisible()) {
        m_host.BringToFront();
        m_hiddenToIcon = false;
    } else {
        window.Hide();
        m_hiddenToIcon = true;
    }
}

void CTrayController::OnTrayRightClick() {
    CWindow& window = m_host.TrayWindow();
    const std::string bossKey = m_host.BossKeyName();
    CSkinMenu menu;
    menu.Create();
    menu.AppendMenu(0, 1, window.IsVisible() ? "隐藏主界面" : "显示主界面");
    menu.AppendMenu(0, 2, "开始所有任务");
    menu.AppendMenu(0, 3, "暂停所有任务");
    menu.AppendMenu(0, 4, "在线更新");
    // The label carries the boss key's name, or a fixed not-enabled text when BossKeyName is
    // empty.
    menu.AppendMenu(0, 10, "老板键(" + (bossKey.empty() ? std::string("未启用") : bossKey) + ")");
    menu.AppendMenu(0, 7, "设置");
    menu.AppendMenu(0, 8, "关于");
    menu.AppendMenu(0, 9, "退出");
    int x = 0, y = 0;
    GdkDisplay* display = gdk_display_get_default();
    if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr)
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    // TPM_RETURNCMD makes the call return the chosen id. Any id not listed below does nothing.
    switch (menu.TrackPopupMenu(TPM_RETURNCMD | TPM_BOTTOMALIGN, x, y, &window)) {
    case 1:
        if (window.IsVisible())
            m_host.HideApplication();
        else
            m_host.BringToFront();
        break;
    case 2:
        m_core.Tasks().PauseAll(false);
        break;
    case 3:
        m_core.Tasks().PauseAll(true);
        break;
    case 4:
        m_host.CheckForUpdate();
        break;
    case 10:
        m_host.ToggleBossKeySetting();
        break;
    case 7:
        m_host.ShowSettings();
        break;
    case 8:
        m_host.ShowAbout();
        break;
    case 9:
        m_host.Exit();
        break;
    default:
        break;
    }
}

} // namespace ld
