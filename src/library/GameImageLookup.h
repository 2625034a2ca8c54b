// The game image lookup: finds a game's logo or background picture in its info folder (the
// service table's GamesInfoPath followed by the id and "/"), adopts a picture saved under another
// game's number, and otherwise fetches it on a worker thread (CDownLogoImg) that announces the new
// file with kMsgLogoArrived to the download list and kMsgImageArrived to the main window.
//
// Thread: Find* and Stop are called on the UI thread; the workers only touch their own object and
// report through the post hooks. At most one worker runs per (id, kind); Stop ends them all
// promptly (their waits and requests watch the stop flag) and joins them. The client's games
// core owns the lookup, and the session's stop ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Thread.h"
#include "platform/MessageTarget.h"

namespace ld {

class IMonoClock;

// To the download list: a game's logo arrived (wParam the id, text the file's path; an empty
// path selects the default picture).
inline constexpr uint32_t kMsgLogoArrived = 1137;
// To the main window: a game picture was fetched (no parameters).
inline constexpr uint32_t kMsgImageArrived = 1144;

enum class EGameImageKind { kLogo, kBackground };

// What the lookup takes from the rest of the client; System() gives the real pieces.
struct CGameImageEnv {
    // Service-table values: GamesInfoPath (ends with "/") and GameInfoIF.
    std::function<std::string(const std::string& key)> service;
    // The type of the game library's entry for an id (-1 when it has none).
    std::function<int(uint32_t id)> libraryType;
    // Where the notices go (default: the registered download list and main window).
    std::function<void(CAppMessage)> postList;
    std::function<void(CAppMessage)> postMain;
    IMonoClock* clock = nullptr; // the waits between attempts; null: the system clock
    // The size of the logo frame that pictures of web games are scaled to, and the scaler: it
    // rewrites the JPEG file at `path` at that size when its size differs (false when it cannot
    // read or write it). Decoding pictures is the front end's; without a scaler logos stay as
    // they are.
    int frameWidth = 176;
    int frameHeight = 131;
    std::function<bool(const std::string& path, int width, int height)> fitPicture;

    static CGameImageEnv System();
};

// One fetch of a picture: the address (from the game infos when none was given), then up to 3
// attempts 3000 ms apart; on success the folder is made, the file written and the notices posted.
class CDownLogoImg : public CThread {
public:
    static constexpr int kAttempts = 3;
    static constexpr int kRetryMs = 3000;

    CDownLogoImg(const CGameImageEnv& env, uint32_t id, EGameImageKind kind, std::string url, std::string target);
    ~CDownLogoImg() override;

    uint32_t Id() const { return m_id; }
    EGameImageKind Kind() const { return m_kind; }
    bool Finished() const { return m_finished.load(); }

protected:
    void Run() override;

private:
    std::string ImageUrl();

    const CGameImageEnv& m_env; // the lookup's, which outlives its workers
    uint32_t m_id;
    EGameImageKind m_kind;
    std::string m_url;
    std::string m_target;
    std::atomic<bool> m_finished{false};
};

class CGameImageLookup {
public:
    explicit CGameImageLookup(CGameImageEnv env);
    // Stops and joins every worker.
    ~CGameImageLookup();
    CGameImageLookup(const CGameImageLookup&) = delete;
    CGameImageLookup& operator=(const CGameImageLookup&) = delete;

    // The full path of the game's picture, or empty while a worker fetches it (a notice follows).
    // `logoUrl` empty: the address comes from the game infos.
    std::string FindGameLogo(uint32_t id, const std::string& logoUrl);
    std::string FindGameBackground(uint32_t id);
    // Ends every worker now (their waits and requests end within moments) and joins them.
    void Stop();
    // Whether a worker for (id, kind) still runs.
    bool IsFetching(uint32_t id, EGameImageKind kind);

private:
    std::string Find(uint32_t id, EGameImageKind kind, const std::string& url);
    void StartFetch(uint32_t id, EGameImageKind kind, const std::string& url, const std::string& target);
    void ReapFinished();

    CGameImageEnv m_env;
    std::mutex m_lock;
    std::vector<std::unique_ptr<CDownLogoImg>> m_workers; // guarded by m_lock
    bool m_stopped = false;                               // guarded by m_lock
};

// The picture file names of an info folder: "<n>_logo.jpg"/"<n>_logo.png" (or "_bg"), with the
// number; nullopt-like -1 for names that are not such a picture.
int64_t GameImageNumber(const std::string& name, EGameImageKind kind);

} // namespace ld
