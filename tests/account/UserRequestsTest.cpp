// The user-service requests: what goes on the wire, what comes back as message 1132, how
// failures before an answer set the last request error, and the whole round against the real
// ldplatform.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "account/AccountState.h"
#include "app/Config.h"
#include "app/PlatformServices.h"
#include "platform/TextCodec.h"
#include "support/FaultServer.h"
#include "tools/PlatformFixture.h"

namespace ld {
namespace {

// Collects the results posted to it.
class CCollector {
public:
    // Poster returns a callback that captures this, so the collector has to outlive every request
    // sent through it; the fixtures keep it as a member and wait for all user requests before it
    // is destroyed.
    CReplyPoster Poster() {
        return [this](CAppMessage message) {
            std::lock_guard guard(m_lock);
            m_messages.push_back(std::move(message));
            // Notifying after the push wakes a Next that is already waiting, and its predicate
            // then finds the new message.
            m_changed.notify_all();
        };
    }
    // The next result, or nothing once no request runs any more.
    std::optional<CUserReply> Next() {
        std::unique_lock lock(m_lock);
        // The wait ends when a message arrives or after 25 seconds. An empty list afterwards
        // yields nullopt, which callers treat as no answer.
        m_changed.wait_for(lock, std::chrono::seconds(25), [this] { return !m_messages.empty(); });
        if (m_messages.empty()) return std::nullopt;
        CUserReply reply;
        // If the message cannot be read as a reply, the failure is recorded but the message is
        // still removed, so it cannot block the results that follow.
        EXPECT_TRUE(CUserReply::FromMessage(m_messages.front(), &reply));
        // Taking from the front keeps results in arrival order, which matches the order in which
        // the cases send.
        m_messages.erase(m_messages.begin());
        return reply;
    }
    // Count does not wait, so it is meaningful only once WaitForUserRequests has returned.
    size_t Count() {
        std::lock_guard guard(m_lock);
        return m_messages.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<CAppMessage> m_messages; // guarded by m_lock
};

TEST(FormValueEncoding, CopiesUnreservedBytesAndEncodesTheRestInUpperCase) {
    // Each reserved byte becomes %XX in uppercase hex. For example "p&w=+/%" turns into five
    // triplets between the letters, and the multibyte name is encoded one byte at a time. "\xff"
    // shows a high byte giving %FF, and an empty input gives empty output.
    const std::pair<const char*, const char*> cases[] = {
        {"demo", "demo"},
        {"a b", "a%20b"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"p&w=+/%", "p%26w%3D%2B%2F%25"},
        {"风之旅人", "%E9%A3%8E%E4%B9%8B%E6%97%85%E4%BA%BA"},
        {"\x01\xff", "%01%FF"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PercentEncode(in), out) << in;
}

// A user service that records what it receives and answers what the test tells it.
class FakeUserService : public ::testing::Test {
protected:
    // The server binds a free loopback port and listens on its own thread. The user-service origin
    // is pointed at it, so every Send function in the tests reaches this server.
    void SetUp() override {
        // Recorded before answering, so the request is in the list once the client has its answer.
        auto answer = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard guard(m_lock);
                m_seen.push_back(req);
            }
            // Tests change m_status and m_answer only between requests, after Next has returned
            // the previous answer.
            res.status = m_status;
            res.set_content(m_answer, "application/json");
        };
        // The ".*" pattern matches any target for both methods, so every request is recorded and
        // answered whatever its path.
        m_server.Post(".*", answer);
        m_server.Get(".*", answer);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // This polls for at most about one second (500 times 2 ms) until the listening thread is
        // up.
        for (int i = 0; i < 500 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        SetUserServiceOriginForTest("http://127.0.0.1:" + std::to_string(m_port));
    }
    // The order matters: wait up to 20 s for running requests before stopping the server, so that
    // no request thread posts to a collector or server that is being torn down.
    void TearDown() override {
        ASSERT_TRUE(WaitForUserRequests(20000));
        m_server.stop();
        m_thread.join();
        SetUserServiceOriginForTest("");
    }
    // An index that has not been recorded yet returns an empty Request, so a missing request shows
    // up as mismatching fields rather than an out-of-range read.
    httplib::Request Seen(size_t index) {
        std::lock_guard guard(m_lock);
        return index < m_seen.size() ? m_seen[index] : httplib::Request();
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    int m_status = 200;
    std::string m_answer = "{}";
    std::mutex m_lock;
    std::vector<httplib::Request> m_seen; // guarded by m_lock
    CCollector m_collector;
};

TEST_F(FakeUserService, SendsEachRequestAsItsKindRequires) {
    // Each case sends one request and checks the reply kind and the exact wire form. For example
    // the password "p w&1" becomes "p%20w%261" and the token "t+k" becomes "t%2Bk".
    const struct {
        std::function<void(CReplyPoster)> send;
        EUserRequest kind;
        const char* method;
        const char* target;
        const char* body;
    } cases[] = {
        {[](CReplyPoster p) { SendSignIn("风之旅人", "p w&1", p); }, EUserRequest::kSignIn, "POST", "/uapi/login",
         "username=%E9%A3%8E%E4%B9%8B%E6%97%85%E4%BA%BA&password=p%20w%261&syn=script&appid=soft"},
        {[](CReplyPoster p) { SendCheck(EUserRequest::kCheck, "c0de", p); }, EUserRequest::kCheck, "POST",
         "/api/auth/checkauth", "sync=1&appid=soft&chkconnect=1&authcode=c0de"},
        {[](CReplyPoster p) { SendCheck(EUserRequest::kAdoptToken, "t+k", p); }, EUserRequest::kAdoptToken, "POST",
         "/api/auth/checkauth", "sync=1&appid=soft&chkconnect=1&authcode=t%2Bk"},
        {[](CReplyPoster p) { SendShare("c0de", 42, p); }, EUserRequest::kShare, "POST",
         "/api/ldclient/gamesharetomblog", "authcode=c0de&gid=42&type=mbloga&withpic=1"},
        {[](CReplyPoster p) { SendAvatarRequest(1001, p); }, EUserRequest::kAvatar, "GET",
         "/avatar.php?uid=1001&size=small", ""},
        {[](CReplyPoster p) { SendSignOut(p); }, EUserRequest::kSignOut, "GET", "/uapi/logout?syn=script&appid=soft",
         ""},
    };
    // Each case waits for its reply before the next one sends, so the n-th recorded request
    // belongs to the n-th case.
    size_t index = 0;
    for (const auto& c : cases) {
        c.send(m_collector.Poster());
        std::optional<CUserReply> reply = m_collector.Next();
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->kind, c.kind);
        EXPECT_EQ(reply->status, 200);
        httplib::Request seen = Seen(index++);
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.target, c.target);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.get_header_value("User-Agent"), "LDClient");
        // The form content type is checked only for POST, because the GET cases send no body.
        if (std::string(c.method) == "POST") {
            EXPECT_EQ(seen.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
        }
    }
}

TEST_F(FakeUserService, AnyStatusIsPostedWithItsAnswer) {
    // Redirect and error statuses are passed through unchanged together with their body. Judging
    // them is left to the reply's consumer.
    for (int status : {404, 500, 302, 200}) {
        m_status = status;
        m_answer = "answer " + std::to_string(status);
        SendSignIn("demo", "demo", m_collector.Poster());
        std::optional<CUserReply> reply = m_collector.Next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->answer, m_answer);
    }
}

TEST_F(FakeUserService, AnAvatarThatIsNoImageArrivesEmpty) {
    // The avatar reply still arrives with its kind, but a body that is not an image is emptied.
    m_answer = "<html>no picture</html>";
    SendAvatarRequest(3, m_collector.Poster());
    std::optional<CUserReply> reply = m_collector.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, EUserRequest::kAvatar);
    EXPECT_EQ(reply->answer, "");
}

TEST(UserRequestFailures, NoAnswerPostsNothingAndSetsTheLastError) {
    ldtest::CFaultServer faults;
    faults.SetFault("/uapi/login", ldtest::CFault{.rawHeader = "garbage without a status line\r\n\r\n"});
    const struct {
        std::string origin;
        int32_t code;
        std::string text;
    } cases[] = {
        {"ftp://127.0.0.1:21", kRequestErrorUrl, "CrackUrl Error:ftp://127.0.0.1:21/uapi/login\n"},
        {"http://127.0.0.1:99999", kRequestErrorUrl, "CrackUrl Error:http://127.0.0.1:99999/uapi/login\n"},
        {"http://127.0.0.1:1", kRequestErrorConnect, "Host=127.0.0.1,port=1\n"},
        // The password never reaches an error text, which the diagnostic log may show.
        {faults.Url(""), kRequestErrorSend, "post msg=username=demo&password=***&syn=script&appid=soft\n"},
    };
    for (const auto& c : cases) {
        // The reset comes first so that the code and text checked afterwards come only from this
        // case.
        ResetLastRequestError();
        SetUserServiceOriginForTest(c.origin);
        CCollector collector;
        SendSignIn("demo", "secret", collector.Poster());
        // Waiting for all requests guarantees the error has been recorded and no late post can
        // land after Count is read.
        ASSERT_TRUE(WaitForUserRequests(20000));
        EXPECT_EQ(collector.Count(), 0u) << c.origin;
        EXPECT_EQ(LastRequestError().code, c.code) << c.origin;
        EXPECT_EQ(LastRequestError().text, c.text) << c.origin;
    }
    // Resetting again shows that the error returns to kRequestErrorNone.
    ResetLastRequestError();
    EXPECT_EQ(LastRequestError().code, kRequestErrorNone);
    SetUserServiceOriginForTest("");
}

TEST(UserRequestFailures, GarbageAndCutAnswersChangeNothing) {
    ldtest::CFaultServer faults;
    SetUserServiceOriginForTest(faults.Url(""));
    faults.AddFile("/api/auth/checkauth", R"({"uid":"1001","appauth":"x","downloadspeed":0})");
    // Cutting after 12 bytes leaves exactly {"uid":"1001, which is no longer valid JSON.
    faults.SetFault("/api/auth/checkauth", ldtest::CFault{.cutAfter = 12});
    // The explicit length is needed because the content starts with a NUL byte, which would end a
    // string built from a plain char pointer.
    faults.AddFile("/api/ldclient/gamesharetomblog", std::string("\0\xff{\"state\":true}", 17));
    faults.AddFile("/avatar.php", std::string("\x89PNG\r\n\x1a\n", 8) + "short");
    // The header promises 100 bytes while fewer follow, so the picture arrives truncated.
    faults.SetFault("/avatar.php", ldtest::CFault{.lieContentLength = 100});

    CConfig config(ldtest::CTempDir().Path());
    CAccountState account(config);
    CCollector collector;
    SendCheck(EUserRequest::kCheck, "x", collector.Poster());
    std::optional<CUserReply> cut = collector.Next();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->answer, R"({"uid":"1001)");
    // The cut answer cannot be parsed, so the account stays signed out and keeps no auth code.
    EXPECT_EQ(account.ApplyReply(*cut), EReplyOutcome::kNotSignedIn);
    EXPECT_EQ(account.AuthCode(), "");

    SendShare("x", 1, collector.Poster());
    std::optional<CUserReply> share = collector.Next();
    ASSERT_TRUE(share);
    // The leading non-JSON bytes make the share answer unreadable, which counts as a failed share.
    EXPECT_EQ(account.ApplyReply(*share), EReplyOutcome::kShareFailed);

    // A picture cut short is not handed on as a picture.
    SendAvatarRequest(1, collector.Poster());
    std::optional<CUserReply> avatar = collector.Next();
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->answer, "");
    // Waiting first keeps outstanding requests from running after the origin is reset.
    ASSERT_TRUE(WaitForUserRequests(20000));
    SetUserServiceOriginForTest("");
}

// The whole round against the real platform.
class UserRequestsPlatform : public LdplatformTest {
protected:
    void SetUp() override {
        Start();
        SetUserServiceOriginForTest("http://127.0.0.1:" + std::to_string(m_ports["user"]));
    }
    // Requests are drained and the origin cleared before the platform itself is stopped.
    void TearDown() override {
        ASSERT_TRUE(WaitForUserRequests(20000));
        SetUserServiceOriginForTest("");
        LdplatformTest::TearDown();
    }
    // Without a reply, Ask returns a default CUserReply, so the ApplyReply that follows still runs
    // and reports its own mismatch.
    CUserReply Ask(const std::function<void(CReplyPoster)>& send) {
        send(m_collector.Poster());
        std::optional<CUserReply> reply = m_collector.Next();
        EXPECT_TRUE(reply);
        return reply.value_or(CUserReply{});
    }

    ldtest::CTempDir m_client;
    CConfig m_config{m_client.Path()};
    CCollector m_collector;
};

TEST_F(UserRequestsPlatform, SignInCheckShareAvatarAndSignOut) {
    CAccountState account(m_config);
    ASSERT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { account.SignIn("demo", "demo", p); })),
              EReplyOutcome::kSignedIn);
    EXPECT_EQ(account.UserId(), 1001);
    EXPECT_EQ(account.UserName(), "demo");
    EXPECT_EQ(account.SpeedCap(), 0);
    EXPECT_TRUE(account.MicroblogBound());
    const std::string code = account.AuthCode();
    // The test expects the auth code from a successful sign-in to be 32 characters long.
    EXPECT_EQ(code.size(), 32u);

    EXPECT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { account.CheckStoredAuthCode(p); })),
              EReplyOutcome::kSignedIn);
    EXPECT_EQ(account.AuthCode(), code);
    EXPECT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { account.ShareGame(7, p); })),
              EReplyOutcome::kShareSucceeded);
    CUserReply avatar = Ask([&](CReplyPoster p) { account.RequestAvatar(p); });
    EXPECT_EQ(account.ApplyReply(avatar), EReplyOutcome::kAvatar);
    // The first eight bytes must match the PNG signature, which shows the real image came back
    // intact.
    EXPECT_EQ(avatar.answer.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)), 0);

    // The sign-out ends the code at the service: checking it again signs nobody in.
    EXPECT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { account.SignOut(p); })), EReplyOutcome::kSignedOut);
    // The old code is checked directly with SendCheck, so the answer comes from the service and
    // not from local account state.
    EXPECT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { SendCheck(EUserRequest::kCheck, code, p); })),
              EReplyOutcome::kNotSignedIn);
}

TEST_F(UserRequestsPlatform, WrongPasswordsUnknownNamesAndAChineseName) {
    CAccountState account(m_config);
    // These failing cases include an empty name and a name with a trailing space. After each one
    // the speed allowance stays at 150 kbps.
    for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
             {"demo", "wrong"}, {"nobody", "demo"}, {"", ""}, {"demo ", "demo"}}) {
        EXPECT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { account.SignIn(name, password, p); })),
                  EReplyOutcome::kNotSignedIn)
            << name;
        EXPECT_EQ(AccountSpeedAllowanceKbps(), 150);
    }
    ASSERT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { account.SignIn("风之旅人", "lvren2013", p); })),
              EReplyOutcome::kSignedIn);
    // A successful sign-in with the multibyte name yields a speed cap of 300 and no microblog
    // binding.
    EXPECT_EQ(account.SpeedCap(), 300);
    EXPECT_FALSE(account.MicroblogBound());
    // Not bound to a microblog: the share fails.
    EXPECT_EQ(account.ApplyReply(Ask([&](CReplyPoster p) { account.ShareGame(7, p); })), EReplyOutcome::kShareFailed);
    EXPECT_EQ(account.ShareResult(), 2001);
}

} // namespace
} // namespace ld
