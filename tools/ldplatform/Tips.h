#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace ld {

// The tips the web-game host pushes to the clients, below "/clients/ad": the ids of the start
// tip and the newest timed tip at "/clients/ad", one tip at "/clients/ad/<id>", and each tip's
// picture, drawn with Cairo, at "/clients/ad/images/<id>.png". A click on a picture opens a page
// of the portal.
//
// The platform starts with a start tip shown 10 s after a client's start and a timed tip two
// minutes after the platform's own start. POST "/_control/tips" replaces the start tip
// ("kind=start&showtime=S") or adds a newer timed tip ("kind=timed&time=Y-M-D h:m:s", or
// "&in=S" seconds from now), optionally with "&image=URL" for a picture of the caller's; it
// answers the new tip's id. Any thread.
class CPlatformTips {
public:
    static constexpr int kStartShowSeconds = 10;
    static constexpr int kTimedAfterSeconds = 120;
    static constexpr int kPictureWidth = 300;
    static constexpr int kPictureHeight = 150;

    // `origin` and `portalOrigin` give "http://127.0.0.1:PORT" of the web-game host and the portal
    // once they are bound.
    CPlatformTips(std::function<std::string()> origin, std::function<std::string()> portalOrigin);

    void Register(httplib::Server& server);

    // "Y-M-D h:m:s" of a local time, as "ttime" carries it.
    static std::string TimeText(std::time_t when);
    // The PNG picture of a tip.
    static std::string DrawPicture(int32_t id, const std::string& title, const std::string& line);

private:
    struct CTip {
        int32_t id = 0;
        bool start = false;
        int showSeconds = 0;   // start tip
        std::string time;      // timed tip
        std::string title;     // drawn on the picture and sent as "ttext"
        std::string image;     // empty: the drawn picture
        std::string imageLink; // a portal path, or a whole URL
    };

    std::string IdsJson();
    std::string TipJson(int32_t id);
    std::string Picture(int32_t id);
    int32_t AddLocked(CTip tip);

    const std::function<std::string()> m_origin;
    const std::function<std::string()> m_portalOrigin;
    std::mutex m_lock;
    std::map<int32_t, CTip> m_tips;          // guarded by m_lock
    std::map<int32_t, std::string> m_images; // drawn pictures; guarded by m_lock
    int32_t m_startId = 0;                   // guarded by m_lock
    int32_t m_timedId = 0;                   // guarded by m_lock
    int32_t m_nextId = 1;                    // guarded by m_lock
};

} // namespace ld
