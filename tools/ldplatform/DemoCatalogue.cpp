#include "DemoCatalogue.h"

#include <json/json.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "download/MD5.h"
#include "platform/FileUtil.h"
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
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

CDemoCatalogue::CDemoCatalogue(std::string stateDir) : m_stateDir(WithTrailingSlash(std::move(stateDir))) {}

std::vector<CDemoGame> CDemoCatalogue::Definitions() {
    // Made-up names. Game 1003 is larger than one 16 MiB chunk, so that chunk checksums have
    // something to find; game 1005 is a volume set of 1 MiB volumes. The masks vary so that the
    // client's system test meets games that admit everything, some systems, or only one.
    struct Row {
        const char* name;
        int64_t padBytes;
        int64_t volumeSize;
        uint32_t osint;
    };
    const Row rows[] = {
        {"竹林邮差", 0, 0, 0},
        {"纸鸢守望者", 64 * 1024, 0, kXp | kVista | kSeven},
        {"雾港寻猫记", 17 * kMiB + 54321, 0, 0},
        {"铁皮鸽子快递", 0, 0, kSeven},
        {"云上面馆", 3 * kMiB + 777, kMiB, kVista | kSeven},
        {"赤砂环形赛道", 0, 0, 4},
        {"月影旧书局", 200 * 1024, 0, 0},
        {"海底邮局物语", 0, 0, kXp},
        {"雷鸣方舟号", 0, 0, 1024},
        {"青瓦迷宫", 32 * 1024, 0, 0},
        {"星砂小农场", 0, 0, 1 | 2 | kXp | 16 | 32 | kVista | kSeven},
        {"琉璃棋院", 0, 0, 2048},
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
        games.push_back(std::move(game));
    }
    return games;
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
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root["games"].isArray()) return false;
    std::vector<CDemoGame> games;
    for (const Json::Value& item : root["games"]) {
        CDemoGame game;
        game.gid = item["gid"].asUInt();
        game.taskType = item["type"].asInt();
        game.name = item["name"].asString();
        game.alias = item["alias"].asString();
        // An index from before the masks existed is built again, so the masks are the current ones.
        if (!item["osint"].isUInt()) return false;
        game.osint = item["osint"].asUInt();
        game.size = item["size"].asInt64();
        for (const Json::Value& file : item["files"]) {
            CDemoPackageFile entry{file["name"].asString(), file["size"].asInt64(), file["digest"].asString()};
            // A package that went away makes the whole catalogue be built again.
            std::error_code ec;
            auto onDisk = std::filesystem::file_size(PackagesDir() + entry.name, ec);
            if (ec || static_cast<int64_t>(onDisk) != entry.size) return false;
            game.files.push_back(std::move(entry));
        }
        if (game.files.empty()) return false;
        games.push_back(std::move(game));
    }
    if (games.empty()) return false;
    m_games = std::move(games);
    return true;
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
    Json::Value games(Json::arrayValue);
    for (const CDemoGame& game : m_games) {
        Json::Value item;
        item["gid"] = game.gid;
        item["type"] = game.taskType;
        item["name"] = game.name;
        item["alias"] = game.alias;
        item["osint"] = game.osint;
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
        games.append(item);
    }
    Json::Value root;
    root["games"] = games;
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
                "\" launcher=\"" + CPackageBuilder::kStartup + "\" launchersize=\"" +
                std::to_string(program.size()) + "\" md5=\"" + GetStringMD5(program) + "\" osint=\"" +
                std::to_string(game.osint) + "\" components=\"\" gamescan=\"\" />\n";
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

std::string CDemoCatalogue::ComponentsText() {
    // Component 102 is an older edition of 101: a machine with 101 needs nothing for 102.
    struct Row {
        int id;
        const char* name;
        const char* key;
        const char* subKey;
        const char* valueName;
        const char* type;
        const char* value;
        int superId;
    };
    const Row rows[] = {
        {101, "星图图形运行库 1.2", "HKLM", "SOFTWARE\\LDDemo\\StarGraph", "Version", "REG_SZ", "1.2", 0},
        {102, "星图图形运行库 1.0", "HKLM", "SOFTWARE\\LDDemo\\StarGraph", "Version", "REG_SZ", "1.0", 101},
        {103, "回声音频组件", "HKCU", "SOFTWARE\\LDDemo\\EchoAudio", "Installed", "REG_DWORD", "1", 0},
    };
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Components version=\"" +
                       std::to_string(kComponentsVersion) + "\">\r\n";
    for (const Row& row : rows) {
        text += "<Component ID=\"" + std::to_string(row.id) + "\" Name=\"" + XmlAttribute(row.name) + "\" KEY=\"" +
                row.key + "\" SubKey=\"" + XmlAttribute(row.subKey) + "\" VName=\"" + row.valueName +
                "\" Type=\"" + row.type + "\" Value=\"" + row.value + "\" SuperID=\"" +
                std::to_string(row.superId) + "\"/>\r\n";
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

}  // namespace ld
