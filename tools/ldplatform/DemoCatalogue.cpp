#include "DemoCatalogue.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "platform/FileUtil.h"
#include "platform/MD5.h"
#include "platform/Paths.h"

namespace ld {
namespace {

constexpr int64_t kMiB = 1 << 20;

// Supported-systems bits: each system's 32-bit bit, doubled for its 64-bit edition.
constexpr uint32_t kXp = 4 | 8;
constexpr uint32_t kVista = 64 | 128;
constexpr uint32_t kSeven = 1024 | 2048;

// Text made safe for an attribute value in double quotes.
std::string XmlAttribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The demo runtime components: the component list names them with the registry rule that tells
// whether each is present, and the data service offers a package for each. Component 102 is an
// older edition of 101: a machine with 101 needs nothing for 102.
struct ComponentRow {
    uint32_t id;
    const char* name;
    const char* key;
    const char* subKey;
    const char* valueName;
    const char* type;
    const char* value;
    uint32_t superId;
};
constexpr ComponentRow kComponents[] = {
    {101, "星图图形运行库 1.2", "HKLM", "SOFTWARE\\LDDemo\\StarGraph", "Version", "REG_SZ", "1.2", 0},
    {102, "星图图形运行库 1.0", "HKLM", "SOFTWARE\\LDDemo\\StarGraph", "Version", "REG_SZ", "1.0", 101},
    {103, "回声音频组件", "HKCU", "SOFTWARE\\LDDemo\\EchoAudio", "Installed", "REG_DWORD", "1", 0},
};

// games.json keeps one array per kind; the client games' array comes first, as it always has.
struct KindArray {
    int taskType;
    const char* key;
};
constexpr KindArray kKindArrays[] = {
    {kGameTask, "games"},
    {kWebGameTask, "webgames"},
    {kToolTask, "tools"},
    {kComponentTask, "components"},
};

Json::Value EntryToJson(const CDemoGame& game) {
    Json::Value item;
    item["gid"] = game.gid;
    item["type"] = game.taskType;
    item["name"] = game.name;
    item["description"] = game.description;
    if (game.taskType == kGameTask) {
        item["alias"] = game.alias;
        item["osint"] = game.osint;
        item["comids"] = game.comids;
    } else if (game.taskType == kToolTask) {
        item["launcher"] = game.launcher;
        item["params"] = game.params;
        item["ingamefolder"] = game.inGameFolder;
        item["forgid"] = game.forGid;
    } else if (game.taskType == kWebGameTask) {
        item["widthheight"] = game.windowSize;
        item["keyboards"] = game.keyboards;
    }
    item["size"] = Json::Int64(game.size);
    Json::Value files(Json::arrayValue);
    for (const CDemoPackageFile& file : game.files) {
        Json::Value entry;
        entry["name"] = file.name;
        entry["size"] = Json::Int64(file.size);
        entry["digest"] = file.digest;
        files.append(entry);
    }
    item["files"] = files;
    return item;
}

// The descriptive fields of an index entry; its package files are read by the caller.
CDemoGame EntryFromJson(const Json::Value& item) {
    CDemoGame game;
    game.gid = item["gid"].asUInt();
    game.taskType = item["type"].asInt();
    game.name = item["name"].asString();
    game.description = item["description"].asString();
    game.alias = item["alias"].asString();
    game.osint = item["osint"].asUInt();
    game.comids = item["comids"].asString();
    game.launcher = item["launcher"].asString();
    game.params = item["params"].asString();
    game.inGameFolder = item["ingamefolder"].asBool();
    game.forGid = item["forgid"].asUInt();
    game.windowSize = item["widthheight"].asString();
    game.keyboards = item["keyboards"].asString();
    game.size = item["size"].asInt64();
    return game;
}

} // namespace

CDemoCatalogue::CDemoCatalogue(std::string stateDir) : m_stateDir(WithTrailingSlash(std::move(stateDir))) {}

std::vector<CDemoGame> CDemoCatalogue::Definitions() {
    // Made-up names. Games 1010 and 1011 need runtime components. Game 1003 is larger than one 16 MiB chunk, so that
    // chunk checksums have something to find; game 1005 is also kept as a volume set of 1 MiB volumes. The masks vary
    // so that the client's system test meets games that admit everything, some systems, or only one.
    struct Row {
        const char* name;
        int64_t padBytes;
        int64_t volumeSize;
        uint32_t osint;
        const char* comids;
    };
    const Row rows[] = {
        {"竹林邮差", 0, 0, 0, ""},
        {"纸鸢守望者", 64 * 1024, 0, kXp | kVista | kSeven, ""},
        {"雾港寻猫记", 17 * kMiB + 54321, 0, 0, ""},
        {"铁皮鸽子快递", 0, 0, kSeven, ""},
        {"云上面馆", 3 * kMiB + 777, kMiB, kVista | kSeven, ""},
        {"赤砂环形赛道", 0, 0, 4, ""},
        {"月影旧书局", 200 * 1024, 0, 0, ""},
        {"海底邮局物语", 0, 0, kXp, ""},
        {"雷鸣方舟号", 0, 0, 1024, ""},
        {"青瓦迷宫", 32 * 1024, 0, 0, "103"},
        {"星砂小农场", 0, 0, 1 | 2 | kXp | 16 | 32 | kVista | kSeven, "101|103"},
        {"琉璃棋院", 0, 0, 2048, ""},
    };
    std::vector<CDemoGame> games;
    uint32_t gid = 1001;
    for (const Row& row : rows) {
        CDemoGame game;
        game.gid = gid++;
        game.name = row.name;
        game.alias = "game" + std::to_string(game.gid);
        game.padBytes = row.padBytes;
        game.volumeSize = row.volumeSize;
        game.osint = row.osint;
        game.description = std::string(row.name) + "：本地演示平台上的单机游戏。";
        game.comids = row.comids;
        // The last game's setup script imports a registry file and registers a control.
        game.setupSteps = game.gid == 1012;
        games.push_back(std::move(game));
    }
    AddWebGames(&games);
    AddTools(&games);
    for (const ComponentRow& row : kComponents) {
        CDemoGame component;
        component.gid = row.id;
        component.taskType = kComponentTask;
        component.name = row.name;
        component.description = std::string(row.name) + "：部分演示游戏运行时需要的组件。";
        games.push_back(std::move(component));
    }
    return games;
}

void CDemoCatalogue::AddWebGames(std::vector<CDemoGame>* games) {
    // Made-up web games; one leaves the window size to the client.
    struct Row {
        uint32_t gid;
        const char* name;
        const char* description;
        const char* windowSize;
        const char* keyboards;
    };
    const Row rows[] = {
        {2001, "萤火虫夜市", "在夜市的灯笼之间追逐萤火虫，看谁捉得最多。", "800*600",
         "鼠标点击星星得分，空格键让星星换个位置。"},
        {2002, "纸船漂流记", "折一只纸船，顺着小溪漂向远方的湖泊。", "960*640", "鼠标点击纸船前进，空格键掉头。"},
        {2003, "糖霜城堡", "用糖霜和饼干搭一座不会倒的城堡。", "0*0", "鼠标拖动饼干，空格键旋转。"},
    };
    for (const Row& row : rows) {
        CDemoGame game;
        game.gid = row.gid;
        game.taskType = kWebGameTask;
        game.name = row.name;
        game.description = row.description;
        game.windowSize = row.windowSize;
        game.keyboards = row.keyboards;
        games->push_back(std::move(game));
    }
}

void CDemoCatalogue::AddTools(std::vector<CDemoGame>* games) {
    // Made-up tools for two of the games: one runs from the game's folder with parameters.
    struct Row {
        uint32_t gid;
        const char* name;
        const char* description;
        const char* launcher;
        const char* params;
        bool inGameFolder;
        uint32_t forGid;
    };
    const Row rows[] = {
        {3001, "竹林邮差存档助手", "备份与还原竹林邮差的存档。", "savekeeper.sh", "--backup", true, 1001},
        {3002, "雾港地图查看器", "在雾港寻猫记之外查看港口的全部街巷。", "mapviewer.sh", "", false, 1003},
    };
    for (const Row& row : rows) {
        CDemoGame tool;
        tool.gid = row.gid;
        tool.taskType = kToolTask;
        tool.name = row.name;
        tool.description = row.description;
        tool.launcher = row.launcher;
        tool.params = row.params;
        tool.inGameFolder = row.inGameFolder;
        tool.forGid = row.forGid;
        games->push_back(std::move(tool));
    }
}

bool CDemoCatalogue::Prepare(std::string* error) {
    if (!Load()) return Generate(error);
    // The catalogue and component files are cheap to write again; a state folder without them
    // still has its packages.
    return (FileExists(CataloguePath()) || SaveCatalogue(error)) &&
           (FileExists(ComponentsPath()) || SaveComponents(error));
}

bool CDemoCatalogue::Load() {
    std::string text;
    if (!ReadWholeFile(IndexPath(), text)) return false;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return false;
    std::vector<CDemoGame> games;
    for (const KindArray& kind : kKindArrays) {
        // An index from before a kind or a field existed is built again, so that it holds
        // everything the current definitions hold.
        if (!root[kind.key].isArray()) return false;
        for (const Json::Value& item : root[kind.key]) {
            if (!item.isObject() || item["type"].asInt() != kind.taskType) return false;
            if (kind.taskType == kGameTask && !item["osint"].isUInt()) return false;
            CDemoGame game = EntryFromJson(item);
            if (!LoadFiles(item["files"], &game)) return false;
            // An index whose first package file is a volume offered clients a package they could
            // not install: it is built again with the whole archive first.
            if (game.files.front().name.find(".part") != std::string::npos) return false;
            games.push_back(std::move(game));
        }
    }
    std::set<std::pair<uint32_t, int>> indexed, defined;
    for (const CDemoGame& game : games)
        indexed.insert({game.gid, game.taskType});
    for (const CDemoGame& game : Definitions())
        defined.insert({game.gid, game.taskType});
    if (indexed != defined || indexed.size() != games.size()) return false;
    m_games = std::move(games);
    return true;
}

bool CDemoCatalogue::LoadFiles(const Json::Value& files, CDemoGame* game) const {
    if (!files.isArray()) return false;
    for (const Json::Value& file : files) {
        CDemoPackageFile entry{file["name"].asString(), file["size"].asInt64(), file["digest"].asString()};
        // A package that went away makes the whole catalogue be built again.
        std::error_code ec;
        auto onDisk = std::filesystem::file_size(PackagesDir() + entry.name, ec);
        if (ec || static_cast<int64_t>(onDisk) != entry.size) return false;
        game->files.push_back(std::move(entry));
    }
    return !game->files.empty();
}

bool CDemoCatalogue::Generate(std::string* error) {
    std::error_code ec;
    std::filesystem::remove_all(PackagesDir(), ec);
    const std::string workDir = m_stateDir + "work/";
    if (!CreateFolder(PackagesDir()) || !CreateFolder(workDir)) {
        *error = "cannot create " + PackagesDir();
        return false;
    }
    CPackageBuilder builder(PackagesDir(), workDir);
    m_games = Definitions();
    for (CDemoGame& game : m_games) {
        if (!builder.Build(&game, error)) return false;
    }
    std::filesystem::remove_all(workDir, ec);
    return SaveCatalogue(error) && SaveComponents(error) && SaveIndex(error);
}

bool CDemoCatalogue::SaveIndex(std::string* error) const {
    Json::Value root(Json::objectValue);
    for (const KindArray& kind : kKindArrays) {
        Json::Value entries(Json::arrayValue);
        for (const CDemoGame& game : m_games) {
            if (game.taskType == kind.taskType) entries.append(EntryToJson(game));
        }
        root[kind.key] = entries;
    }
    Json::StreamWriterBuilder writer;
    writer["emitUTF8"] = true;
    writer["indentation"] = "  ";
    if (!WriteFileAtomic(IndexPath(), Json::writeString(writer, root) + "\n")) {
        *error = "cannot write " + IndexPath();
        return false;
    }
    return true;
}

std::string CDemoCatalogue::CatalogueText(const std::vector<CDemoGame>& games) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<MANAGER version=\"" +
                       std::to_string(kCatalogueVersion) + "\">\n";
    for (const CDemoGame& game : games) {
        if (game.taskType != 0) continue;
        const std::string program = CPackageBuilder::GameScript(game);
        text += "    <GAME gid=\"" + std::to_string(game.gid) + "\" name=\"" + XmlAttribute(game.name) +
                "\" launcher=\"" + CPackageBuilder::kStartup + "\" launchersize=\"" + std::to_string(program.size()) +
                "\" md5=\"" + GetStringMD5(program) + "\" osint=\"" + std::to_string(game.osint) +
                "\" components=\"\" gamescan=\"\" />\n";
    }
    return text + "</MANAGER>\n";
}

bool CDemoCatalogue::SaveCatalogue(std::string* error) const {
    if (!WriteFileAtomic(CataloguePath(), CatalogueText(m_games))) {
        *error = "cannot write " + CataloguePath();
        return false;
    }
    return true;
}

CDemoCatalogue::CRegistryMark CDemoCatalogue::ComponentRegistryMark(uint32_t id) {
    for (const ComponentRow& row : kComponents) {
        if (row.id != id) continue;
        // Wine's files escape the key path's backslashes and follow the key with its write time.
        std::string key;
        for (const char* c = row.subKey; *c; ++c)
            key += *c == '\\' ? std::string("\\\\") : std::string(1, *c);
        char dword[16];
        std::snprintf(dword, sizeof dword, "dword:%08lx", std::strtoul(row.value, nullptr, 10));
        const std::string data = std::string(row.type) == "REG_DWORD" ? dword : "\"" + std::string(row.value) + "\"";
        return {std::string(row.key) == "HKLM" ? "system.reg" : "user.reg",
                "[" + key + "] 0\n\"" + row.valueName + "\"=" + data + "\n"};
    }
    return {};
}

std::string CDemoCatalogue::ComponentsText() {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Components version=\"" +
                       std::to_string(kComponentsVersion) + "\">\r\n";
    for (const ComponentRow& row : kComponents) {
        text += "<Component ID=\"" + std::to_string(row.id) + "\" Name=\"" + XmlAttribute(row.name) + "\" KEY=\"" +
                row.key + "\" SubKey=\"" + XmlAttribute(row.subKey) + "\" VName=\"" + row.valueName + "\" Type=\"" +
                row.type + "\" Value=\"" + row.value + "\" SuperID=\"" + std::to_string(row.superId) + "\"/>\r\n";
    }
    return text + "</Components>\r\n";
}

bool CDemoCatalogue::SaveComponents(std::string* error) const {
    if (!WriteFileAtomic(ComponentsPath(), ComponentsText())) {
        *error = "cannot write " + ComponentsPath();
        return false;
    }
    return true;
}

} // namespace ld
