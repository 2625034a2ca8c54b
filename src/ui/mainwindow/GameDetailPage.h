// CGameDetailPage: the right-hand side of the detailed game view, an embedded browser showing the
// client's own page GameShow.html for one game. The page is written into the client data folder's
// "Data/" once per view and loaded once; changing the game only runs scripts in it (RES calls
// built by GameDetailData.h). The page calls back through the browser's bridge (RunGame, RunTool,
// ViewRaiders, SkipUserCommunity), which answers it because its address is registered as one of
// the client's own pages (GameDetailPageUrl in WebBrowserSettings::clientPageUrls).
//
// Thread: the UI thread only. The signed-in play-time request is a short blocking fetch on this
// thread (CInetFetch's time-outs bound it).
#pragma once

#include <cstdint>
#include <string>

#include "ui/mainwindow/GameDetailData.h"
#include "ui/mainwindow/WebBrowser.h"

namespace ld {

// The page's address below the client data folder `dataDir` (with a trailing "/").
std::string GameDetailPageUrl(const std::string& dataDir);

// Writes GameShow.html, js/GameShow.js and style/GameShow.css into `dataFolder` (with a trailing
// "/"), replacing what is there; `userOrigin` ("http://host[:port]") is where the page loads
// avatars from. Returns the page's "file://" address, or "" when the page could not be written.
std::string WriteGameDetailPage(const std::string& dataFolder, const std::string& userOrigin);

class CGameDetailPage : public IWebBrowserEvent {
public:
    // `core` answers for the games and must outlive the page. `dataDir` is the client data folder
    // (with a trailing "/"); empty means ClientDataDir(). `userOrigin` empty means the core's
    // community origin.
    explicit CGameDetailPage(IGamesCore& core, std::string dataDir = {}, std::string userOrigin = {});
    ~CGameDetailPage() override;
    CGameDetailPage(const CGameDetailPage&) = delete;
    CGameDetailPage& operator=(const CGameDetailPage&) = delete;

    // Creates the browser (hidden until SetVisible) at `rect` of `parent`. `bridge` answers the
    // page's calls; it must outlive the page.
    bool Create(CWindow& parent, const CRect& rect, IScriptBridge* bridge = nullptr);

    // Shows game `gid`: the first call writes the page and loads it, and the game's data are put
    // in once the document is complete; later calls put the data in at once.
    void Show(uint32_t gid);
    // Puts the shown game's data in again (the info cache or a logo changed).
    void Refresh();
    // Refresh when `gid` is the shown game or 0; other games change nothing here.
    void RefreshGame(uint32_t gid);

    void Move(const CRect& rect);
    void SetVisible(bool visible);

    uint32_t ShownGid() const { return m_gid; }
    // The page has been loaded and answers scripts.
    bool Ready() const { return m_ready; }
    const std::string& PageUrl() const { return m_pageUrl; }
    CWebBrowser& Browser() { return m_browser; }

    void DocumentComplete(CWebBrowser& browser, const std::string& url) override;

private:
    void InitGameInfo();
    void LoadResources();

    IGamesCore& m_core;
    std::string m_dataDir;
    std::string m_userOrigin;
    std::string m_pageUrl; // empty until the page is written
    CWebBrowser m_browser;
    uint32_t m_gid = 0;
    bool m_created = false;
    bool m_prepared = false;
    bool m_ready = false;
};

} // namespace ld
