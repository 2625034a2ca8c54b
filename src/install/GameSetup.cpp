#include "install/GameSetup.h"

#include <sys/stat.h>

#include <algorithm>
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

namespace {

// As many links as the kernel follows in one path before it reports a loop.
constexpr int kMaxLinkHops = 40;

void PushParts(std::string_view text, std::vector<std::string>* stack) {
    // The stack is taken from the back, so the parts go in last to first.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/') continue;
        if (i > start) parts.emplace_back(text.substr(start, i - start));
        start = i + 1;
    }
    stack->insert(stack->end(), parts.rbegin(), parts.rend());
}

// Where `relative` below `base` (an absolute path with no links in it) leads, following links
// part by part as the kernel would. A part that does not exist ends the following; the rest is added as written,
// and a ".." in it makes the answer unknown (false). False also for a loop.
bool ResolvePath(const std::string& base, const std::string& relative, std::string* out) {
    std::string at = base;
    std::vector<std::string> pending;
    PushParts(relative, &pending);
    bool missing = false;
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (missing) return false;
            at.erase(std::max<size_t>(at.rfind('/'), 1));
            continue;
        }
        const std::string next = (at == "/" ? "" : at) + "/" + part;
        struct stat st {};
        const bool exists = !missing && lstat(next.c_str(), &st) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const std::string text = std::filesystem::read_symlink(next, ec).string();
            if (ec || ++hops > kMaxLinkHops) return false;
            if (text.starts_with('/')) at = "/";
            PushParts(text, &pending);
            continue;
        }
        missing = !exists;
        at = next;
    }
    *out = at;
    return true;
}

// Where `relative` below the resolved folder `base` leads, when that is `base` or below it.
bool ResolveBelow(const std::string& base, const std::string& relative, std::string* out) {
    std::string resolved;
    if (!ResolvePath(base, relative, &resolved)) return false;
    if (resolved != base && !resolved.starts_with(base == "/" ? base : base + "/")) return false;
    *out = resolved;
    return true;
}

} // namespace

bool SetupPathsStayInside(const std::string& packageDir, const CGameSetupScript& script, std::string* why) {
    std::error_code ec;
    const std::string package = std::filesystem::canonical(packageDir, ec).string();
    if (ec) {
        *why = "cannot resolve " + packageDir + ": " + ec.message();
        return false;
    }
    // The game folder is judged first, and what lies in it against where it really is.
    std::string game = package;
    std::string resolved;
    if (script.isGame && !ResolveBelow(package, script.alias, &game)) {
        *why = "the game folder " + script.alias + " leads outside the package folder through a link";
        return false;
    }
    if (script.isGame && !ResolveBelow(game, script.startup, &resolved)) {
        *why = "the program " + script.startup + " leads outside the game folder through a link";
        return false;
    }
    for (const std::vector<std::string>* names : {&script.regist, &script.activex}) {
        for (const std::string& name : *names) {
            if (!ResolveBelow(game, name, &resolved)) {
                *why = "the setup file " + name + " leads outside the game folder through a link";
                return false;
            }
        }
    }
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
    if (std::string why; !SetupPathsStayInside(m_packageDir, script, &why)) {
        LogLine("refused the setup script " + scriptPath + ": " + why);
        return false;
    }
    m_startup = script.startup;
    m_parameters = script.defaultParameter;
    m_alias = script.alias;
    m_gameDir = m_packageDir + m_alias;
    if (!m_gameDir.empty() && m_gameDir.back() != '/') m_gameDir += '/';
    if (!script.isGame) m_gameDir.clear();
    bool registered = false;
    ApplySetupSteps(script.regist, script.activex, &registered);
    KeepOrDropScript(registered);
    return true;
}

bool CGameInstall::ImportRegFile(const std::string& path) {
    std::string problem;
    const bool started = ImportRegistryFile(*m_env.runner, path, &problem);
    if (!problem.empty()) ReportWarning("the registry file " + path + " was not imported: " + problem);
    return started;
}

void CGameInstall::ApplySetupSteps(const std::vector<std::string>& regist, const std::vector<std::string>& activex,
                                   bool* registered) {
    // A script whose root is not "Game" has no game folder; its files are then taken from the
    // package folder, the folder they were unpacked into.
    const std::string folder = m_gameDir.empty() ? m_packageDir : m_gameDir;
    std::string problem;
    for (const std::string& name : regist) {
        ImportRegistryFile(*m_env.runner, folder + name, &problem);
        if (!problem.empty()) ReportWarning("the registry file " + name + " was not imported: " + problem);
    }
    for (const std::string& name : activex) {
        // A registration whose tool started counts, whatever its status: removing the game then
        // unregisters the control, which costs nothing when it never was registered.
        if (RegisterControl(*m_env.runner, folder + name, false, &problem)) *registered = true;
        if (!problem.empty()) ReportWarning("the control " + name + " was not registered: " + problem);
    }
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
