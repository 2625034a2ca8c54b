#include "ui/mainwindow/BridgeLogic.h"

#include <gtest/gtest.h>

namespace ld {
namespace {

TEST(BridgeLogic, OnlyTrustedOriginsAndTheStartPageGetTheBridge) {
    const std::vector<std::string> trusted = {"http://127.0.0.1:40123", "http://portal.example/"};
    const std::string start = "file:///home/u/LDSoft/Data/proxy.htm";
    const struct {
        const char* url;
        bool trusted;
    } cases[] = {
        {"http://127.0.0.1:40123/", true},
        {"http://127.0.0.1:40123/deep/page.htm?x#y", true},
        {"http://127.0.0.1:40124/", false}, // same host, other port: another origin
        {"https://127.0.0.1:40123/", false},
        {"http://127.0.0.1/", false},
        {"http://portal.example/", true},
        {"http://portal.example:80/a", true},
        {"http://portal.example.evil/", false},
        {"http://127.0.0.1:40123@evil.example/", false},
        {"file:///home/u/LDSoft/Data/proxy.htm", true},
        {"file:///home/u/LDSoft/Data/proxy.htm#step", true},
        {"file:///home/u/LDSoft/Data/other.htm", false},
        {"file:///tmp/proxy.htm", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTrustedDocument(c.url, trusted, start), c.trusted) << c.url;
    // Without a start page no file document is trusted, also not an empty URL.
    EXPECT_FALSE(IsTrustedDocument("", trusted, ""));
    EXPECT_FALSE(IsTrustedDocument("file:///home/u/LDSoft/Data/proxy.htm", trusted, ""));
}

TEST(BridgeLogic, ClientLinks) {
    EXPECT_TRUE(IsClientLink("ldsoft://gid=5"));
    EXPECT_TRUE(IsClientLink("LDSoft://wgid=5"));
    EXPECT_TRUE(IsClientLink("ldsoft:x"));
    EXPECT_FALSE(IsClientLink("http://ldsoft/"));
    EXPECT_FALSE(IsClientLink("ldsof"));
    EXPECT_FALSE(IsClientLink(""));
}

TEST(BridgeLogic, MethodTableKeepsDispatchOrderAndArgumentCounts) {
    const std::vector<std::pair<std::string, int>> expected = {
        {"GetVer", 0},  {"ShowLoginDialog", 0}, {"UpdateLevelProcess", 0}, {"RunGame", 1},
        {"RunTool", 2}, {"ViewRaiders", 4},     {"GetUserToken", 1},       {"SkipUserCommunity", 1},
    };
    const auto methods = BridgeMethods();
    ASSERT_EQ(methods.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(methods[i].name, expected[i].first);
        EXPECT_EQ(methods[i].argCount, expected[i].second);
        EXPECT_EQ(FindBridgeMethod(expected[i].first), &methods[i]);
    }
    EXPECT_EQ(FindBridgeMethod("rungame"), nullptr);
    EXPECT_EQ(FindBridgeMethod(""), nullptr);
}

TEST(BridgeLogic, ParseBridgeCallChecksMethodAndArguments) {
    const struct {
        const char* json;
        std::optional<BridgeCall> call;
    } cases[] = {
        {R"(["RunGame",[12]])", BridgeCall{"RunGame", {"12"}}},
        {R"(["RunGame",["12"]])", BridgeCall{"RunGame", {"12"}}},
        {R"(["RunGame",[12.9]])", BridgeCall{"RunGame", {"12"}}},
        {R"(["RunGame",[12, 13]])", BridgeCall{"RunGame", {"12"}}},
        {R"(["RunTool",[3,12]])", BridgeCall{"RunTool", {"3", "12"}}},
        {R"(["ViewRaiders",[5,12,"[攻略] 《仙剑》新手","http://a/b?c=\"d\""]])",
         BridgeCall{"ViewRaiders", {"5", "12", "[攻略] 《仙剑》新手", "http://a/b?c=\"d\""}}},
        {R"(["GetUserToken",[null]])", BridgeCall{"GetUserToken", {""}}},
        {R"(["ShowLoginDialog",[]])", BridgeCall{"ShowLoginDialog", {}}},
        {R"(["UpdateLevelProcess"])", BridgeCall{"UpdateLevelProcess", {}}},
        {R"(["RunTool",[3]])", std::nullopt},
        {R"(["RunGame",[]])", std::nullopt},
        {R"(["RunGame",12])", std::nullopt},
        {R"(["Eval",["x"]])", std::nullopt},
        {R"({"method":"RunGame"})", std::nullopt},
        {R"([12,[1]])", std::nullopt},
        {R"(["RunGame",[1)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto call = ParseBridgeCall(c.json);
        ASSERT_EQ(call.has_value(), c.call.has_value()) << c.json;
        if (!call) continue;
        EXPECT_EQ(call->method, c.call->method) << c.json;
        EXPECT_EQ(call->args, c.call->args) << c.json;
    }
}

TEST(BridgeLogic, IntegerArguments) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"12", 12}, {" 12 ", 12}, {"12abc", 12}, {"-3", -3}, {"+7", 7}, {"abc", 0}, {"", 0}, {"99999999999", INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BridgeIntArg(c.text), c.value) << c.text;
}

TEST(BridgeLogic, ScriptCallsQuoteEveryArgument) {
    EXPECT_EQ(BuildScriptCall("cNowLogin", {"a", "b\"c"}),
              "(function(){if(typeof cNowLogin===\"function\")cNowLogin(\"a\",\"b\\\"c\");})();void 0;");
    EXPECT_EQ(BuildScriptCall("cRecirect", {}),
              "(function(){if(typeof cRecirect===\"function\")cRecirect();})();void 0;");
    for (const char* bad : {"", "1abc", "a.b", "f(1)", "a;alert(1)", "a b", "名字"})
        EXPECT_EQ(BuildScriptCall(bad, {}), "") << bad;
    for (const char* good : {"a", "_x", "$", "cNowLogin", "f2"})
        EXPECT_TRUE(IsScriptIdentifier(good)) << good;

    const struct {
        std::string text;
        std::string literal;
    } literals[] = {
        {"plain", "\"plain\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nbreak\r\t", "\"line\\u000abreak\\u000d\\u0009\""},
        {"</script><b>", "\"\\u003c/script\\u003e\\u003cb\\u003e\""},
        {"中文《》", "\"中文《》\""},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "\"a\\u2028b\\u2029\""},
        {"bad\xFF\xC3", "\"bad\\ufffd\\ufffd\""},
        {"overlong\xC0\xAF", "\"overlong\\ufffd\\ufffd\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
    };
    for (const auto& c : literals)
        EXPECT_EQ(ScriptStringLiteral(c.text), c.literal) << c.text;
}

TEST(BridgeLogic, GuideTitleKeepsTheGuideName) {
    const struct {
        const char* title;
        const char* stored;
    } cases[] = {
        {"[攻略] 《仙剑奇侠传》新手入门", "新手入门"},
        {"[攻略]  新手入门  ", "新手入门"},
        {"《仙剑奇侠传》新手入门", "新手入门"},
        {"[攻略]《仙剑奇侠传》", ""},
        {"[攻略] 《仙剑奇侠传 没有结尾", "《仙剑奇侠传 没有结尾"},
        {"新手《入门》攻略", "新手《入门》攻略"},
        {" [攻略] 新手", " [攻略] 新手"},
        {"《甲》乙》丙", "乙》丙"},
        {"[攻略]", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuideTitle(c.title), c.stored) << c.title;
}

TEST(BridgeLogic, UserTokenStateTable) {
    using A = ETokenAction;
    const struct {
        bool signedIn;
        const char* token;
        const char* remembered;
        A action;
        const char* rememberedAfter;
    } cases[] = {
        {true, "0", "", A::kSignOut, "0"},        {true, "0", "ABC", A::kSignOut, "0"},
        {true, "中", "ABC", A::kSignOut, "中"},   {true, "abc", "", A::kSignIn, "abc"},
        {true, "abc", "ABC", A::kNone, "ABC"},    {true, "abc", "abd", A::kSignIn, "abc"},
        {false, "0", "", A::kShowLogin, "0"},     {false, "0", "0", A::kNone, "0"},
        {false, "0", "abc", A::kNone, "0"},       {false, "abc", "", A::kSignIn, "abc"},
        {false, "abc", "abc", A::kSignIn, "abc"}, {false, "ab", "", A::kSignIn, "ab"},
    };
    for (const auto& c : cases) {
        const TokenDecision d = DecideUserToken(c.signedIn, c.token, c.remembered);
        EXPECT_EQ(d.action, c.action) << c.signedIn << " " << c.token << " " << c.remembered;
        EXPECT_EQ(d.rememberedToken, c.rememberedAfter) << c.signedIn << " " << c.token << " " << c.remembered;
    }

    // A page that reports the same token on every load: one sign-in, then nothing.
    std::string remembered;
    int signIns = 0;
    bool signedIn = false;
    for (int load = 0; load < 3; ++load) {
        const TokenDecision d = DecideUserToken(signedIn, "Token1", remembered);
        remembered = d.rememberedToken;
        if (d.action == A::kSignIn) {
            ++signIns;
            signedIn = true;
        }
    }
    EXPECT_EQ(signIns, 1);
    // Signed out with nobody on the page: the login dialog the first time only.
    remembered.clear();
    int dialogs = 0;
    for (int load = 0; load < 3; ++load) {
        const TokenDecision d = DecideUserToken(false, "0", remembered);
        remembered = d.rememberedToken;
        dialogs += d.action == A::kShowLogin;
    }
    EXPECT_EQ(dialogs, 1);
}

} // namespace
} // namespace ld
