// The account state: loading and saving the sign-in in the configuration, applying results, and
// the download allowance that follows the sign-in.
#include <gtest/gtest.h>

#include <filesystem>

#include "account/AccountState.h"
#include "app/Config.h"
#include "download/LockSpeed.h"
#include "support/TempDir.h"

namespace ld {
namespace {

// Canned sign-in answer that the tests expect to give user 1001, auth code code-demo, a bound
// microblog, speed cap 0 and user name demo.
const char* const kDemoAnswer =
    R"({"appauth":"code-demo","connect":{"mbloga":true},"downloadspeed":0,"uid":"1001","username":"demo"})";

// Status defaults to 200, inside the accepted range, so only tests that pass another status see
// network errors.
CUserReply Reply(EUserRequest kind, std::string answer, long status = 200) {
    return {kind, status, std::move(answer)};
}

class AccountState : public ::testing::Test {
protected:
    AccountState() {
        // The Cfg folder is made before Load so the configuration and later saves have a place
        // under the temporary directory.
        std::filesystem::create_directories(m_dir / "Cfg");
        m_config.Load();
        // Requests sent on the way find nobody listening and post nothing.
        SetUserServiceOriginForTest("http://127.0.0.1:1");
    }
    ~AccountState() override {
        // Waits for requests a test left running before the origin is reset, so none of them runs
        // after the redirect is lifted.
        WaitForUserRequests(20000);
        SetUserServiceOriginForTest("");
    }

    std::string ConfigFile() const { return ldtest::ReadFile(m_dir / "Cfg/LDConfig.cfg"); }

    // m_dir is declared before m_config, and members are built in declaration order, so the
    // temporary directory exists when m_config takes its path.
    ldtest::CTempDir m_dir;
    CConfig m_config{m_dir.Path()};
};

TEST_F(AccountState, LoadsTheFlagsTrimmedAndWithoutRegardToCase) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"true", true}, {" TRUE\t", true}, {"True", true}, {"yes", false}, {"", false}, {"true1", false}};
    for (const auto& c : cases) {
        // Each case rewrites the same keys and builds a new account, so no case depends on the one
        // before it.
        m_config.Set("AutoLogin", c.value, false);
        m_config.Set("RememberPasswd", c.value, false);
        m_config.Set("UserToken", "tok", false);
        m_config.Set("UserName", "风之旅人", false);
        CAccountState account(m_config);
        EXPECT_EQ(account.AutoLogin(), c.on) << c.value;
        EXPECT_EQ(account.Remember(), c.on) << c.value;
        EXPECT_EQ(account.AuthCode(), "tok");
        EXPECT_EQ(account.UserName(), "风之旅人");
        EXPECT_FALSE(account.SignedIn()); // loading never signs anyone in
    }
}

TEST_F(AccountState, AppliesSignInAnswers) {
    const struct {
        EUserRequest kind;
        const char* answer;
        EReplyOutcome outcome;
        int32_t uid;
        const char* authCode;
        int32_t speedCap;
        bool bound;
    } cases[] = {
        {EUserRequest::kSignIn, kDemoAnswer, EReplyOutcome::kSignedIn, 1001, "code-demo", 0, true},
        {EUserRequest::kCheck, R"({"appauth":"x","uid":"0","downloadspeed":300})", EReplyOutcome::kNotSignedIn, 0, "x",
         300, false},
        {EUserRequest::kCheck, R"({"uid":7})", EReplyOutcome::kSignedIn, 7, "old", 0, false},
        {EUserRequest::kSignIn, R"({"appauth":"y"})", EReplyOutcome::kNotSignedIn, 0, "y", 0, false},
        {EUserRequest::kSignIn, R"({"uid":"12abc"})", EReplyOutcome::kNotSignedIn, 0, "old", 0, false},
        {EUserRequest::kSignIn, R"({"uid":"99999999999"})", EReplyOutcome::kNotSignedIn, 0, "old", 0, false},
        {EUserRequest::kSignIn, R"({"uid":"5","connect":{"mbloga":"yes"},"downloadspeed":"200"})",
         EReplyOutcome::kSignedIn, 5, "old", 0, false},
        {EUserRequest::kSignIn, "<html>not json</html>", EReplyOutcome::kNotSignedIn, 0, "old", 0, false},
        {EUserRequest::kSignIn, R"([1,2])", EReplyOutcome::kNotSignedIn, 0, "old", 0, false},
    };
    // Each row starts from the token old, so old in authCode means the answer's appauth was absent
    // or not applied. Uid may be a string or a number. Uid 0 signs nobody in but still applies
    // appauth and downloadspeed. A uid with trailing letters or one beyond int32 leaves the user
    // signed out. Fields of the wrong type are ignored, and non-JSON or non-object answers change
    // nothing.
    for (const auto& c : cases) {
        m_config.Set("UserToken", "old", false);
        CAccountState account(m_config);
        EXPECT_EQ(account.ApplyReply(Reply(c.kind, c.answer)), c.outcome) << c.answer;
        EXPECT_EQ(account.UserId(), c.uid) << c.answer;
        // Signed in matches a nonzero user id in every row.
        EXPECT_EQ(account.SignedIn(), c.uid != 0) << c.answer;
        EXPECT_EQ(account.AuthCode(), c.authCode) << c.answer;
        EXPECT_EQ(account.SpeedCap(), c.speedCap) << c.answer;
        EXPECT_EQ(account.MicroblogBound(), c.bound) << c.answer;
    }
}

TEST_F(AccountState, AnAdoptedTokenBecomesTheAuthCodeWhenTheAnswerNamesTheUser) {
    CAccountState account(m_config);
    account.AdoptPageToken("page-token", [](CAppMessage) {});
    WaitForUserRequests(20000); // the check goes nowhere useful here; only the state matters
    EXPECT_EQ(account.AdoptedToken(), "page-token");
    // The demo answer carries a user name, so the adopted page-token replaces its appauth as the
    // auth code.
    EXPECT_EQ(account.ApplyReply(Reply(EUserRequest::kAdoptToken, kDemoAnswer)), EReplyOutcome::kSignedIn);
    EXPECT_EQ(account.UserName(), "demo");
    EXPECT_EQ(account.AuthCode(), "page-token");
    // Without a name the code of the answer stands, and the name stays.
    EXPECT_EQ(account.ApplyReply(Reply(EUserRequest::kAdoptToken, R"({"uid":"3","appauth":"c3"})")),
              EReplyOutcome::kSignedIn);
    EXPECT_EQ(account.AuthCode(), "c3");
    EXPECT_EQ(account.UserName(), "demo");
}

TEST_F(AccountState, AStatusOutside200To300ChangesNothing) {
    CAccountState account(m_config);
    ASSERT_EQ(account.ApplyReply(Reply(EUserRequest::kSignIn, kDemoAnswer)), EReplyOutcome::kSignedIn);
    for (long status : {404L, 199L, 301L, 500L, 0L}) {
        for (EUserRequest kind : {EUserRequest::kSignIn, EUserRequest::kSignOut, EUserRequest::kShare}) {
            // Every listed status, for any request kind, is a network error and leaves user 1001
            // signed in, even with an answer that would sign out or share.
            EXPECT_EQ(account.ApplyReply(Reply(kind, R"({"uid":"0","state":true})", status)),
                      EReplyOutcome::kNetworkError)
                << status;
        }
    }
    EXPECT_EQ(account.UserId(), 1001);
    // Status 300 is accepted, so the upper bound is inclusive; the rejected 199 above shows the
    // lower bound is 200.
    EXPECT_EQ(account.ApplyReply(Reply(EUserRequest::kCheck, kDemoAnswer, 300)), EReplyOutcome::kSignedIn);
}

TEST_F(AccountState, ShareResults) {
    const struct {
        const char* answer;
        EReplyOutcome outcome;
        int32_t result;
    } cases[] = {
        {R"({"state":true})", EReplyOutcome::kShareSucceeded, 0},
        {R"({"state":false})", EReplyOutcome::kShareFailed, 2001},
        {R"({"state":"true"})", EReplyOutcome::kShareFailed, 2001},
        {R"({})", EReplyOutcome::kShareFailed, 2001},
        {"garbage", EReplyOutcome::kShareFailed, 2001},
    };
    CAccountState account(m_config);
    for (const auto& c : cases) {
        // Only a JSON boolean true succeeds, with result 0; the string true, a missing state or
        // unparsable text fail with result 2001.
        EXPECT_EQ(account.ApplyReply(Reply(EUserRequest::kShare, c.answer)), c.outcome) << c.answer;
        EXPECT_EQ(account.ShareResult(), c.result) << c.answer;
    }
}

TEST_F(AccountState, SavesTheSignInAndClearsItAtSignOut) {
    CAccountState account(m_config);
    // The sign-in request goes to the unreachable origin; its answer is applied by hand on the
    // next line instead.
    account.SignIn("demo", "demo", [](CAppMessage) {});
    ASSERT_EQ(account.ApplyReply(Reply(EUserRequest::kSignIn, kDemoAnswer)), EReplyOutcome::kSignedIn);
    account.SetAutoLoginAndRemember(true);
    ASSERT_TRUE(account.SaveToConfig());
    const std::string saved = ConfigFile();
    for (const char* line : {"<AutoLogin>true</AutoLogin>", "<RememberPasswd>true</RememberPasswd>",
                             "<UserToken>code-demo</UserToken>", "<UserName>demo</UserName>"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;

    // The next start loads what was saved.
    CConfig again(m_dir.Path());
    // A second configuration on the same directory reads the file back, as the next start would.
    again.Load();
    CAccountState next(again);
    EXPECT_TRUE(next.AutoLogin());
    EXPECT_EQ(next.AuthCode(), "code-demo");
    EXPECT_EQ(next.UserName(), "demo");

    // Without remember the code is not kept.
    account.SetAutoLoginAndRemember(false);
    ASSERT_TRUE(account.SaveToConfig());
    // With remember off, the token is written as an empty element.
    EXPECT_NE(ConfigFile().find("<UserToken/>"), std::string::npos) << ConfigFile();
    EXPECT_NE(ConfigFile().find("<RememberPasswd>false</RememberPasswd>"), std::string::npos);

    account.SetAutoLoginAndRemember(true);
    // SignOut writes the cleared sign-in to the file without a SaveToConfig call, and turns both
    // flags off although they were just set on.
    account.SignOut([](CAppMessage) {});
    WaitForUserRequests(20000);
    EXPECT_FALSE(account.SignedIn());
    EXPECT_EQ(account.AuthCode(), "");
    const std::string out = ConfigFile();
    for (const char* line :
         {"<AutoLogin>false</AutoLogin>", "<RememberPasswd>false</RememberPasswd>", "<UserToken/>", "<UserName/>"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // A sign-out answer applied afterwards reports kSignedOut.
    EXPECT_EQ(account.ApplyReply(Reply(EUserRequest::kSignOut, R"({"uid":"0"})")), EReplyOutcome::kSignedOut);
}

TEST_F(AccountState, TheChangeListenerRunsForSignInsAndSignOutsOnly) {
    CAccountState account(m_config);
    int calls = 0;
    // Counts calls: the successful sign-in runs the listener, but the avatar and share answers and
    // the sign-in with status 404 do not.
    account.SetChangeListener([&] { ++calls; });
    account.ApplyReply(Reply(EUserRequest::kSignIn, kDemoAnswer));
    account.ApplyReply(Reply(EUserRequest::kAvatar, ""));
    account.ApplyReply(Reply(EUserRequest::kShare, R"({"state":true})"));
    account.ApplyReply(Reply(EUserRequest::kSignIn, kDemoAnswer, 404));
    EXPECT_EQ(calls, 1);
    account.ApplyReply(Reply(EUserRequest::kSignOut, "{}"));
    EXPECT_EQ(calls, 2);
    // The sign-out also clears the microblog binding set by the demo answer.
    EXPECT_FALSE(account.MicroblogBound());
}

TEST_F(AccountState, SignedOutIs150AndADemoAccountHasNoLimit) {
    CAccountState account(m_config);
    // Signed out, the allowance is 150 and the cap is 150×1024 bytes per second.
    EXPECT_EQ(AccountSpeedAllowanceKbps(account), 150);
    EXPECT_EQ(AccountSpeedCapBytesPerSecond(account), 150u * 1024u);
    EXPECT_EQ(AccountAuthCode(account), "");

    ASSERT_EQ(account.ApplyReply(Reply(EUserRequest::kSignIn, kDemoAnswer)), EReplyOutcome::kSignedIn);
    // The demo answer's speed 0 means no cap, so both hooks report 0, and the auth code comes from
    // the answer.
    EXPECT_EQ(AccountSpeedAllowanceKbps(account), 0);
    EXPECT_EQ(AccountSpeedCapBytesPerSecond(account), 0u);
    EXPECT_EQ(AccountAuthCode(account), "code-demo");
    // The limiter's own arithmetic over the account's values: no limit but the user's own.
    EXPECT_EQ(ComputeSpeedAllowance("False", "200", account.SignedIn(), account.SpeedCap()), 0);
    EXPECT_EQ(ComputeSpeedAllowance("True", "200", account.SignedIn(), account.SpeedCap()), 200);

    account.ApplyReply(Reply(EUserRequest::kCheck, R"({"uid":"1002","downloadspeed":300})"));
    EXPECT_EQ(AccountSpeedAllowanceKbps(account), 300);
    EXPECT_EQ(AccountSpeedCapBytesPerSecond(account), 300u * 1024u);
    // A cap of 300 does not raise the 200 passed alongside it; here the smaller value wins.
    EXPECT_EQ(ComputeSpeedAllowance("True", "200", account.SignedIn(), account.SpeedCap()), 200);

    account.ApplyReply(Reply(EUserRequest::kCheck, R"({"uid":"1002","downloadspeed":-5})"));
    // A negative speed falls back to the signed-out 150×1024 bytes per second.
    EXPECT_EQ(AccountSpeedCapBytesPerSecond(account), 150u * 1024u);

    account.ApplyReply(Reply(EUserRequest::kSignOut, "{}"));
    // After sign-out the allowance is back at 150 and the code is empty, and the limiter with the
    // switch off gives the same 150.
    EXPECT_EQ(AccountSpeedAllowanceKbps(account), 150);
    EXPECT_EQ(AccountAuthCode(account), "");
    EXPECT_EQ(ComputeSpeedAllowance("False", "", account.SignedIn(), account.SpeedCap()), 150);
}

// The hooks without an account (the speed limiter's, the game library's) read the process-wide one.
TEST(AccountSpeedCap, TheHooksWithoutAnAccountReadTheProcessWideOne) {
    // The process-wide instance outlives this test, so the test signs out at the end to leave it
    // signed out.
    CAccountState& account = CAccountState::Instance();
    ASSERT_EQ(account.ApplyReply(Reply(EUserRequest::kCheck, R"({"uid":"1002","downloadspeed":300,"appauth":"c"})")),
              EReplyOutcome::kSignedIn);
    EXPECT_EQ(AccountSpeedAllowanceKbps(), 300);
    EXPECT_EQ(AccountSpeedCapBytesPerSecond(), 300u * 1024u);
    EXPECT_EQ(AccountAuthCode(), "c");
    account.ApplyReply(Reply(EUserRequest::kSignOut, "{}"));
    EXPECT_EQ(AccountSpeedAllowanceKbps(), 150);
    EXPECT_EQ(AccountAuthCode(), "");
}

TEST(UserReplyMessage, TravelsAsMessage1132) {
    CUserReply reply{EUserRequest::kAdoptToken, 404, "body\0bytes"};
    // The kind travels in wParam, as 1006 for kAdoptToken here, and the status in lParam, and the
    // answer comes back equal.
    CAppMessage message = reply.ToMessage();
    EXPECT_EQ(message.message, 1132u);
    EXPECT_EQ(message.wParam, 1006);
    EXPECT_EQ(message.lParam, 404);
    CUserReply back;
    ASSERT_TRUE(CUserReply::FromMessage(message, &back));
    EXPECT_EQ(back.kind, EUserRequest::kAdoptToken);
    EXPECT_EQ(back.status, 404);
    EXPECT_EQ(back.answer, reply.answer);
    // FromMessage returns false for wParam 1007 and, with a valid kind, for message 1131.
    message.wParam = 1007;
    EXPECT_FALSE(CUserReply::FromMessage(message, &back));
    message.wParam = 1001;
    message.message = 1131;
    EXPECT_FALSE(CUserReply::FromMessage(message, &back));
}

} // namespace
} // namespace ld
