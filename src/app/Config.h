#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ld {

// The client configuration: user settings and sign-in values, kept in Cfg/LDConfig.cfg below
// the client data folder as <Config><Key>value</Key>...</Config>. One map per process
// (Instance()); tests make their own over a temporary folder.
//
// Any thread may read; the user-interface thread writes, and so does the statistics receive
// thread (UserID). Every access takes m_lock.
class CConfig {
public:
    // A configuration whose file lies in `dataDir` + "Cfg/LDConfig.cfg". Nothing is read until
    // Load().
    explicit CConfig(std::string dataDir);

    // The process-wide configuration over ClientDataDir(), loaded on first use.
    static CConfig& Instance();

    // Reads the file (a missing or malformed file leaves the map empty), then fills in the
    // defaults and the values that are set at every load. Never writes the file.
    void Load();

    // The value of `key`, or empty text when absent.
    std::string Get(const std::string& key) const;

    // Stores the value when the key is new or the value differs; with `save`, writes the whole
    // map and returns whether that succeeded, otherwise returns false.
    bool Set(const std::string& key, const std::string& value, bool save);

    // Writes the whole map in key order. False (with a log line) when the file cannot be written;
    // the previous file is then left as it was.
    bool Save() const;

    std::map<std::string, std::string> Snapshot() const;
    std::string FilePath() const { return m_dataDir + "Cfg/LDConfig.cfg"; }
    const std::string& DataDir() const { return m_dataDir; }

    // How each reader compares its setting. Some compare exactly, some without regard to case;
    // the differences are deliberate and kept here in one place.
    bool IsDebug() const;            // Debug exactly "True"
    bool IsLogOn() const;            // LogOn exactly "True"
    bool AutoSetupForTask() const;   // AutoSetup exactly "True" (the download task)
    bool AutoSetupForNotice() const; // AutoSetup "true" in any case (install-finished notice)
    bool AutoDownload() const;       // on unless "False" in any case
    bool DownSpeedOn() const;        // "True" in any case
    bool AppMinToTray() const;       // AppMin "True" in any case
    bool ClickCloseEnds() const;     // ClickClose "True" in any case
    bool UsingBosskey() const;       // "True" in any case
    int KeepGameArchive() const;     // 1 keep, 2 delete (exactly "1"/"2"), else 0 ask
    unsigned UserID() const;         // unsigned decimal, 0 when absent or not a number

private:
    bool SaveLocked() const;
    bool NoCaseTrue(const std::string& key) const;

    const std::string m_dataDir;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_values; // guarded by m_lock
};

// The process-wide debug switch: true when the loaded configuration's Debug is exactly "True".
// Every caller that writes diagnostic lines tests it first.
bool IsDebugOn();
void SetDebugSwitch(bool on);

// The Wine prefix the client works with: the one whose registry the detection and component
// rules read, and the one Windows programs and setup programs are run in (the configuration's
// WinePrefix, else $WINEPREFIX, else ~/.wine when it exists). Empty when there is none.
std::string ClientWinePrefix();

// The environment entry that runs a program in ClientWinePrefix(); none when there is no prefix.
std::vector<std::string> WinePrefixEnvironment();

// The file version of this program in the AppVer form "1.2.3.4 " (trailing blank included).
std::string ProgramVersionText();

// The same version as people read it, wherever it is shown ("ldsoft --version", the main
// window's footer, the about form): "1.2.3.4", or "1.2.3" when the fourth part is 0. Both come
// from the one version of the build (the project's version in CMake).
std::string ProgramVersionName();

} // namespace ld
