// `ldsoft login`, `whoami` and `logout` as the real binary against the real ldplatform.
#include <gtest/gtest.h>

#include <filesystem>

#include "tools/PlatformFixture.h"

namespace ld {
namespace {

class AccountVerb : public LdplatformTest {
protected:
    void SetUp() override {
        Start();
        std::filesystem::create_directories(ClientDir() + "Cfg");
        std::filesystem::copy_file(StateDir() + "GConfig.cfg", ClientDir() + "Cfg/GConfig.cfg");
    }

    // Runs ldsoft over the client folder; stderr is folded into the output.
    std::pair<std::string, int> Ldsoft(const std::string& args) {
        return RunCommand(std::string(LDSOFT_BIN) + " --data-dir " + ClientDir() + " " + args + " 2>&1");
    }
    std::string Config() const { return ldtest::ReadFile(ClientDir() + "Cfg/LDConfig.cfg"); }
};

TEST_F(AccountVerb, LoginWhoamiLogout) {
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("not signed in\n"), 1));

    auto login = Ldsoft("login demo demo");
    EXPECT_EQ(login, std::make_pair(std::string("signed in as demo (uid 1001, download speed: no limit)\n"), 0));
    const std::string config = Config();
    for (const char* line :
         {"<AutoLogin>true</AutoLogin>", "<RememberPasswd>true</RememberPasswd>", "<UserName>demo</UserName>"})
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;
    EXPECT_EQ(config.find("<UserToken/>"), std::string::npos) << config;

    // A later run carries on with the stored sign-in.
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("demo (uid 1001, download speed: no limit)\n"), 0));

    EXPECT_EQ(Ldsoft("logout"), std::make_pair(std::string("signed out\n"), 0));
    EXPECT_NE(Config().find("<UserToken/>"), std::string::npos) << Config();
    EXPECT_NE(Config().find("<UserName/>"), std::string::npos) << Config();
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("not signed in\n"), 1));
}

TEST_F(AccountVerb, FailuresSayWhy) {
    const struct {
        std::string args;
        std::string out;
        int code;
    } cases[] = {
        {"login demo wrong", "ldsoft: 登录失败,账号或密码错误\n", 1},
        {"login nobody demo", "ldsoft: 登录失败,账号或密码错误\n", 1},
        {"login demo", "usage: ldsoft login NAME PASSWORD\n", 2},
        {"logout now", "usage: ldsoft logout\n", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ldsoft(c.args), std::make_pair(c.out, c.code)) << c.args;
    // A failed sign-in stores nothing.
    EXPECT_EQ(Ldsoft("whoami"), std::make_pair(std::string("not signed in\n"), 1));

    // A Chinese account name goes through the shell and the request intact.
    EXPECT_EQ(Ldsoft("login 风之旅人 lvren2013").first, "signed in as 风之旅人 (uid 1002, download speed: 300 KB/s)\n");

    // With the platform gone, whoami says it could not check.
    StopPlatform();
    auto offline = Ldsoft("whoami");
    EXPECT_EQ(offline.second, 1);
    EXPECT_EQ(offline.first.rfind("ldsoft: cannot check the sign-in of 风之旅人: 3003 (Host=127.0.0.1,port=", 0), 0u)
        << offline.first;
    auto login = Ldsoft("login demo demo");
    EXPECT_EQ(login.second, 1);
    EXPECT_EQ(login.first.rfind("ldsoft: 登录失败:3003 (Host=127.0.0.1,port=", 0), 0u) << login.first;
}

} // namespace
} // namespace ld
