#include "ui/mainwindow/GameDetailPage.h"

#include <gio/gio.h>

#include <filesystem>
#include <mutex>

#include "platform/FileUtil.h"
#include "platform/Paths.h"

// Generated with the bundle (glib-compile-resources --manual-register --c-name ld_gameshow): the
// bundle exists only once registered.
extern "C" GResource* ld_gameshow_get_resource(void);
extern "C" void ld_gameshow_register_resource(void);

namespace ld {
namespace {

constexpr const char* kPageName = "GameShow.html";
constexpr const char* kUserHostMark = "@USER_HOST@";

// The bundle's file `name`, or empty text when it is missing.
std::string PageResource(const char* name) {
    static std::once_flag registered;
    std::call_once(registered, [] { ld_gameshow_register_resource(); });
    GResource* bundle = ld_gameshow_get_resource();
    if (!bundle) return {};
    GBytes* bytes = g_resource_lookup_data(bundle, (std::string("/ldsoft/gameshow/") + name).c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

// The origin goes into an HTML attribute: anything but the characters of an origin is dropped.
std::string OriginSafe(const std::string& origin) {
    std::string out;
    for (char c : origin) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '/' ||
            c == '.' || c == '-' || c == '_' || c == '[' || c == ']')
            out += c;
    }
    return out;
}

} // namespace

std::string GameDetailPageUrl(const std::string& dataDir) {
    return "file://" + dataDir + "Data/" + kPageName;
}

std::string WriteGameDetailPage(const std::string& dataFolder, const std::string& userOrigin) {
    std::error_code ec;
    // The folders are the user's own; the page's parts are rewritten at every preparation.
    // A part that cannot be written leaves the page without it, nothing more.
    for (const char* folder : {"js", "style"})
        std::filesystem::create_directories(dataFolder + folder, ec);
    WriteFileAtomic(dataFolder + "js/GameShow.js", PageResource("GameShow.js"));
    WriteFileAtomic(dataFolder + "style/GameShow.css", PageResource("GameShow.css"));
    std::string html = PageResource(kPageName);
    if (html.empty()) return {};
    if (const size_t at = html.find(kUserHostMark); at != std::string::npos)
        html.replace(at, std::char_traits<char>::length(kUserHostMark), OriginSafe(userOrigin));
    const std::string path = dataFolder + kPageName;
    if (!WriteFileAtomic(path, html)) return {};
    return "file://" + path;
}

CGameDetailPage::CGameDetailPage(IGamesCore& core, std::string dataDir, std::string userOrigin)
    : m_core(core), m_dataDir(std::move(dataDir)), m_userOrigin(std::move(userOrigin)) {}

CGameDetailPage::~CGameDetailPage() = default;

bool CGameDetailPage::Create(CWindow& parent, const CRect& rect, IScriptBridge* bridge) {
    if (m_created) return true;
    if (!m_browser.Create(parent, rect, this, bridge)) return false;
    m_browser.Hide();
    m_created = true;
    return true;
}

void CGameDetailPage::Show(uint32_t gid) {
    m_gid = gid;
    if (!m_created) return;
    if (!m_prepared) {
        m_prepared = true;
        const std::string dataDir = m_dataDir.empty() ? ClientDataDir() : m_dataDir;
        const std::string userOrigin = m_userOrigin.empty() ? m_core.CommunityOrigin() : m_userOrigin;
        m_pageUrl = WriteGameDetailPage(dataDir + "Data/", userOrigin);
        if (!m_pageUrl.empty()) m_browser.Navigate(m_pageUrl);
        return; // the data go in when the document is complete
    }
    if (!m_ready) return;
    InitGameInfo();
    LoadResources();
}

void CGameDetailPage::Refresh() {
    if (!m_ready || m_gid == 0) return;
    LoadResources();
    InitGameInfo();
}

void CGameDetailPage::RefreshGame(uint32_t gid) {
    if (gid == 0 || gid == m_gid) Refresh();
}

void CGameDetailPage::Move(const CRect& rect) {
    if (m_created) m_browser.MoveWindow(rect);
}

void CGameDetailPage::SetVisible(bool visible) {
    if (m_created) m_browser.Show(visible);
}

void CGameDetailPage::DocumentComplete(CWebBrowser&, const std::string& url) {
    // Only our page counts: a guide the page opened in the view itself is not a document to fill.
    const auto withoutFragment = [](const std::string& u) { return u.substr(0, u.find('#')); };
    if (m_pageUrl.empty() || withoutFragment(url) != withoutFragment(m_pageUrl)) {
        m_ready = false;
        return;
    }
    m_ready = true;
    if (m_gid == 0) return;
    InitGameInfo();
    LoadResources();
}

void CGameDetailPage::InitGameInfo() {
    m_browser.RunScript(InitGameInfoScript(GatherGameDetail(m_gid, m_core)));
}

void CGameDetailPage::LoadResources() {
    const uint32_t gid = m_gid;
    const auto read = [&](int kind) { return m_core.ReadInfo(kind, gid); };
    for (const std::string& script : ResourceScripts(read))
        m_browser.RunScript(script);
    // Signed in: the user's own play count and time replace "just started" when the service
    // answers; any failure leaves the page as the reset above made it.
    std::string body;
    if (!m_core.FetchPlayTime(gid, &body)) return;
    if (const auto script = PlayTimeScript(body)) m_browser.RunScript(*script);
}

} // namespace ld
