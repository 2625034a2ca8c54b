#include "PackageBuilder.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "ChecksumList.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "rar/RarWriter.h"

namespace ld {
namespace {

constexpr time_t kPadTime = 1767225600;  // 2026-01-01 00:00 UTC

}  // namespace

CPackageBuilder::CPackageBuilder(std::string packagesDir, std::string workDir)
    : m_packagesDir(WithTrailingSlash(std::move(packagesDir))), m_workDir(WithTrailingSlash(std::move(workDir))) {}

std::string CPackageBuilder::GameScript(const CDemoGame& game) {
    // Runs for LD_DEMO_SECONDS seconds (20 by default) and says so once a second, so that a
    // session has a length worth measuring and a tester can see it run.
    return "#!/bin/sh\n"
           "# " + game.name + " (demo game " + std::to_string(game.gid) + ")\n"
           "seconds=${LD_DEMO_SECONDS:-20}\n"
           "echo \"" + game.name + " 开始运行\"\n"
           "i=0\n"
           "while [ \"$i\" -lt \"$seconds\" ]; do\n"
           "    sleep 1\n"
           "    i=$((i + 1))\n"
           "    echo \"" + game.name + " 已运行 $i 秒\"\n"
           "done\n"
           "echo \"" + game.name + " 结束\"\n";
}

std::string CPackageBuilder::SetupScript(const CDemoGame& game) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Game Startup=\"" + std::string(kStartup) +
           "\" DefaultParameter=\"\" Alias=\"" + game.alias + "\"/>\r\n";
}

bool CPackageBuilder::WritePadFile(const std::string& path, int64_t size, uint32_t seed, std::string* error) const {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        *error = "cannot create " + path;
        return false;
    }
    // xorshift32: the same bytes on every run, and no two chunks alike.
    uint32_t state = seed | 1;
    std::string block(1 << 20, '\0');
    for (int64_t left = size; left > 0;) {
        for (size_t i = 0; i < block.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i] = static_cast<char>(state >> 24);
        }
        size_t take = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        if (std::fwrite(block.data(), 1, take, file.get()) != take) {
            *error = "cannot write " + path;
            return false;
        }
        left -= static_cast<int64_t>(take);
    }
    return std::fflush(file.get()) == 0;
}

bool CPackageBuilder::DescribeFiles(const std::vector<std::string>& paths, CDemoGame* game,
                                    std::string* error) const {
    game->files.clear();
    game->size = 0;
    for (const std::string& path : paths) {
        struct stat st{};
        Md5Digest digest{};
        if (::stat(path.c_str(), &st) != 0) {
            *error = "cannot stat " + path;
            return false;
        }
        if (!CChecksumList::Write(path, &digest, error)) return false;
        game->files.push_back({BaseName(path), static_cast<int64_t>(st.st_size), DigestToText(digest)});
        game->size += static_cast<int64_t>(st.st_size);
    }
    return true;
}

bool CPackageBuilder::Build(CDemoGame* game, std::string* error) const {
    const std::string base = "game" + std::to_string(game->gid);
    std::vector<CRarEntry> entries;
    entries.push_back({.name = "GameSetup.dat", .data = SetupScript(*game)});
    entries.push_back({.name = game->alias, .directory = true});
    entries.push_back({.name = game->alias + "/" + kStartup, .data = GameScript(*game)});
    std::string padPath;
    if (game->padBytes > 0) {
        padPath = m_workDir + base + "-world.pak";
        if (!WritePadFile(padPath, game->padBytes, game->gid, error)) return false;
        // A fixed time keeps the package the same bytes whenever it is generated.
        entries.push_back({.name = game->alias + "/data/world.pak", .sourcePath = padPath, .mtime = kPadTime});
    }
    CRarOptions options{.volumeSize = game->volumeSize};
    std::vector<std::string> written;
    bool ok = WriteRar(m_packagesDir + base + ".rar", entries, options, &written, error);
    if (!padPath.empty()) std::remove(padPath.c_str());
    return ok && DescribeFiles(written, game, error);
}

}  // namespace ld
