#include "ui/games/GameTileCommands.h"

#include <cstdio>
#include <utility>

#include "account/AccountState.h"
#include "account/UserRequests.h"
#include "app/ServiceTable.h"
#include "install/Install.h"
#include "library/GameInfoManager.h"
#include "library/GameInstallManager.h"
#include "library/GameRunner.h"
#include "library/ToolManager.h"
#include "platform/ChildReaper.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/UrlOrigin.h"
#include "platform/ui/MessageQueue.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

namespace {

STileGame LookUp(const CTileServices& services, uint32_t gid) {
    return services.getGame ? services.getGame(gid) : STileGame{};
}

void Open(const CTileServices& services, const std::string& target) {
    if (services.shellOpen && !target.empty()) services.shellOpen(target);
}

void OpenHelp(const CTileServices& services) {
    if (services.helpUrl) Open(services, services.helpUrl());
}

void RunGame(const CTileServices& services, uint32_t gid) {
    if (services.runGame) services.runGame(gid);
}

void DeletePackage(const CTileServices& services, uint32_t gid) {
    static const std::string kQuestion = "确定要删除安装包?\r\n删除安装包可以释放磁盘空间,不影响游戏运行.";
    if (!services.confirm || !services.confirm(kQuestion)) return;
    // The game is looked up again after the question: the box runs a nested loop, in which the
    // library may have changed.
    const STileGame game = LookUp(services, gid);
    if (!game.setupath.empty() && services.deleteFile) services.deleteFile(game.setupath);
}

// Starts the desktop's opener for a folder, file or URL without waiting for it.
bool ShellOpen(const std::string& target) {
    const std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) return false;
    CSpawnRequest request;
    request.program = opener;
    request.args = {target};
    const CSpawnResult result = SpawnProgram(request);
    if (!result.ok) return false;
    ReapChildLater(result.pid);
    return true;
}

// Holds a queued reinstallation. Dropping it stops a worker that still runs and waits for it
// (the worker reports to the tile through a plain pointer, so it must be done before the tile
// goes), then frees the installer.
class CGameReinstall final : public ITileReinstall {
public:
    explicit CGameReinstall(CGameInstall* install) : m_install(install) {}
    ~CGameReinstall() override {
        m_install->Cancel();
        m_install->Join();
        m_install->Release();
    }
    CGameReinstall(const CGameReinstall&) = delete;
    CGameReinstall& operator=(const CGameReinstall&) = delete;

private:
    CGameInstall* m_install;
};

} // namespace

std::vector<STileEntry> ToolsEntries(const CTileServices& services, uint32_t gid) {
    std::vector<STileEntry> entries;
    if (services.getTools) {
        for (const STileTool& tool : services.getTools(gid))
            entries.push_back({tool.toolid + kToolIdBase, tool.name});
    }
    entries.push_back({kDropFindTools, "查找游戏工具"});
    return entries;
}

std::vector<STileEntry> OperationsEntries(const CTileServices& services, uint32_t gid) {
    std::vector<STileEntry> entries{{kDropRun, "运行游戏"}};
    const STileGame game = LookUp(services, gid);
    if (game.type != 0) {
        entries.push_back({kDropDelete, "移出游戏"});
        return entries;
    }
    entries.push_back({kDropDelete, "删除游戏"});
    // Without its package the game can be neither reinstalled nor repaired from it.
    if (!services.fileExists || !services.fileExists(game.setupath)) return entries;
    entries.push_back({kDropReinstall, "重新安装"});
    entries.push_back({kDropDeletePackage, "删安装包"});
    entries.push_back({kDropOpenFolder, "打开目录"});
    entries.push_back({kDropRepair, "修复游戏"});
    return entries;
}

std::vector<STileEntry> ContextEntries(const CTileServices& services, uint32_t gid) {
    if (LookUp(services, gid).type == 4) {
        return {
            {kCtxIntroduction, "游戏介绍"}, {kCtxRun, "运行游戏"}, {kCtxDelete, "移出游戏"}, {kCtxShare, "分享到微博"}};
    }
    if (gid < kFirstUserGid) {
        return {{kCtxIntroduction, "游戏介绍"}, {kCtxRun, "运行游戏"},          {kCtxOpenFolder, "打开目录"},
                {kCtxDelete, "删除游戏"},       {kCtxShortcut, "创建桌面图标"}, {kCtxShare, "分享到微博"},
                {kCtxRepair, "修复游戏"}};
    }
    return {{kCtxRun, "运行游戏"}, {kCtxOpenFolder, "打开目录"}, {kCtxDelete, "移出游戏"}};
}

std::string PercentEncode(std::string_view utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::string GameSearchUrl(const CTileServices& services, uint32_t gid) {
    const std::string base = services.searchBase ? services.searchBase() : std::string();
    const std::string name = services.versionName ? services.versionName(gid) : std::string();
    return base + PercentEncode(name);
}

ETileFollowUp RunDropCommand(const CTileServices& services, uint32_t gid, int id) {
    if (id >= kToolIdBase) {
        if (services.runTool) services.runTool(id - kToolIdBase);
        return ETileFollowUp::kNone;
    }
    switch (id) {
    case kDropRun:
        RunGame(services, gid);
        break;
    case kDropOpenFolder:
        Open(services, LookUp(services, gid).installpath);
        break;
    case kDropRepair:
        OpenHelp(services);
        break;
    case kDropDelete:
        return ETileFollowUp::kDelete;
    case kDropFindTools:
        Open(services, GameSearchUrl(services, gid));
        break;
    case kDropReinstall:
        return ETileFollowUp::kReinstall;
    case kDropDeletePackage:
        DeletePackage(services, gid);
        break;
    default:
        break;
    }
    return ETileFollowUp::kNone;
}

ETileFollowUp RunContextCommand(const CTileServices& services, uint32_t gid, int id) {
    switch (id) {
    case kCtxIntroduction:
        if (services.showIntroduction) services.showIntroduction(gid);
        break;
    case kCtxRun:
        RunGame(services, gid);
        break;
    case kCtxOpenFolder:
        Open(services, LookUp(services, gid).installpath);
        break;
    case kCtxDelete:
        return ETileFollowUp::kDelete;
    case kCtxShortcut:
        if (services.createShortcut) services.createShortcut(gid);
        break;
    case kCtxRepair:
        OpenHelp(services);
        break;
    case kCtxShare:
        return ETileFollowUp::kShare;
    default:
        break;
    }
    return ETileFollowUp::kNone;
}

void HandleShareReply(const CTileServices& services, uint32_t gid, HWND replyWindow, const CUserReply& reply) {
    if (reply.status < 200 || reply.status > 300) {
        char text[64];
        std::snprintf(text, sizeof(text), "网络错误,错误代码: %ld", reply.status);
        if (services.message) services.message(text, "乐途坊");
        return;
    }
    const STileAccount account = services.applyCheck ? services.applyCheck(reply) : STileAccount{};
    if (reply.kind != EUserRequest::kCheck) return;
    if (!account.signedIn) {
        if (services.showLogin) services.showLogin();
    } else if (account.microblogBound) {
        if (services.shareGame) services.shareGame(gid, replyWindow);
    } else {
        if (services.message) services.message("请先绑定微博账号", "乐途坊");
        if (services.bindUrl) Open(services, services.bindUrl());
    }
}

CTileServices DefaultTileServices() {
    CTileServices s;
    s.getGame = [](uint32_t gid) {
        const GameItem item = CGameInstallManager::Instance().GetGame(static_cast<int>(gid));
        return STileGame{item.gid, item.type, item.gname, item.installpath, item.exepath, item.setupath};
    };
    s.getTools = [](uint32_t gid) {
        std::vector<STileTool> tools;
        for (const ToolItem& tool : CToolManager::Instance().GetTools(static_cast<int>(gid)))
            tools.push_back({tool.toolid, tool.toolname});
        return tools;
    };
    s.runTool = [](int toolid) { return CToolManager::Instance().RunTool(toolid); };
    s.runGame = [](uint32_t gid) { return CGameRunner::Instance().RunGame(static_cast<int>(gid)); };
    s.createShortcut = [](uint32_t gid) {
        return CGameInstallManager::Instance().CreateShortcut(static_cast<int>(gid));
    };
    s.versionName = [](uint32_t gid) { return CGameInfoManager::Instance().GetGameInfo(static_cast<int>(gid)).name; };
    s.searchBase = [] { return CServiceTable::Instance().Get("GameGzsearch"); };
    s.helpUrl = [] {
        const std::string origin = OriginOfUrl(CServiceTable::Instance().Get("url_homepage"));
        return origin.empty() ? std::string() : origin + "/help.html";
    };
    s.bindUrl = [] { return UserServiceOrigin() + "/connect/bind/request/mbloga.html"; };
    s.shellOpen = ShellOpen;
    s.fileExists = [](const std::string& path) { return !path.empty() && FileExists(path); };
    s.deleteFile = [](const std::string& path) { return std::remove(path.c_str()) == 0; };
    s.confirm = [](const std::string& text) {
        CSkinMsgBox box;
        box.SetText(text);
        box.SetIcon(CSkinMsgBox::kIconQuestion);
        box.SetTwoButtons(true);
        return box.DoModal() == IDOK;
    };
    s.message = [](const std::string& text, const std::string& caption) {
        CSkinMsgBox box;
        box.SetText(text);
        box.SetCaption(caption);
        box.DoModal();
    };
    s.notifyDone = [](const std::string& text) {
        CSkinMsgBox box;
        box.SetText(text);
        box.SetIcon(CSkinMsgBox::kIconGreeting);
        box.SetCountdown(5, IDOK);
        box.DoModal();
    };
    s.checkAuth = [](HWND reply) {
        CAccountState::Instance().CheckStoredAuthCode(
            [reply](CAppMessage message) { CMessageQueue::Instance().Post(reply, std::move(message)); });
    };
    s.applyCheck = [](const CUserReply& reply) {
        CAccountState& account = CAccountState::Instance();
        account.ApplyReply(reply);
        return STileAccount{account.SignedIn(), account.MicroblogBound()};
    };
    // The share's own answer goes to the main window, which tells the user whether it worked.
    s.shareGame = [](uint32_t gid, HWND) {
        CAccountState::Instance().ShareGame(static_cast<int>(gid), PostTo(EAppWindow::kMain));
    };
    s.startReinstall = [](uint32_t gid, const std::string& setupath,
                          IInstallNotify& notify) -> std::unique_ptr<ITileReinstall> {
        return std::make_unique<CGameReinstall>(new CGameInstall(&notify, static_cast<int>(gid), setupath));
    };
    return s;
}

} // namespace ld
