// The status popup of the notification-area icon: a small translucent window with rounded
// corners that shows who is signed in and the progress of every running download while the
// pointer rests on the icon. It asks its status provider again every second while shown.
//
// Thread: the UI thread only.
#pragma once

#include <cstddef>

#include "platform/ui/Window.h"
#include "ui/mainwindow/TrayIcon.h"

namespace ld {

class CTrayPopup : public CWindow {
public:
    static constexpr int kWidth = 250;
    static constexpr int kOpacity = 204; // of 255
    static constexpr int kCornerRadius = 5;
    static constexpr uint32_t kRepaintTimer = 3;
    static constexpr COLORREF kBackground = RGB(13, 34, 54);
    static constexpr COLORREF kBorder = RGB(127, 127, 127);
    static constexpr COLORREF kBarFill = RGB(59, 149, 187);
    static constexpr COLORREF kText = RGB(255, 255, 255);

    CTrayPopup() = default;
    ~CTrayPopup() override;

    // The popup's height for a number of download lines: the user line plus one per download.
    static int HeightFor(std::size_t downloads);
    // The rectangle of the progress bar of download line `index`, in popup coordinates.
    static CRect BarRect(std::size_t index);
    // Paints the whole popup for `status` into `dc`, whose origin is the popup's top-left corner.
    static void PaintStatus(CDC& dc, const TrayStatus& status);
    // Where a popup of `size` goes next to the icon at `icon` (screen coordinates): above the icon
    // when it sits in the lower half of the work area (a panel at the bottom), else below it, and
    // always inside the work area.
    static CRect PlaceNear(const CRect& icon, CSize size, const CRect& workArea);

    bool Create(CWindow* owner, TrayStatusProvider provider);
    // Reads the status, sizes and places the popup beside the icon, shows it and repaints it
    // every second.
    void ShowNear(const CRect& icon);
    // Hides the popup and stops its repaints.
    void HidePopup();
    // The status painted last.
    const TrayStatus& PaintedStatus() const { return m_status; }

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    void Refresh();
    void ApplyShape();

    TrayStatusProvider m_provider;
    TrayStatus m_status;
    int m_shapedHeight = 0; // the height the rounded shape was made for
    bool m_above = false;   // placed above the icon: grows upwards
};

} // namespace ld
