/*
 * Keeps the client's settings as a text key/value map that is read from the XML file at FilePath()
 * and written back on request, and also provides the version texts, the Wine prefix and a
 * process-wide debug switch. Instance creates the one CConfig on first use from ClientDataDir and
 * loads it. Load reads the file, adds defaults, swaps the map in under m_lock and then copies
 * "Debug" into the atomic switch. Get, Set, Save and Snapshot each take m_lock, while SaveLocked
 * expects its caller to hold it. The typed accessors read the stored text, some with an exact
 * match and some ignoring letter case.
 */
#include "app/Config.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/Log.h"
#include "app/XmlDoc.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/WineRegistry.h"

namespace ld {
namespace {

// Read from any thread without the config lock; relaxed order is enough because no other data is
// published through it.
std::atomic<bool> g_debugSwitch{false};

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Reads <Config><Key>value</Key>...</Config> into `values`. A file that is missing or does not
// parse leaves the map empty.
void ReadConfigFile(const std::string& path, std::map<std::string, std::string>& values) {
    CXmlDoc doc;
    // Only the direct children of Config are read, and a repeated tag keeps its last value.
    if (!doc.Load(path) || !doc.FindElem("Config") || !doc.IntoElem()) return;
    while (doc.FindElem())
        values[doc.GetTagName()] = doc.GetData();
}

} // namespace

bool IsDebugOn() {
    return g_debugSwitch.load(std::memory_order_relaxed);
}
void SetDebugSwitch(bool on) {
    g_debugSwitch.store(on, std::memory_order_relaxed);
}

std::string ClientWinePrefix() {
    return ResolveWinePrefix(CConfig::Instance().Get("WinePrefix"));
}

std::vector<std::string> WinePrefixEnvironment() {
    // Setting it even when it only repeats $WINEPREFIX or Wine's default keeps one rule for all.
    std::string prefix = ClientWinePrefix();
    // An empty prefix adds no environment entry.
    if (prefix.empty()) return {};
    return {"WINEPREFIX=" + prefix};
}

std::string ProgramVersionText() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d ", LDSOFT_VERSION_MAJOR, LDSOFT_VERSION_MINOR, LDSOFT_VERSION_PATCH,
                  LDSOFT_VERSION_TWEAK);
    return text;
}

std::string ProgramVersionName() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d", LDSOFT_VERSION_MAJOR, LDSOFT_VERSION_MINOR, LDSOFT_VERSION_PATCH);
    std::string name = text;
    if (LDSOFT_VERSION_TWEAK != 0) name += "." + std::to_string(LDSOFT_VERSION_TWEAK);
    return name;
}

CConfig::CConfig(std::string dataDir) : m_dataDir(WithTrailingSlash(std::move(dataDir))) {}

CConfig& CConfig::Instance() {
    // The local static is initialised once even when threads race. The object is never deleted, so
    // it stays valid for code that runs during exit.
    static CConfig* instance = [] {
        auto* config = new CConfig(ClientDataDir());
        config->Load();
        return config;
    }();
    return *instance;
}

void CConfig::Load() {
    std::map<std::string, std::string> values;
    ReadConfigFile(FilePath(), values);

    // try_emplace keeps values from the file, while ModulePath and AppVer are overwritten on each
    // load, so a stale value stored in the file never survives.
    values.try_emplace("AutoSetup", "True");
    values.try_emplace("DownSpeed", "False");
    values["ModulePath"] = ProgramDir();
    values["AppVer"] = ProgramVersionText();
    values.try_emplace("SetupDir", DefaultSetupDir());

    bool debug = false;
    // Only the exact text "True" turns debugging on.
    if (auto it = values.find("Debug"); it != values.end()) debug = it->second == "True";
    {
        std::lock_guard guard(m_lock);
        m_values = std::move(values);
    }
    // The switch is set after the map is swapped in, outside the lock.
    SetDebugSwitch(debug);
}

std::string CConfig::Get(const std::string& key) const {
    std::lock_guard guard(m_lock);
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

bool CConfig::Set(const std::string& key, const std::string& value, bool save) {
    std::lock_guard guard(m_lock);
    auto [it, inserted] = m_values.try_emplace(key, value);
    if (!inserted && it->second != value) it->second = value;
    // The value is stored either way; the result reports only the save, so it is false whenever
    // save is false.
    return save && SaveLocked();
}

bool CConfig::Save() const {
    std::lock_guard guard(m_lock);
    return SaveLocked();
}

bool CConfig::SaveLocked() const {
    CXmlDoc doc;
    doc.SetDoc(kDeclaration);
    doc.AddElem("Config");
    doc.IntoElem();
    for (const auto& [key, value] : m_values)
        doc.AddElem(key, value);
    // The caller holds m_lock. The Cfg folder is created before each save.
    CreateFolder(m_dataDir + "Cfg/");
    if (doc.Save(FilePath())) return true;
    // errno is kept from the failed save and put back just before logging, so the log call sees
    // the save's error rather than one from IsDebugOn.
    int err = errno;
    if (IsDebugOn()) {
        errno = err;
        LogErrorLine("保存配置文件失败: " + FilePath() + " ");
    }
    return false;
}

std::map<std::string, std::string> CConfig::Snapshot() const {
    std::lock_guard guard(m_lock);
    // Returns a copy made under the lock.
    return m_values;
}

bool CConfig::NoCaseTrue(const std::string& key) const {
    return EqualsNoCase(Get(key), "True");
}

bool CConfig::IsDebug() const {
    return Get("Debug") == "True";
}
bool CConfig::IsLogOn() const {
    return Get("LogOn") == "True";
}
// This match is exact while AutoSetupForNotice ignores case, so "true" enables notices but not
// tasks.
bool CConfig::AutoSetupForTask() const {
    return Get("AutoSetup") == "True";
}
bool CConfig::AutoSetupForNotice() const {
    return NoCaseTrue("AutoSetup");
}
bool CConfig::AutoDownload() const {
    // Downloading is on by default: a missing value, or anything but "false" in any letter case,
    // counts as on.
    return !EqualsNoCase(Get("AutoDownload"), "False");
}
bool CConfig::DownSpeedOn() const {
    return NoCaseTrue("DownSpeed");
}
bool CConfig::AppMinToTray() const {
    return NoCaseTrue("AppMin");
}
bool CConfig::ClickCloseEnds() const {
    return NoCaseTrue("ClickClose");
}
bool CConfig::UsingBosskey() const {
    return NoCaseTrue("UsingBosskey");
}

int CConfig::KeepGameArchive() const {
    std::string value = Get("KeepGameArchive");
    // Anything other than "1" or "2", a missing value included, gives 0.
    return value == "1" ? 1 : value == "2" ? 2 : 0;
}

unsigned CConfig::UserID() const {
    std::string value = Get("UserID");
    // Only digits are accepted. An empty value, an overflow or anything above 32 bits gives 0;
    // "4294967296", for example, gives 0.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return 0;
    errno = 0;
    unsigned long id = std::strtoul(value.c_str(), nullptr, 10);
    return errno == ERANGE || id > 0xFFFFFFFFul ? 0 : static_cast<unsigned>(id);
}

} // namespace ld
