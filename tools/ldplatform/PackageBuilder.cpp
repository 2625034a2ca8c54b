#include "PackageBuilder.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "ChecksumList.h"
#include "DemoCatalogue.h"
#include "platform/FileUtil.h"
#include "platform/Paths.h"
#include "rar/RarWriter.h"

namespace ld {
namespace {

constexpr time_t kPadTime = 1767225600; // 2026-01-01 00:00 UTC

// Text made safe inside HTML elements and double-quoted attribute values.
std::string HtmlText(const std::string& text) {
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

// Text made safe inside a double-quoted string of a POSIX shell script.
std::string ShellText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

// The short note packed beside a tool's program or a component's setup script.
std::string NoteText(const CDemoGame& entry, const std::string& program) {
    return entry.name + "\r\n\r\n" + entry.description + "\r\n\r\n运行 " + program +
           " 即可。本文件由本地演示平台生成。\r\n";
}

} // namespace

CPackageBuilder::CPackageBuilder(std::string packagesDir, std::string workDir)
    : m_packagesDir(WithTrailingSlash(std::move(packagesDir))), m_workDir(WithTrailingSlash(std::move(workDir))) {}

std::string CPackageBuilder::GameScript(const CDemoGame& game) {
    // Runs for LD_DEMO_SECONDS seconds (20 by default) and says so once a second, so that a
    // session has a length worth measuring and a tester can see it run.
    return "#!/bin/sh\n"
           "# " +
           game.name + " (demo game " + std::to_string(game.gid) +
           ")\n"
           "seconds=${LD_DEMO_SECONDS:-20}\n"
           "echo \"" +
           game.name +
           " 开始运行\"\n"
           "i=0\n"
           "while [ \"$i\" -lt \"$seconds\" ]; do\n"
           "    sleep 1\n"
           "    i=$((i + 1))\n"
           "    echo \"" +
           game.name +
           " 已运行 $i 秒\"\n"
           "done\n"
           "echo \"" +
           game.name + " 结束\"\n";
}

std::string CPackageBuilder::SetupScript(const CDemoGame& game) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Game Startup=\"" + std::string(kStartup) +
                             "\" DefaultParameter=\"\" Alias=\"" + game.alias + "\"";
    if (!game.setupSteps) return head + "/>\r\n";
    return head + ">\r\n<Regist Filepath=\"" + kRegistryFile + "\"/>\r\n<Activex File=\"" + kControlFile +
           "\"/>\r\n</Game>\r\n";
}

std::string CPackageBuilder::ToolScript(const CDemoGame& tool) {
    // A tool is started by the user and ends by itself after a few seconds.
    return "#!/bin/sh\n"
           "# " +
           tool.name + " (demo tool " + std::to_string(tool.gid) +
           ")\n"
           "echo \"" +
           ShellText(tool.name) +
           " 已启动，参数: $*\"\n"
           "sleep \"${LD_DEMO_TOOL_SECONDS:-3}\"\n"
           "echo \"" +
           ShellText(tool.name) + " 已退出\"\n";
}

std::string CPackageBuilder::ComponentScript(const CDemoGame& component) {
    // The component records itself where its rule looks: the registry of the Wine prefix the
    // client runs setup programs in. Without a prefix there is nowhere to record it, and the
    // client keeps finding the component missing, as it would with a real runtime library.
    const CDemoCatalogue::CRegistryMark mark = CDemoCatalogue::ComponentRegistryMark(component.gid);
    std::string record;
    if (!mark.file.empty())
        record = "if [ -n \"$WINEPREFIX\" ] && [ -d \"$WINEPREFIX\" ]; then\n"
                 "    printf '\\n%s' \"" +
                 ShellText(mark.lines) + "\" >> \"$WINEPREFIX/" + mark.file +
                 "\"\n"
                 "fi\n";
    return "#!/bin/sh\n"
           "# " +
           component.name + " (demo component " + std::to_string(component.gid) +
           ")\n"
           "echo \"正在安装 " +
           ShellText(component.name) +
           "\"\n"
           "sleep 1\n" +
           record + "echo \"" + ShellText(component.name) + " 安装完成\"\n";
}

std::string CPackageBuilder::WebGamePage(const CDemoGame& webGame) {
    // One file with its style and script inside, because the client keeps only this file and
    // shows it from the disk. The game: a star jumps around the field; each click on it scores.
    const std::string name = HtmlText(webGame.name);
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + name +
           "</title>\n<style>\n"
           "body{margin:0;background:#151C23;color:#CBD0C1;font-family:sans-serif;text-align:center}\n"
           "#field{position:relative;margin:12px auto;width:90%;height:320px;background:#20303c;"
           "border-radius:8px;overflow:hidden}\n"
           "#star{position:absolute;left:45%;top:40%;font-size:40px;cursor:pointer;user-select:none}\n"
           "</style>\n</head>\n<body>\n<h1>" +
           name + "</h1>\n<p>" + HtmlText(webGame.description) +
           "</p>\n<p>得分：<span id=\"score\">0</span></p>\n<div id=\"field\"><span id=\"star\">★</span></div>\n"
           "<p>" +
           HtmlText(webGame.keyboards) +
           "</p>\n<script>\n"
           "var score = 0, star = document.getElementById('star');\n"
           "function jump() {\n"
           "  star.style.left = Math.floor(Math.random() * 85) + '%';\n"
           "  star.style.top = Math.floor(Math.random() * 75) + '%';\n"
           "}\n"
           "star.onclick = function () { score += 1; document.getElementById('score').textContent = score; jump(); };\n"
           "document.onkeydown = function (e) { if (e.key === ' ') jump(); };\n"
           "setInterval(jump, 1500);\n"
           "</script>\n</body>\n</html>\n";
}

std::string CPackageBuilder::PackageName(const CDemoGame& game) {
    switch (game.taskType) {
    case kComponentTask:
        return "comp" + std::to_string(game.gid) + ".rar";
    case kToolTask:
        return "tool" + std::to_string(game.gid) + ".rar";
    case kWebGameTask:
        return "sgame" + std::to_string(game.gid) + ".htm";
    default:
        return "game" + std::to_string(game.gid) + ".rar";
    }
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

bool CPackageBuilder::DescribeFiles(const std::vector<std::string>& paths, CDemoGame* game, std::string* error) const {
    game->files.clear();
    game->size = 0;
    for (const std::string& path : paths) {
        struct stat st {};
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
    switch (game->taskType) {
    case kGameTask:
        return BuildGame(game, error);
    case kComponentTask:
        return BuildArchive(game,
                            {{.name = kComponentSetup, .data = ComponentScript(*game)},
                             {.name = kNoteName, .data = NoteText(*game, kComponentSetup)}},
                            error);
    case kToolTask:
        return BuildArchive(game,
                            {{.name = game->launcher, .data = ToolScript(*game)},
                             {.name = kNoteName, .data = NoteText(*game, game->launcher)}},
                            error);
    case kWebGameTask:
        return BuildWebGame(game, error);
    default:
        break;
    }
    *error = "entry " + std::to_string(game->gid) + " has the unknown task type " + std::to_string(game->taskType);
    return false;
}

bool CPackageBuilder::BuildGame(CDemoGame* game, std::string* error) const {
    const std::string base = "game" + std::to_string(game->gid);
    std::vector<CRarEntry> entries;
    entries.push_back({.name = "GameSetup.dat", .data = SetupScript(*game)});
    entries.push_back({.name = game->alias, .directory = true});
    entries.push_back({.name = game->alias + "/" + kStartup, .data = GameScript(*game)});
    if (game->setupSteps) {
        entries.push_back({.name = game->alias + "/" + kRegistryFile,
                           .data = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\LDDemo\\" + game->alias +
                                   "]\r\n\"Board\"=\"classic\"\r\n"});
        // Not a real control: registering it fails even where Wine is installed, as a broken
        // control of a real package would.
        entries.push_back({.name = game->alias + "/" + kControlFile, .data = "not a control library"});
    }
    std::string padPath;
    if (game->padBytes > 0) {
        padPath = m_workDir + base + "-world.pak";
        if (!WritePadFile(padPath, game->padBytes, game->gid, error)) return false;
        // A fixed time keeps the package the same bytes whenever it is generated.
        entries.push_back({.name = game->alias + "/data/world.pak", .sourcePath = padPath, .mtime = kPadTime});
    }
    // A client task fetches one file per package, so a game kept as a volume set is offered to
    // clients as one archive too ("game1005.rar", the first file); the volumes stay beside it
    // for whoever unpacks a set.
    std::vector<std::string> written;
    bool ok = WriteRar(m_packagesDir + base + ".rar", entries, CRarOptions{}, &written, error);
    if (ok && game->volumeSize > 0) {
        const CRarOptions volumes{.volumeSize = game->volumeSize};
        std::vector<std::string> set;
        ok = WriteRar(m_packagesDir + base + ".part1.rar", entries, volumes, &set, error);
        written.insert(written.end(), set.begin(), set.end());
    }
    if (!padPath.empty()) std::remove(padPath.c_str());
    if (!ok || !DescribeFiles(written, game, error)) return false;
    // The package size is what a client downloads.
    game->size = game->files.front().size;
    return true;
}

bool CPackageBuilder::BuildArchive(CDemoGame* game, const std::vector<CRarEntry>& entries, std::string* error) const {
    std::vector<std::string> written;
    return WriteRar(m_packagesDir + PackageName(*game), entries, CRarOptions{}, &written, error) &&
           DescribeFiles(written, game, error);
}

bool CPackageBuilder::BuildWebGame(CDemoGame* game, std::string* error) const {
    const std::string path = m_packagesDir + PackageName(*game);
    if (!WriteFileAtomic(path, WebGamePage(*game))) {
        *error = "cannot write " + path;
        return false;
    }
    return DescribeFiles({path}, game, error);
}

} // namespace ld
