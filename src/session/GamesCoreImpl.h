// CGamesCore: the engine behind the game pages (IGamesCore), owned by the client session. It
// reads and writes the game library and the stores, owns the picture lookup and the
// reinstallations started from the pages, and its Stop ends and joins their threads.
//
// Threads: see IGamesCore. The reinstallations are kept on the UI thread (started, cancelled,
// reaped there and by Stop); their installers report on the install workers, which only post
// the events and set a flag, so nothing here is shared with a worker but the notify objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "session/GamesCore.h"

namespace ld {

class CAccountState;
class CGameImageLookup;
class CGameInfoManager;
class CGameInstallManager;
class CGameRunner;
class CInfoCache;
class CInstall;
class CRaiderManager;
class CToolManager;
class IInstallNotify;
class IMonoClock;

// The engine's pieces the core works with. Every null or empty member means the process-wide
// one (looked up at each call, so a core made early does not load anything); tests give their
// own.
struct SGamesCoreParts {
    CGameInstallManager* library = nullptr;
    CGameInfoManager* catalogue = nullptr;
    CToolManager* tools = nullptr;
    CRaiderManager* guides = nullptr;
    CInfoCache* infos = nullptr;
    CGameRunner* runner = nullptr;
    CAccountState* account = nullptr;
    // Service-table values.
    std::function<std::string(const std::string& key)> service;
    // The desktop's opener (xdg-open) and the trash.
    std::function<bool(const std::string& target)> shellOpen;
    std::function<ETrashResult(const std::string& path)> moveToTrash;
    // The short fetch of the play-time answer.
    std::function<bool(const std::string& url, std::string* body)> fetch;
    // Makes a reinstallation's installer and queues it (it starts when its turn comes); null when
    // none could be made. Default: a game installer on the process-wide install queue.
    std::function<CInstall*(std::weak_ptr<IInstallNotify> notify, uint32_t gid, const std::string& package)>
        makeInstaller;
    // The picture notices (default: the registered download list and main window) and the clock
    // of the picture fetches' retries (null: the system clock).
    std::function<void(CAppMessage)> postList;
    std::function<void(CAppMessage)> postMain;
    IMonoClock* clock = nullptr;
};

// Identifies the program against `catalogue` and records it in `library`; see
// IGamesCore::AddLocalGame.
CAddGameResult AddLocalGameTo(CGameInstallManager& library, const CGameInfoManager& catalogue, const std::string& name,
                              const std::string& path);

// Not final: a benchmark replaces single answers (logos already on disk) and keeps the rest.
class CGamesCore : public IGamesCore {
public:
    explicit CGamesCore(SGamesCoreParts parts = {});
    ~CGamesCore() override; // Stop
    CGamesCore(const CGamesCore&) = delete;
    CGamesCore& operator=(const CGamesCore&) = delete;

    // Ends the picture fetches and the reinstallations now and joins their threads (bounded:
    // every wait of theirs watches its stop flag). Work asked for afterwards starts afresh and is
    // ended by the next Stop or the destructor.
    void Stop();

    std::vector<GameItem> Games() override;
    GameItem Game(uint32_t gid) override;
    WebGameItem WebGame(uint32_t gid) override;
    std::string CatalogueName(uint32_t gid) override;
    bool MoveGame(int from, int to) override;
    bool DeleteGame(uint32_t gid) override;
    ETrashResult RemoveGameInfo(uint32_t gid) override;
    CAddGameResult AddLocalGame(const std::string& name, const std::string& path) override;
    bool RunGame(uint32_t gid) override;
    bool CreateShortcut(uint32_t gid) override;
    bool HasPackage(uint32_t gid) override;
    bool DeletePackage(uint32_t gid) override;

    std::vector<ToolItem> Tools(uint32_t gid) override;
    bool RunTool(int toolid) override;
    std::vector<RaiderItem> Guides(uint32_t gid) override;
    bool AddGuide(int guideId, int gameId, const std::string& title, const std::string& url) override;

    std::string Logo(uint32_t gid) override;
    std::string Background(uint32_t gid) override;
    void StartInfoRefresh(uint32_t gid) override;
    std::string ReadInfo(int kind, uint32_t gid) override;
    bool FetchPlayTime(uint32_t gid, std::string* body) override;

    void CheckSignIn(CReplyPoster reply) override;
    SSignInState ApplySignInReply(const CUserReply& reply) override;
    void ShareGame(uint32_t gid) override;

    std::string GuideSearchBase() override;
    std::string HelpUrl() override;
    std::string MicroblogBindUrl() override;
    std::string CommunityOrigin() override;
    bool ShellOpen(const std::string& target) override;

    bool StartReinstall(uint32_t gid, CReplyPoster events) override;
    void CancelReinstall(uint32_t gid) override;
    // Whether a reinstallation of the game is kept (running, or ended and not yet reaped).
    bool HasReinstall(uint32_t gid) const { return m_reinstalls.count(gid) > 0; }

    void SetPictureFitter(PictureFitter fitter) override;

private:
    class CReinstallNotify;
    struct SReinstall {
        std::shared_ptr<CReinstallNotify> notify;
        CInstall* installer = nullptr; // released, never deleted
    };

    CGameInstallManager& Library();
    CGameInfoManager& Catalogue();
    CAccountState& Account();
    std::string Service(const std::string& key);
    CGameImageLookup& Images();
    void ReapReinstalls();
    void StopReinstalls();

    SGamesCoreParts m_parts;
    PictureFitter m_fitter;                      // UI thread
    std::unique_ptr<CGameImageLookup> m_images;  // made on first use, replaced by Stop
    std::map<uint32_t, SReinstall> m_reinstalls; // UI thread
};

} // namespace ld
