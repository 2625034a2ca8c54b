/*
 * Keeps the runtime components of the component list in a map keyed by id, answers whether each
 * one is present by reading a registry, and refreshes the list file from the data service.
 * Instance builds the process-wide library and calls Load once. StartUpdate runs RunUpdate on its
 * own thread, which fetches the server's version reply, parses it with ParseFlatObject, and on a
 * differing version calls Download and then Load again. Presence queries open a fresh registry per
 * call and walk the superId chain in IsPresent, taking m_lock only to copy entries. m_cancel is
 * shared with every fetch so that StopUpdate can end a request in flight.
 */
#include "install/CompManager.h"

#include <algorithm>
#include <system_error>

#include "app/Config.h"
#include "app/InetFetch.h"
#include "app/Log.h"
#include "app/ServiceTable.h"
#include "app/XmlDoc.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace ld {

namespace {

// Registry values longer than this are refused, and shorter ones are padded with zeros up to this
// size before they are compared.
constexpr size_t kValueBufferBytes = 512;

// For an unknown key text, `root` is left as it was and false is returned, so ReadComp stores
// hasRoot false.
bool MapRoot(const std::string& key, ERegRoot* root) {
    if (key == "HKLM")
        *root = ERegRoot::kLocalMachine;
    else if (key == "HKCR")
        *root = ERegRoot::kClassesRoot;
    else if (key == "HKCU")
        *root = ERegRoot::kCurrentUser;
    else if (key == "HKU")
        *root = ERegRoot::kUsers;
    else
        return false;
    return true;
}

// Any unknown type gives 0. CompValueMatches compares every type other than kCompTypeSz, 0
// included, as a 32-bit word.
int MapType(const std::string& type) {
    if (type == "REG_SZ") return kCompTypeSz;
    if (type == "REG_EXPAND_SZ") return kCompTypeExpandSz;
    if (type == "REG_BINARY") return kCompTypeBinary;
    if (type == "REG_DWORD") return kCompTypeDword;
    return 0;
}

// Reads the attributes of the child element the document is on. A missing ID reads as 0, which
// Load skips, and a missing SuperID reads as 0, which ends the super chain.
CompItem ReadComp(const CXmlDoc& doc) {
    CompItem comp;
    comp.id = static_cast<uint32_t>(ReadLeadingNumber(doc.GetChildAttrib("ID")));
    comp.name = doc.GetChildAttrib("Name");
    comp.hasRoot = MapRoot(doc.GetChildAttrib("KEY"), &comp.root);
    comp.subKey = doc.GetChildAttrib("SubKey");
    comp.valueName = doc.GetChildAttrib("VName");
    comp.valueType = MapType(doc.GetChildAttrib("Type"));
    comp.value = doc.GetChildAttrib("Value");
    comp.superId = static_cast<uint32_t>(ReadLeadingNumber(doc.GetChildAttrib("SuperID")));
    return comp;
}

// The registry of the Wine prefix the games run in, read afresh for each presence test.
class CWinePrefixRegistry : public ICompRegistry {
public:
    // The prefix's registry is loaded once, here, and IsCompInstalled makes a new object for each
    // test, so values written by a component that has just installed are seen.
    explicit CWinePrefixRegistry(const std::string& prefix) { m_registry.LoadPrefix(prefix); }
    bool QueryValue(ERegRoot root, const std::string& subKey, const std::string& name, RegData* out) override {
        return m_registry.QueryValue(root, subKey, name, out);
    }

private:
    CWineRegistry m_registry;
};

} // namespace

// For example, "+12abc" gives 12, "-7" gives -7, and "" or "x" gives 0.
int64_t ReadLeadingNumber(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Because the value is capped before the next digit, value * 10 never overflows int64, so
        // "99999999999" ends at 4294967295.
        if (value > 0xFFFFFFFFLL) value = 0xFFFFFFFFLL; // a longer number cannot name a component
    }
    return negative ? -value : value;
}

// Each comma-separated piece takes its key from between its first two quotes and its value from
// between its last two. For example, the piece "lastversion":"7" gives the key lastversion and the
// value 7.
bool ParseFlatObject(std::string_view text, std::map<std::string, std::string>* members) {
    members->clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty() || text.front() != '{' || text.back() != '}') return false;
    if (text.find(',') == std::string_view::npos) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        size_t q1 = piece.find('"');
        size_t q2 = q1 == std::string_view::npos ? q1 : piece.find('"', q1 + 1);
        // Entries stored by earlier pieces stay in `members` when a later piece fails.
        if (q2 == std::string_view::npos || q2 == q1 + 1) return false;
        std::string key(piece.substr(q1 + 1, q2 - q1 - 1));
        size_t v2 = piece.rfind('"');
        size_t v1 = v2 == 0 ? std::string_view::npos : piece.rfind('"', v2 - 1);
        (*members)[key] = v1 == std::string_view::npos ? std::string() : std::string(piece.substr(v1 + 1, v2 - v1 - 1));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

// Example: the bytes 33 00 2E 00 35 00 under a REG_SZ rule read as "3.5". Under any other type,
// the bytes 10 27, padded with zeros, form the little-endian word 0x2710 and read as "10000".
bool CompValueMatches(const CompItem& comp, const RegData& data) {
    if (data.bytes.size() > kValueBufferBytes) return false;
    // The value is read into a zeroed buffer, so short values read as if padded with zeros.
    std::string buffer = data.bytes;
    buffer.resize(kValueBufferBytes, '\0');
    std::string text;
    if (comp.valueType == kCompTypeSz) {
        size_t units = 0;
        // The count stops at the first zero UTF-16 unit or at the end of the 512-byte buffer, so
        // it is at most 256 units.
        while (units * 2 + 1 < buffer.size() && (buffer[units * 2] != 0 || buffer[units * 2 + 1] != 0))
            ++units;
        text = Utf16leToUtf8(std::string_view(buffer).substr(0, units * 2));
    } else {
        uint32_t word = 0;
        for (int i = 3; i >= 0; --i)
            word = (word << 8) | static_cast<uint8_t>(buffer[i]);
        text = std::to_string(word);
    }
    return text == comp.value;
}

CCompLibEnv CCompLibEnv::System() {
    CCompLibEnv env;
    env.compInfoPath = CServiceTable::Instance().Get("CompInfoPath");
    env.updateUrl = CServiceTable::Instance().Get("GetCompInfoIF");
    // With no client Wine prefix there is no registry, and IsPresent then matches no registry
    // rule.
    env.openRegistry = []() -> std::unique_ptr<ICompRegistry> {
        std::string prefix = ClientWinePrefix();
        if (prefix.empty()) return nullptr;
        return std::make_unique<CWinePrefixRegistry>(prefix);
    };
    env.fetch = [](const std::string& url, std::string* body, const std::atomic<bool>* cancel) {
        return CInetFetch().Fetch(url, *body, cancel);
    };
    return env;
}

CCompLib::CCompLib(CCompLibEnv env) : m_env(std::move(env)) {}

// Does not set m_cancel, so a fetch in flight is waited for rather than ended.
CCompLib::~CCompLib() {
    WaitForUpdate();
}

namespace {

// Set only once Instance has finished Load. This lets StopProcessUpdate find the library without
// creating it.
std::atomic<CCompLib*> g_processLibrary{nullptr};

} // namespace

CCompLib& CCompLib::Instance() {
    // Never destroyed: task threads may still ask while the process ends. Its update check is
    // started by the client session (StartProcessUpdate), never by whichever thread asks first.
    static CCompLib* library = [] {
        auto* created = new CCompLib(CCompLibEnv::System());
        created->Load();
        g_processLibrary.store(created);
        return created;
    }();
    return *library;
}

void CCompLib::StartProcessUpdate() {
    Instance().StartUpdate();
}

void CCompLib::StopProcessUpdate() {
    if (CCompLib* library = g_processLibrary.load()) library->StopUpdate();
}

CCompLib& CompLib() {
    return CCompLib::Instance();
}

// Later entries with the same id replace earlier ones. The lock is taken once per entry, so a
// reader may see a list that is only partly loaded, with the new version already set.
bool CCompLib::Load() {
    CXmlDoc doc;
    if (m_env.compInfoPath.empty() || !doc.Load(m_env.compInfoPath) || !doc.FindElem() ||
        doc.GetTagName() != "Components")
        return false;
    {
        std::lock_guard lock(m_lock);
        m_localVersion = static_cast<int>(ReadLeadingNumber(doc.GetAttrib("version")));
    }
    while (doc.FindChildElem("Component")) {
        CompItem comp = ReadComp(doc);
        if (comp.id == 0) continue;
        std::lock_guard lock(m_lock);
        m_comps[comp.id] = std::move(comp);
    }
    return true;
}

void CCompLib::StartUpdate() {
    std::lock_guard lock(m_threadLock);
    // A thread that has finished but was not joined still counts, so a later start does nothing
    // until WaitForUpdate or StopUpdate has joined it.
    if (m_updateThread.joinable()) return;
    m_cancel.store(false);
    try {
        m_updateThread = std::thread([this] { RunUpdate(); });
    } catch (const std::system_error& e) {
        // When thread creation fails, no thread runs, and the failure is logged only in debug
        // mode.
        if (IsDebugOn()) LogLine(std::string("Begin thread is failure. errno is ") + std::to_string(e.code().value()));
    }
}

void CCompLib::WaitForUpdate() {
    std::lock_guard lock(m_threadLock);
    if (m_updateThread.joinable()) m_updateThread.join();
}

void CCompLib::StopUpdate() {
    // Cancel is set before joining so that the fetch can end early. It stays set until StartUpdate
    // starts a new thread.
    m_cancel.store(true);
    WaitForUpdate();
}

bool CCompLib::RunUpdate() {
    if (m_env.updateUrl.empty() || !m_env.fetch) return false;
    std::string reply;
    // A reply containing a NUL byte is rejected before any parsing.
    if (!m_env.fetch(m_env.updateUrl, &reply, &m_cancel) || reply.find('\0') != std::string::npos) {
        DebugLogF("cannot read the component list version from %s", m_env.updateUrl.c_str());
        return false;
    }
    std::map<std::string, std::string> members;
    if (!ParseFlatObject(reply, &members)) return false;
    // A missing member reads as an empty text, so the version becomes 0 and the URL empty.
    int serverVersion = static_cast<int>(ReadLeadingNumber(members["lastversion"]));
    std::string url = members["url"];
    {
        std::lock_guard lock(m_lock);
        m_serverVersion = serverVersion;
        m_serverUrl = url;
        // The server version and URL are recorded even when nothing is downloaded. For example,
        // local 5 and server 5 ends here; server 6 goes on to download.
        if (serverVersion == m_localVersion) return false;
    }
    if (url.empty() || !Download(url)) return false;
    // Load merges into the map, so ids that are dropped from the new list stay known.
    return Load();
}

// Downloads the list beside the current one and puts it in place only when it loads as a
// component list, so a failed or wrong download never replaces a good list.
bool CCompLib::Download(const std::string& url) {
    std::string body;
    if (!m_env.fetch(url, &body, &m_cancel)) {
        DebugLogF("cannot download the component list from %s", url.c_str());
        return false;
    }
    // The download goes to the list path with "__" added, and only a file whose root is
    // "Components" is renamed over the list.
    const std::string temp = m_env.compInfoPath + "__";
    if (!WriteFileAtomic(temp, body)) {
        ErrorLogF("cannot write %s", temp.c_str());
        return false;
    }
    CXmlDoc check;
    if (!check.Load(temp) || !check.FindElem() || check.GetTagName() != "Components") {
        LogLine("the component list from " + url + " is not a component list; the old one stays");
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), m_env.compInfoPath.c_str()) != 0) {
        ErrorLogF("MoveFileEx failed with error %d.\n", errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool CCompLib::IsCompInstalled(uint32_t id) {
    std::unique_ptr<ICompRegistry> registry = m_env.openRegistry ? m_env.openRegistry() : nullptr;
    std::vector<uint32_t> visited;
    return IsPresent(id, registry.get(), &visited);
}

// A component is present when its name starts with ".NET Framework 2.0" and the system major
// version is above 5, or when its registry value matches its rule, or when its super component is
// present. For example, 5 with super 3 and 3 with super 5 ends at the second visit to 5 as not
// present.
bool CCompLib::IsPresent(uint32_t id, ICompRegistry* registry, std::vector<uint32_t>* visited) {
    // A chain of super ids that comes back to an id already asked about ends as not present.
    if (std::find(visited->begin(), visited->end(), id) != visited->end()) return false;
    visited->push_back(id);
    CompItem comp;
    if (!GetComp(id, &comp)) return false;
    if (comp.name.compare(0, 18, ".NET Framework 2.0") == 0 && m_env.systemMajorVersion > 5) return true;
    RegData data;
    if (registry && comp.hasRoot && registry->QueryValue(comp.root, comp.subKey, comp.valueName, &data) &&
        CompValueMatches(comp, data))
        return true;
    return comp.superId != 0 && IsPresent(comp.superId, registry, visited);
}

// Each piece is read with ReadLeadingNumber, so "12|abc|7" asks about 12, 0 and 7. Id 0 is never
// stored by Load, so it is always reported missing.
std::vector<uint32_t> CCompLib::GetMissingComps(std::string_view ids) {
    std::vector<uint32_t> missing;
    if (ids.empty()) return missing;
    std::unique_ptr<ICompRegistry> registry = m_env.openRegistry ? m_env.openRegistry() : nullptr;
    size_t start = 0;
    for (;;) {
        size_t bar = ids.find('|', start);
        std::string_view piece =
            ids.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        uint32_t id = static_cast<uint32_t>(ReadLeadingNumber(piece));
        // Each id starts a new visited list, so a loop met in one id's chain does not affect the
        // next id, while all ids share one registry view.
        std::vector<uint32_t> visited;
        if (!IsPresent(id, registry.get(), &visited)) missing.push_back(id);
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return missing;
}

bool CCompLib::GetComp(uint32_t id, CompItem* out) {
    // The entry is copied under the lock, so the caller's copy stays valid while a reload replaces
    // the map entry.
    std::lock_guard lock(m_lock);
    auto it = m_comps.find(id);
    if (it == m_comps.end()) return false;
    *out = it->second;
    return true;
}

int CCompLib::LocalVersion() {
    std::lock_guard lock(m_lock);
    return m_localVersion;
}

int CCompLib::ServerVersion() {
    std::lock_guard lock(m_lock);
    return m_serverVersion;
}

std::string CCompLib::ServerUrl() {
    std::lock_guard lock(m_lock);
    return m_serverUrl;
}

} // namespace ld
