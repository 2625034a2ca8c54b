/*
 * Builds a tile's tools, operations and context-menu entry lists from the games core and runs the
 * chosen command. Commands that need the tile's own window or state are returned as an
 * ETileFollowUp instead of being run. Boxes and pages go through STileWindowOps, for which
 * SkinBoxes supplies skinned message boxes; HandleShareReply finishes a share after the sign-in
 * check.
 */
#include "ui/games/GameTileCommands.h"

#include <cstdio>

#include "account/UserRequests.h"
#include "ui/skin/SkinMessageBox.h"

namespace ld {

namespace {

// An empty target, such as a game with no install path, opens nothing.
void Open(IGamesCore& core, const std::string& target) {
    if (!target.empty()) core.ShellOpen(target);
}

void DeletePackage(IGamesCore& core, const STileWindowOps& ops, uint32_t gid) {
    static const std::string kQuestion = "确定要删除安装包?\r\n删除安装包可以释放磁盘空间,不影响游戏运行.";
    // A missing confirm operation counts as Cancel, so nothing is deleted without an answer.
    if (!ops.confirm || !ops.confirm(kQuestion)) return;
    // The core looks the game up again after the question: the box runs a nested loop, in which
    // the library may have changed.
    core.DeletePackage(gid);
}

} // namespace

// Each lambda builds its box and blocks in DoModal until it closes; confirm is true only for IDOK.
STileWindowOps STileWindowOps::SkinBoxes() {
    STileWindowOps ops;
    ops.confirm = [](const std::string& text) {
        CSkinMsgBox box;
        box.SetText(text);
        box.SetIcon(CSkinMsgBox::kIconQuestion);
        box.SetTwoButtons(true);
        return box.DoModal() == IDOK;
    };
    ops.message = [](const std::string& text, const std::string& caption) {
        CSkinMsgBox box;
        box.SetText(text);
        box.SetCaption(caption);
        box.DoModal();
    };
    ops.notifyDone = [](const std::string& text) {
        CSkinMsgBox box;
        box.SetText(text);
        box.SetIcon(CSkinMsgBox::kIconGreeting);
        box.SetCountdown(5, IDOK);
        box.DoModal();
    };
    return ops;
}

std::vector<STileEntry> ToolsEntries(IGamesCore& core, uint32_t gid) {
    std::vector<STileEntry> entries;
    // Each tool is offered at its toolid plus kToolIdBase, so tool 3 gets id 103, which
    // RunDropCommand maps back by subtraction; the find-tools entry always comes last.
    for (const ToolItem& tool : core.Tools(gid))
        entries.push_back({tool.toolid + kToolIdBase, tool.toolname});
    entries.push_back({kDropFindTools, "查找游戏工具"});
    return entries;
}

std::vector<STileEntry> OperationsEntries(IGamesCore& core, uint32_t gid) {
    std::vector<STileEntry> entries{{kDropRun, "运行游戏"}};
    const GameItem game = core.Game(gid);
    // A game of nonzero type gets only the run and remove-from-list entries.
    if (game.type != 0) {
        entries.push_back({kDropDelete, "移出游戏"});
        return entries;
    }
    entries.push_back({kDropDelete, "删除游戏"});
    // Without its package the game can be neither reinstalled nor repaired from it.
    if (!core.HasPackage(gid)) return entries;
    entries.push_back({kDropReinstall, "重新安装"});
    entries.push_back({kDropDeletePackage, "删安装包"});
    entries.push_back({kDropOpenFolder, "打开目录"});
    entries.push_back({kDropRepair, "修复游戏"});
    return entries;
}

std::vector<STileEntry> ContextEntries(IGamesCore& core, uint32_t gid) {
    // Type is checked before the gid, so a type 4 game with a gid below kFirstUserGid still gets
    // the four-entry list.
    if (core.Game(gid).type == 4) {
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
    // Each byte is escaped on its own, so a two-byte UTF-8 character becomes six characters;
    // reserving three times the input covers the worst case.
    for (const char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // The high nibble comes first: byte 0x2F gives "%2F".
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::string GameSearchUrl(IGamesCore& core, uint32_t gid) {
    return core.GuideSearchBase() + PercentEncode(core.CatalogueName(gid));
}

ETileFollowUp RunDropCommand(IGamesCore& core, const STileWindowOps& ops, uint32_t gid, int id) {
    // Any id at or above kToolIdBase is a tool and returns before the switch, so tool ids never
    // reach it.
    if (id >= kToolIdBase) {
        core.RunTool(id - kToolIdBase);
        return ETileFollowUp::kNone;
    }
    switch (id) {
    case kDropRun:
        core.RunGame(gid);
        break;
    case kDropOpenFolder:
        Open(core, core.Game(gid).installpath);
        break;
    case kDropRepair:
        Open(core, core.HelpUrl());
        break;
    // Delete and reinstall are returned, not run, because the tile needs its own window for them.
    case kDropDelete:
        return ETileFollowUp::kDelete;
    case kDropFindTools:
        Open(core, GameSearchUrl(core, gid));
        break;
    case kDropReinstall:
        return ETileFollowUp::kReinstall;
    case kDropDeletePackage:
        DeletePackage(core, ops, gid);
        break;
    default:
        break;
    }
    return ETileFollowUp::kNone;
}

ETileFollowUp RunContextCommand(IGamesCore& core, const STileWindowOps& ops, uint32_t gid, int id) {
    switch (id) {
    case kCtxIntroduction:
        if (ops.showIntroduction) ops.showIntroduction(gid);
        break;
    case kCtxRun:
        core.RunGame(gid);
        break;
    case kCtxOpenFolder:
        Open(core, core.Game(gid).installpath);
        break;
    case kCtxDelete:
        return ETileFollowUp::kDelete;
    case kCtxShortcut:
        core.CreateShortcut(gid);
        break;
    case kCtxRepair:
        Open(core, core.HelpUrl());
        break;
    case kCtxShare:
        return ETileFollowUp::kShare;
    default:
        break;
    }
    return ETileFollowUp::kNone;
}

void HandleShareReply(IGamesCore& core, const STileWindowOps& ops, uint32_t gid, const CUserReply& reply) {
    // Statuses from 200 through 300 inclusive pass; anything else, such as 404, shows the code in
    // a network error box and leaves the sign-in state unchanged.
    if (reply.status < 200 || reply.status > 300) {
        char text[64];
        std::snprintf(text, sizeof(text), "网络错误,错误代码: %ld", reply.status);
        if (ops.message) ops.message(text, "乐途坊");
        return;
    }
    // The sign-in state is applied for every passing reply, but only a check reply goes on to the
    // login, the share or the binding page.
    const SSignInState account = core.ApplySignInReply(reply);
    if (reply.kind != EUserRequest::kCheck) return;
    if (!account.signedIn) {
        if (ops.showLogin) ops.showLogin();
    } else if (account.microblogBound) {
        core.ShareGame(gid);
    } else {
        if (ops.message) ops.message("请先绑定微博账号", "乐途坊");
        Open(core, core.MicroblogBindUrl());
    }
}

} // namespace ld
