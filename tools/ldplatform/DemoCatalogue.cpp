#include "DemoCatalogue.h"

#include <json/json.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/FileUtil.h"
#include "platform/Paths.h"

namespace ld {
namespace {

constexpr int64_t kMiB = 1 << 20;

}  // namespace

CDemoCatalogue::CDemoCatalogue(std::string stateDir) : m_stateDir(WithTrailingSlash(std::move(stateDir))) {}

std::vector<CDemoGame> CDemoCatalogue::Definitions() {
    // Made-up names. Game 1003 is larger than one 16 MiB chunk, so that chunk checksums have
    // something to find; game 1005 is a volume set of 1 MiB volumes.
    struct Row {
        const char* name;
        int64_t padBytes;
        int64_t volumeSize;
    };
    const Row rows[] = {
        {"竹林邮差", 0, 0},
        {"纸鸢守望者", 64 * 1024, 0},
        {"雾港寻猫记", 17 * kMiB + 54321, 0},
        {"铁皮鸽子快递", 0, 0},
        {"云上面馆", 3 * kMiB + 777, kMiB},
        {"赤砂环形赛道", 0, 0},
        {"月影旧书局", 200 * 1024, 0},
        {"海底邮局物语", 0, 0},
        {"雷鸣方舟号", 0, 0},
        {"青瓦迷宫", 32 * 1024, 0},
        {"星砂小农场", 0, 0},
        {"琉璃棋院", 0, 0},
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
        games.push_back(std::move(game));
    }
    return games;
}

bool CDemoCatalogue::Prepare(std::string* error) {
    if (Load()) return true;
    return Generate(error);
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
    return SaveIndex(error);
}

bool CDemoCatalogue::SaveIndex(std::string* error) const {
    Json::Value games(Json::arrayValue);
    for (const CDemoGame& game : m_games) {
        Json::Value item;
        item["gid"] = game.gid;
        item["type"] = game.taskType;
        item["name"] = game.name;
        item["alias"] = game.alias;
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

}  // namespace ld
