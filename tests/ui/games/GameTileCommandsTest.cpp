// The tile's menus and commands over fake services: which entries each kind of game gets, and
// which service each command calls with what.
#include "ui/games/GameTileCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "account/UserRequests.h"

namespace ld {
namespace {

// Services that record every call as one line and answer from a small library of games.
struct CFakeServices {
    std::map<uint32_t, STileGame> games;
    std::vector<STileTool> tools;
    std::vector<std::string> existing; // files that exist
    bool confirmAnswer = true;
    STileAccount account;
    std::vector<std::string> calls;

    CTileServices Make() {
        CTileServices s;
        s.getGame = [this](uint32_t gid) {
            const auto it = games.find(gid);
            return it == games.end() ? STileGame{} : it->second;
        };
        s.getTools = [this](uint32_t gid) {
            calls.push_back("getTools " + std::to_string(gid));
            return tools;
        };
        s.runTool = [this](int id) {
            calls.push_back("runTool " + std::to_string(id));
            return true;
        };
        s.runGame = [this](uint32_t gid) {
            calls.push_back("runGame " + std::to_string(gid));
            return true;
        };
        s.createShortcut = [this](uint32_t gid) {
            calls.push_back("createShortcut " + std::to_string(gid));
            return true;
        };
        s.versionName = [](uint32_t gid) { return gid == 7 ? std::string("仙剑 奇侠传3") : std::string(); };
        s.searchBase = [] { return std::string("http://content.test/gzsearch.php?q="); };
        s.helpUrl = [] { return std::string("http://portal.test/help.html"); };
        s.bindUrl = [] { return std::string("http://user.test/connect/bind/request/mbloga.html"); };
        s.shellOpen = [this](const std::string& target) {
            calls.push_back("open " + target);
            return true;
        };
        s.fileExists = [this](const std::string& path) {
            return std::find(existing.begin(), existing.end(), path) != existing.end();
        };
        s.deleteFile = [this](const std::string& path) {
            calls.push_back("delete " + path);
            return true;
        };
        s.confirm = [this](const std::string& text) {
            calls.push_back("confirm " + text);
            return confirmAnswer;
        };
        s.message = [this](const std::string& text, const std::string& caption) {
            calls.push_back("message " + caption + ": " + text);
        };
        s.showIntroduction = [this](uint32_t gid) { calls.push_back("intro " + std::to_string(gid)); };
        s.showLogin = [this] { calls.push_back("login"); };
        s.applyCheck = [this](const CUserReply& reply) {
            calls.push_back("apply " + std::to_string(static_cast<int>(reply.kind)));
            return account;
        };
        s.shareGame = [this](uint32_t gid, HWND reply) {
            calls.push_back("share " + std::to_string(gid) + " to " + std::to_string(reply));
        };
        return s;
    }
};

std::vector<int> Ids(const std::vector<STileEntry>& entries) {
    std::vector<int> ids;
    ids.reserve(entries.size());
    for (const STileEntry& e : entries)
        ids.push_back(e.id);
    return ids;
}

class GameTileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_fake.games[7] = {7, 0, "仙剑", "/games/xj/", "/games/xj/xj.exe", "/pkg/xj.rar"};
        m_fake.games[8] = {8, 0, "无包", "/games/np/", "/games/np/np.exe", "/pkg/gone.rar"};
        m_fake.games[9] = {9, 4, "网页", "", "http://web.test/9.swf", ""};
        m_fake.games[16777216] = {16777216, 1, "自加", "/home/u/g/", "/home/u/g/g.exe", ""};
        m_fake.existing = {"/pkg/xj.rar"};
        m_services = m_fake.Make();
    }

    CFakeServices m_fake;
    CTileServices m_services;
};

TEST_F(GameTileCommands, OperationsEntriesFollowTypeAndPackage) {
    EXPECT_EQ(
        OperationsEntries(m_services, 7),
        (std::vector<STileEntry>{
            {0, "运行游戏"}, {3, "删除游戏"}, {5, "重新安装"}, {6, "删安装包"}, {1, "打开目录"}, {2, "修复游戏"}}));
    // A type-0 game whose package file was deleted.
    EXPECT_EQ(OperationsEntries(m_services, 8), (std::vector<STileEntry>{{0, "运行游戏"}, {3, "删除游戏"}}));
    EXPECT_EQ(OperationsEntries(m_services, 16777216), (std::vector<STileEntry>{{0, "运行游戏"}, {3, "移出游戏"}}));
    EXPECT_EQ(OperationsEntries(m_services, 9), (std::vector<STileEntry>{{0, "运行游戏"}, {3, "移出游戏"}}));
}

TEST_F(GameTileCommands, ToolsEntriesEndWithTheSearch) {
    EXPECT_EQ(ToolsEntries(m_services, 7), (std::vector<STileEntry>{{4, "查找游戏工具"}}));
    m_fake.tools = {{12, "修改器"}, {3, "补丁"}};
    EXPECT_EQ(ToolsEntries(m_services, 7),
              (std::vector<STileEntry>{{112, "修改器"}, {103, "补丁"}, {4, "查找游戏工具"}}));
    EXPECT_EQ(m_fake.calls.back(), "getTools 7");
}

TEST_F(GameTileCommands, ContextEntriesByKindOfGame) {
    struct Case {
        uint32_t gid;
        std::vector<int> ids;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {9, {1, 2, 5, 8}, {"游戏介绍", "运行游戏", "移出游戏", "分享到微博"}},
        {7,
         {1, 2, 4, 5, 6, 8, 7},
         {"游戏介绍", "运行游戏", "打开目录", "删除游戏", "创建桌面图标", "分享到微博", "修复游戏"}},
        {16777216, {2, 4, 5}, {"运行游戏", "打开目录", "移出游戏"}},
        // 0xFFFFFF itself is already outside the catalogue's range.
        {0xFFFFFF, {2, 4, 5}, {"运行游戏", "打开目录", "移出游戏"}},
    };
    for (const Case& c : cases) {
        const std::vector<STileEntry> entries = ContextEntries(m_services, c.gid);
        EXPECT_EQ(Ids(entries), c.ids) << c.gid;
        std::vector<std::string> texts;
        texts.reserve(entries.size());
        for (const STileEntry& e : entries)
            texts.push_back(e.text);
        EXPECT_EQ(texts, c.texts) << c.gid;
    }
}

TEST_F(GameTileCommands, DropCommandsCallTheirService) {
    struct Case {
        int id;
        ETileFollowUp followUp;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {kDropRun, ETileFollowUp::kNone, {"runGame 7"}},
        {kDropOpenFolder, ETileFollowUp::kNone, {"open /games/xj/"}},
        {kDropRepair, ETileFollowUp::kNone, {"open http://portal.test/help.html"}},
        {kDropDelete, ETileFollowUp::kDelete, {}},
        {kDropFindTools,
         ETileFollowUp::kNone,
         {"open http://content.test/gzsearch.php?q=%E4%BB%99%E5%89%91%20%E5%A5%87%E4%BE%A0%E4%BC%A03"}},
        {kDropReinstall, ETileFollowUp::kReinstall, {}},
        {kDropDeletePackage,
         ETileFollowUp::kNone,
         {"confirm 确定要删除安装包?\r\n删除安装包可以释放磁盘空间,不影响游戏运行.", "delete /pkg/xj.rar"}},
        {112, ETileFollowUp::kNone, {"runTool 12"}},
        {100, ETileFollowUp::kNone, {"runTool 0"}},
    };
    for (const Case& c : cases) {
        m_fake.calls.clear();
        EXPECT_EQ(RunDropCommand(m_services, 7, c.id), c.followUp) << c.id;
        EXPECT_EQ(m_fake.calls, c.calls) << c.id;
    }
}

TEST_F(GameTileCommands, DeletingThePackageNeedsConfirmation) {
    m_fake.confirmAnswer = false;
    RunDropCommand(m_services, 7, kDropDeletePackage);
    ASSERT_EQ(m_fake.calls.size(), 1u);
    EXPECT_EQ(m_fake.calls[0].rfind("confirm ", 0), 0u);
}

TEST_F(GameTileCommands, ContextCommandsCallTheirService) {
    struct Case {
        int id;
        ETileFollowUp followUp;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {kCtxIntroduction, ETileFollowUp::kNone, {"intro 7"}},
        {kCtxRun, ETileFollowUp::kNone, {"runGame 7"}},
        {kCtxOpenFolder, ETileFollowUp::kNone, {"open /games/xj/"}},
        {kCtxDelete, ETileFollowUp::kDelete, {}},
        {kCtxShortcut, ETileFollowUp::kNone, {"createShortcut 7"}},
        {kCtxRepair, ETileFollowUp::kNone, {"open http://portal.test/help.html"}},
        {kCtxShare, ETileFollowUp::kShare, {}},
        {0, ETileFollowUp::kNone, {}}, // the menu was dismissed
    };
    for (const Case& c : cases) {
        m_fake.calls.clear();
        EXPECT_EQ(RunContextCommand(m_services, 7, c.id), c.followUp) << c.id;
        EXPECT_EQ(m_fake.calls, c.calls) << c.id;
    }
}

TEST(GameTileSearch, PercentEncodingKeepsOnlyUnreservedBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c&d=e/f?", "a%20b%2Bc%26d%3De%2Ff%3F"},
        {"仙", "%E4%BB%99"},
        {std::string("\x00\xff", 2), "%00%FF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PercentEncode(c.in), c.out);
}

TEST_F(GameTileCommands, SearchForAGameMissingFromTheVersionLibraryOpensTheServiceAlone) {
    EXPECT_EQ(GameSearchUrl(m_services, 8), "http://content.test/gzsearch.php?q=");
}

TEST_F(GameTileCommands, ShareReplyLeadsToShareBindingOrLogin) {
    struct Case {
        long status;
        STileAccount account;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {500, {true, true}, {"message 乐途坊: 网络错误,错误代码: 500"}},
        {199, {true, true}, {"message 乐途坊: 网络错误,错误代码: 199"}},
        {200, {true, true}, {"apply 1002", "share 7 to 42"}},
        {300, {true, true}, {"apply 1002", "share 7 to 42"}},
        {200,
         {true, false},
         {"apply 1002", "message 乐途坊: 请先绑定微博账号", "open http://user.test/connect/bind/request/mbloga.html"}},
        {200, {false, false}, {"apply 1002", "login"}},
    };
    for (const Case& c : cases) {
        m_fake.calls.clear();
        m_fake.account = c.account;
        HandleShareReply(m_services, 7, 42, CUserReply{EUserRequest::kCheck, c.status, "{}"});
        EXPECT_EQ(m_fake.calls, c.calls) << c.status << " " << c.account.signedIn << c.account.microblogBound;
    }
    // The share's own answer is applied to the account and leads nowhere else.
    m_fake.calls.clear();
    m_fake.account = {true, true};
    HandleShareReply(m_services, 7, 42, CUserReply{EUserRequest::kShare, 200, "{}"});
    EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"apply 1003"}));
}

} // namespace
} // namespace ld
