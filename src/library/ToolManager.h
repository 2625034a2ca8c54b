#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "library/BaseManager.h"

namespace ld {

// One tool (launcher, trainer, utility) the client downloaded for a game; one "tool" element of
// Tools.dat.
struct ToolItem {
    int toolid = 0; // the tool's download task id
    int gameid = 0;
    std::string toolname;
    std::string params;
    std::string toolpath; // folder of the tool, with a trailing separator
    std::string exename;  // program file name inside toolpath
};

// The tool store (Tools.dat). Its lock covers the list and the file; a tool's program is started
// after the lock is released.
class CToolManager : public CbaseManager {
public:
    // Starts a program: path, parameters text, working folder. True when it started.
    using Launcher = std::function<bool(const std::string& program, const std::string& params, const std::string& dir)>;

    // The process-wide store, loaded from the service table's ToolDataPath on first use.
    static CToolManager& Instance();

    explicit CToolManager(Launcher launcher = nullptr);

    bool LoadIntoMem(const std::string& path) override;

    // Adds the tool or updates the one with the same toolid. The list changes only when the file
    // was written; false (last error set) leaves both as they were.
    bool SetTool(const ToolItem& item);
    bool RunTool(int toolid);
    std::vector<ToolItem> GetTools(int gameid);

private:
    Launcher m_launcher;
    std::mutex m_lock;
    std::vector<ToolItem> m_tools; // guarded by m_lock
};

// Starts `program` with the parameters text split like a Windows command line, in `dir`, without
// waiting for it. Windows programs go through wine when it is on PATH.
bool StartProgram(const std::string& program, const std::string& params, const std::string& dir);

} // namespace ld
