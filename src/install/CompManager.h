#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/WineRegistry.h"

namespace ld {

// Registry value types of a component rule, numbered as the component list's "Type" maps them.
inline constexpr int kCompTypeSz = 1;
inline constexpr int kCompTypeExpandSz = 2;
inline constexpr int kCompTypeBinary = 3;
inline constexpr int kCompTypeDword = 4;

// One runtime component of the component list "CompInfo.dat".
struct CompItem {
    uint32_t id = 0;
    std::string name;
    bool hasRoot = false; // false when "KEY" names no known root: the rule never matches
    ERegRoot root = ERegRoot::kLocalMachine;
    std::string subKey;
    std::string valueName;
    int valueType = 0; // kCompType..., 0 for anything else
    std::string value; // the text the registry value must equal
    uint32_t superId = 0;
};

// The registry the presence rules read. The system one is the Wine prefix's registry; tests hand
// in a fake.
class ICompRegistry {
public:
    virtual ~ICompRegistry() = default;
    // The value `name` of key `subKey` below `root`; false when the key or the value is missing.
    virtual bool QueryValue(ERegRoot root, const std::string& subKey, const std::string& name, RegData* out) = 0;
};

// What the component library takes from the rest of the system.
struct CCompLibEnv {
    std::string compInfoPath; // the service table's CompInfoPath
    std::string updateUrl;    // the service table's GetCompInfoIF
    // A fresh view of the registry for one presence test (components change it when they install);
    // null when there is none, and every rule is then false.
    std::function<std::unique_ptr<ICompRegistry>()> openRegistry;
    // GET a short document; false when no acceptable answer came or once `cancel` is set.
    std::function<bool(const std::string& url, std::string* body, const std::atomic<bool>* cancel)> fetch;
    // The major version of the Windows the games run on. Wine reports Windows 7 or later unless
    // configured otherwise, so 6 and above.
    int systemMajorVersion = 6;

    static CCompLibEnv System();
};

// The component library: the list of runtime components in memory, their presence tests, and
// the refresh of "CompInfo.dat" from the data service.
//
// Threads: any thread asks; the update thread reloads. m_lock guards the map and the versions;
// registry reads happen without it.
class CCompLib {
public:
    explicit CCompLib(CCompLibEnv env);
    // Waits for a running update thread (its requests are short).
    ~CCompLib();
    CCompLib(const CCompLib&) = delete;
    CCompLib& operator=(const CCompLib&) = delete;

    // The process-wide library, loaded on first use. Its update check runs only once the client
    // session starts it (StartProcessUpdate).
    static CCompLib& Instance();

    // Reads the component list file. False (the map unchanged) when it does not load or its root
    // is not "Components". Entries of an earlier load that the file no longer names stay.
    bool Load();
    // Starts the update check on a thread of its own, unless one was started and not yet joined.
    void StartUpdate();
    // The update check on the calling thread: asks the data service for the newest list's version
    // and, when it differs from the local one, downloads and loads the list. True when a new list
    // was loaded.
    bool RunUpdate();
    void WaitForUpdate();
    // Ends the update check's request in flight and joins its thread. The client calls it when it
    // stops; the process-wide library checks no more after that.
    void StopUpdate();
    // StopUpdate on the process-wide library when it was made; nothing otherwise (making it would
    // start a check).
    static void StopProcessUpdate();
    // Makes the process-wide library and starts its update check. The client session calls it
    // when it starts; StopProcessUpdate ends and joins the check.
    static void StartProcessUpdate();

    bool IsCompInstalled(uint32_t id);
    // The ids of a "|"-separated list that are not present, in list order; empty for empty text.
    std::vector<uint32_t> GetMissingComps(std::string_view ids);
    // The component with that id; false when the library does not know it.
    bool GetComp(uint32_t id, CompItem* out);

    int LocalVersion();
    int ServerVersion();
    std::string ServerUrl();

private:
    bool IsPresent(uint32_t id, ICompRegistry* registry, std::vector<uint32_t>* visited);
    bool Download(const std::string& url);

    const CCompLibEnv m_env;
    std::mutex m_lock;
    std::map<uint32_t, CompItem> m_comps; // guarded by m_lock
    int m_localVersion = 0;               // guarded by m_lock
    int m_serverVersion = 0;              // guarded by m_lock
    std::string m_serverUrl;              // guarded by m_lock
    std::mutex m_threadLock;              // taken alone; held while the update thread is started or joined
    std::thread m_updateThread;           // guarded by m_threadLock
    std::atomic<bool> m_cancel{false};    // set by StopUpdate
};

// The process-wide component library (CCompLib::Instance).
CCompLib& CompLib();

// Reads a number from its leading decimal digits (an optional sign, then digits; 0 when there
// are none), as the component list and the update reply write them.
int64_t ReadLeadingNumber(std::string_view text);

// The update reply's flat object: {"key":"value",...} with quoted values that hold neither ","
// nor a double quote. False when the text is not braced or a piece has an empty key. A text
// without any comma gives no members.
bool ParseFlatObject(std::string_view text, std::map<std::string, std::string>* members);

// Whether a registry value satisfies a rule: the text of a REG_SZ rule, otherwise the first 32-bit
// word of the value as an unsigned decimal number, compared with the expected text. Values longer
// than 512 bytes never match.
bool CompValueMatches(const CompItem& comp, const RegData& data);

} // namespace ld
