// The tile's menus and commands over a fake core and recorded window operations: which entries
// each kind of game gets, and what each command asks of the core or the window.
#include "ui/games/GameTileCommands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "account/UserRequests.h"
#include "ui/games/FakeGamesCore.h"

namespace ld {
namespace {

// The window's operations, recording into the fake core's lines so that the order of both shows.
struct CRecordingOps {
    // Both the core's own calls and the window operations below append to this one vector, so a
    // test sees their combined order.
    test::CFakeGamesCore& core;
    // What `confirm` answers; a test sets it to false to see a command refused.
    bool confirmAnswer = true;

    // Every lambda captures `this`, so this object must outlive the returned operations. In the
    // fixture, `m_ops` is declared after `m_recording` and is destroyed first.
    STileWindowOps Make() {
        STileWindowOps ops;
        ops.confirm = [this](const std::string& text) {
            core.calls.push_back("confirm " + text);
            return confirmAnswer;
        };
        ops.message = [this](const std::string& text, const std::string& caption) {
            core.calls.push_back("message " + caption + ": " + text);
        };
        ops.showIntroduction = [this](uint32_t gid) { core.calls.push_back("intro " + std::to_string(gid)); };
        ops.showLogin = [this] { core.calls.push_back("login"); };
        return ops;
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
        // Four kinds of game: 7 is type 0 with its package present, and 8 is type 0 whose package
        // path is missing from `packages`. 9 is type 4 with neither folder nor package, and
        // 16777216 is a type 1 game added by the user.
        m_fake.games = {Game(7, 0, "仙剑", "/games/xj/", "/pkg/xj.rar"),
                        Game(8, 0, "无包", "/games/np/", "/pkg/gone.rar"), Game(9, 4, "网页", "", ""),
                        Game(16777216, 1, "自加", "/home/u/g/", "")};
        // Only gid 7's package counts as present; gid 8's `setupath` alone does not make it
        // present.
        m_fake.packages = {7};
        // This catalogue name differs from the game's own name, and the search address below is
        // built from the catalogue name.
        m_fake.catalogue[7] = "仙剑 奇侠传3";
        m_ops = m_recording.Make();
    }
    static GameItem Game(int gid, int type, const std::string& name, const std::string& folder,
                         const std::string& package) {
        GameItem game;
        game.gid = gid;
        game.type = type;
        game.gname = name;
        game.installpath = folder;
        game.setupath = package;
        return game;
    }

    test::CFakeGamesCore m_fake;
    // Binds to `m_fake`, which is declared earlier and so is already constructed.
    CRecordingOps m_recording{m_fake};
    STileWindowOps m_ops;
};

TEST_F(GameTileCommands, OperationsEntriesFollowTypeAndPackage) {
    // The entries come in display order, not in id order: for example 5 and 6 come before 1.
    EXPECT_EQ(
        OperationsEntries(m_fake, 7),
        (std::vector<STileEntry>{
            {0, "运行游戏"}, {3, "删除游戏"}, {5, "重新安装"}, {6, "删安装包"}, {1, "打开目录"}, {2, "修复游戏"}}));
    // A type-0 game whose package file was deleted.
    EXPECT_EQ(OperationsEntries(m_fake, 8), (std::vector<STileEntry>{{0, "运行游戏"}, {3, "删除游戏"}}));
    // Type 1 and type 4 games get "移出游戏" under the same id 3 that type 0 games use for "删除游戏".
    EXPECT_EQ(OperationsEntries(m_fake, 16777216), (std::vector<STileEntry>{{0, "运行游戏"}, {3, "移出游戏"}}));
    EXPECT_EQ(OperationsEntries(m_fake, 9), (std::vector<STileEntry>{{0, "运行游戏"}, {3, "移出游戏"}}));
}

TEST_F(GameTileCommands, ToolsEntriesEndWithTheSearch) {
    EXPECT_EQ(ToolsEntries(m_fake, 7), (std::vector<STileEntry>{{4, "查找游戏工具"}}));
    // A tool entry's id is 100 plus the tool's first field: 12 gives 112 and 3 gives 103. The
    // entries keep the list's order, and the search entry always comes last.
    m_fake.tools[7] = {{12, 7, "修改器", "", "", ""}, {3, 7, "补丁", "", "", ""}};
    EXPECT_EQ(ToolsEntries(m_fake, 7), (std::vector<STileEntry>{{112, "修改器"}, {103, "补丁"}, {4, "查找游戏工具"}}));
    EXPECT_EQ(ToolsEntries(m_fake, 8), (std::vector<STileEntry>{{4, "查找游戏工具"}}));
}

TEST_F(GameTileCommands, ContextEntriesByKindOfGame) {
    struct Case {
        uint32_t gid;
        std::vector<int> ids;
        std::vector<std::string> texts;
    };
    // 9 and 7 are catalogue games, so they get the introduction (1) and the share (8). 9 has no
    // folder, so it has no "打开目录" (4). Only 7 gets the shortcut and the repair.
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
        const std::vector<STileEntry> entries = ContextEntries(m_fake, c.gid);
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
    // Delete and reinstall call nothing here: they only return a follow-up, and the caller acts on
    // it. Tool ids subtract 100, so 100 runs tool 0. The search appends the percent-encoded
    // catalogue name "仙剑 奇侠传3" to the search address.
    const std::vector<Case> cases = {
        {kDropRun, ETileFollowUp::kNone, {"run 7"}},
        {kDropOpenFolder, ETileFollowUp::kNone, {"open /games/xj/"}},
        {kDropRepair, ETileFollowUp::kNone, {"open http://portal.test/help.html"}},
        {kDropDelete, ETileFollowUp::kDelete, {}},
        {kDropFindTools,
         ETileFollowUp::kNone,
         {"open http://content.test/gzsearch.php?q=%E4%BB%99%E5%89%91%20%E5%A5%87%E4%BE%A0%E4%BC%A03"}},
        {kDropReinstall, ETileFollowUp::kReinstall, {}},
        {kDropDeletePackage,
         ETileFollowUp::kNone,
         {"confirm 确定要删除安装包?\r\n删除安装包可以释放磁盘空间,不影响游戏运行.", "delete package 7"}},
        {112, ETileFollowUp::kNone, {"run tool 12"}},
        {100, ETileFollowUp::kNone, {"run tool 0"}},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so every case compares only the calls it caused itself.
        m_fake.calls.clear();
        EXPECT_EQ(RunDropCommand(m_fake, m_ops, 7, c.id), c.followUp) << c.id;
        EXPECT_EQ(m_fake.calls, c.calls) << c.id;
    }
}

TEST_F(GameTileCommands, DeletingThePackageNeedsConfirmation) {
    m_recording.confirmAnswer = false;
    // With the question refused, the package must not be deleted. The only recorded line is the
    // question.
    RunDropCommand(m_fake, m_ops, 7, kDropDeletePackage);
    ASSERT_EQ(m_fake.calls.size(), 1u);
    // `rfind` starting at position 0 can only match at the front, so this checks that the line
    // starts with "confirm ".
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
        {kCtxRun, ETileFollowUp::kNone, {"run 7"}},
        {kCtxOpenFolder, ETileFollowUp::kNone, {"open /games/xj/"}},
        {kCtxDelete, ETileFollowUp::kDelete, {}},
        {kCtxShortcut, ETileFollowUp::kNone, {"shortcut 7"}},
        {kCtxRepair, ETileFollowUp::kNone, {"open http://portal.test/help.html"}},
        {kCtxShare, ETileFollowUp::kShare, {}},
        {0, ETileFollowUp::kNone, {}}, // the menu was dismissed
    };
    for (const Case& c : cases) {
        m_fake.calls.clear();
        EXPECT_EQ(RunContextCommand(m_fake, m_ops, 7, c.id), c.followUp) << c.id;
        EXPECT_EQ(m_fake.calls, c.calls) << c.id;
    }
}

// Every byte outside the unreserved set becomes `%` plus two upper-case hex digits. Each UTF-8
// byte of "仙" is encoded separately. The two-argument string constructor keeps the embedded NUL,
// so it is encoded as "%00".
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
    // Gid 8 has no catalogue name, so the query is left empty.
    EXPECT_EQ(GameSearchUrl(m_fake, 8), "http://content.test/gzsearch.php?q=");
}

TEST_F(GameTileCommands, ShareReplyLeadsToShareBindingOrLogin) {
    struct Case {
        long status;
        SSignInState account;
        std::vector<std::string> calls;
    };
    // 199 and 500 both give the network-error message, and nothing is applied to the account. 200
    // and 300 apply the check first and then branch on the account: sharing, the microblog binding
    // page, or the login.
    const std::vector<Case> cases = {
        {500, {true, true}, {"message 乐途坊: 网络错误,错误代码: 500"}},
        {199, {true, true}, {"message 乐途坊: 网络错误,错误代码: 199"}},
        {200, {true, true}, {"apply check", "share 7"}},
        {300, {true, true}, {"apply check", "share 7"}},
        {200,
         {true, false},
         {"apply check", "message 乐途坊: 请先绑定微博账号", "open http://user.test/connect/bind/request/mbloga.html"}},
        {200, {false, false}, {"apply check", "login"}},
    };
    for (const Case& c : cases) {
        m_fake.calls.clear();
        m_fake.signIn = c.account;
        // A reply of the sign-in check kind, with the status and account state of each case.
        HandleShareReply(m_fake, m_ops, 7, CUserReply{EUserRequest::kCheck, c.status, "{}"});
        EXPECT_EQ(m_fake.calls, c.calls) << c.status << " " << c.account.signedIn << c.account.microblogBound;
    }
    // The share's own answer is applied to the account and leads nowhere else.
    m_fake.calls.clear();
    m_fake.signIn = {true, true};
    // Same status and account as the share case above, but the reply kind is the share itself.
    HandleShareReply(m_fake, m_ops, 7, CUserReply{EUserRequest::kShare, 200, "{}"});
    EXPECT_EQ(m_fake.calls, (std::vector<std::string>{"apply check"}));
}

} // namespace
} // namespace ld
