// The tips popup: a pushed notice shown as a picture in a small borderless window at the
// bottom-right corner of the work area. A click on the picture opens the tip's page and counts
// the click; a click on the close box only closes it. The picture is fetched on a thread of the
// popup's own and decoded on the UI thread; an animated picture plays with the frame delays of
// its file. The popup stays until it is clicked or the next tip replaces it.
//
// CTipsHost ties the tips thread (CTipsService, the client core's, which starts and stops it with
// the engine) to the main window: the main window hands it every message 1150, and it tells the
// service which popup is up.
//
// Threads: both classes belong to the UI thread; the picture thread only posts to the popup's
// handle, which drops the post once the popup is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/TipsService.h"
#include "platform/ui/Window.h"

namespace ld {

class CSkinImage;

// What the popup calls out to; empty members take the running client's own.
struct CTipsPopupEnv {
    // GET the picture on the popup's thread; a set `cancel` ends it early. CInetFetch when empty.
    std::function<bool(const std::string& url, std::string* body, const std::atomic<bool>& cancel)> fetchPicture;
    // Opens the tip's page; the desktop's browser when empty.
    std::function<void(const std::string& link)> openLink;
    // Counts a click on the picture; the statistics' tip-click datagram when empty.
    std::function<void(uint32_t tip)> reportClick;
    // The popup has closed (its window is destroyed); posts message 1150 (popup, 0) to the main
    // window when empty.
    std::function<void(HWND popup)> closed;
};

class CTipsPopup : public CWindow {
public:
    static constexpr uint32_t kFrameTimer = 1;
    // The picture thread's post: lParam 1 with the bytes in the text, 0 when the fetch failed.
    static constexpr uint32_t kMsgPicture = WM_USER + 127;
    static constexpr int kCloseSkinId = 327;

    CTipsPopup() = default;
    ~CTipsPopup() override;

    // Creates the popup for `record`, hidden until its picture arrives, and starts fetching the
    // picture. A picture that cannot be fetched or read leaves the popup hidden until the next tip
    // or the exit.
    bool Create(const CTipRecord& record, CTipsPopupEnv env = {});

    const CTipRecord& Record() const { return m_record; }
    bool HasPicture() const { return !m_frames.empty(); }
    CSize PictureSize() const;
    int FrameCount() const { return static_cast<int>(m_frames.size()); }
    int FrameIndex() const { return m_frame; }
    // How long the current frame stays, in milliseconds; 0 for a static picture.
    int FrameDelayMs() const;
    bool IsCloseHovered() const { return m_closeHovered; }

    LRESULT OnAppMessage(const CAppMessage& message) override;
    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

private:
    void FetchPicture(HWND hwnd, const std::string& url);
    void PictureArrived(const std::string& bytes);
    bool LoadAnimation(const std::string& bytes);
    void Paint();
    void SetCloseHovered(bool hovered);
    void StopFetch();

    CTipRecord m_record;
    CTipsPopupEnv m_env;
    std::unique_ptr<CWindowMessageTarget> m_target; // the tips thread's way to this window
    std::thread m_fetch;
    std::atomic<bool> m_cancel{false};
    std::vector<std::unique_ptr<CSkinImage>> m_frames; // one for a static picture
    std::vector<int> m_delaysMs;                       // per frame, for an animated picture
    int m_frame = 0;
    std::unique_ptr<CSkinImage> m_closeImage;
    bool m_closeHovered = false;
};

class CTipsHost {
public:
    // `service` (not owned) outlives the host.
    explicit CTipsHost(CTipsService& service, CTipsPopupEnv popupEnv = {});
    ~CTipsHost(); // Stop
    CTipsHost(const CTipsHost&) = delete;
    CTipsHost& operator=(const CTipsHost&) = delete;

    // Closes the popup; at exit.
    void Stop();

    // Message 1150 of the main window: lParam 1 shows the record of the text (a record of id 0
    // is never shown; a popup that is up is replaced), lParam 0 with the popup's handle in wParam
    // destroys that popup and clears the current-popup mark. Other lParam values are ignored.
    // True when the message was one of these.
    bool OnTipsMessage(const CAppMessage& message);

    CTipsPopup* Popup() const { return m_popup.get(); }
    CTipsService& Service() { return m_service; }

private:
    void DropPopup();

    CTipsService& m_service;
    CTipsPopupEnv m_popupEnv;
    std::unique_ptr<CTipsPopup> m_popup;
    int64_t m_popupHandle = 0; // the popup's window id, kept past its window's destruction
};

} // namespace ld
