// The automatic sign-in of the desktop client's start, against the local platform's user service
// and against a user service that never answers: the portal loads in every case, and the client
// takes the account state the service answered.
#include "support/SilentServer.h"
#include "ui/mainwindow/ClientProcessFixture.h"

namespace ld {
namespace {

class ClientSignInTest : public ClientProcessTest {
protected:
    // Signs "demo" in the way a user of the command line does; the login dialog's remember box
    // leaves the same four settings behind.
    void StoreSignIn() {
        const auto result = ldtest::RunShell("echo demo | " + std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() +
                                             " login demo --password-stdin 2>&1");
        ASSERT_EQ(result.exitCode, 0) << result.out;
        const std::string config = ReadText(ClientDir() + "Cfg/LDConfig.cfg");
        ASSERT_NE(config.find("<AutoLogin>true</AutoLogin>"), std::string::npos) << config;
    }

    // Points the client's user service at `origin`.
    void MoveUserService(const std::string& origin) {
        const std::string path = ClientDir() + "Cfg/GConfig.cfg";
        std::string table = ReadText(path);
        const size_t open = table.find("<url_commonunity>");
        ASSERT_NE(open, std::string::npos) << table;
        const size_t from = open + std::strlen("<url_commonunity>");
        table.replace(from, table.find('<', from) - from, origin);
        std::ofstream(path, std::ios::trunc) << table;
    }

    bool Traced(const std::string& milestone) { return ReadText(m_trace).find(milestone + " ") != std::string::npos; }
};

TEST_F(ClientSignInTest, AStoredSignInIsConfirmedAndThePortalLoadsThroughTheStartPage) {
    StoreSignIn();
    StartClient(); // waits for the portal
    EXPECT_TRUE(WaitUntil([&] { return Traced("signed-in"); }, 30s)) << ReadText(m_trace) << ReadText(m_log);
    EXPECT_FALSE(Traced("signed-out")) << ReadText(m_trace);
}

TEST_F(ClientSignInTest, AStoredSignInTheServiceRejectsStillLoadsThePortal) {
    StoreSignIn();
    ASSERT_EQ(Ldsoft("config set UserToken no-longer-valid").exitCode, 0);
    StartClient();
    EXPECT_TRUE(WaitUntil([&] { return Traced("signed-out"); }, 30s)) << ReadText(m_trace) << ReadText(m_log);
    EXPECT_FALSE(Traced("signed-in")) << ReadText(m_trace);
}

TEST_F(ClientSignInTest, AUserServiceThatNeverAnswersDoesNotHoldThePortalBack) {
    StoreSignIn();
    ldtest::CSilentServer silent;
    MoveUserService("http://127.0.0.1:" + std::to_string(silent.Port()));
    StartClient();
    EXPECT_FALSE(Traced("signed-in")) << ReadText(m_trace);
}

} // namespace
} // namespace ld
