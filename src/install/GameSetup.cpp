#include "install/GameSetup.h"

#include <filesystem>
#include <system_error>

#include "app/Log.h"
#include "app/XmlDoc.h"
#include "install/Install.h"
#include "install/RegImport.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {

std::string SetupEntryFileName(std::string_view entry) {
    size_t cut = entry.find_last_of("\\/");
    std::string_view name = cut == std::string_view::npos ? entry : entry.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return std::string(name);
}

bool SetupRelativePath(std::string_view text, std::string* out) {
    std::string path(text);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!path.empty() && path[0] == '/') return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    *out = path;
    return true;
}

bool ReadGameSetup(const std::string& path, CGameSetupScript* script) {
    *script = CGameSetupScript();
    CXmlDoc doc;
    if (!doc.Load(path) || !doc.FindElem()) return false;
    if (doc.GetTagName() == "Game") {
        script->isGame = true;
        script->defaultParameter = doc.GetAttrib("DefaultParameter");
        bool safe = SetupRelativePath(doc.GetAttrib("Startup"), &script->startup) &&
                    SetupRelativePath(doc.GetAttrib("Alias"), &script->alias);
        script->unsafePath = !safe;
    }
    // Children are walked in document order, whatever their kind, so both lists keep it.
    doc.ResetChildPos();
    while (doc.FindChildElem()) {
        std::string tag = doc.GetChildTagName();
        if (tag == "Regist") {
            std::string raw = doc.GetChildAttrib("Filepath");
            std::string name = SetupEntryFileName(raw);
            if (!name.empty())
                script->regist.push_back(name);
            else if (!raw.empty())
                LogLine("GameSetup.dat: ignored the registry entry \"" + raw + "\"");
        } else if (tag == "Activex") {
            std::string raw = doc.GetChildAttrib("File");
            std::string name = SetupEntryFileName(raw);
            if (!name.empty())
                script->activex.push_back(name);
            else if (!raw.empty())
                LogLine("GameSetup.dat: ignored the control entry \"" + raw + "\"");
        }
    }
    return true;
}

bool CGameInstall::ProcessGameSetup() {
    CGameSetupScript script;
    std::string scriptPath = m_packageDir + kGameSetupFile;
    if (!ReadGameSetup(scriptPath, &script)) {
        LogLine("cannot read the setup script " + scriptPath);
        return false;
    }
    if (script.unsafePath) {
        LogLine("refused the setup script " + scriptPath + ": its Startup or Alias leaves the package folder");
        return false;
    }
    m_startup = script.startup;
    m_parameters = script.defaultParameter;
    m_alias = script.alias;
    m_gameDir = m_packageDir + m_alias;
    if (!m_gameDir.empty() && m_gameDir.back() != '/') m_gameDir += '/';
    if (!script.isGame) m_gameDir.clear();
    bool registered = false;
    bool ok = ApplySetupSteps(script.regist, script.activex, &registered);
    KeepOrDropScript(registered);
    return ok;
}

bool CGameInstall::ImportRegFile(const std::string& path) {
    if (ImportRegistryFile(*m_env.runner, path)) return true;
    ReportError(kInstallErrorSetup);
    return false;
}

bool CGameInstall::ApplySetupSteps(const std::vector<std::string>& regist, const std::vector<std::string>& activex,
                                   bool* registered) {
    // A script whose root is not "Game" has no game folder; its files are then taken from the
    // package folder, the folder they were unpacked into.
    const std::string folder = m_gameDir.empty() ? m_packageDir : m_gameDir;
    bool ok = true;
    // Every step runs even after one failed; the failure is reported once, by the worker.
    for (const std::string& name : regist)
        if (!ImportRegistryFile(*m_env.runner, folder + name)) ok = false;
    for (const std::string& name : activex) {
        if (RegisterControl(*m_env.runner, folder + name, false))
            *registered = true;
        else
            ok = false;
    }
    return ok;
}

// The script is kept below GamesInfoPath exactly when it registered controls, so that removing
// the game can unregister them; otherwise it goes.
void CGameInstall::KeepOrDropScript(bool registered) {
    std::string scriptPath = m_packageDir + kGameSetupFile;
    std::error_code ec;
    if (!registered) {
        std::filesystem::remove(scriptPath, ec);
        return;
    }
    std::string infoFolder = m_env.gamesInfoPath + std::to_string(static_cast<unsigned>(m_id)) + "/";
    std::string kept = infoFolder + kGameSetupFile;
    CreateFolder(infoFolder);
    std::filesystem::rename(scriptPath, kept, ec);
    if (ec) {
        // Another file system: copy, then remove the original.
        ec.clear();
        std::filesystem::copy_file(scriptPath, kept, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) std::filesystem::remove(scriptPath, ec);
    }
    if (ec) LogLine("cannot keep the setup script as " + kept + ": " + ec.message());
}

} // namespace ld
