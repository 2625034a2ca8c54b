/*
 * Implements the game pages' interface by forwarding each call to an engine part. Each part
 * (library, catalogue, account, runner, tools, guides, info cache, service lookup, fetch, trash,
 * desktop opener) comes from SGamesCoreParts when set there, and otherwise from the engine's
 * default, so a test can swap any one of them. The picture lookup is made lazily on the first Logo
 * or Background and wired to this object's service lookup, library types, posters and fitter. Stop
 * stops and drops that lookup and ends the reinstallations; the destructor calls Stop.
 */
#include "session/GamesCoreImpl.h"

#include <cstdio>
#include <utility>

#include "account/AccountState.h"
#include "app/InetFetch.h"
#include "app/Log.h"
#include "app/PlatformServices.h"
#include "app/ServiceTable.h"
#include "library/GameImageLookup.h"
#include "library/GameInfoManager.h"
#include "library/GameInstallManager.h"
#include "library/GameRunner.h"
#include "library/InfoCache.h"
#include "library/RaiderManager.h"
#include "library/ToolManager.h"
#include "platform/ChildReaper.h"
#include "platform/DesktopOpen.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/TextCodec.h"
#include "platform/UrlOrigin.h"

namespace ld {

namespace {

constexpr int kUserGame = 1; // added by the user: the client never deletes its files

bool XdgOpen(const std::string& target) {
    return OpenWithDesktop(target);
}

} // namespace

// A library entry counts as already there when its gid equals a nonzero catalogue id or its
// program path equals `path` ignoring case; the first such entry answers kAlreadyThere, with
// `name` standing in for an entry that has no name.
CAddGameResult AddLocalGameTo(CGameInstallManager& library, const CGameInfoManager& catalogue, const std::string& name,
                              const std::string& path) {
    CAddGameResult result;
    // Zero means the catalogue does not know the program: then only the path comparison can find a
    // duplicate, and a new local id is taken below.
    const int identified = catalogue.IdentifyExe(path);
    for (const GameItem& game : library.GetGames()) {
        if ((identified != 0 && game.gid == identified) || EqualsNoCase(game.exepath, path)) {
            result.outcome = EAddGameOutcome::kAlreadyThere;
            result.gid = game.gid;
            result.name = game.gname.empty() ? name : game.gname;
            return result;
        }
    }
    GameItem item;
    item.type = kUserGame;
    item.status = 0;
    item.gname = name;
    if (identified != 0) {
        item.gid = identified;
        // The catalogue's name is the one the portal and the other pages use for this game.
        const GameInfoItem info = catalogue.GetGameInfo(identified);
        if (!info.name.empty()) item.gname = info.name;
    } else {
        item.gid = library.NewLocalGid();
    }
    // The install folder keeps its trailing slash, so "/g/x/run" gives "/g/x/"; a path without any
    // slash gives an empty folder.
    const size_t slash = path.rfind('/');
    item.installpath = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    item.exepath = path;
    // Gid and name are filled in before recording, so a failed SetGame still reports them, with
    // the outcome left at its default kFailed.
    result.gid = item.gid;
    result.name = item.gname;
    if (!library.SetGame(item)) {
        result.error = library.LastError();
        LogLine("add local game failed: " + path + ": " + result.error);
        return result;
    }
    result.outcome = EAddGameOutcome::kAdded;
    return result;
}

CGamesCore::CGamesCore(SGamesCoreParts parts) : m_parts(std::move(parts)) {}

CGamesCore::~CGamesCore() {
    Stop();
}

// Stopping the lookup before dropping it lets its fetches end; with it gone, a later Logo or
// Background builds a fresh one.
void CGamesCore::Stop() {
    if (m_images) m_images->Stop();
    m_images.reset();
    StopReinstalls();
}

CGameInstallManager& CGamesCore::Library() {
    return m_parts.library ? *m_parts.library : CGameInstallManager::Instance();
}

CGameInfoManager& CGamesCore::Catalogue() {
    return m_parts.catalogue ? *m_parts.catalogue : CGameInfoManager::Instance();
}

CAccountState& CGamesCore::Account() {
    return m_parts.account ? *m_parts.account : CAccountState::Instance();
}

std::string CGamesCore::Service(const std::string& key) {
    return m_parts.service ? m_parts.service(key) : CServiceTable::Instance().Get(key);
}

CGameImageLookup& CGamesCore::Images() {
    if (m_images) return *m_images;
    CGameImageEnv env = CGameImageEnv::System();
    env.service = [this](const std::string& key) { return Service(key); };
    env.libraryType = [this](uint32_t id) {
        const GameItem game = Library().GetGame(static_cast<int>(id));
        return game.Empty() ? -1 : game.type;
    };
    // The system environment's own posters stay unless the parts supply replacements.
    if (m_parts.postList) env.postList = m_parts.postList;
    if (m_parts.postMain) env.postMain = m_parts.postMain;
    env.clock = m_parts.clock;
    // The scaler runs inside Find, on the UI thread, like SetPictureFitter.
    env.fitPicture = [this](const std::string& path, int width, int height) {
        return m_fitter ? m_fitter(path, width, height) : false;
    };
    m_images = std::make_unique<CGameImageLookup>(std::move(env));
    return *m_images;
}

std::vector<GameItem> CGamesCore::Games() {
    return Library().GetGames();
}

GameItem CGamesCore::Game(uint32_t gid) {
    return Library().GetGame(static_cast<int>(gid));
}

WebGameItem CGamesCore::WebGame(uint32_t gid) {
    return Library().GetWebGame(static_cast<int>(gid));
}

std::string CGamesCore::CatalogueName(uint32_t gid) {
    return Catalogue().GetGameInfo(static_cast<int>(gid)).name;
}

bool CGamesCore::MoveGame(int from, int to) {
    return Library().MoveGame(from, to);
}

bool CGamesCore::DeleteGame(uint32_t gid) {
    return Library().DelGame(static_cast<int>(gid));
}

ETrashResult CGamesCore::RemoveGameInfo(uint32_t gid) {
    // The gid's digits are appended to the service path as they are, so 42 under a path ending in
    // "/info/" gives "/info/42".
    const std::string folder = Service("GamesInfoPath") + std::to_string(gid);
    return m_parts.moveToTrash ? m_parts.moveToTrash(folder) : MoveToTrash(folder);
}

CAddGameResult CGamesCore::AddLocalGame(const std::string& name, const std::string& path) {
    return AddLocalGameTo(Library(), Catalogue(), name, path);
}

bool CGamesCore::RunGame(uint32_t gid) {
    return (m_parts.runner ? *m_parts.runner : CGameRunner::Instance()).RunGame(static_cast<int>(gid));
}

bool CGamesCore::CreateShortcut(uint32_t gid) {
    return Library().CreateShortcut(static_cast<int>(gid));
}

bool CGamesCore::HasPackage(uint32_t gid) {
    const std::string package = Game(gid).setupath;
    // An entry without a package path, including a game the library does not hold, answers false
    // without touching the disk.
    return !package.empty() && FileExists(package);
}

bool CGamesCore::DeletePackage(uint32_t gid) {
    const std::string package = Game(gid).setupath;
    // std::remove returns 0 only when the file was deleted, so a file already gone also answers
    // false.
    return !package.empty() && std::remove(package.c_str()) == 0;
}

std::vector<ToolItem> CGamesCore::Tools(uint32_t gid) {
    return (m_parts.tools ? *m_parts.tools : CToolManager::Instance()).GetTools(static_cast<int>(gid));
}

bool CGamesCore::RunTool(int toolid) {
    return (m_parts.tools ? *m_parts.tools : CToolManager::Instance()).RunTool(toolid);
}

std::vector<RaiderItem> CGamesCore::Guides(uint32_t gid) {
    return (m_parts.guides ? *m_parts.guides : CRaiderManager::Instance()).GetRaiders(static_cast<int>(gid));
}

bool CGamesCore::AddGuide(int guideId, int gameId, const std::string& title, const std::string& url) {
    return (m_parts.guides ? *m_parts.guides : CRaiderManager::Instance()).AddRaider(guideId, gameId, title, url);
}

std::string CGamesCore::Logo(uint32_t gid) {
    return Images().FindGameLogo(gid, std::string());
}

std::string CGamesCore::Background(uint32_t gid) {
    return Images().FindGameBackground(gid);
}

void CGamesCore::StartInfoRefresh(uint32_t gid) {
    (m_parts.infos ? *m_parts.infos : CInfoCache::Instance()).StartRefresh(gid);
}

std::string CGamesCore::ReadInfo(int kind, uint32_t gid) {
    return (m_parts.infos ? *m_parts.infos : CInfoCache::Instance()).ReadInfo(kind, gid);
}

bool CGamesCore::FetchPlayTime(uint32_t gid, std::string* body) {
    const std::string authCode = Account().SignedInAuthCode();
    // Without a signed-in auth code nothing is fetched.
    if (authCode.empty()) return false;
    const std::string url = PlayTimeUrl(Service("GetPlayTimeCount"), gid, authCode);
    // An injected fetch replaces the network request; otherwise a new CInetFetch serves this one
    // call.
    if (m_parts.fetch) return m_parts.fetch(url, body);
    return CInetFetch().Fetch(url, *body);
}

void CGamesCore::CheckSignIn(CReplyPoster reply) {
    Account().CheckStoredAuthCode(std::move(reply));
}

SSignInState CGamesCore::ApplySignInReply(const CUserReply& reply) {
    CAccountState& account = Account();
    // ApplyReply's outcome is not used; the answer is read back from the account afterwards.
    account.ApplyReply(reply);
    return SSignInState{account.SignedIn(), account.MicroblogBound()};
}

void CGamesCore::ShareGame(uint32_t gid) {
    Account().ShareGame(static_cast<int>(gid), PostTo(EAppWindow::kMain));
}

std::string CGamesCore::GuideSearchBase() {
    return Service("GameGzsearch");
}

std::string CGamesCore::HelpUrl() {
    // The help page is on the portal host, whatever path the portal's address has.
    const std::string origin = OriginOfUrl(Service("url_homepage"));
    return origin.empty() ? std::string() : origin + "/help.html";
}

std::string CGamesCore::MicroblogBindUrl() {
    return UserServiceOrigin() + "/connect/bind/request/mbloga.html";
}

std::string CGamesCore::CommunityOrigin() {
    return OriginOfUrl(Service("url_commonunity"));
}

bool CGamesCore::ShellOpen(const std::string& target) {
    // An empty target is refused before any opener runs.
    if (target.empty()) return false;
    return m_parts.shellOpen ? m_parts.shellOpen(target) : XdgOpen(target);
}

void CGamesCore::SetPictureFitter(PictureFitter fitter) {
    m_fitter = std::move(fitter);
}

} // namespace ld
