/*
 * Finds a game's logo or background in its info folder and, when none is there, starts a
 * background worker to fetch it. Find lists the folder's picture files by number, prefers the
 * game's own, and adopts another number's picture by copying it under this id; otherwise
 * StartFetch keeps at most one CDownLogoImg per (id, kind). A worker resolves the address, retries
 * the download, writes the file and posts notices, and its finished flag lets ReapFinished drop
 * it. Stop blocks new workers for good, then asks all running ones to stop and joins them.
 */
#include "library/GameImageLookup.h"

#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/InetFetch.h"
#include "app/PlatformServices.h"
#include "app/ServiceTable.h"
#include "download/HttpRequest.h"
#include "download/SyncHTTP.h"
#include "library/GameInstallManager.h"
#include "platform/FileUtil.h"
#include "platform/MonoClock.h"

namespace ld {

namespace fs = std::filesystem;

namespace {

// The library type for which Find scales a game's logo to the frame before looking it up.
constexpr int kLibraryWebGame = 4;
// Ids from here on are not the catalogue's games (their pictures are not scaled to the frame).
constexpr uint32_t kFirstForeignId = 16777215;

// Every kind other than kLogo takes the background forms.
const char* Suffix(EGameImageKind kind) {
    return kind == EGameImageKind::kLogo ? "_logo" : "_bg";
}

const char* JsonKey(EGameImageKind kind) {
    return kind == EGameImageKind::kLogo ? "logo" : "background";
}

// Without a service hook the root is empty and the folder is relative; for example, id 42 gives
// "42/".
std::string InfoFolder(const CGameImageEnv& env, uint32_t id) {
    const std::string root = env.service ? env.service("GamesInfoPath") : std::string();
    return root + std::to_string(id) + "/";
}

// A scope guard that marks the worker finished however Run leaves.
struct CFinishedFlag {
    std::atomic<bool>& flag;
    ~CFinishedFlag() { flag.store(true); }
};

} // namespace

// The clock stays null, so the system clock is used, and fitPicture stays empty, so logos are
// never scaled.
CGameImageEnv CGameImageEnv::System() {
    CGameImageEnv env;
    env.service = [](const std::string& key) { return CServiceTable::Instance().Get(key); };
    env.libraryType = [](uint32_t id) {
        const GameItem game = CGameInstallManager::Instance().GetGame(static_cast<int>(id));
        // -1 for a game the library lacks can never equal the web game type.
        return game.Empty() ? -1 : game.type;
    };
    env.postList = [](CAppMessage message) { PostAppMessage(EAppWindow::kDownloadList, std::move(message)); };
    env.postMain = [](CAppMessage message) { PostAppMessage(EAppWindow::kMain, std::move(message)); };
    return env;
}

// For example, "123_logo.png" with kLogo gives digits 3 and rest "_logo.png", so the result is
// 123. A name without leading digits, or with only digits, gives -1. At most ten digits are taken,
// so stoll's result always fits.
int64_t GameImageNumber(const std::string& name, EGameImageKind kind) {
    const size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string::npos || digits > 10) return -1;
    const std::string rest = name.substr(digits), suffix = Suffix(kind);
    if (rest != suffix + ".jpg" && rest != suffix + ".png") return -1;
    return std::stoll(name.substr(0, digits));
}

// ---- worker ----

CDownLogoImg::CDownLogoImg(const CGameImageEnv& env, uint32_t id, EGameImageKind kind, std::string url,
                           std::string target)
    : m_env(env), m_id(id), m_kind(kind), m_url(std::move(url)), m_target(std::move(target)) {}

CDownLogoImg::~CDownLogoImg() {
    Stop(kNoTimeLimit);
}

// Empty when the fetch fails or is stopped, when the body is not parsed as an object, or when the
// kind's key is not a string. The string "null" also means no picture.
std::string CDownLogoImg::ImageUrl() {
    const std::string infosUrl = (m_env.service ? m_env.service("GameInfoIF") : std::string()) + std::to_string(m_id);
    std::string body;
    CInetFetch fetch;
    if (!fetch.Fetch(infosUrl, body, &StopFlag())) return {};
    const std::optional<Json::Value> infos = ParseJsonObject(body);
    if (!infos) return {};
    const Json::Value& value = (*infos)[JsonKey(m_kind)];
    if (!value.isString()) return {};
    const std::string url = value.asString();
    return url == "null" ? std::string() : url;
}

void CDownLogoImg::Run() {
    // Made first, so that every return below, the early ones included, marks the worker finished
    // for ReapFinished.
    CFinishedFlag finished{m_finished};
    const std::string url = m_url.empty() ? ImageUrl() : m_url;
    if (url.empty() || StopRequested()) return;
    IMonoClock& clock = m_env.clock ? *m_env.clock : SystemMonoClock();
    std::vector<char> body;
    bool fetched = false;
    // A pause comes only before a retry, so three failed attempts take two pauses. A complete
    // reply with an empty body counts as a failure. A stop during a pause or a request ends the
    // run with nothing written.
    for (int attempt = 0; attempt < kAttempts && !fetched; ++attempt) {
        if (attempt > 0 && !PauseUnlessStopped(kRetryMs, clock)) return;
        CSyncHTTP http;
        http.SetStopFlag(&StopFlag());
        fetched = http.Request(url, body, true) == kHttpComplete && !body.empty();
        if (StopRequested()) return;
    }
    if (!fetched) return;
    std::error_code ec;
    // The error is ignored; a folder that cannot be made shows up as the write failure below.
    fs::create_directories(fs::path(m_target).parent_path(), ec);
    if (!WriteFileAtomic(m_target, std::string_view(body.data(), body.size()))) {
        std::fprintf(stderr, "game image %u: cannot write %s\n", m_id, m_target.c_str());
        return;
    }
    // A background is not a row's logo: the list hears only of logos.
    if (m_kind == EGameImageKind::kLogo && m_env.postList) m_env.postList({kMsgLogoArrived, m_id, 0, m_target});
    // The main window hears of both kinds.
    if (m_env.postMain) m_env.postMain({kMsgImageArrived, 0, 0, {}});
}

// ---- lookup ----

CGameImageLookup::CGameImageLookup(CGameImageEnv env) : m_env(std::move(env)) {}

CGameImageLookup::~CGameImageLookup() {
    Stop();
}

std::string CGameImageLookup::FindGameLogo(uint32_t id, const std::string& logoUrl) {
    return Find(id, EGameImageKind::kLogo, logoUrl);
}

std::string CGameImageLookup::FindGameBackground(uint32_t id) {
    return Find(id, EGameImageKind::kBackground, std::string());
}

std::string CGameImageLookup::Find(uint32_t id, EGameImageKind kind, const std::string& url) {
    const std::string folder = InfoFolder(m_env, id);
    const std::string own = std::to_string(id) + Suffix(kind);
    // The scaler targets only "<id>_logo.jpg", and only for catalogue ids.
    if (kind == EGameImageKind::kLogo && id < kFirstForeignId && m_env.libraryType &&
        m_env.libraryType(id) == kLibraryWebGame) {
        if (m_env.fitPicture) m_env.fitPicture(folder + own + ".jpg", m_env.frameWidth, m_env.frameHeight);
    }

    // The game's own picture first; then any other number's, in name order.
    std::error_code ec;
    std::vector<std::pair<int64_t, std::string>> found;
    // A missing folder yields no entries, so the lookup falls through to a fetch.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const int64_t number = GameImageNumber(name, kind);
        if (number >= 0 && entry.is_regular_file(ec)) found.emplace_back(number, name);
    }
    // Entries for this id sort first; the rest sort by name.
    std::sort(found.begin(), found.end(), [id](const auto& a, const auto& b) {
        if ((a.first == id) != (b.first == id)) return a.first == id;
        return a.second < b.second;
    });
    if (!found.empty()) {
        const auto& [number, name] = found.front();
        if (number == id) return folder + name;
        // A picture saved under another number (a game that was renumbered) becomes this game's.
        const std::string rest = name.substr(name.find('_'));
        const std::string copy =
            folder + std::to_string(id) + (kind == EGameImageKind::kLogo ? rest : std::string("_bg.jpg"));
        fs::copy_file(folder + name, copy, fs::copy_options::overwrite_existing, ec);
        return ec ? folder + name : copy;
    }
    // The fetched file is always named ".jpg". The caller gets an empty result now, and the posted
    // notice follows later.
    StartFetch(id, kind, url, folder + own + ".jpg");
    return {};
}

void CGameImageLookup::StartFetch(uint32_t id, EGameImageKind kind, const std::string& url, const std::string& target) {
    // The duplicate check below ignores Finished, so without this reap an ended worker would block
    // every new fetch for its key.
    ReapFinished();
    std::lock_guard lock(m_lock);
    if (m_stopped) return;
    for (const auto& worker : m_workers) {
        if (worker->Id() == id && worker->Kind() == kind) return;
    }
    auto worker = std::make_unique<CDownLogoImg>(m_env, id, kind, url, target);
    // A worker that cannot start is destroyed here, not kept.
    if (worker->Start(false)) m_workers.push_back(std::move(worker));
}

void CGameImageLookup::ReapFinished() {
    // Each worker's destructor stops and joins it, so destruction happens after the lock is
    // released.
    std::vector<std::unique_ptr<CDownLogoImg>> done;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->Finished()) {
                done.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock; a finished worker's join is immediate.
    done.clear();
}

bool CGameImageLookup::IsFetching(uint32_t id, EGameImageKind kind) {
    std::lock_guard lock(m_lock);
    return std::any_of(m_workers.begin(), m_workers.end(), [&](const auto& worker) {
        return worker->Id() == id && worker->Kind() == kind && !worker->Finished();
    });
}

void CGameImageLookup::Stop() {
    std::vector<std::unique_ptr<CDownLogoImg>> workers;
    {
        // m_stopped is never cleared, so after the swap no new worker can be added while the old
        // ones are joined without m_lock.
        std::lock_guard lock(m_lock);
        m_stopped = true;
        workers.swap(m_workers);
    }
    // Every worker is asked first, so that they all wind down together; then each is joined.
    for (const auto& worker : workers)
        worker->RequestStop();
    for (const auto& worker : workers)
        worker->Stop(CThread::kNoTimeLimit);
}

} // namespace ld
